// Number conversions for command-line values.
//
// Two ways exist. Integer options and `radio freq` read a leading decimal
// number and ignore what follows ("80x" is 80), but refuse text with no
// number at all and numbers that do not fit: those are user errors. `bands
// set` frequencies, inbox ids and `config set` typing use the lenient
// whole-text conversion instead, where text that does not convert is 0.
#pragma once

#include <QByteArray>
#include <QString>

enum class NumberError { None, NoDigits, OutOfRange };

// Leading signed decimal integer, C strtol style: leading white space and
// one sign accepted, the first run of digits taken, the rest ignored.
NumberError parseLeadingInt(const QByteArray &text, int *out);

// Leading decimal number ("14078.0kHz" is 14078, "-7.5" is -7.5): digits
// with an optional fraction and exponent. Hexadecimal, "inf" and "nan" are
// not decimal numbers and are refused like text with no digits.
NumberError parseLeadingDouble(const QByteArray &text, double *out);

// The strict readers used by every grammar: on failure they write one line
// ("WHERE: not a number: 'TEXT'") to *err and return false.
bool takeInt(const QByteArray &text, const char *where, int *out, QByteArray *err);
bool takeDouble(const QByteArray &text, const char *where, double *out, QByteArray *err);

// A span of time in seconds (--timeout, --wait): a decimal number read as
// takeDouble reads it, above 0 and at most maxSeconds. On failure writes
// "WHERE: not a number: 'TEXT'" (also for a number too large for a double)
// or "WHERE: must be above 0 and at most MAX seconds: 'TEXT'" to *err.
bool takeSeconds(const QByteArray &text, const char *where, double maxSeconds, double *out,
                 QByteArray *err);

// Seconds as the time-out lines show them: the shortest text that reads
// back as the same number ("10", "2.5", "0.1").
QByteArray secondsText(double seconds);

// Seconds that takeSeconds accepted as a timer's milliseconds, rounded up
// so that no positive time becomes an instant one.
int timerMillis(double seconds);

// Lenient whole-text conversions: anything that does not convert is 0.
int lenientInt(const QString &text);
double lenientDouble(const QString &text);
