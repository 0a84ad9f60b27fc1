#include "terminalsafe.h"

namespace {

// C0 controls but tab, DEL, and the C1 controls (ESC's 8-bit twins: U+009B
// is CSI on terminals that take 8-bit controls).
bool isControl(char16_t u)
{
    return (u < 0x20 && u != u'\t') || (u >= 0x7f && u <= 0x9f);
}

} // namespace

QByteArray terminalSafe(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    QString safe;
    safe.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (isControl(u)) {
            const char esc[] = {'\\', 'x', hex[u >> 4], hex[u & 0xf]};
            safe += QLatin1String(esc, 4);
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            safe += text[i];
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
