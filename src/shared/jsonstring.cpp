#include "jsonstring.h"

#include <QList>

void appendJsonString(QByteArray &out, const QString &text, JsonControls controls)
{
    static const char hex[] = "0123456789abcdef";
    const bool c1 = controls == JsonControls::C0AndC1;
    out += '"';
    // Plain ASCII, the usual case, as it is.
    bool plain = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x7f || u == '"' || u == '\\') {
            plain = false;
            break;
        }
    }
    if (plain) {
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
