// Output of a rendered reply (or monitor event): printf-style formatting
// into two buffers, written out with writeAll once it has been rendered.
// Rendering into buffers keeps every renderer a pure function that tests
// can call.
#pragma once

#include "quitsignals.h"
#include "terminalsafe.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

class QJsonObject;

#if defined(__GNUC__)
#define DARV_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define DARV_PRINTF(fmt, args)
#endif

// Appends printf-formatted text (C printf: %-12s pads to 12 bytes).
void appendf(QByteArray &buf, const char *fmt, ...) DARV_PRINTF(2, 3);

// Sets writingOutput (quitsignals.h) for its lifetime, around every write
// and open that may block: that keeps the event loop from running, so
// SIGINT/SIGTERM could not end the run through it, and the signal handler
// ends it instead. A quit signal that already came ends the run here, as
// the handler would have.
struct WritingOutput {
    WritingOutput()
    {
        writingOutput = 1;
        if (quitRequested)
            quitNow();
    }
    ~WritingOutput() { writingOutput = 0; }
    WritingOutput(const WritingOutput &) = delete;
    WritingOutput &operator=(const WritingOutput &) = delete;
};

// Writes bytes to f and flushes it. False when they could not all be
// written (a full disk, a closed pipe), so that the run does not end with
// status 0 after losing its output.
bool writeAll(FILE *f, const QByteArray &bytes);

// For a failed write to standard output: "darv-tool: cannot write output: WHY".
void reportWriteError();

// The first line of `text`, without its break.
QByteArray firstLine(const QByteArray &text);

// Whether standard output / standard error is a terminal. Decided on the
// first call and kept for the rest of the run, so a live stream does not
// ask the kernel once per event.
bool stdoutIsTerminal();
bool stderrIsTerminal();

// Whether standard output has gone without a write to tell: the terminal
// hung up, the reader of the pipe closed it. (A file never goes.)
bool stdoutGone();

// A server text inside a line on standard error (Out::forStderr, without
// an Out): its controls escaped, more of them when standard error is a
// terminal.
QByteArray stderrField(const QString &text);

// terminalSafe (terminalsafe.h) for UTF-8 text whose own line breaks must
// stay line breaks (indented JSON, which escapes C0 controls inside strings
// itself but not C1 controls): each line is made terminal-safe on its own.
QByteArray terminalSafeLines(const QByteArray &utf8);

class Out {
public:
    explicit Out(bool stdoutIsTerminal = false, bool stderrIsTerminal = false)
        : escOut(stdoutIsTerminal), escErr(stderrIsTerminal)
    {
    }

    void out(const char *fmt, ...) DARV_PRINTF(2, 3);
    void err(const char *fmt, ...) DARV_PRINTF(2, 3);

    // A server text as UTF-8 for a field of a line on standard output /
    // standard error (lineField): its controls escaped, more of them when
    // that stream is a terminal, so that it stays within its line.
    QByteArray forStdout(const QString &s) const { return lineField(s, escOut); }
    QByteArray forStderr(const QString &s) const { return lineField(s, escErr); }
    // A JSON object as one compact line for standard output, with its
    // break (members in key order). The writer escapes the C0 controls in
    // its strings, not DEL and the C1 controls: a terminal gets those
    // escaped as well.
    QByteArray jsonLineForStdout(const QJsonObject &object) const;
    // A server text that is a document of its own (an ADIF export) for
    // standard output: escaped on a terminal, where the caller keeps its
    // line breaks; unchanged otherwise.
    QByteArray documentForStdout(const QString &s) const
    {
        return escOut ? terminalSafe(s) : s.toUtf8();
    }
    // Server text of several lines (UTF-8) for standard output, its line
    // breaks kept: escaped on a terminal, unchanged otherwise.
    QByteArray linesForStdout(const QByteArray &utf8) const
    {
        return escOut ? terminalSafeLines(utf8) : utf8;
    }

    QByteArray stdoutText;
    QByteArray stderrText;
    int exitCode = 0;

private:
    bool escOut;
    bool escErr;
};
