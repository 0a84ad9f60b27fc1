#include "server.h"

#include "flood.h"
#include "maskcheck.h"
#include "origin.h"
#include "peer.h"
#include "protocol.h"
#include "station.h"
#include "terminalsafe.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// A frame or message larger than this is refused by the WebSocket layer as
// soon as its header announces it (close code 1009), not once it arrived.
constexpr quint64 kMaxRequestBytes = 1 << 20;
constexpr int kFloodVariety = 256;
// Connections that arrive faster than the event loop takes them wait in
// the kernel's queue; the framework's default of 50 drops a burst of
// clients, which then retry a second later.
constexpr int kListenBacklog = 1024;
// Client-chosen texts in the log are cut to this many characters.
constexpr int kMaxLoggedChars = 80;
// The kernel's receive buffer of a client's connection: what one read
// takes at most, and so how many pongs one read makes the framework write.
constexpr int kClientReceiveBuffer = 16 << 10;
// Waiting requests are answered for this long, then the event loop turns
// (new connections, other clients' reads) before the next slice.
constexpr int kServeSliceMs = 5;
// An event goes to this many listeners at most in one turn of the event loop.
constexpr qsizetype kBroadcastChunk = 256;
// The idle check looks at this part of the clients at a time.
constexpr int kIdleSlices = 10;
// Unfinished handshakes are not dropped to make room for others in their
// first this many milliseconds.
constexpr qint64 kHandshakeAgeToDropMs = 100;
// Close code 1013, "try again later" (Qt 6.4 has no name for it).
constexpr auto kCloseTryAgainLater = QWebSocketProtocol::CloseCode(1013);
// Over the budget, clients holding less than this are never closed: closing
// them would free little, and they are the ones that read.
constexpr qint64 kMinHeldToClose = 64 << 10;
// Clients closed for the budget in one turn of the event loop, at most.
constexpr int kClosesPerTurn = 8;

QString peerKey(const QHostAddress &address, quint16 port)
{
    return address.toString() + QLatin1Char(' ') + QString::number(port);
}

// A text that a client chose, for one line of the log: control characters
// (line breaks among them) escaped, and cut when long.
QString logged(const QString &text)
{
    const QString cut = text.size() > kMaxLoggedChars
                          ? text.left(kMaxLoggedChars) + QStringLiteral("...")
                          : text;
    return QString::fromUtf8(terminalSafe(cut));
}

// A request head larger than this is refused before it is looked at.
constexpr qint64 kMaxRequestHead = 16 << 10;

// With --tls-cert: every connection is a TLS one, its handshake started
// as soon as it is accepted.
class TlsTcpServer : public QTcpServer {
public:
    TlsTcpServer(const QSslConfiguration &c, QObject *parent) : QTcpServer(parent), config(c) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *s = new QSslSocket(this);
        if (!s->setSocketDescriptor(descriptor)) {
            delete s;
            return;
        }
        s->setSslConfiguration(config);
        // A client that does not take the certificate just goes away.
        connect(s, &QSslSocket::sslErrors, s, [s] { s->abort(); });
        s->startServerEncryption();
        addPendingConnection(s);
    }

private:
    QSslConfiguration config;
};

}   // namespace

SimServer::SimServer(const SimOptions &o, const SimAccess &a, Station *st, QObject *parent)
    : QObject(parent),
      opts(o),
      access(a),
      station(st),
      tcp(a.tls ? new TlsTcpServer(*a.tls, this) : new QTcpServer(this)),
      server(
          new QWebSocketServer(QStringLiteral("darv-sim"), QWebSocketServer::NonSecureMode, this)),
      traffic(o.seed)
{
    budget.limit = qint64(opts.outputBudgetMiB) << 20;
    turns.context = this;
    connect(tcp, &QTcpServer::newConnection, this, &SimServer::acceptTcp);
    connect(server, &QWebSocketServer::newConnection, this, &SimServer::accept);
    connect(server, &QWebSocketServer::originAuthenticationRequired, this, &SimServer::checkOrigin);
    connect(station, &Station::eventRaised, this, &SimServer::broadcast);

    statusTimer.setInterval(kStatusMs);
    connect(&statusTimer, &QTimer::timeout, this,
            [this] { broadcast(QStringLiteral("status"), station->statusData()); });
    spectrumTimer.setInterval(kSpectrumMs);
    connect(&spectrumTimer, &QTimer::timeout, this, [this] {
        if (!listeners.isEmpty())
            broadcast(QStringLiteral("spectrum"), station->spectrumData());
    });
    connect(&trafficTimer, &QTimer::timeout, this, &SimServer::trafficTick);
    connect(&idleTimer, &QTimer::timeout, this, &SimServer::idleTick);
    handshakeRetry.setSingleShot(true);
    connect(&handshakeRetry, &QTimer::timeout, this, &SimServer::acceptTcp);

    if (opts.flood >= 0) {
        Traffic gen(opts.seed);
        for (int i = 0; i < kFloodVariety; ++i)
            floodFrames.append(
                eventFrame(QStringLiteral("message.decoded"),
                           gen.next(QDateTime::currentDateTimeUtc(), QString()).message));
    }
}

