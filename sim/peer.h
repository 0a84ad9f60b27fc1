// One connected client, and what keeps it from costing the others.
//
// Its unsent output is bounded: events are not queued for it beyond
// kMaxUnsent, and once its output passes that bound the simulator stops
// reading from its socket (requests and pings alike; the framework answers
// every ping with a pong) until the output has drained below kResumeBelow.
// A client that asks without reading is then held back by TCP instead of
// growing the simulator, and the rest of the station goes on serving.
//
// A client the simulator has not heard from for a while is pinged; one
// that has sent no whole message, not even a pong, for the idle time is
// closed (a byte now and then of a frame that never ends does not count).
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QWebSocketProtocol>

class QWebSocket;

class Peer : public QObject {
    Q_OBJECT
public:
    // A child of `ws`; `tcp` is the socket under it, whose reading it pauses.
    Peer(QWebSocket *ws, QTcpSocket *tcp, int number);

    static constexpr qint64 kMaxUnsent = 1 << 20;
    static constexpr qint64 kResumeBelow = kMaxUnsent / 2;
    // A closing client that has not completed the close by then is dropped.
    static constexpr int kCloseGraceMs = 3000;

    QWebSocket *socket() const { return ws; }
    int number() const { return id; }

    // An event; left out while the client's output is over the bound.
    void push(const QString &frame);
    // The reply to a request (never left out).
    void answer(const QString &frame);
    // A close frame with code and reason; the connection is dropped if the
    // client has not answered it within kCloseGraceMs.
    void closeWith(QWebSocketProtocol::CloseCode code, const QString &reason);
    // Pings the client when it has been silent for pingAfterMs; closes it
    // when it has been silent for idleMs.
    void checkIdle(qint64 now, qint64 pingAfterMs, qint64 idleMs);

    // The clock of lastHeard and checkIdle, in milliseconds.
    static qint64 now();

signals:
    void textReceived(Peer *peer, const QString &text);
    void binaryReceived(Peer *peer);
    void closeStarted(Peer *peer, const QString &reason);
    void gone(Peer *peer);

private:
    struct Incoming {
        QString text;
        bool binary = false;
    };

    void take(const Incoming &in);
    void deliver(const Incoming &in);
    void heard();
    void throttle();
    void drained();

    QWebSocket *ws;
    QPointer<QTcpSocket> tcp;
    int id;
    QList<Incoming> waiting;   // requests read while paused, answered in turn
    bool paused = false;
    bool isClosing = false;
    qint64 lastHeard;
};
