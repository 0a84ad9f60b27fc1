/*
 * Writes JSON text by hand, appending to the caller's buffer without clearing it. appendJsonString
 * escapes one string by way of its UTF-8 bytes, with a choice of control characters.
 * appendCompactJson writes a whole object: it and appendValue and appendArray call each other down
 * the nesting, and strings and keys go through appendString, which encodes straight from UTF-16.
 * The two string writers differ on a lone surrogate: the first replaces it, the second keeps it as
 * an escape.
 */
#include "jsonstring.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QLocale>

#include <cmath>

void appendJsonString(QByteArray &out, const QString &text, JsonControls controls)
{
    static const char hex[] = "0123456789abcdef";
    const bool c1 = controls == JsonControls::C0AndC1;
    out += '"';
    // Plain ASCII, the usual case, as it is.
    bool plain = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // DEL (0x7f) also leaves the short way, since whether it is escaped depends on `controls`.
        if (u < 0x20 || u >= 0x7f || u == '"' || u == '\\') {
            plain = false;
            break;
        }
    }
    if (plain) {
        // Exact here: every character is below 0x7f, so Latin-1 and UTF-8 give the same single
        // byte.
        out += text.toLatin1();
        out += '"';
        return;
    }
    // A lone surrogate: '?' through toUtf8, U+FFFD through toUcs4, which the
    // bridge's payloads have always had.
    QByteArray utf8;
    if (c1) {
        const QList<uint> ucs4 = text.toUcs4();
        utf8 = QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs4.constData()), ucs4.size())
                   .toUtf8();
    } else {
        utf8 = text.toUtf8();
    }
    // Going byte by byte cannot split a character wrongly: the bytes of a multi-byte UTF-8
    // sequence are all 0x80 or above, so none matches a case below.
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        const auto b = quint8(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            // A C1 control is U+0080 to U+009F: 0xc2 0x80 to 0xc2 0x9f in UTF-8.
            const bool isC1 = c1 && b == 0xc2 && i + 1 < utf8.size() && quint8(utf8[i + 1]) >= 0x80
                           && quint8(utf8[i + 1]) <= 0x9f;
            if (b < 0x20 || (c1 && b == 0x7f) || isC1) {
                const quint8 code = isC1 ? quint8(utf8[++i]) : b;
                const char esc[] = {'\\', 'u', '0', '0', hex[code >> 4], hex[code & 0xf]};
                out.append(esc, 6);
            } else {
                out += c;
            }
        }
        }
    }
    out += '"';
}

namespace {

// A string as the framework's writer escapes it: '"', '\\', \b \f \n \r
// \t and the other C0 controls, and a lone surrogate as \uXXXX; the rest as
// UTF-8.
void appendString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const auto escape = [&](char16_t u) {
        const char esc[] = {'\\',
                            'u',
                            hex[(u >> 12) & 0xf],
                            hex[(u >> 8) & 0xf],
                            hex[(u >> 4) & 0xf],
                            hex[u & 0xf]};
        out.append(esc, 6);
    };
    out += '"';
    const QChar *p = text.constData();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i].unicode();
        // DEL passes here unescaped, as it does in appendJsonString with JsonControls::C0.
        if (u >= 0x20 && u < 0x80 && u != '"' && u != '\\') {
            out += char(u);
        } else if (u < 0x80) {
            switch (u) {
            case '"':
                out.append("\\\"", 2);
                break;
            case '\\':
                out.append("\\\\", 2);
                break;
            case '\b':
                out.append("\\b", 2);
                break;
            case '\f':
                out.append("\\f", 2);
                break;
            case '\n':
                out.append("\\n", 2);
                break;
            case '\r':
                out.append("\\r", 2);
                break;
            case '\t':
                out.append("\\t", 2);
                break;
            default:
                escape(u);
            }
        } else if (u < 0x800) {
            // Two bytes: U+00E9 becomes 0xc3 0xa9.
            out += char(0xc0 | (u >> 6));
            out += char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && p[i + 1].isLowSurrogate()) {
            // A pair is one character of four bytes: d83d de00 is U+1F600, written 0xf0 0x9f 0x98
            // 0x80. The ++i takes the low half, so the loop does not meet it again as a lone
            // surrogate.
            const char32_t c = QChar::surrogateToUcs4(u, p[++i].unicode());
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else if (QChar::isSurrogate(u)) {
            // Half a pair has no valid UTF-8 form; the escape keeps its value and the output valid
            // UTF-8.
            escape(u);
        } else {
            out += char(0xe0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3f));
            out += char(0x80 | (u & 0x3f));
        }
    }
    out += '"';
}

// Declared ahead because arrays and values call each other.
void appendValue(QByteArray &out, const QJsonValue &v);

void appendArray(QByteArray &out, const QJsonArray &a)
{
    out += '[';
    bool first = true;
    for (const QJsonValue &v : a) {
        if (!first)
            out += ',';
        first = false;
        appendValue(out, v);
    }
    out += ']';
}

void appendValue(QByteArray &out, const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        out.append("null", 4);
        break;
    case QJsonValue::Bool:
        if (v.toBool())
            out.append("true", 4);
        else
            out.append("false", 5);
        break;
    case QJsonValue::Double: {
        // An integer the value holds as one is written as one; a double in
        // its shortest form, and what is not finite as null.
        const QCborValue c = QCborValue::fromJsonValue(v);
        if (c.isInteger()) {
            out += QByteArray::number(c.toInteger());
        } else {
            const double d = v.toDouble();
            if (std::isfinite(d))
                out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
            else
                out.append("null", 4);
        }
        break;
    }
    case QJsonValue::String:
        appendString(out, v.toString());
        break;
    case QJsonValue::Array:
        appendArray(out, v.toArray());
        break;
    case QJsonValue::Object:
        appendCompactJson(out, v.toObject());
        break;
    // Adds nothing. Inserting an undefined value into a QJsonObject drops the key, so an object's
    // member does not end up here without a value.
    case QJsonValue::Undefined:
        break;
    }
}

}   // namespace

// The comma goes before each member but the first, so an empty object gives "{}". QJsonObject
// iterates in key order, which makes the output independent of the order of insertion.
void appendCompactJson(QByteArray &out, const QJsonObject &object)
{
    out += '{';
    bool first = true;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, it.key());
        out += ':';
        appendValue(out, it.value());
    }
    out += '}';
}