SimServer::~SimServer()
{
    // Clients hear a proper close, not a reset, when the simulator stops.
    const QList<QWebSocket *> all = findChildren<QWebSocket *>(QString(),
                                                               Qt::FindDirectChildrenOnly);
    for (QWebSocket *c : all) {
        for (Peer *p : c->findChildren<Peer *>())
            p->disconnect(this);
        c->disconnect(this);
        c->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("simulator stopping"));
    }
}

bool SimServer::listen(QString *error)
{
    tcp->setListenBacklogSize(kListenBacklog);
    if (!tcp->listen(opts.listen, quint16(opts.port))) {
        *error = tcp->errorString();
        return false;
    }
    statusTimer.start();
    spectrumTimer.start();
    if (opts.trafficPerMinute > 0)
        trafficTimer.start(qMax(1, 60000 / opts.trafficPerMinute));
    // Each client is looked at four times per idle time: pinged when it has
    // been silent since the last look, closed when silent for the whole time.
    // A tenth of them at a time, so that thousands of listeners are not all
    // pinged at once (and their pongs not all read at once).
    if (opts.idleSeconds > 0)
        idleTimer.start(qMax(10, opts.idleSeconds * 1000 / 4 / kIdleSlices));
    return true;
}

quint16 SimServer::port() const
{
    return tcp->serverPort();
}

int SimServer::handshakeCap() const
{
    return qMin(opts.maxHandshakes, opts.maxClients);
}

bool SimServer::dropOldestHandshake()
{
    const qint64 now = Peer::now();
    // The oldest first.
    for (qsizetype i = 0; i < handshakeOrder.size();) {
        const auto it = handshaking.constFind(handshakeOrder[i]);
        if (it == handshaking.cend()) {   // (cannot be: both go together)
            handshakeOrder.removeAt(i);
            continue;
        }
        if (now - it->since < kHandshakeAgeToDropMs) {
            // None older: looked at again once this one may be dropped.
            if (!handshakeRetry.isActive())
                handshakeRetry.start(int(kHandshakeAgeToDropMs - (now - it->since)) + 1);
            return false;
        }
        // Bytes of it that this side has not read yet: it is not the client
        // that is slow (a busy simulator), and it stays.
        int unread = 0;
        const QPointer<QTcpSocket> s = it->socket;
        if (s && ::ioctl(int(s->socketDescriptor()), FIONREAD, &unread) == 0 && unread > 0) {
            ++i;
            continue;
        }
        handshaking.erase(it);
        handshakeOrder.removeAt(i);
        if (s) {
            log(QStringLiteral(
                    "handshake from %1 not finished while others wait (at most %2 at a time): dropped")
                    .arg(s->peerAddress().toString())
                    .arg(handshakeCap()));
            disconnect(s, nullptr, this, nullptr);
            s->abort();
            s->deleteLater();
        }
        return true;
    }
    if (!handshakeRetry.isActive())
        handshakeRetry.start(int(kHandshakeAgeToDropMs));
    return false;
}

