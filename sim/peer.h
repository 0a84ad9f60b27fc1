// One connected client, and what keeps it from costing the others.
//
// Its unsent output is bounded. Frames wait in the peer's own queue and go
// to the WebSocket only while less than kFeedBelow waits in the socket, so
// that most of what a client has not read can be dropped at once when it
// is closed. Events are not queued for it beyond kMaxUnsent, and once its
// output passes that bound the simulator stops reading from its socket
// (requests and pings alike; the framework answers every ping with a pong)
// until the output has drained below kResumeBelow. Reading also stops while
// more than kMaxWaiting bytes of its requests wait to be answered. A client
// that asks without reading is then held back by TCP instead of growing
// the simulator.
//
// Each turn of the event loop reads at most kReadSlice bytes of a client,
// or what the frame it is in needs to be whole when that is more (its
// socket's read buffer is bounded, the frames followed by a MaskCheck). The
// WebSocket layer reads all that the socket holds in one go and answers
// every ping in it at once, so without the slice a turn could serve tens of
// kilobytes of requests or pings from each of a thousand clients before a
// bystander's turn came. TLS sockets are read as they come.
//
// Its requests are not answered as they are read but handed to the server
// (requestWaiting), which answers the lightest clients first and a little
// at a time, so a client that piles up requests does not delay the others.
//
// All peers' unsent output together is kept in an OutputBudget; the
// server closes the clients holding the most when it is exceeded.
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

class MaskCheck;
class QSslSocket;
class QWebSocket;

// The memory all clients' unsent output holds: the frames queued in the
// peers (two bytes a character) and the bytes waiting in their sockets
// (over TLS, the encrypted bytes as well as the plain text), with the
// largest frame in a socket counted in full; and their requests read and
// not yet answered.
struct OutputBudget {
    qint64 limit = 0;
    qint64 held = 0;
};

class Peer;

// The clients that read a whole slice in a turn of the event loop share
// kTurnBytes a turn between them: past it, the next ones wait for a later
// turn, in the order they came, kTurnBytes / kReadSlice of them a turn. A
// client that sends little (less than a slice a read) never waits.
struct ReadTurns {
    QObject *context = nullptr;   // where next() is queued
    qint64 used = 0;
    QList<QPointer<Peer>> waiting;
    bool queued = false;
    // Lets the next ones read (queued once a turn while any wait).
    void next();
    void defer(Peer *p);
};

class Peer : public QObject {
    Q_OBJECT
public:
    // A child of `ws`; `tcp` is the socket under it, whose reading it pauses.
    Peer(QWebSocket *ws, QTcpSocket *tcp, int number, OutputBudget *budget);

    static constexpr qint64 kMaxUnsent = 1 << 20;
    static constexpr qint64 kResumeBelow = kMaxUnsent / 2;
    static constexpr qint64 kFeedBelow = 64 << 10;
    static constexpr qint64 kMaxWaiting = 16 << 10;
    static constexpr qint64 kReadSlice = 1 << 10;
    static constexpr qint64 kTurnBytes = 128 << 10;
    // A closing client that has not completed the close by then is dropped.
    static constexpr int kCloseGraceMs = 3000;

    QWebSocket *socket() const { return ws; }
    // Bounds each read of its socket to a slice, following its frames with
    // `frames` (its socket's MaskCheck, accepted already).
    void readInSlices(MaskCheck *frames, ReadTurns *turns);
    // Its turn to read again (see ReadTurns).
    void takeTurn();
    int number() const { return id; }
    bool closing() const { return isClosing; }
    // Memory its unsent output holds (see OutputBudget), and the same with
    // its requests waiting to be answered, as last counted in the budget
    // (cheaper: asks the socket nothing).
    qint64 unsent() const;
    qint64 held() const { return counted; }

    // An event; left out while the client's output is over the bound.
    void push(const QString &frame);
    // The reply to a request (never left out).
    void answer(const QString &frame);
    // Frames wait in its own queue for the socket to drain.
    bool hasQueued() const { return !out.isEmpty(); }
    // A close frame with code and reason; output not yet handed to the
    // socket is dropped, and with stopReading its socket is read no more.
    // The connection is dropped if the client has not answered the close
    // within kCloseGraceMs.
    void closeWith(QWebSocketProtocol::CloseCode code, const QString &reason,
                   bool stopReading = false);
    // A frame came without a mask, which a client's frames must have: what
    // the client sent is read no more, the close (1002) goes out and the
    // connection ends after it.
    void failUnmasked();
    // Pings the client when it has been silent for pingAfterMs; closes it
    // when it has been silent for idleMs.
    void checkIdle(qint64 now, qint64 pingAfterMs, qint64 idleMs);

    // When the client was last heard from (a whole message or a pong; its
    // connection at first), on the clock of now().
    qint64 lastHeardAt() const { return lastHeard; }

    // Requests read and not yet answered.
    qsizetype waitingCount() const { return waiting.size(); }
    // Whether the next waiting request may be answered now: its output is
    // not over the bound.
    bool canServe() const;
    // Answers the next waiting request (through textReceived/binaryReceived).
    void serveOne();

    // Takes what it holds out of the budget, for good (it is gone).
    void leaveBudget();

    // The clock of lastHeard and checkIdle, in milliseconds.
    static qint64 now();

signals:
    void textReceived(Peer *peer, const QString &text);
    void binaryReceived(Peer *peer);
    // A request was read and waits (see serveOne).
    void requestWaiting(Peer *peer);
    void closeStarted(Peer *peer, const QString &reason);
    void gone(Peer *peer);
    // The budget's limit has been passed.
    void overBudget();

private:
    struct Incoming {
        QString text;
        bool binary = false;
    };

    // Bytes waiting in the socket (encrypted ones too, over TLS).
    qint64 inSocket() const;
    void take(const Incoming &in);
    void send(const QString &frame);
    void hand(const QString &frame);
    void feed();
    void account();
    void heard();
    void throttle();
    void resume();
    void limitRead();
    void dropUnread();
    void drained();

    QWebSocket *ws;
    QPointer<QTcpSocket> tcp;
    QSslSocket *tls;              // tcp, when it is a TLS socket
    QPointer<MaskCheck> frames;   // with readInSlices
    ReadTurns *turns = nullptr;
    qint64 readEnd = 0;       // where in its stream the last read ended (see MaskCheck::streamEnd)
    bool waitsTurn = false;   // in turns->waiting
    int id;
    OutputBudget *budget;      // null once it has left it
    QList<Incoming> waiting;   // requests read, answered in turn
    qint64 waitingBytes = 0;
    QList<QString> out;           // frames not yet handed to the socket
    qint64 outBytes = 0;          // their memory, two bytes a character
    qint64 largestInSocket = 0;   // the largest frame handed to the socket since it was last empty
    qint64 counted = 0;           // what this peer holds in the budget
    bool paused = false;          // its socket is not read from
    bool isClosing = false;
    qint64 lastHeard;
};
