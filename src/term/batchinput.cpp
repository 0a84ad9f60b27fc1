#include "term/batchinput.h"

#include "output.h"
#include "term/lineeditor.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// One read() takes at most this much.
constexpr qsizetype kReadBytes = 64 * 1024;

}   // namespace

BatchInput::BatchInput(ScopedFd f)
    : file(std::move(f)), fd(file.valid() ? file.get() : STDIN_FILENO), terminal(isatty(fd))
{
    struct stat st = {};
    watched = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    if (watched) {
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        notifier->setEnabled(false);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
            notifier->setEnabled(false);
            readable = true;
            if (onReadable)
                onReadable();
        });
    }
}

BatchInput::~BatchInput() = default;

void BatchInput::edit(std::unique_ptr<LineEditor> e)
{
    lineEditor = std::move(e);
}

void BatchInput::prompt(const QByteArray &text)
{
    if (lineEditor)
        lineEditor->prompt(text);
    else
        writeAll(stderr, text);
}

std::unique_ptr<BatchInput> BatchInput::open(const QByteArray &path, QByteArray *error)
{
    if (path.isEmpty() || path == "-")
        return std::make_unique<BatchInput>();
    // Not blocking in open(): a FIFO would wait there for its writer, out of
    // the event loop's reach. Reads come only once the loop says there is
    // something to read, so the flag never shows.
    ScopedFd f(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    int why = errno;
    if (f.valid()) {
        struct stat st = {};
        if (fstat(f.get(), &st) == 0 && !S_ISDIR(st.st_mode))
            return std::make_unique<BatchInput>(std::move(f));
        why = EISDIR;
    }
    *error = "Cannot open batch file: " + path + " \u2014 " + std::strerror(why) + '\n';
    return nullptr;
}

void BatchInput::setOnReadable(std::function<void()> callback)
{
    onReadable = std::move(callback);
}

bool BatchInput::takeLine(QByteArray *line)
{
    const qsizetype at = buffer.indexOf('\n', scanned);
    if (at < 0) {
        scanned = buffer.size();
        return false;
    }
    // A file written with CR LF line ends: the CR belongs to the break.
    const qsizetype length = at > start && buffer[at - 1] == '\r' ? at - 1 - start : at - start;
    *line = buffer.mid(start, length);
    start = at + 1;
    scanned = start;
    return true;
}

ssize_t BatchInput::fill()
{
    if (start > 0) {
        buffer.remove(0, start);
        scanned -= start;
        start = 0;
    }
    const qsizetype had = buffer.size();
    buffer.resize(had + kReadBytes);
    const ssize_t n = ::read(fd, buffer.data() + had, size_t(kReadBytes));
    buffer.resize(had + (n > 0 ? n : 0));
    return n;
}

bool BatchInput::skipLongLine()
{
    const qsizetype at = buffer.indexOf('\n', start);
    if (at < 0) {
        buffer.truncate(0);   // keeps the capacity, which is bounded already
        start = scanned = 0;
        return false;
    }
    start = scanned = at + 1;
    skipping = false;
    return true;
}

BatchInput::Next BatchInput::lineFound(QByteArray *line, bool cutShort)
{
    ++lines;
    tooLong = cutShort || line->size() > kMaxBatchLineBytes;
    if (tooLong)
        line->clear();
    return Next::Line;
}

void BatchInput::typeAhead()
{
    if (!lineEditor)
        return;
    if (readable) {
        readable = false;
        lineEditor->readChar();
    }
    if (lineEditor->prompting())
        notifier->setEnabled(true);
}

BatchInput::Next BatchInput::next(QByteArray *line)
{
    if (lineEditor) {
        typeAhead();
        switch (lineEditor->take(line)) {
        case LineEditor::Taken::Line:
            return lineFound(line);
        case LineEditor::Taken::End:
            return Next::End;
        case LineEditor::Taken::Nothing:
            break;
        }
        return Next::Waiting;
    }
    for (;;) {
        if (!skipping || skipLongLine()) {
            if (takeLine(line))
                return lineFound(line);
            // No line break yet, and more than a line may hold (the last
            // byte may be a CR of the break): the line is too long already.
            if (buffer.size() - start > kMaxBatchLineBytes + 1) {
                skipping = true;
                skipLongLine();
                return lineFound(line, true);
            }
        }
        if (atEnd) {
            if (skipping || start == buffer.size())
                return Next::End;
            // The last line, without a break.
            *line = buffer.mid(start);
            if (line->endsWith('\r'))
                line->chop(1);
            start = scanned = buffer.size();
            return lineFound(line);
        }
        if (watched && !readable) {
            notifier->setEnabled(true);
            return Next::Waiting;
        }
        readable = false;
        const ssize_t n = fill();
        if (n == 0) {
            atEnd = true;
        } else if (n < 0) {
            if (!watched || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return Next::Failed;
            // Someone else read it first: wait again.
        }
    }
}
