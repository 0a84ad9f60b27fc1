// The connection to the station, apart from any command: it opens the
// WebSocket, lets the server's greeting frames pass, hands on every later
// text frame, sends what it is given, and keeps the time limits of a
// connection, each on a timer of its own:
//
//   Closed ──open──▶ Connecting ──handshake──▶ Greeting ──greeting frames──▶ Ready
//      ▲                 │   (greeting time-out: --timeout, from open)        │
//      │                 └────────────── lost ◀───────────────────────────────┘
//      │                                   │
//      └── close ◀── Waiting ◀── reconnectLater (the back-off delay, then open)
//
// - the greeting time-out, from open to the last greeting frame;
// - the reply time-out, which the owner starts when it sends a request and
//   stops when the reply came (startReplyTimer, stopReplyTimer);
// - the idle watch of a connection that should never fall silent (a live
//   run): it pings when the link has been quiet for a third of the idle
//   time and declares it dead when it stayed quiet for all of it;
// - the reconnection back-off: 1, 2, 4, 8, 16, 30, 30, ... seconds between
//   attempts, started again by a greeting.
//
// It tells its owner four things (signals): the connection is greeted and
// takes requests, a message came, the reply time-out ran out, and the
// connection is lost, with the line that says why and whether another
// attempt may help. On a loss the connection is already closed; the owner
// ends the run, or calls reconnectLater.
#pragma once

#include "args.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocketProtocol>

class QTcpSocket;
class QWebSocket;

class Connection : public QObject {
    Q_OBJECT
public:
    enum class State {
        Closed,       // nothing open (before open, after close or a loss)
        Connecting,   // the socket is opening; the WebSocket handshake is not done
        Greeting,     // open; the server's greeting frames are arriving
        Ready,        // greeted: every text frame goes to message()
        Waiting,      // between two attempts: the back-off timer runs
    };

    // Why the connection cannot carry on.
    struct Loss {
        QByteArray line;         // one line, without its break ("Connection closed unexpectedly.")
        bool retryable = true;   // false: another attempt would fail the same way
                                 // (a URL that cannot be opened at all)

        // A greeted connection lost to a socket error, when the line is
        // "Connection to Vorlen lost: WHY" (Options::greetedLossLine): WHY.
        QByteArray cause = QByteArray();

        // The line without its full stop, for a line that goes on after it
        // ("Connection lost: WHY. Reconnecting ..."); the cause alone when
        // there is one.
        QByteArray reason() const
        {
            if (!cause.isEmpty())
                return cause;
            return line.endsWith('.') ? line.chopped(1) : line;
        }
    };

    struct Options {
        // Where the station is, made once by the owner: the URL the
        // connection opens (empty: it cannot be opened, `refused` says why),
        // the station as the lines that name it show it ("Cannot connect
        // to Vorlen at ...", "Reconnected to ..."), and the rest of the
        // endpoint (args.h: the certificates a wss:// station is checked
        // against, the proxy's Authorization header).
        QUrl url;
        QByteArray refused;
        QByteArray shownUrl;
        Endpoint endpoint;
        double timeoutSeconds = 10;   // the greeting's and the reply's time limit
        double idleSeconds = 0;       // the idle watch's time-out; 0: none
        double backoffScale = 1;      // shortens the back-off delays (tests); the
                                      // delays announced stay as they are
        // A socket error on a greeted connection is "Connection to Vorlen
        // lost: WHY", not "Cannot connect to Vorlen at ... — WHY". The
        // one-shot commands, monitor and stream keep the second, which they
        // give whenever the error comes; the tool's other modes say the first.
        bool greetedLossLine = false;
    };

    // The server sends this many frames before it takes requests.
    static constexpr int kGreetingFrames = 2;

    // The largest message taken from the server, far above any real reply
    // (an ADIF export of 100,000 contacts is about 20 MB): a larger one,
    // in one frame or in many, loses the connection.
    static constexpr quint64 kMaxIncomingMessageBytes = quint64(64) << 20;

    // The most the connection lets wait to be sent, beyond the last frame
    // it was given (a request may be long: a message text has no limit).
    // A client sends a request at a time and answers pings; a server that
    // sends pings and reads nothing would otherwise make it queue pongs
    // without end. Past it the connection is lost (retryable).
    static constexpr qint64 kMaxUnsentBytes = qint64(1) << 20;

