// LiveOut: a live run's output, the output file or standard output.

#include "events/live.h"

#include "output.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often, at most, the output file's path is looked at.
constexpr qint64 kPathCheckMs = 1000;

qint64 monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}   // namespace

LiveOut::LiveOut() = default;

LiveOut::~LiveOut() = default;

bool LiveOut::openFile(const QString &name)
{
    path = QFile::encodeName(name);
    return openPath();
}

bool LiveOut::openPath()
{
    // Opened for appending by the kernel (O_APPEND): each write lands at
    // the end of the file as it is then, also after someone cut it short,
    // and there is no seeking (which devices such as /dev/null refuse).
    // Unbuffered: every line is written out at once anyway (writeLine).
    // Opening a FIFO waits for its reader, outside the event loop, so the
    // signal handler ends the run itself meanwhile (WritingOutput).
    int opened;
    {
        const WritingOutput opening;
        opened = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    if (opened < 0)
        return false;
    fd.reset(opened);
    nextCheckMs = monotonicMs() + kPathCheckMs;
    return true;
}

bool LiveOut::followPath()
{
    const qint64 now = monotonicMs();
    if (now < nextCheckMs)
        return true;
    nextCheckMs = now + kPathCheckMs;
    struct stat named, open;
    if (::stat(path.constData(), &named) == 0 && ::fstat(fd.get(), &open) == 0
        && named.st_dev == open.st_dev && named.st_ino == open.st_ino)
        return true;
    // Moved away or deleted: the lines go where the path leads now. A path
    // that cannot be opened any more ends the run (errno tells why).
    return openPath();
}

bool outputFileCanBeOpened(const QString &path, QByteArray *why)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    if (::stat(name.constData(), &st) == 0 && S_ISFIFO(st.st_mode))
        return true;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK,
                          0666);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool LiveOut::toTerminal() const
{
    return !fd.valid() && stdoutIsTerminal();
}

bool LiveOut::writeLine(QByteArray line)
{
    line += '\n';
    if (!fd.valid())
        return writeAll(stdout, line);
    return followPath() && writeWhole(line);
}

bool LiveOut::writeWhole(const QByteArray &bytes)
{
    const WritingOutput writing;   // a FIFO's reader, too, may stop reading
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        // A full disk takes part of a line and then nothing: cut the file
        // back to where this line began, so that it ends with a whole line
        // and a later run appends after it. O_APPEND left the offset at the
        // end of what this line put there. (A pipe or a device cannot be
        // cut; it is left as it is.)
        const int why = errno;
        if (done > 0) {
            const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
            if (end >= done && ::ftruncate(fd.get(), end - done) != 0) {
                // Nothing more can be done about it; the run ends with `why`.
            }
        }
        errno = why;
        return false;
    }
    return true;
}

bool LiveOut::writeJsonLine(const QJsonObject &object)
{
    return writeJsonText(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool LiveOut::writeJsonText(const QByteArray &json)
{
    return writeLine(toTerminal() ? terminalSafe(QString::fromUtf8(json)) : json);
}

bool LiveOut::write(const Out &out)
{
    writeAll(stderr, out.stderrText);
    if (!fd.valid())
        return writeAll(stdout, out.stdoutText);
    return out.stdoutText.isEmpty() || (followPath() && writeWhole(out.stdoutText));
}

void LiveOut::lost(int error)
{
    if (whenLost)
        whenLost(error);
}

void LiveOut::quit()
{
    if (whenQuit)
        whenQuit();
}

void LiveOut::fail()
{
    if (hasFailed)
        return;
    hasFailed = true;
    if (whenFailed)
        whenFailed();
}
