#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

void vappendf(QByteArray &buf, const char *fmt, va_list ap)
{
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return;
    if (n < int(sizeof small)) {
        buf.append(small, n);
        return;
    }
    const qsizetype at = buf.size();
    buf.resize(at + n + 1);
    std::vsnprintf(buf.data() + at, n + 1, fmt, ap);
    buf.resize(at + n);
}

} // namespace

void appendf(QByteArray &buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vappendf(buf, fmt, ap);
    va_end(ap);
}

void Out::out(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vappendf(stdoutText, fmt, ap);
    va_end(ap);
}

void Out::err(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vappendf(stderrText, fmt, ap);
    va_end(ap);
}

bool writeAll(FILE *f, const QByteArray &bytes)
{
    const size_t n = size_t(bytes.size());
    const bool written = n == 0 || std::fwrite(bytes.constData(), 1, n, f) == n;
    return std::fflush(f) == 0 && written && !std::ferror(f);
}

void reportWriteError()
{
    std::fprintf(stderr, "darv-tool: cannot write output: %s\n", std::strerror(errno));
}

QByteArray terminalSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool control = (u < 0x20 && u != '\t') || (u >= 0x7f && u <= 0x9f);
        if (control)
            safe += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    return safe.toUtf8();
}
