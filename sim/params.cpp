#include "params.h"

#include <cmath>
#include <limits>

namespace {

// Finds the member; false with an error when a required one is missing.
bool present(const QJsonObject &data, const char *key, Need need, bool *found, QString *error)
{
    *found = data.contains(QLatin1String(key));
    if (!*found && need == Need::Required) {
        *error = QStringLiteral("missing parameter '%1'").arg(QLatin1String(key));
        return false;
    }
    return true;
}

bool mistyped(const char *key, const char *what, QString *error)
{
    *error = QStringLiteral("parameter '%1' must be %2").arg(QLatin1String(key), QLatin1String(what));
    return false;
}

} // namespace

bool getText(const QJsonObject &data, const char *key, Need need, QString *out, QString *error)
{
    bool found = false;
    if (!present(data, key, need, &found, error))
        return false;
    if (!found)
        return true;
    const QJsonValue v = data.value(QLatin1String(key));
    if (!v.isString())
        return mistyped(key, "a string", error);
    *out = v.toString();
    return true;
}

bool getInt(const QJsonObject &data, const char *key, Need need, int *out, QString *error)
{
    bool found = false;
    if (!present(data, key, need, &found, error))
        return false;
    if (!found)
        return true;
    const QJsonValue v = data.value(QLatin1String(key));
    const double d = v.toDouble();
    if (!v.isDouble() || std::floor(d) != d || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return mistyped(key, "a whole number", error);
    *out = int(d);
    return true;
}

bool getNumber(const QJsonObject &data, const char *key, Need need, double *out, QString *error)
{
    bool found = false;
    if (!present(data, key, need, &found, error))
        return false;
    if (!found)
        return true;
    const QJsonValue v = data.value(QLatin1String(key));
    if (!v.isDouble())
        return mistyped(key, "a number", error);
    *out = v.toDouble();
    return true;
}

bool getBool(const QJsonObject &data, const char *key, Need need, bool *out, QString *error)
{
    bool found = false;
    if (!present(data, key, need, &found, error))
        return false;
    if (!found)
        return true;
    const QJsonValue v = data.value(QLatin1String(key));
    if (!v.isBool())
        return mistyped(key, "true or false", error);
    *out = v.toBool();
    return true;
}

bool getArray(const QJsonObject &data, const char *key, Need need, QJsonArray *out, QString *error)
{
    bool found = false;
    if (!present(data, key, need, &found, error))
        return false;
    if (!found)
        return true;
    const QJsonValue v = data.value(QLatin1String(key));
    if (!v.isArray())
        return mistyped(key, "an array", error);
    *out = v.toArray();
    return true;
}

bool getIntIn(const QJsonObject &data, const char *key, Need need, int lo, int hi, int *out,
              QString *error)
{
    int v = *out;
    if (!getInt(data, key, need, &v, error))
        return false;
    if (v < lo || v > hi) {
        *error = QStringLiteral("parameter '%1' must be %2-%3").arg(QLatin1String(key)).arg(lo).arg(hi);
        return false;
    }
    *out = v;
    return true;
}
