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

// Lenient whole-text conversions: anything that does not convert is 0.
int lenientInt(const QString &text);
double lenientDouble(const QString &text);