    explicit Connection(Options options, QObject *parent = nullptr);
    ~Connection() override;

    const Options &options() const { return opts; }
    State state() const { return st; }

    // Opens a new connection (every connection gets a socket of its own)
    // and starts the greeting time-out. A URL that cannot be opened is
    // lost at once, not retryable.
    virtual void open();
    // Stops every timer and lets the socket go quietly: no signal of it
    // reaches the owner after this.
    void close();
    // One text frame to the server.
    virtual void send(const QByteArray &frame);

    // A run that will not open the connection again (one request, once
    // greeted) has no more use for the proxy's credentials: their bytes
    // are overwritten, wherever they are shared (the run's Args too).
    void forgetCredentials();

    // The reply time-out (options' timeoutSeconds): replyTimedOut when it
    // runs out.
    void startReplyTimer();
    void stopReplyTimer();

    // After a loss: closes what is left, waits the next back-off delay
    // (in seconds, returned for the line that announces it) and opens again.
    int reconnectLater();
    // Whether this greeting ended a reconnection (reconnectLater since the
    // last greeting): for the "Reconnected" line. Cleared by the call.
    bool takeReconnected();

    // For a connection that should never fall silent (a live run), once
    // greeted: the idle watch with its pings, when options have an idle
    // time-out; and a kernel receive buffer of a fixed size, so that a
    // server sending faster than the run can take it is slowed down by TCP
    // rather than held in memory.
    void startIdleWatch();
    void boundReceiveBuffer();

signals:
    void greeted();
    void message(const QString &text);
    void replyTimedOut();
    void lost(const Connection::Loss &loss);

protected:
    // What the socket reports, for a stand-in that is fed frames instead
    // (the fuzzer): the handshake is done; a text frame came.
    void handshakeDone();
    void receive(const QString &text);

private slots:
    void onFrameError(QWebSocketProtocol::CloseCode code);   // a message over the limit
    void onCloseFrame();

private:
    void onDisconnected();
    void onSocketError();
    void onGreetingTimeout();
    void onIdleCheck();
    void onFragment(quint64 bytes, bool last);
    void checkUnsent();
    qint64 unsentBytes() const;   // what waits to be sent, on ws:// and wss:// alike
    void reportSocketError();
    void lose(const QByteArray &line, bool retryable, const QByteArray &cause = QByteArray());
    void scheduleIdleCheck(qint64 ms);
    bool dataWaiting() const;
    // The WebSocket's TCP socket, its child; null when there is none (or
    // a Qt version hides it), and whatever needs it is then left undone.
    QTcpSocket *tcpSocket() const;
    QByteArray cannotConnectLine(const QByteArray &why) const;
    QByteArray tooLargeLine() const;
    QByteArray closedLine() const;

    Options opts;
    State st = State::Closed;
    QWebSocket *socket = nullptr;    // a child; a new one for every connection
    int greetingFrames = 0;          // greeting frames seen on this connection
    bool opening = false;            // inside socket->open(): what fails now fails for good
    bool messageTooLarge = false;    // the server sent a message over the limit
    bool frameError = false;         // the tool closed: the server broke the framing
    bool closeFrame = false;         // the server sent a close frame (the socket keeps
                                     // its code and reason)
    quint64 messageSoFar = 0;        // the frames of an unfinished message so far
    qint64 lastSent = 0;             // the size of the last frame sent
    QByteArray certificateRefused;   // wss://: why the station's certificate failed the check
    // The proxy's Authorization header, taken out of the options: the one
    // copy kept for the next connection (forgetCredentials), and the one
    // the socket's request holds, overwritten once the handshake is done.
    QByteArray credentials;
    QByteArray sentCredentials;
    bool withCredentials = false;   // the connection sends credentials
    QTimer greetingTimer;
    QTimer replyTimer;
    QTimer backoffTimer;
    int backoffStep = 0;           // failed attempts since the last greeting
    bool reconnecting = false;     // reconnectLater since the last greeting
    qint64 idleMs = 0;             // the idle time-out; 0: none
    QTimer idleTimer;              // its checks
    QDeadlineTimer idleCheckDue;   // when the next check should run
    QElapsedTimer lastHeard;       // since the last frame or pong
};

Q_DECLARE_METATYPE(Connection::Loss)
