// The WebSocket side of the simulator: accepts clients, greets them,
// answers their requests from the station, and pushes events (the
// station's own, generated traffic, and the periodic status and spectrum).
//
// It is open to whoever can reach it, so it keeps each client in bounds:
// a handshake from a web page that is not served from this machine is
// refused, frames and messages over 1 MiB are refused from their header,
// at most --max-clients clients are served at a time (a new one takes the
// place of the one idle the longest), at most --max-handshakes connections
// are in their handshake (one that waits drops the oldest), a handshake
// that does not finish within --handshake-timeout is dropped, a client's unread
// output is bounded and it is read a slice at a time (see Peer), all
// clients' unsent output together is bounded by --output-budget (the
// clients holding the most are closed when it is passed), and silent
// clients are closed. Requests are answered
// lightest client first, a slice at a time, so that a client that piles up
// requests does not hold up a bystander's; an event goes to many listeners
// a chunk at a time, for the same reason.
#pragma once

#include "access.h"
#include "options.h"
#include "traffic.h"

#include "peer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;
class Station;

class SimServer : public QObject {
    Q_OBJECT
public:
    SimServer(const SimOptions &opts, const SimAccess &access, Station *station,
              QObject *parent = nullptr);
    ~SimServer() override;

    bool listen(QString *error);
    quint16 port() const;

    // How often the periodic events go out.
    static constexpr int kStatusMs = 5000;
    static constexpr int kSpectrumMs = 2000;

private:
    void acceptTcp();
    int handshakeCap() const;
    // Drops the handshake under way the longest, when it is old enough.
    bool dropOldestHandshake();
    // With --max-clients clients served: closes the one idle the longest
    // (1013, "try again later"), for a new one.
    void makeRoom();
    void handshakeOver(const QString &key, QTcpSocket *socket);
    // Hands the connection to the WebSocket layer, once its request head
    // has shown the credentials when they are asked for.
    void checkCredentials(QTcpSocket *socket);
    void upgrade(QTcpSocket *socket);
    void accept();
    void checkOrigin(QWebSocketCorsAuthenticator *auth);
    void greet(QWebSocket *client);
    void onText(Peer *client, const QString &text);
    void onBinary(Peer *client);
    void onGone(Peer *client);
    void requestWaiting(Peer *client);
    void serve();
    void enforceBudget();
    void broadcast(const QString &name, const QJsonObject &data);
    void broadcastSome();
    void trafficTick();
    void idleTick();
    void log(const QString &line) const;

    SimOptions opts;
    SimAccess access;
    Station *station;
    QTcpServer *tcp;
    QWebSocketServer *server;   // does the handshakes; listens on nothing itself
    // TCP connections whose handshake is under way, by peer address and
    // port, with the time they were accepted (Peer::now()).
    struct Handshake {
        QPointer<QTcpSocket> socket;
        qint64 since = 0;
    };
    QHash<QString, Handshake> handshaking;
    QList<QString> handshakeOrder;   // their keys, oldest first
    QTimer handshakeRetry;           // acceptTcp again, once the oldest handshake may be dropped
    QList<Peer *> clients;           // the clients served (not those refused)
    QList<Peer *> listeners;         // clients that receive pushed events
    struct PendingBroadcast {
        QString frame;
        QList<QPointer<Peer>> to;
        qsizetype next = 0;
    };
    QList<PendingBroadcast> pendingBroadcasts;   // events on their way to many listeners
    qsizetype idleNext = 0;                      // where the next idle check starts in `clients`
    QSet<Peer *> busy;                           // clients with requests waiting to be answered
    bool serveQueued = false;
    OutputBudget budget;
    ReadTurns turns;
    bool budgetQueued = false;
    Traffic traffic;
    QStringList floodFrames;   // built once, shared by every flood
    QTimer statusTimer;
    QTimer spectrumTimer;
    QTimer trafficTimer;
    QTimer idleTimer;
    int nextClient = 1;
};
