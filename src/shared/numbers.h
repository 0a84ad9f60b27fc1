// Number conversions for command-line values.
//
// Three ways exist. Integer options and most decimal ones read a leading
// decimal number and ignore what follows ("80x" is 80), but refuse text
// with no number at all and numbers that do not fit: those are user
// errors. The numbers that move a transmitter (`radio freq`, the
// frequencies of `bands set`) must be a decimal number as a whole, since
// "14,078" read as 14 would retune the rig and report success. Inbox ids
// use the lenient whole-text conversion, where text that does not convert
// is 0 (`config set` types its values itself).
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

// A decimal number as parseLeadingDouble reads it, with nothing after it
// but white space: "14078.5", " 7078 ", "1.4078e4". Anything after the
// number ("14,078", "7074kHz") gives NoDigits.
NumberError parseWholeDouble(const QByteArray &text, double *out);

// The strict readers used by every grammar: on failure they write one line
// ("WHERE: not a number: 'TEXT'") to *err and return false.
bool takeInt(const QByteArray &text, const char *where, int *out, QByteArray *err);
bool takeDouble(const QByteArray &text, const char *where, double *out, QByteArray *err);
// parseWholeDouble's reader; `what` names the value in its refusal
// ("WHERE: not a frequency in kHz: 'TEXT'" for "a frequency in kHz").
bool takeWholeDouble(const QByteArray &text, const char *where, const char *what, double *out,
                     QByteArray *err);

// A span of time, in seconds: a decimal number as parseLeadingDouble reads
// it, right after it an optional unit, s, m, h or d (seconds, minutes,
// hours, days), and nothing else but white space: "2.5", "90s", "3m",
// "1h", "1d". Anything else ("3min", "10x", "5 m") gives NoDigits: read
// as a leading number, "--wait 3m" was 3 seconds.
NumberError parseDuration(const QByteArray &text, double *seconds);
// parseDuration's reader: "WHERE: not a duration: 'TEXT'" on failure.
bool takeDuration(const QByteArray &text, const char *where, double *seconds, QByteArray *err);

// A span of time in seconds (--timeout, --wait, --for ...): a duration as
// takeDuration reads it, above 0 and at most maxSeconds once in seconds.
// On failure writes "WHERE: not a duration: 'TEXT'", "WHERE: number out
// of range: 'TEXT'" or "WHERE: must be above 0 and at most MAX seconds:
// 'TEXT'" to *err.
bool takeSeconds(const QByteArray &text, const char *where, double maxSeconds, double *out,
                 QByteArray *err);

// Seconds as the time-out lines show them: the shortest text that reads
// back as the same number ("10", "2.5", "0.1").
QByteArray secondsText(double seconds);

// Seconds that takeSeconds accepted as a timer's milliseconds, rounded up
// so that no positive time becomes an instant one.
int timerMillis(double seconds);

// Lenient whole-text conversion: anything that does not convert is 0.
int lenientInt(const QString &text);
