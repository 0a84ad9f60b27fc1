#include "params.h"

#include <cmath>
#include <limits>

namespace {

// The one path of every reader: a missing member is an error only when it
// is required; a present one goes through `take`, which stores it in the
// caller's *out and returns true, or returns false for a value of the
// wrong type, which is then refused as not being `what`.
template <typename Take>
bool readMember(const QJsonObject &data, const char *key, Need need, const char *what,
                QString *error, Take take)
{
    if (!data.contains(QLatin1String(key))) {
        if (need == Need::Optional)
            return true;
        *error = QStringLiteral("missing parameter '%1'").arg(QLatin1String(key));
        return false;
    }
    if (take(data.value(QLatin1String(key))))
        return true;
    *error =
        QStringLiteral("parameter '%1' must be %2").arg(QLatin1String(key), QLatin1String(what));
    return false;
}

}   // namespace

bool getText(const QJsonObject &data, const char *key, Need need, QString *out, QString *error)
{
    return readMember(data, key, need, "a string", error, [out](const QJsonValue &v) {
        if (!v.isString())
            return false;
        *out = v.toString();
        return true;
    });
}

bool getTextUpTo(const QJsonObject &data, const char *key, Need need, qsizetype maxChars,
                 QString *out, QString *error)
{
    QString text = *out;
    if (!getText(data, key, need, &text, error))
        return false;
    if (text.size() > maxChars) {
        *error = QStringLiteral("parameter '%1' is too long: %2 characters (at most %3)")
                     .arg(QLatin1String(key))
                     .arg(text.size())
                     .arg(maxChars);
        return false;
    }
    *out = text;
    return true;
}

bool getInt(const QJsonObject &data, const char *key, Need need, int *out, QString *error)
{
    return readMember(data, key, need, "a whole number", error, [out](const QJsonValue &v) {
        const double d = v.toDouble();
        if (!v.isDouble() || std::floor(d) != d || d < std::numeric_limits<int>::min()
            || d > std::numeric_limits<int>::max())
            return false;
        *out = int(d);
        return true;
    });
}

bool getNumber(const QJsonObject &data, const char *key, Need need, double *out, QString *error)
{
    return readMember(data, key, need, "a number", error, [out](const QJsonValue &v) {
        if (!v.isDouble())
            return false;
        *out = v.toDouble();
        return true;
    });
}

bool getBool(const QJsonObject &data, const char *key, Need need, bool *out, QString *error)
{
    return readMember(data, key, need, "true or false", error, [out](const QJsonValue &v) {
        if (!v.isBool())
            return false;
        *out = v.toBool();
        return true;
    });
}

bool getArray(const QJsonObject &data, const char *key, Need need, QJsonArray *out, QString *error)
{
    return readMember(data, key, need, "an array", error, [out](const QJsonValue &v) {
        if (!v.isArray())
            return false;
        *out = v.toArray();
        return true;
    });
}

bool getIntIn(const QJsonObject &data, const char *key, Need need, int lo, int hi, int *out,
              QString *error)
{
    int v = *out;
    if (!getInt(data, key, need, &v, error))
        return false;
    if (v < lo || v > hi) {
        *error =
            QStringLiteral("parameter '%1' must be %2-%3").arg(QLatin1String(key)).arg(lo).arg(hi);
        return false;
    }
    *out = v;
    return true;
}