void SimServer::acceptTcp()
{
    // At most --max-handshakes handshakes under way; when they are all
    // taken and more connections wait, the one in its handshake the longest
    // is dropped to make room, so connections that do not finish their
    // handshake cannot keep the others out. One is dropped only when it is
    // the client that is slow: after kHandshakeAgeToDropMs, and when all
    // it sent has been read (a burst of clients on a busy simulator does
    // not drop its own handshakes before they could be read). The framework never
    // gives up on a handshake that does not finish, so a connection still in
    // its handshake after --handshake-timeout is dropped here too.
    while (tcp->hasPendingConnections()) {
        if (handshaking.size() >= handshakeCap() && !dropOldestHandshake())
            return;
        QTcpSocket *s = tcp->nextPendingConnection();
        if (!s)
            return;
        const QString key = peerKey(s->peerAddress(), s->peerPort());
        handshaking.insert(key, Handshake{s, Peer::now()});
        handshakeOrder.append(key);
        const int rcvbuf = kClientReceiveBuffer;
        ::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);

        connect(s, &QTcpSocket::disconnected, this, [this, key, s] { handshakeOver(key, s); });
        connect(s, &QObject::destroyed, this, [this, key, s] { handshakeOver(key, s); });
        // (A timer object of its own, stopped when the handshake is over:
        // thousands of pending single-shot timers slow every timer.)
        auto *limit = new QTimer(s);
        limit->setObjectName(QStringLiteral("handshake-limit"));
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, this, [this, s] {
            log(QStringLiteral("handshake from %1 not finished within %2 s: dropped")
                    .arg(s->peerAddress().toString())
                    .arg(opts.handshakeSeconds));
            s->abort();
        });
        limit->start(opts.handshakeSeconds * 1000);
        auto *tls = qobject_cast<QSslSocket *>(s);
        if (tls && !tls->isEncrypted())
            connect(tls, &QSslSocket::encrypted, this, [this, tls] { checkCredentials(tls); });
        else
            checkCredentials(s);
    }
}

void SimServer::checkCredentials(QTcpSocket *s)
{
    if (access.basicCredentials.isEmpty()) {
        upgrade(s);
        return;
    }
    // The head is looked at without taking it from the socket, which the
    // WebSocket layer then reads as it came.
    auto look = [this, s] {
        const QByteArray head = s->peek(kMaxRequestHead);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0 && head.size() < kMaxRequestHead)
            return;
        disconnect(s, &QTcpSocket::readyRead, this, nullptr);
        if (end >= 0 && basicAuthorized(head.left(end), access.basicCredentials)) {
            upgrade(s);
            return;
        }
        log(QStringLiteral("handshake refused: no matching basic authentication from %1")
                .arg(s->peerAddress().toString()));
        s->write("HTTP/1.1 401 Unauthorized\r\n"
                 "WWW-Authenticate: Basic realm=\"darv-sim\", charset=\"UTF-8\"\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
        s->disconnectFromHost();
    };
    connect(s, &QTcpSocket::readyRead, this, look);
    if (s->bytesAvailable() > 0)
        look();
}

void SimServer::upgrade(QTcpSocket *s)
{
    // Ahead of the WebSocket layer on the socket's readyRead.
    new MaskCheck(s);
    server->handleConnection(s);
    // What the socket holds already is not announced again by itself.
    if (s->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            s,
            [s] {
            if (s->isOpen())
                emit s->readyRead();
            },
            Qt::QueuedConnection);
}

void SimServer::handshakeOver(const QString &key, QTcpSocket *s)
{
    const auto it = handshaking.constFind(key);
    if (it == handshaking.cend() || (!it->socket.isNull() && it->socket != s))
        return;
    const bool wasFull = handshaking.size() >= handshakeCap();
    handshaking.erase(it);
    handshakeOrder.removeOne(key);
    if (wasFull)
        QMetaObject::invokeMethod(this, &SimServer::acceptTcp, Qt::QueuedConnection);
}

void SimServer::checkOrigin(QWebSocketCorsAuthenticator *auth)
{
    const bool allowed = originAllowed(auth->origin());
    auth->setAllowed(allowed);
    if (!allowed)
        log(QStringLiteral("handshake refused: Origin '%1' is not a page of this machine")
                .arg(logged(auth->origin())));
}

