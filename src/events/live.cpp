// DarvTool's live path, the controller half of every live mode: entered
// once the greeting is complete; from then on every JSON object from the
// server comes here and goes to the live family's handler, which the
// family's start hook made on the first greeting. No request is sent and the
// state timer is idle: a live run lasts until a signal or the end of the
// connection (with --reconnect, the end of a connection is not the end of
// the run), or until its bounds (--count, --wait) end it. With an idle
// time-out a quiet link is pinged, and a silent one is dead.

#include "darvtool.h"

#include "commands/family.h"
#include "jsonread.h"
#include "numbers.h"
#include "output.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <cerrno>

#include <sys/ioctl.h>

namespace {

// Qt reads whatever the kernel holds into the socket's buffer in one go,
// and Linux lets a busy connection's receive buffer grow to 32 MiB. When
// the server sends faster than the events can be written (a flood, a slow
// disk), the process then holds whatever the kernel had buffered
// (bench/README.md has the numbers). A fixed kernel buffer keeps that
// bounded and lets TCP slow the server down instead. (Capping Qt's own read
// buffer with setReadBufferSize would do the same, but QWebSocket in Qt 6.4
// stops reading for good once that buffer has been full.)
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
    state = State::Streaming;
    boundReceiveBuffer(socket);
    startIdleWatch();
    backoffStep = 0;
    if (lostSinceGreeting) {
        lostSinceGreeting = false;
        notice("Reconnected to " + urlText() + '.');
    }
    if (liveHandler)
        return;   // the run's handler goes on, on this connection too
    // Settle the terminal question before the first event.
    stdoutIsTerminal();
    stderrIsTerminal();
    liveHandler = family->startLive(args, live);
    if (!liveHandler) {
        finish(1);
        return;
    }
    // --wait counts from here: the greeting has its own limit (--timeout).
    // A reconnecting run's --wait has counted from its start.
    if (args.waitSeconds > 0 && !args.reconnect)
        waitTimer.start(timerMillis(args.waitSeconds));
}

void DarvTool::handleStreamEvent(const QJsonObject &obj)
{
    if (readText(obj, QLatin1String("type")) != QLatin1String("event"))
        return;
    const LiveEvent event{obj, readText(obj, QLatin1String("event")),
                          readObject(obj, QLatin1String("data"))};
    switch (liveHandler->onEvent(event, live)) {
    case EventResult::Ignored:
        return;
    case EventResult::Printed:
        if (args.count > 0 && ++eventsPrinted >= args.count)
            finish(0);
        return;
    case EventResult::OutputLost:
        outputLost();
        return;
    }
}

void DarvTool::onWaitOver()
{
    if (state == State::Finished)
        return;
    // A reconnecting run whose station never greeted it captured nothing.
    if (!liveHandler) {
        writeAll(stderr, "Timed out waiting for initial messages from Vorlen.\n");
        finish(1);
        return;
    }
    // Without --count the run was a capture of that length, and it is
    // complete; with it, the events it waited for did not all come.
    if (args.count == 0) {
        finish(0);
        return;
    }
    writeAll(stderr, "Timed out waiting for events (" + secondsText(args.waitSeconds) + " s).\n");
    finish(1);
}

void DarvTool::notice(const QByteArray &line)
{
    // A terminal on standard error is, in practice, the one the live mode
    // may be drawing on.
    if (liveHandler && stderrIsTerminal() && liveHandler->showNotice(line))
        return;
    writeAll(stderr, line + '\n');
}

void DarvTool::endLiveHandler()
{
    // The handler goes before the run's last line is printed: a mode that
    // has taken the terminal over (waterfall) gives it back, so that the
    // line is seen on the normal screen, not drawn over and lost with the
    // picture. errno still tells why the output failed.
    const int savedErrno = errno;
    liveHandler.reset();
    errno = savedErrno;
}

void DarvTool::outputLost()
{
    if (state == State::Finished)
        return;
    endLiveHandler();
    // A reader that has gone (the other end of a pipe closed) never comes
    // back, and a full disk would leave holes in the record: either way
    // the run ends, as a one-shot command does, instead of going on
    // forever with nowhere to write.
    reportWriteError();
    finish(1);
}

// --- the idle watch --------------------------------------------------------

void DarvTool::startIdleWatch()
{
    if (idleMs <= 0)
        return;
    lastHeard.start();
    scheduleIdleCheck(std::max<qint64>(idleMs / 3, 1));
}

void DarvTool::scheduleIdleCheck(qint64 ms)
{
    idleCheckDue = QDeadlineTimer(ms);
    idleTimer.start(int(ms));
}

void DarvTool::onIdleCheck()
{
    if (state != State::Streaming)
        return;
    const qint64 third = std::max<qint64>(idleMs / 3, 1);
    // A run that was itself held up (a slow disk, a reader that stopped
    // reading, the check itself overdue) could neither read what arrived
    // meanwhile nor ping: that is no silence of the station, and the link
    // gets a full idle time-out from now on.
    const qint64 overdue = QDeadlineTimer::current().deadline() - idleCheckDue.deadline();
    if (dataWaiting() || overdue > third)
        lastHeard.start();
    const qint64 quiet = lastHeard.elapsed();
    if (quiet >= idleMs) {
        const double seconds = args.idleTimeout > 0 ? args.idleTimeout : double(idleMs) / 1000;
        connectionLost("No data from Vorlen for " + secondsText(seconds) + " s.");
        return;
    }
    qint64 next = third - quiet;
    if (quiet >= third) {
        socket->ping();
        next = std::min(third, idleMs - quiet);
    }
    scheduleIdleCheck(std::max<qint64>(next, 1));
}

bool DarvTool::dataWaiting() const
{
    const auto *tcp = socket->findChild<QTcpSocket *>();
    if (!tcp)
        return false;
    if (tcp->bytesAvailable() > 0)
        return true;
    int pending = 0;
    const qintptr fd = tcp->socketDescriptor();
    return fd >= 0 && ::ioctl(int(fd), FIONREAD, &pending) == 0 && pending > 0;
}
