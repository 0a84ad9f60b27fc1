// Reading rules for reply and event members: every member is read with a
// default, and a missing member or one of another JSON type gives the
// default. Nothing in a reply is an error except "ok" not being true.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// A JSON string only; an empty string reads as empty, not as the default.
inline QString readText(const QJsonValue &v, const QString &def = QString())
{
    return v.isString() ? v.toString() : def;
}

// A JSON number whose value is whole and inside the signed 32-bit range.
inline int readInt(const QJsonValue &v, int def = 0)
{
    return v.toInt(def);
}

// Any JSON number.
inline double readNumber(const QJsonValue &v, double def = 0)
{
    return v.isDouble() ? v.toDouble() : def;
}

// True only for JSON true.
inline bool readFlag(const QJsonValue &v)
{
    return v.toBool(false);
}

inline QJsonArray readArray(const QJsonValue &v)
{
    return v.toArray();
}
inline QJsonObject readObject(const QJsonValue &v)
{
    return v.toObject();
}

// The same rules, for a member of an object.
inline QString readText(const QJsonObject &o, QLatin1String key, const QString &def = QString())
{
    return readText(o.value(key), def);
}
inline int readInt(const QJsonObject &o, QLatin1String key, int def = 0)
{
    return readInt(o.value(key), def);
}
inline double readNumber(const QJsonObject &o, QLatin1String key, double def = 0)
{
    return readNumber(o.value(key), def);
}
inline bool readFlag(const QJsonObject &o, QLatin1String key)
{
    return readFlag(o.value(key));
}
inline QJsonArray readArray(const QJsonObject &o, QLatin1String key)
{
    return o.value(key).toArray();
}
inline QJsonObject readObject(const QJsonObject &o, QLatin1String key)
{
    return o.value(key).toObject();
}

// The em dash shown for a value that is missing or of another type.
inline QString dash()
{
    return QStringLiteral("\u2014");
}
