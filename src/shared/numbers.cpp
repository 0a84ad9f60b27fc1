/*
 * Reads numbers and durations from text in layers. The parse functions return a NumberError and
 * write their result only on success; the take functions call them and, on failure, append one
 * line naming `where` and the text to *err and return false. Decimal numbers and durations share
 * leadingDouble, which finds where the number ends and leaves the rounding to strtod_l. The
 * leading forms ignore what follows the number, while the whole forms and durations allow only
 * white space there.
 */
#include "numbers.h"

#include <QLocale>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdlib.h>

namespace {

int skipSpace(const QByteArray &t, int i)
{
    // The cast matters: isspace is undefined for a negative char, which a UTF-8 byte can be.
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])))
        ++i;
    return i;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// `notA` names what the text is not ("a number").
bool fail(NumberError e, const QByteArray &text, const char *where, QByteArray *err,
          const char *notA = "a number")
{
    const QByteArray why = e == NumberError::NoDigits ? "not " + QByteArray(notA)
                                                      : QByteArray("number out of range");
    *err += QByteArray(where) + ": " + why + ": '" + text + "'\n";
    return false;
}

}   // namespace

// Takes the integer at the front and ignores the rest: " -42abc" gives -42.
NumberError parseLeadingInt(const QByteArray &text, int *out)
{
    int i = skipSpace(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || !isDigit(text[i]))
        return NumberError::NoDigits;
    long long value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // The limit is the magnitude of INT_MIN, one above INT_MAX, so "-2147483648" gets through
        // and "2147483648" is refused after the sign is applied. Testing at each digit also keeps
        // `value` from overflowing on long input.
        if (value > 2147483648LL)
            return NumberError::OutOfRange;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return NumberError::OutOfRange;
    *out = static_cast<int>(value);
    return NumberError::None;
}

namespace {

// The leading decimal number of text: digits with an optional fraction
// and exponent, after white space and a sign. Its value, and in *end the
// position after it.
NumberError leadingDouble(const QByteArray &text, double *out, int *end)
{
    // Find the extent of the decimal number ourselves, so that strtod never
    // sees hexadecimal or inf/nan forms, then let it do the rounding.
    const int start = skipSpace(text, 0);
    int i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // Counted on both sides of the point: ".5" and "5." are numbers, "." is not.
    int digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && isDigit(text[i]); ++i)
            ++digits;
    }
    if (digits == 0)
        return NumberError::NoDigits;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // Looks ahead with j and moves i only when exponent digits follow, so "5e" reads as 5 and
        // leaves the "e" as trailing text.
        int j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j]))
                ++j;
            i = j;
        }
    }
    const QByteArray number = text.mid(start, i - start);
    // The C locale's decimal point, whatever the user's locale says.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // strtod_l sets errno only on an error, so an old ERANGE must be cleared first.
    errno = 0;
    const double value = strtod_l(number.constData(), nullptr, cLocale);
    // ERANGE is also set for results too small to hold; only overflow is refused. "1e999" is out
    // of range, "1e-999" is accepted as 0.
    if (errno == ERANGE && std::isinf(value))
        return NumberError::OutOfRange;
    *out = value;
    *end = i;
    return NumberError::None;
}

}   // namespace

NumberError parseLeadingDouble(const QByteArray &text, double *out)
{
    int end = 0;
    return leadingDouble(text, out, &end);
}

NumberError parseWholeDouble(const QByteArray &text, double *out)
{
    double value = 0;
    int end = 0;
    const NumberError e = leadingDouble(text, &value, &end);
    if (e == NumberError::None && skipSpace(text, end) < text.size())
        return NumberError::NoDigits;   // "14,078", "7074kHz": not a number as a whole
    if (e == NumberError::None)
        *out = value;
    return e;
}

NumberError parseDuration(const QByteArray &text, double *seconds)
{
    double value = 0;
    int end = 0;
    const NumberError e = leadingDouble(text, &value, &end);
    if (e != NumberError::None)
        return e;
    double unit = 1;
    // The unit must touch the number: "1.5h" gives 1.5 * 3600 = 5400. Without one the number
    // counts as seconds.
    if (end < text.size()) {
        switch (text[end]) {
        case 's':
            unit = 1;
            ++end;
            break;
        case 'm':
            unit = 60;
            ++end;
            break;
        case 'h':
            unit = 60 * 60;
            ++end;
            break;
        case 'd':
            unit = 24 * 60 * 60;
            ++end;
            break;
        default:
            break;
        }
    }
    if (skipSpace(text, end) < text.size())
        return NumberError::NoDigits;   // "3min", "10x", "5 m": not a duration as a whole
    *seconds = value * unit;
    return NumberError::None;
}

bool takeDuration(const QByteArray &text, const char *where, double *seconds, QByteArray *err)
{
    const NumberError e = parseDuration(text, seconds);
    // fail() runs only on an error and returns false itself, so the result is false exactly when a
    // line was added.
    return e == NumberError::None || fail(e, text, where, err, "a duration");
}

bool takeInt(const QByteArray &text, const char *where, int *out, QByteArray *err)
{
    const NumberError e = parseLeadingInt(text, out);
    return e == NumberError::None || fail(e, text, where, err);
}

bool takeDouble(const QByteArray &text, const char *where, double *out, QByteArray *err)
{
    const NumberError e = parseLeadingDouble(text, out);
    return e == NumberError::None || fail(e, text, where, err);
}

bool takeWholeDouble(const QByteArray &text, const char *where, const char *what, double *out,
                     QByteArray *err)
{
    const NumberError e = parseWholeDouble(text, out);
    return e == NumberError::None || fail(e, text, where, err, what);
}

bool takeSeconds(const QByteArray &text, const char *where, double maxSeconds, double *out,
                 QByteArray *err)
{
    // Read into a local first, so *out keeps its old value when the range check refuses the
    // duration.
    double seconds = 0;
    if (!takeDuration(text, where, &seconds, err))
        return false;
    // Written so that a NaN, too, would be refused.
    if (!(seconds > 0 && seconds <= maxSeconds)) {
        *err += QByteArray(where) + ": must be above 0 and at most " + secondsText(maxSeconds)
              + " seconds: '" + text + "'\n";
        return false;
    }
    *out = seconds;
    return true;
}

QByteArray secondsText(double seconds)
{
    // The 'f' format never uses an exponent: 86400 gives "86400", 0.5 gives "0.5".
    return QByteArray::number(seconds, 'f', QLocale::FloatingPointShortest);
}

int timerMillis(double seconds)
{
    // Rounded up, so a short positive time does not become a timer of 0 ms: 0.0001 s gives 1. The
    // milliseconds must fit an int, which holds up to about 2147483 seconds.
    return int(std::ceil(seconds * 1000));
}

int lenientInt(const QString &text)
{
    // Gives 0 for text that is not an integer as a whole: "12abc" is 0 here, but 12 in
    // parseLeadingInt.
    return text.toInt();
}
