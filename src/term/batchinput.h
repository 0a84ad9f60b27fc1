// What batch mode reads: its input, one line at a time (cli/words.h
// splits each line into words).
#pragma once

#include "cli/words.h"
#include "scopedfd.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <sys/types.h>

class LineEditor;
class QSocketNotifier;

// The batch's input: a file, or standard input. Lines are read as they are
// needed, a buffer of at most one read (plus one line of at most
// kMaxBatchLineBytes) at a time, so that a batch of any length, and a line
// of any length, streams through in bounded memory. A regular file is always readable
// and is read when a line is wanted; anything else (a terminal, a pipe, a
// FIFO, a socket) is watched by the event loop, so that waiting for input
// never blocks the connection or the signals.
class BatchInput {
public:
    // Reads `file`, which is closed with the input; without one, standard
    // input, which stays open.
    explicit BatchInput(ScopedFd file = ScopedFd());
    ~BatchInput();
    BatchInput(const BatchInput &) = delete;
    BatchInput &operator=(const BatchInput &) = delete;

    // Opens PATH, or standard input for "" and "-". Null after writing
    // why to *error.
    static std::unique_ptr<BatchInput> open(const QByteArray &path, QByteArray *error);

    enum class Next {
        Line,      // *line holds the next line, without its break; empty
                   // when the line was too long (lastLineTooLong)
        Waiting,   // nothing yet: onReadable is called when there is input
        End,       // the input is over
        Failed,    // it could not be read; errno tells why
    };
    Next next(QByteArray *line);

    // The number of the line last returned, counting from 1.
    int lineNumber() const { return lines; }

    // Whether the line last returned was longer than kMaxBatchLineBytes.
    // Its bytes are not kept: the ones still to come are dropped as they
    // are read, up to its line break.
    bool lastLineTooLong() const { return tooLong; }

    // Whether the input is a terminal (the prompt goes to standard error then).
    bool isTerminal() const { return terminal; }

    // Called from the event loop when a watched input has something to
    // read (or its end); next() then reads it.
    void setOnReadable(std::function<void()> callback);

    // A terminal read through a line editor (term/lineeditor.h): next() takes
    // the lines it is given, with the editor's prompt, history and Tab.
    void edit(std::unique_ptr<LineEditor> lineEditor);
    LineEditor *editor() const { return lineEditor.get(); }
    // Shows the prompt for the next line: the editor's, else `text` on
    // standard error.
    void prompt(const QByteArray &text);
    // The editor takes the keys typed while no line may run yet; the line
    // entered is kept for next().
    void typeAhead();

private:
    bool takeLine(QByteArray *line);
    // Drops the rest of a line found too long: what the buffer holds of it.
    // False while its line break has not been read yet.
    bool skipLongLine();
    // A line returned; cutShort: one found too long before its end.
    Next lineFound(QByteArray *line, bool cutShort = false);
    // One read() into the buffer. 0 at the end, -1 on an error.
    ssize_t fill();

    // Before the notifier, which must go first: the descriptor is closed
    // after it.
    ScopedFd file;   // the opened file; empty for standard input
    int fd;          // file's descriptor, or standard input
    bool terminal;
    bool watched;            // not a regular file: read only when the loop says so
    bool readable = false;   // a watched input reported input that was not read yet
    bool atEnd = false;
    bool tooLong = false;    // the line last returned was too long
    bool skipping = false;   // the rest of that line is still to be dropped
    QByteArray buffer;
    qsizetype start = 0;     // where the unread part of buffer begins
    qsizetype scanned = 0;   // buffer[start, scanned) holds no line break
    int lines = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> onReadable;
    std::unique_ptr<LineEditor> lineEditor;   // a terminal's, or null
};
