#include "peer.h"

#include "maskcheck.h"

#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>

#include <chrono>

#include <sys/socket.h>

namespace {
// Clients let read again in a turn (see ReadTurns).
constexpr qint64 kTurnShare = Peer::kTurnBytes / Peer::kReadSlice;
}   // namespace

Peer::Peer(QWebSocket *ws_, QTcpSocket *tcp_, int number, OutputBudget *budget_)
    : QObject(ws_),
      ws(ws_),
      tcp(tcp_),
      tls(qobject_cast<QSslSocket *>(tcp_)),
      id(number),
      budget(budget_),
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

void ReadTurns::defer(Peer *p)
{
    waiting.append(p);
    if (!queued) {
        queued = true;
        QMetaObject::invokeMethod(
            context, [this] { next(); }, Qt::QueuedConnection);
    }
}

void ReadTurns::next()
{
    queued = false;
    used = 0;
    for (qint64 n = kTurnShare; n > 0 && !waiting.isEmpty(); --n)
        if (Peer *p = waiting.takeFirst())
            p->takeTurn();
    if (!waiting.isEmpty()) {
        queued = true;
        QMetaObject::invokeMethod(
            context, [this] { next(); }, Qt::QueuedConnection);
    }
}

void Peer::readInSlices(MaskCheck *check, ReadTurns *t)
{
    if (!tcp || tls)
        return;
    frames = check;
    turns = t;
    readEnd = check->streamEnd();
    // Behind the MaskCheck's own handler, which takes note of what the
    // WebSocket layer has read.
    connect(tcp, &QTcpSocket::readyRead, this, [this] {
        if (paused || waitsTurn || !frames)
            return;
        const qint64 end = frames->streamEnd();
        const qint64 got = end - readEnd;
        readEnd = end;
        if (turns && got >= kReadSlice && !isClosing) {
            turns->used += got;
            if (turns->used > kTurnBytes) {
                waitsTurn = true;
                tcp->setReadBufferSize(1);
                turns->defer(this);
                return;
            }
        }
        limitRead();
    });
    limitRead();
}

void Peer::takeTurn()
{
    waitsTurn = false;
    if (paused || isClosing || !tcp)
        return;
    limitRead();
    if (tcp->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            tcp,
            [t = tcp] {
            if (t)
                emit t->readyRead();
            },
            Qt::QueuedConnection);
}

void Peer::limitRead()
{
    if (!tcp)
        return;
    if (!frames) {
        tcp->setReadBufferSize(0);
        return;
    }
    // A frame larger than the slice gets the room it needs: the layer
    // takes a frame only once it is whole.
    const qint64 need = frames->bytesToFinishFrame();
    tcp->setReadBufferSize(need < 0 ? 0 : qMax(kReadSlice, need));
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
    const qint64 s = inSocket();
    // The socket's write buffer keeps a frame's whole allocation until its
    // last byte is written: while anything waits there, the largest frame
    // handed to it since it was last empty counts in full.
    return outBytes + (s > 0 ? s + largestInSocket : 0);
}

void Peer::hand(const QString &frame)
{
    if (inSocket() == 0)
        largestInSocket = 0;
    // (Its UTF-8 bytes, counted as one a character: the replies are ASCII
    // but for the texts in them.)
    largestInSocket = qMax(largestInSocket, qint64(frame.size()));
    ws->sendTextMessage(frame);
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
        hand(frame);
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
        hand(f);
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
    if (!tcp || waitsTurn)
        return;
    limitRead();
    // What the socket holds already is not announced again by itself.
    if (tcp->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            tcp,
            [t = tcp] {
            if (t)
                emit t->readyRead();
            },
            Qt::QueuedConnection);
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
    dropUnread();
    ws->close(code, reason);
    account();
    QTimer::singleShot(kCloseGraceMs, ws, [w = ws] { w->abort(); });
}

void Peer::dropUnread()
{
    // A TCP connection closed with bytes it has not read is reset, and the
    // kernel then throws away the output queued for it, the close frame
    // among it; what a client read by slices has sent and not been read
    // is dropped first (the WebSocket layer closes the connection at once).
    if (!tcp || tls)
        return;
    const int fd = int(tcp->socketDescriptor());
    for (int i = 0; i < 64; ++i)
        if (::recv(fd, nullptr, 1 << 20, MSG_DONTWAIT | MSG_TRUNC) <= 0)
            break;
}

void Peer::failUnmasked()
{
    if (tcp)
        tcp->skip(tcp->bytesAvailable());
    closeWith(QWebSocketProtocol::CloseCodeProtocolError,
              QStringLiteral("frames from a client must be masked"), true);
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
