// A scripted stand-in for the station server, on an ephemeral 127.0.0.1
// port (or ::1). It greets each client with frames of the test's choosing, records
// every text frame it receives and answers by script.
#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>

class QSslConfiguration;
class QWebSocket;
class QWebSocketServer;

class ScriptedStation : public QObject {
    Q_OBJECT
public:
    // Listens on `address`, at `port`, or at an ephemeral one when it is 0
    // (a station that replaces another on its port).
    explicit ScriptedStation(QObject *parent = nullptr,
                             const QHostAddress &address = QHostAddress(QHostAddress::LocalHost),
                             quint16 port = 0);
    // A wss:// station on 127.0.0.1, with the certificate and key of `tls`.
    explicit ScriptedStation(const QSslConfiguration &tls, QObject *parent = nullptr);
    ~ScriptedStation() override;

    quint16 port() const;

    // Frames are sent as given, except two words: "<close>" closes the
    // connection with a WebSocket close handshake and "<abort>" drops the
    // TCP connection without one.

    // Sent to each client as soon as it connects. Default: two frames.
    QStringList greeting{QStringLiteral("{\"type\":\"hello\",\"server\":\"test\"}"),
                         QStringLiteral("{\"type\":\"status\"}")};

    // Called for every text frame a client sends; whatever it returns is
    // sent back in order. Default: an ok reply with empty data.
    std::function<QStringList(const QJsonObject &request)> script;

    // Called once the greeting went out to a new client (for pushing events).
    std::function<void(QWebSocket *client)> onGreeted;

    // Convenience scripts.
    void replyWith(const QJsonObject &data, bool ok = true, const QString &error = QString());
    void replyWithObject(const QJsonObject &wholeReply);   // "id" is filled in
    void stayingSilent();                                  // never answers
    void closingOnRequest();                               // closes when the request arrives

    // A reply frame for a request.
    static QString reply(const QJsonObject &request, const QJsonObject &data, bool ok = true,
                         const QString &error = QString());

    // Sends a frame to every connected client.
    void pushAll(const QString &frame);
    // Closes every client connection (a WebSocket close handshake).
    void closeAll();
    // Drops every client connection without a close handshake.
    void abortAll();
    // Takes no new connections from now on; the port is free again.
    void stopListening();

    QStringList received;   // every text frame received, in order
    int connections = 0;    // clients that connected
    QList<QWebSocket *> clients;

signals:
    void frameReceived(const QString &frame);
    void greeted();

private:
    ScriptedStation(QObject *parent, const QHostAddress &address, quint16 port,
                    const QSslConfiguration *tls);
    static void sendOrClose(QWebSocket *client, const QString &frame);
    QWebSocketServer *server;
};
