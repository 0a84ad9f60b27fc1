#include "peer.h"

#include <QTimer>
#include <QWebSocket>

#include <chrono>

Peer::Peer(QWebSocket *ws_, QTcpSocket *tcp_, int number)
    : QObject(ws_), ws(ws_), tcp(tcp_), id(number), lastHeard(now())
{
    // A client is heard from when a whole message or a pong arrives; bytes
    // of a frame that never ends do not count.
    connect(ws, &QWebSocket::textMessageReceived, this, [this](const QString &t) {
        heard();
        take(Incoming{t, false});
    });
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this] {
        heard();
        take(Incoming{QString(), true});
    });
    connect(ws, &QWebSocket::pong, this, &Peer::heard);
    connect(ws, &QWebSocket::bytesWritten, this, &Peer::drained);
    connect(ws, &QWebSocket::disconnected, this, [this] { emit gone(this); });
    // Connected after the WebSocket's own handler, so it runs once the
    // frames just read (pings among them, which the framework answers with
    // pongs) have been handled.
    if (tcp)
        connect(tcp, &QTcpSocket::readyRead, this, &Peer::throttle);
}

qint64 Peer::now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Peer::push(const QString &frame)
{
    if (isClosing || ws->bytesToWrite() >= kMaxUnsent)
        return;
    ws->sendTextMessage(frame);
    throttle();
}

void Peer::answer(const QString &frame)
{
    ws->sendTextMessage(frame);
    throttle();
}

void Peer::take(const Incoming &in)
{
    if (isClosing)
        return;
    // Frames that were already read when reading stopped wait their turn.
    if (paused || !waiting.isEmpty()) {
        waiting.append(in);
        return;
    }
    deliver(in);
}

void Peer::deliver(const Incoming &in)
{
    if (in.binary)
        emit binaryReceived(this);
    else
        emit textReceived(this, in.text);
}

void Peer::heard()
{
    lastHeard = now();
}

void Peer::throttle()
{
    if (paused || ws->bytesToWrite() <= kMaxUnsent)
        return;
    paused = true;
    if (tcp)
        tcp->setReadBufferSize(1);   // the socket reads no more from the kernel
    else
        closeWith(QWebSocketProtocol::CloseCodePolicyViolated,
                  QStringLiteral("too much unread output"));
}

void Peer::drained()
{
    if (!paused || ws->bytesToWrite() >= kResumeBelow)
        return;
    while (!waiting.isEmpty() && !isClosing && ws->bytesToWrite() <= kMaxUnsent)
        deliver(waiting.takeFirst());
    if (isClosing || !waiting.isEmpty() || ws->bytesToWrite() > kMaxUnsent)
        return;
    paused = false;
    if (!tcp)
        return;
    tcp->setReadBufferSize(0);
    // What the socket holds already is not announced again by itself.
    if (tcp->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            tcp, [t = tcp] { if (t) emit t->readyRead(); }, Qt::QueuedConnection);
}

void Peer::closeWith(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    if (isClosing)
        return;
    isClosing = true;
    waiting.clear();
    emit closeStarted(this, reason);
    ws->close(code, reason);
    QTimer::singleShot(kCloseGraceMs, ws, [w = ws] { w->abort(); });
}

void Peer::checkIdle(qint64 at, qint64 pingAfterMs, qint64 idleMs)
{
    if (isClosing)
        return;
    const qint64 silent = at - lastHeard;
    if (silent >= idleMs) {
        closeWith(QWebSocketProtocol::CloseCodeGoingAway,
                  QStringLiteral("no answer to pings for %1 s").arg(idleMs / 1000));
    } else if (silent >= pingAfterMs) {
        ws->ping();
    }
}