void SimServer::accept()
{
    while (QWebSocket *c = server->nextPendingConnection()) {
        c->setParent(this);
        c->setMaxAllowedIncomingFrameSize(kMaxRequestBytes);
        c->setMaxAllowedIncomingMessageSize(kMaxRequestBytes);
        const QString key = peerKey(c->peerAddress(), c->peerPort());
        QTcpSocket *under = handshaking.value(key).socket;
        if (under) {
            delete under->findChild<QTimer *>(QStringLiteral("handshake-limit"),
                                              Qt::FindDirectChildrenOnly);
            disconnect(under, nullptr, this, nullptr);
            handshakeOver(key, under);
        }
        auto *p = new Peer(c, under, nextClient++, &budget);
        connect(p, &Peer::gone, this, &SimServer::onGone);
        connect(p, &Peer::overBudget, this, [this] {
            if (!budgetQueued) {
                budgetQueued = true;
                QMetaObject::invokeMethod(this, &SimServer::enforceBudget, Qt::QueuedConnection);
            }
        });
        connect(p, &Peer::closeStarted, this, [this](Peer *peer, const QString &reason) {
            log(QStringLiteral("client %1 closed: %2").arg(peer->number()).arg(reason));
        });
        log(QStringLiteral("client %1 connected from %2")
                .arg(p->number())
                .arg(c->peerAddress().toString()));
        if (auto *check = under
                            ? under->findChild<MaskCheck *>(QString(), Qt::FindDirectChildrenOnly)
                            : nullptr) {
            check->accepted();
            connect(check, &MaskCheck::unmaskedFrame, p, &Peer::failUnmasked);
            if (check->failed()) {
                p->failUnmasked();
                continue;
            }
            p->readInSlices(check, &turns);
        }
        makeRoom();
        clients.append(p);
        ++station->clients;
        connect(p, &Peer::textReceived, this, &SimServer::onText);
        connect(p, &Peer::binaryReceived, this, &SimServer::onBinary);
        connect(p, &Peer::requestWaiting, this, &SimServer::requestWaiting);
        greet(c);
        if (opts.flood >= 0)
            new Flood(c, under, p, opts.flood, floodFrames, opts.floodUnique, opts.floodRate);
        else
            listeners.append(p);
    }
}

void SimServer::makeRoom()
{
    // Clients being closed do not count: they are gone within the close grace.
    qsizetype open = 0;
    Peer *idlest = nullptr;
    for (Peer *p : std::as_const(clients)) {
        if (p->closing())
            continue;
        ++open;
        if (!idlest || p->lastHeardAt() < idlest->lastHeardAt())
            idlest = p;
    }
    if (open >= opts.maxClients && idlest)
        idlest->closeWith(kCloseTryAgainLater, QStringLiteral("try again later"));
}

void SimServer::greet(QWebSocket *client)
{
    client->sendTextMessage(
        QStringLiteral("{\"type\":\"hello\",\"server\":\"darv-sim\",\"version\":\"2.4.1-sim\"}"));
    client->sendTextMessage(eventFrame(QStringLiteral("status"), station->statusData()));
}

void SimServer::onText(Peer *client, const QString &text)
{
    const Answer a = answerFrame(*station, text);
    log(QStringLiteral("client %1: %2 -> %3")
            .arg(client->number())
            .arg(a.method.isEmpty() ? QStringLiteral("(bad frame)") : logged(a.method),
                 a.ok ? QStringLiteral("ok") : QStringLiteral("error")));
    client->answer(a.frame);
}

void SimServer::onBinary(Peer *client)
{
    client->answer(QStringLiteral(
        "{\"error\":\"binary frames are not understood; send JSON text frames\",\"ok\":false,\"type\":\"reply\"}"));
}

void SimServer::requestWaiting(Peer *client)
{
    // Nobody else waits and the client reads what it gets: answered at once.
    if (busy.isEmpty() && client->waitingCount() == 1 && client->unsent() < Peer::kFeedBelow) {
        client->serveOne();
        return;
    }
    busy.insert(client);
    if (!serveQueued) {
        serveQueued = true;
        QMetaObject::invokeMethod(this, &SimServer::serve, Qt::QueuedConnection);
    }
}

void SimServer::serve()
{
    serveQueued = false;
    QElapsedTimer slice;
    slice.start();
    while (!busy.isEmpty()) {
        if (slice.elapsed() >= kServeSliceMs) {
            serveQueued = true;
            QMetaObject::invokeMethod(this, &SimServer::serve, Qt::QueuedConnection);
            return;
        }
        // The lightest client first: the least output waiting for it, then
        // the fewest requests waiting.
        Peer *best = nullptr;
        for (auto it = busy.begin(); it != busy.end();) {
            Peer *p = *it;
            if (p->waitingCount() == 0) {
                it = busy.erase(it);
                continue;
            }
            if (p->canServe()
                && (!best || p->held() < best->held()
                    || (p->held() == best->held() && p->waitingCount() < best->waitingCount())))
                best = p;
            ++it;
        }
        // Every client left is over its output bound; each asks again
        // once its output drains.
        if (!best)
            return;
        best->serveOne();
        if (best->waitingCount() == 0)
            busy.remove(best);
    }
}

