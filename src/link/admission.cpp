#include "link/admission.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// What a message may hold for the JSON parser. It keeps 16 bytes for each
// value, object key and container, up to twice that while its lists grow,
// and about 190 bytes for each object or array that is not empty, so a
// message at the connection's limit made of small ones ("[0],[0],...")
// would take 3 GiB. Real replies are far below both bounds: an entry of a
// log (an object of a dozen members) is a hundred bytes or more. The
// bounds hold a message to the limit under 1 GiB (bench/README.md); a
// message too small to pass them is not looked at.
constexpr qsizetype kMaxValues = qsizetype(8) << 20;         // values, keys, containers
constexpr qsizetype kMaxContainers = qsizetype(512) << 10;   // objects and arrays
constexpr qsizetype kOutlineFrom = 2 * kMaxContainers;

}   // namespace

Outline outline(const QByteArray &json)
{
    Outline o;
    const char *p = json.constData();
    const char *const end = p + json.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    const bool topObject = p < end && *p == '{';
    qsizetype depth = 0;
    bool atKey = false;   // the top-level object's next string is a key
    QByteArray key;
    while (p < end) {
        switch (*p++) {
        case '{':
            ++o.containers;
            atKey = ++depth == 1;
            break;
        case '[':
            ++o.containers;
            ++depth;
            break;
        case '}':
        case ']':
            --depth;
            break;
        case ',':
            ++o.values;
            atKey = depth == 1;
            break;
        case ':':
            ++o.values;
            atKey = false;
            break;
        case '"': {
            const char *const start = p;
            bool plain = true;
            while (p < end && *p != '"') {
                if (*p == '\\') {
                    plain = false;
                    ++p;
                }
                ++p;
            }
            if (p > end)
                p = end;
            if (depth == 1 && topObject) {
                const QByteArray text(start, p - start);
                if (atKey)
                    key = plain ? text : QByteArray();
                else if (plain && key == "type")
                    o.type = text;
                else if (plain && key == "id")
                    o.id = text;
            }
            if (p < end)
                ++p;   // the closing quote
            break;
        }
        default:
            break;
        }
    }
    o.values += o.containers;
    return o;
}

Admitted admitMessage(const QByteArray &json)
{
    Admitted m;
    // A message that cannot be parsed is dropped, except that what it was
    // is told in two cases: more values than the parser should be given,
    // and deeper than it goes.
    if (json.size() >= kOutlineFrom) {
        const Outline o = outline(json);
        if (o.values > kMaxValues || o.containers > kMaxContainers) {
            m.kind = Admitted::Unreadable;
            m.why = "too many values";
            m.type = o.type;
            m.id = o.id;
            return m;
        }
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error == QJsonParseError::DeepNesting) {
        const Outline o = outline(json);
        m.kind = Admitted::Unreadable;
        m.why = "nested too deep";
        m.type = o.type;
        m.id = o.id;
        return m;
    }
    if (!doc.isObject())
        return m;
    m.kind = Admitted::Object;
    m.object = doc.object();
    return m;
}
