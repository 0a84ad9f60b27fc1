// LiveOut: a live run's output, the output file or standard output.

#include "events/live.h"

#include "output.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

LiveOut::LiveOut() = default;
LiveOut::~LiveOut() = default;

bool LiveOut::openFile(const QString &path)
{
    auto opened = std::make_unique<QFile>(path);
    // The file is opened for appending by the kernel (O_APPEND) rather than
    // by QFile's Append mode, which seeks to the end and warns on devices
    // such as /dev/null or /dev/stdout. Unbuffered: every line is written
    // out at once anyway (writeLine).
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0
        || !opened->open(fd, QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered,
                         QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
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

bool LiveOut::write(const Out &out)
{
    writeAll(stderr, out.stderrText);
    return writeAll(stdout, out.stdoutText);
}
