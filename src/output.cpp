/*
 * Formats printf-style text into byte buffers, writes buffers to a stream and checks the state of
 * the standard streams. Out::out and Out::err only append to memory, through the same formatter as
 * appendf; writeAll is what sends bytes on.
 */
#include "output.h"

#include <QJsonDocument>
#include <QList>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

void vappendf(QByteArray &buf, const char *fmt, va_list ap)
{
    char small[512];
    va_list copy;
    // Formatting consumes a va_list, so the first pass uses a copy and leaves ap for a second one
    // when the text does not fit.
    va_copy(copy, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return;
    if (n < int(sizeof small)) {
        buf.append(small, n);
        return;
    }
    // vsnprintf also writes a NUL, hence the extra byte trimmed afterwards: 600 characters after
    // 10 existing bytes resize to 611, then 610.
    const qsizetype at = buf.size();
    buf.resize(at + n + 1);
    std::vsnprintf(buf.data() + at, n + 1, fmt, ap);
    buf.resize(at + n);
}

}   // namespace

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
    const WritingOutput writing;
    const size_t n = size_t(bytes.size());
    const bool written = n == 0 || std::fwrite(bytes.constData(), 1, n, f) == n;
    // Buffered bytes may fail only when flushed, so a complete fwrite is not enough; ferror also
    // catches an error left by earlier writes.
    const bool flushed = std::fflush(f) == 0;
    return flushed && written && !std::ferror(f);
}

bool stdoutGone()
{
    // No events are requested because poll reports these three conditions regardless; the zero
    // timeout makes it return at once.
    pollfd p{STDOUT_FILENO, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

bool stdoutIsTerminal()
{
    // Asked once and cached, so a later redirection goes unnoticed.
    static const bool terminal = isatty(STDOUT_FILENO);
    return terminal;
}

bool stderrIsTerminal()
{
    static const bool terminal = isatty(STDERR_FILENO);
    return terminal;
}

void reportWriteError()
{
    // Reads errno, so call it before another library call can overwrite it.
    std::fprintf(stderr, "darv-tool: cannot write output: %s\n", std::strerror(errno));
}

QByteArray Out::jsonLineForStdout(const QJsonObject &object) const
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return forStdout(QString::fromUtf8(json)) + '\n';
}

QByteArray firstLine(const QByteArray &text)
{
    const qsizetype end = text.indexOf('\n');
    return end < 0 ? text : text.left(end);
}

QByteArray stderrField(const QString &text)
{
    return lineField(text, stderrIsTerminal());
}

QByteArray terminalSafeLines(const QByteArray &utf8)
{
    // Splitting first keeps line breaks away from terminalSafe. A text "a\n" gives "a" and an
    // empty piece, so its final newline survives.
    const QList<QByteArray> lines = utf8.split('\n');
    QByteArray safe;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            safe += '\n';
        safe += terminalSafe(QString::fromUtf8(lines[i]));
    }
    return safe;
}
