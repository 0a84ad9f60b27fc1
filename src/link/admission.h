// The admission check of a message from the station, before the JSON
// parser sees it: a message that would take the parser too much memory is
// not given to it, and one it cannot read is looked at without parsing,
// so that an awaited reply among them does not look like a time-out.
#pragma once

#include <QByteArray>
#include <QJsonObject>

// A look at a JSON text without parsing it: the values it holds (counted
// by the commas, colons and brackets that go with them), the objects and
// arrays it opens, and the top-level object's "type" and "id" when they
// are strings without escapes (raw bytes, empty otherwise).
struct Outline {
    qsizetype values = 0;
    qsizetype containers = 0;
    QByteArray type;
    QByteArray id;
};
Outline outline(const QByteArray &json);

// What became of one message.
struct Admitted {
    enum Kind {
        Object,       // parsed, a JSON object: `object`
        Other,        // not a JSON object (another value, or not JSON): dropped
        Unreadable,   // not parsed: `why`, and the outline's type and id
    } kind = Other;
    QJsonObject object;
    QByteArray why;   // "too many values", "nested too deep"
    QByteArray type;
    QByteArray id;
};
Admitted admitMessage(const QByteArray &json);