void SimServer::enforceBudget()
{
    budgetQueued = false;
    if (budget.held <= budget.limit)
        return;
    QList<QPair<qint64, Peer *>> heavy;
    for (Peer *p : std::as_const(clients))
        if (!p->closing() && p->unsent() >= kMinHeldToClose)
            heavy.append({p->unsent(), p});
    std::sort(heavy.begin(), heavy.end(),
              [](const QPair<qint64, Peer *> &a, const QPair<qint64, Peer *> &b) {
        return a.first > b.first;
    });
    // At most kClosesPerTurn in one turn of the event loop: a close costs
    // some 0.5 ms here (the kernel frees what was queued for the client), and
    // fifty at once held a bystander up for 30 ms. The rest go in the next
    // turns, while the clients read by slices add little in between.
    int closes = 0;
    for (const auto &h : std::as_const(heavy)) {
        if (budget.held <= budget.limit)
            break;
        if (closes++ == kClosesPerTurn) {
            budgetQueued = true;
            QMetaObject::invokeMethod(this, &SimServer::enforceBudget, Qt::QueuedConnection);
            break;
        }
        h.second->closeWith(QWebSocketProtocol::CloseCodePolicyViolated,
                            QStringLiteral("not reading"), true);
    }
}

void SimServer::onGone(Peer *client)
{
    if (clients.removeAll(client) > 0)
        --station->clients;
    listeners.removeAll(client);
    busy.remove(client);
    client->leaveBudget();
    log(QStringLiteral("client %1 disconnected").arg(client->number()));
    client->socket()->deleteLater();
}

void SimServer::broadcast(const QString &name, const QJsonObject &data)
{
    if (listeners.isEmpty())
        return;
    const QString frame = eventFrame(name, data);
    if (pendingBroadcasts.isEmpty() && listeners.size() <= kBroadcastChunk) {
        for (Peer *c : std::as_const(listeners))
            c->push(frame);
        return;
    }
    // To many listeners an event goes out a chunk at a time, with turns of
    // the event loop between (requests, new connections), in the order the
    // events were raised.
    QList<QPointer<Peer>> to;
    to.reserve(listeners.size());
    for (Peer *c : std::as_const(listeners))
        to.append(c);
    pendingBroadcasts.append(PendingBroadcast{frame, to});
    if (pendingBroadcasts.size() == 1)
        QMetaObject::invokeMethod(this, &SimServer::broadcastSome, Qt::QueuedConnection);
}

void SimServer::broadcastSome()
{
    int left = kBroadcastChunk;
    while (left > 0 && !pendingBroadcasts.isEmpty()) {
        PendingBroadcast &b = pendingBroadcasts.first();
        for (; left > 0 && b.next < b.to.size(); --left)
            if (Peer *c = b.to[b.next++])
                c->push(b.frame);
        if (b.next == b.to.size())
            pendingBroadcasts.removeFirst();
    }
    if (!pendingBroadcasts.isEmpty())
        QMetaObject::invokeMethod(this, &SimServer::broadcastSome, Qt::QueuedConnection);
}

void SimServer::trafficTick()
{
    const Heard h = traffic.next(QDateTime::currentDateTimeUtc(), station->callsign());
    station->hear(h);
    for (const QJsonObject &f : h.frames)
        broadcast(QStringLiteral("message.frame"), f);
    broadcast(QStringLiteral("message.decoded"), h.message);
}

void SimServer::idleTick()
{
    const qint64 idleMs = qint64(opts.idleSeconds) * 1000;
    const qint64 now = Peer::now();
    // A copy: a client closed here may leave the lists at once.
    const QList<Peer *> all = clients;
    if (all.isEmpty())
        return;
    const qsizetype slice = (all.size() + kIdleSlices - 1) / kIdleSlices;
    for (qsizetype i = 0; i < slice; ++i)
        all[(idleNext + i) % all.size()]->checkIdle(now, idleMs / 4, idleMs);
    idleNext = (idleNext + slice) % all.size();
}

void SimServer::log(const QString &line) const
{
    if (!opts.verbose)
        return;
    std::fprintf(stderr, "darv-sim: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}
