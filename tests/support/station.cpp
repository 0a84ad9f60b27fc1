/*
 * Runs a WebSocket server inside the test process. A new client gets the greeting frames, then the
 * onGreeted hook, then the greeted signal; each text frame it sends is stored in received,
 * announced by frameReceived and answered with the frames that script returns. All of this is
 * driven by signals, so nothing happens until the thread's event loop runs. The convenience
 * methods only replace script, and the change counts from the next frame on.
 */
#include "support/station.h"

#include <QJsonDocument>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketServer>

ScriptedStation::ScriptedStation(QObject *parent, const QHostAddress &address, quint16 port)
    : ScriptedStation(parent, address, port, nullptr)
{
}

ScriptedStation::ScriptedStation(const QSslConfiguration &tls, QObject *parent)
    : ScriptedStation(parent, QHostAddress(QHostAddress::LocalHost), 0, &tls)
{
}

ScriptedStation::ScriptedStation(QObject *parent, const QHostAddress &address, quint16 port,
                                 const QSslConfiguration *tls)
    : QObject(parent),
      server(
          new QWebSocketServer(QStringLiteral("scripted"),
                               tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode,
                               this))
{
    // The certificate has to be in place before listen() lets the first client in.
    if (tls)
        server->setSslConfiguration(*tls);
    replyWith(QJsonObject());
    if (!server->listen(address, port))
        qFatal("scripted station cannot listen");
    connect(server, &QWebSocketServer::newConnection, this, [this] {
        // One signal may stand for several waiting clients, so the queue is read until it gives
        // null.
        while (QWebSocket *c = server->nextPendingConnection()) {
            ++connections;
            clients.append(c);
            c->setParent(this);
            connect(c, &QWebSocket::textMessageReceived, this, [this, c](const QString &text) {
                received.append(text);
                emit frameReceived(text);
                // Without a script the frame is recorded but not answered.
                if (!script)
                    return;
                // Text that is not a JSON object becomes an empty object, and script still runs.
                const QJsonObject req = QJsonDocument::fromJson(text.toUtf8()).object();
                for (const QString &f : script(req))
                    sendOrClose(c, f);
            });
            connect(c, &QWebSocket::disconnected, this, [this, c] { clients.removeAll(c); });
            for (const QString &g : greeting)
                sendOrClose(c, g);
            if (onGreeted)
                onGreeted(c);
            emit greeted();
        }
    });
}

ScriptedStation::~ScriptedStation() = default;

void ScriptedStation::sendOrClose(QWebSocket *c, const QString &frame)
{
    if (frame == QLatin1String("<close>"))
        c->close();
    else if (frame == QLatin1String("<abort>"))
        c->abort();
    else
        c->sendTextMessage(frame);
}

quint16 ScriptedStation::port() const
{
    return server->serverPort();
}

QString ScriptedStation::reply(const QJsonObject &request, const QJsonObject &data, bool ok,
                               const QString &error)
{
    QJsonObject r{{"type", "reply"}, {"id", request.value("id")}, {"ok", ok}, {"data", data}};
    // A null error leaves the key out; an empty but non-null one is sent as "".
    if (!error.isNull())
        r.insert("error", error);
    return QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact));
}

void ScriptedStation::replyWith(const QJsonObject &data, bool ok, const QString &error)
{
    script = [data, ok, error](const QJsonObject &req) {
        return QStringList{reply(req, data, ok, error)};
    };
}

void ScriptedStation::replyWithObject(const QJsonObject &whole)
{
    script = [whole](const QJsonObject &req) {
        QJsonObject r = whole;
        // Replaces any id in whole. When the request has none, inserting the undefined value
        // removes the key.
        r.insert("id", req.value("id"));
        return QStringList{QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact))};
    };
}

void ScriptedStation::stayingSilent()
{
    script = [](const QJsonObject &) { return QStringList(); };
}

void ScriptedStation::closingOnRequest()
{
    script = [](const QJsonObject &) { return QStringList{QStringLiteral("<close>")}; };
}

void ScriptedStation::pushAll(const QString &frame)
{
    for (QWebSocket *c : clients)
        c->sendTextMessage(frame);
}

void ScriptedStation::closeAll()
{
    for (QWebSocket *c : clients)
        c->close();
}

void ScriptedStation::abortAll()
{
    // abort() can emit disconnected at once, which takes the client out of clients, so the loop
    // walks a copy.
    for (QWebSocket *c : QList<QWebSocket *>(clients))
        c->abort();
}

void ScriptedStation::stopListening()
{
    server->close();
}
