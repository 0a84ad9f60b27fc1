#include "server.h"

#include "flood.h"
#include "protocol.h"
#include "station.h"

#include <QDateTime>
#include <QJsonObject>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>

namespace {

// A request frame larger than this is refused by the WebSocket layer (the
// client is disconnected) instead of being buffered without limit.
constexpr quint64 kMaxRequestBytes = 1 << 20;
constexpr int kFloodVariety = 256;
// A client that stops reading gets no more events once this much waits
// for it, so one stalled client cannot make the simulator's memory grow.
constexpr qint64 kMaxBacklog = 4 << 20;

} // namespace

SimServer::SimServer(const SimOptions &o, Station *st, QObject *parent)
    : QObject(parent), opts(o), station(st),
      server(new QWebSocketServer(QStringLiteral("darv-sim"), QWebSocketServer::NonSecureMode, this)),
      traffic(o.seed)
{
    connect(server, &QWebSocketServer::newConnection, this, &SimServer::accept);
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

    if (opts.flood >= 0) {
        Traffic gen(opts.seed);
        for (int i = 0; i < kFloodVariety; ++i)
            floodFrames.append(eventFrame(QStringLiteral("message.decoded"),
                                          gen.next(QDateTime::currentDateTimeUtc(), QString()).message));
    }
}

SimServer::~SimServer()
{
    // Clients hear a proper close, not a reset, when the simulator stops.
    const QList<QWebSocket *> all = findChildren<QWebSocket *>();
    for (QWebSocket *c : all) {
        c->disconnect(this);
        c->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("simulator stopping"));
    }
}

bool SimServer::listen(QString *error)
{
    if (!server->listen(opts.listen, quint16(opts.port))) {
        *error = server->errorString();
        return false;
    }
    statusTimer.start();
    spectrumTimer.start();
    if (opts.trafficPerMinute > 0)
        trafficTimer.start(qMax(1, 60000 / opts.trafficPerMinute));
    return true;
}

quint16 SimServer::port() const
{
    return server->serverPort();
}

void SimServer::accept()
{
    while (QWebSocket *c = server->nextPendingConnection()) {
        c->setParent(this);
        c->setMaxAllowedIncomingMessageSize(kMaxRequestBytes);
        c->setObjectName(QString::number(nextClient++));
        ++station->clients;
        log(QStringLiteral("client %1 connected from %2").arg(c->objectName(), c->peerAddress().toString()));
        connect(c, &QWebSocket::textMessageReceived, this, [this, c](const QString &t) { onText(c, t); });
        connect(c, &QWebSocket::binaryMessageReceived, this, [this, c] { onBinary(c); });
        connect(c, &QWebSocket::disconnected, this, [this, c] { onGone(c); });
        greet(c);
        if (opts.flood >= 0)
            new Flood(c, opts.flood, floodFrames);
        else
            listeners.append(c);
    }
}

void SimServer::greet(QWebSocket *client)
{
    client->sendTextMessage(QStringLiteral(
        "{\"type\":\"hello\",\"server\":\"darv-sim\",\"version\":\"2.4.1-sim\"}"));
    client->sendTextMessage(eventFrame(QStringLiteral("status"), station->statusData()));
}

void SimServer::onText(QWebSocket *client, const QString &text)
{
    const Answer a = answerFrame(*station, text);
    log(QStringLiteral("client %1: %2 -> %3")
            .arg(client->objectName(), a.method.isEmpty() ? QStringLiteral("(bad frame)") : a.method,
                 a.ok ? QStringLiteral("ok") : QStringLiteral("error")));
    client->sendTextMessage(a.frame);
}

void SimServer::onBinary(QWebSocket *client)
{
    client->sendTextMessage(QStringLiteral(
        "{\"error\":\"binary frames are not understood; send JSON text frames\",\"ok\":false,\"type\":\"reply\"}"));
}

void SimServer::onGone(QWebSocket *client)
{
    listeners.removeAll(client);
    --station->clients;
    log(QStringLiteral("client %1 disconnected").arg(client->objectName()));
    client->deleteLater();
}

void SimServer::broadcast(const QString &name, const QJsonObject &data)
{
    if (listeners.isEmpty())
        return;
    const QString frame = eventFrame(name, data);
    for (QWebSocket *c : std::as_const(listeners))
        if (c->bytesToWrite() < kMaxBacklog)
            c->sendTextMessage(frame);
}

void SimServer::trafficTick()
{
    const Heard h = traffic.next(QDateTime::currentDateTimeUtc(), station->callsign());
    station->hear(h);
    for (const QJsonObject &f : h.frames)
        broadcast(QStringLiteral("message.frame"), f);
    broadcast(QStringLiteral("message.decoded"), h.message);
}

void SimServer::log(const QString &line) const
{
    if (!opts.verbose)
        return;
    std::fprintf(stderr, "darv-sim: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}
