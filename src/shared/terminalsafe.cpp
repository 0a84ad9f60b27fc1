/*
 * Turns UTF-16 text into UTF-8 with the chosen control characters spelled out as backslash
 * escapes. A first scan looks for a unit that may need changing; without one the text is converted
 * directly, otherwise the rest is rebuilt unit by unit, with the same test deciding each.
 * Backslashes already in the text pass unchanged, so the result cannot be turned back reliably.
 */
#include "terminalsafe.h"

namespace {

bool escaped(char16_t u, unsigned what)
{
    // Tab answers to its own flag alone, so kEscapeC0 by itself leaves it as it is.
    if (u < 0x20)
        return u == u'\t' ? (what & kEscapeTab) != 0 : (what & kEscapeC0) != 0;
    if (u >= 0x7f && u <= 0x9f)
        return (what & kEscapeC1) != 0;
    if ((u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069))
        return (what & kEscapeBidi) != 0;
    return false;
}

}   // namespace

QByteArray escapeText(const QString &text, unsigned what)
{
    const qsizetype n = text.size();
    const auto *const units = reinterpret_cast<const char16_t *>(text.utf16());
    qsizetype first = 0;   // the first character that is not written as it is
    // Printable ASCII, nearly all of a line, is looked at once.
    while (first < n
           && ((units[first] >= 0x20 && units[first] < 0x7f)
               || (!escaped(units[first], what) && !QChar::isSurrogate(units[first]))))
        ++first;
    if (first == n)
        return text.toUtf8();   // the usual case: nothing to escape
    static const char hex[] = "0123456789abcdef";
    QString safe;
    safe.reserve(n + 16);
    // The scan stops at any surrogate, so a valid pair also comes this way, though it is copied
    // unchanged.
    safe += QStringView(text).left(first);
    for (qsizetype i = first; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (escaped(u, what)) {
            if (u == u'\n') {
                safe += QLatin1String("\\n");
            } else if (u == u'\r') {
                safe += QLatin1String("\\r");
            } else if (u == u'\t') {
                safe += QLatin1String("\\t");
            } else if (u > 0xff) {
                const char esc[] = {'\\',
                                    'u',
                                    hex[u >> 12],
                                    hex[(u >> 8) & 0xf],
                                    hex[(u >> 4) & 0xf],
                                    hex[u & 0xf]};
                safe += QLatin1String(esc, 6);
            } else {
                const char esc[] = {'\\', 'x', hex[u >> 4], hex[u & 0xf]};
                safe += QLatin1String(esc, 4);
            }
        } else if (QChar::isHighSurrogate(u) && i + 1 < n
                   && QChar::isLowSurrogate(text[i + 1].unicode())) {
            safe += text[i];
            // Steps past the low half, which the next round would otherwise replace as a lone one.
            safe += text[++i];
        } else if (QChar::isSurrogate(u)) {
            // A lone half of a pair has no UTF-8 form.
            safe += QChar(QChar::ReplacementCharacter);
        } else {
            safe += text[i];
        }
    }
    return safe.toUtf8();
}
