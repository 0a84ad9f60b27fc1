#include "peer.h"

#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>

#include <chrono>

Peer::Peer(QWebSocket *ws_, QTcpSocket *tcp_, int number, OutputBudget *budget_)
    : QObject(ws_), ws(ws_), tcp(tcp_), tls(qobject_cast<QSslSocket *>(tcp_)), id(number), budget(budget_),
      lastHeard(now())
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
    // Over TLS, bytesWritten only says that plain text was encrypted; what
    // drains is the encrypted output, in the socket under it.
    if (tls)
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &Peer::drained);
    connect(ws, &QWebSocket::disconnected, this, [this] { emit gone(this); });
    // Connected after the WebSocket's own handler, so it runs once the
    // frames just read (pings among them, which the framework answers with
    // pongs) have been handled.
    if (tcp)
        connect(tcp, &QTcpSocket::readyRead, this, [this] {
            account();
            throttle();
        });
}

void Peer::leaveBudget()
{
    if (budget)
        budget->held -= counted;
    budget = nullptr;
    counted = 0;
}

qint64 Peer::now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 Peer::inSocket() const
{
    // Over TLS the plain text waits only until it is encrypted; the
    // encrypted bytes then wait in the socket under it.
    return ws->bytesToWrite() + (tls && tcp ? tls->encryptedBytesToWrite() : 0);
}

qint64 Peer::unsent() const
{
    return outBytes + inSocket();
}

void Peer::push(const QString &frame)
{
    if (isClosing || unsent() >= kMaxUnsent)
        return;
    send(frame);
}

void Peer::answer(const QString &frame)
{
    if (isClosing)
        return;
    send(frame);
}

void Peer::send(const QString &frame)
{
    if (out.isEmpty() && inSocket() < kFeedBelow) {
        ws->sendTextMessage(frame);
    } else {
        out.append(frame);
        outBytes += 2 * frame.size();
    }
    account();
    throttle();
}

void Peer::feed()
{
    while (!out.isEmpty() && inSocket() < kFeedBelow) {
        const QString f = out.takeFirst();
        outBytes -= 2 * f.size();
        ws->sendTextMessage(f);
    }
}

void Peer::account()
{
    if (!budget)
        return;
    // Requests waiting to be answered hold memory too.
    const qint64 now = unsent() + waitingBytes;
    budget->held += now - counted;
    counted = now;
    if (budget->held > budget->limit && now > 0)
        emit overBudget();
}

void Peer::take(const Incoming &in)
{
    if (isClosing)
        return;
    waiting.append(in);
    waitingBytes += 2 * in.text.size() + 64;
    account();
    throttle();
    emit requestWaiting(this);
}

bool Peer::canServe() const
{
    return !isClosing && !waiting.isEmpty() && counted <= kMaxUnsent;
}

void Peer::serveOne()
{
    const Incoming in = waiting.takeFirst();
    waitingBytes -= 2 * in.text.size() + 64;
    account();
    if (in.binary)
        emit binaryReceived(this);
    else
        emit textReceived(this, in.text);
    resume();
}

void Peer::heard()
{
    lastHeard = now();
}

void Peer::throttle()
{
    if (paused || (unsent() <= kMaxUnsent && waitingBytes <= kMaxWaiting))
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
    feed();
    account();
    resume();
    // A client over its bound may have its next request answered now.
    if (!waiting.isEmpty() && canServe())
        emit requestWaiting(this);
}

void Peer::resume()
{
    if (!paused || isClosing || unsent() >= kResumeBelow || waitingBytes > kMaxWaiting / 2)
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

void Peer::closeWith(QWebSocketProtocol::CloseCode code, const QString &reason, bool stopReading)
{
    if (isClosing)
        return;
    isClosing = true;
    // It has not read what it was sent; what it sends now (pings whose
    // pongs would pile up too) is not read either.
    if (stopReading && tcp && !paused) {
        paused = true;
        tcp->setReadBufferSize(1);
    }
    waiting.clear();
    waitingBytes = 0;
    out.clear();
    outBytes = 0;
    emit closeStarted(this, reason);
    ws->close(code, reason);
    account();
    QTimer::singleShot(kCloseGraceMs, ws, [w = ws] { w->abort(); });
}

void Peer::failUnmasked()
{
    if (tcp)
        tcp->skip(tcp->bytesAvailable());
    closeWith(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("frames from a client must be masked"), true);
    if (tcp)
        tcp->disconnectFromHost();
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
