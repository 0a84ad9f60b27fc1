// LiveOut: a live run's output, the output file or standard output.

#include "events/live.h"

#include "output.h"

#include <QFile>
#include <QJsonDocument>

#include <utility>

#include <fcntl.h>
#include <unistd.h>

LiveOut::LiveOut() = default;
LiveOut::~LiveOut() = default;

namespace {

// A descriptor closed when it goes out of scope, unless released.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd(fd) {}
    ~ScopedFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ScopedFd(const ScopedFd &) = delete;
    ScopedFd &operator=(const ScopedFd &) = delete;

    int get() const { return fd; }
    int release() { return std::exchange(fd, -1); }

private:
    int fd;
};

} // namespace

bool LiveOut::openFile(const QString &path)
{
    // The file is opened for appending by the kernel (O_APPEND) rather than
    // by QFile's Append mode, which seeks to the end and warns on devices
    // such as /dev/null or /dev/stdout. Unbuffered: every line is written
    // out at once anyway (writeLine).
    ScopedFd fd(::open(QFile::encodeName(path).constData(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return false;
    auto opened = std::make_unique<QFile>(path);
    if (!opened->open(fd.get(), QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered,
                      QFileDevice::AutoCloseHandle))
        return false;
    fd.release();   // the file closes it now
    file = std::move(opened);
    return true;
}

bool LiveOut::toTerminal() const
{
    return !file && stdoutIsTerminal();
}

bool LiveOut::writeLine(QByteArray line)
{
    line += '\n';
    if (!file)
        return writeAll(stdout, line);
    const WritingOutput writing;   // a FIFO's reader, too, may stop reading
    return file->write(line) == line.size() && file->flush();
}

bool LiveOut::writeJsonLine(const QJsonObject &object)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return writeLine(toTerminal() ? terminalSafe(QString::fromUtf8(json)) : json);
}

bool LiveOut::write(const Out &out)
{
    writeAll(stderr, out.stderrText);
    return writeAll(stdout, out.stdoutText);
}
