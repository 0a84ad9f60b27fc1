// Streaming mode: entered once the greeting is complete; from then on every
// JSON object from the server comes here. No request is sent and no timer
// runs: a live run lasts until a signal or the end of the connection.

#include "darvtool.h"

#include "events/format.h"
#include "events/live.h"
#include "jsonread.h"
#include "output.h"

#include <QFile>
#include <QTcpSocket>
#include <QWebSocket>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Qt reads whatever the kernel holds into the socket's buffer in one go,
// and Linux lets a busy connection's receive buffer grow to 32 MiB. When
// the server sends faster than the events can be written (a flood, a slow
// disk), the process then holds tens of MiB. A fixed kernel buffer keeps
// that bounded and lets TCP slow the server down instead. (Capping Qt's own
// read buffer with setReadBufferSize would do the same, but QWebSocket in
// Qt 6.4 stops reading for good once that buffer has been full.)
constexpr int kReceiveBufferBytes = 256 * 1024;

void boundReceiveBuffer(QWebSocket *socket)
{
    // The WebSocket's TCP socket is its child; should a Qt version hide it,
    // the buffer is simply left to the kernel.
    if (auto *tcp = socket->findChild<QTcpSocket *>())
        tcp->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
}

} // namespace

void DarvTool::startStreaming()
{
    streaming = true;
    boundReceiveBuffer(socket);
    // Settle the terminal question before the first event.
    stdoutIsTerminal();
    stderrIsTerminal();

    if (args.command == QLatin1String("monitor")) {
        lowerFilter = args.filter.toLower();
        const QByteArray filterPart = lowerFilter.isEmpty()
            ? QByteArray()
            : " (filter: " + lowerFilter.toUtf8() + ')';
        if (!writeAll(stdout, "Monitoring events" + filterPart + "\u2026 (Ctrl-C to stop)\n"))
            outputLost();
        return;
    }
    if (args.outputFile.isEmpty())
        return;
    outFile = new QFile(args.outputFile, this);
    // The file is opened for appending by the kernel (O_APPEND) rather than
    // by QFile's Append mode, which seeks to the end and warns on devices
    // such as /dev/null or /dev/stdout. Unbuffered: every line is written
    // out at once anyway (see lines.cpp).
    const int fd = ::open(QFile::encodeName(args.outputFile).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0
        || !outFile->open(fd, QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered,
                          QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        delete outFile;
        outFile = nullptr;
        std::fprintf(stderr, "Cannot open output file: %s\n", args.outputFile.toUtf8().constData());
        finish(1);
        return;
    }
}

void DarvTool::handleStreamEvent(const QJsonObject &event)
{
    if (readText(event, QLatin1String("type")) != QLatin1String("event"))
        return;
    const QString name = readText(event, QLatin1String("event"));
    const QJsonObject data = readObject(event, QLatin1String("data"));
    const bool written = args.command == QLatin1String("monitor")
        ? renderMonitorEvent(lowerFilter, name, data, event)
        : renderStreamEvent(args, outFile, name, data);
    if (!written)
        outputLost();
}

void DarvTool::outputLost()
{
    // A reader that has gone (the other end of a pipe closed) never comes
    // back, and a full disk would leave holes in the record: either way
    // the run ends, as a one-shot command does, instead of going on
    // forever with nowhere to write.
    reportWriteError();
    finish(1);
}
