// Reading the "data" of a request. A station must not guess: a parameter
// that is missing (when required) or of the wrong JSON type is refused
// with a text that names it.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

enum class Need { Required, Optional };

// Each reader leaves *out alone when an optional member is missing. On a
// failure it sets *error and returns false.
bool getText(const QJsonObject &data, const char *key, Need need, QString *out, QString *error);
// A text the station keeps: at most maxChars characters (UTF-16 units).
bool getTextUpTo(const QJsonObject &data, const char *key, Need need, qsizetype maxChars,
                 QString *out, QString *error);
bool getInt(const QJsonObject &data, const char *key, Need need, int *out, QString *error);
bool getNumber(const QJsonObject &data, const char *key, Need need, double *out, QString *error);
bool getBool(const QJsonObject &data, const char *key, Need need, bool *out, QString *error);
bool getArray(const QJsonObject &data, const char *key, Need need, QJsonArray *out, QString *error);

// An integer that must lie in [lo, hi].
bool getIntIn(const QJsonObject &data, const char *key, Need need, int lo, int hi, int *out,
              QString *error);
