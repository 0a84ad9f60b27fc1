// The one controller object of a run, as a small state machine:
//
//   Connecting ──connected──▶ Greeting ──two greeting frames──▶ Ready ──dispatch──┐
//                                                                                 │
//     request family: sendCmd ──▶ AwaitingReply ──reply or time-out──▶ Ready ──▶ requestDone
//     live family:    startStreaming ──▶ Streaming (every event to the family's handler)
//                     ──▶ Finished once --count events were printed or --wait is over
//
// and Finished from any state, once (finish). A live run with --reconnect
// does not end when its connection does: connectionLost closes it, waits
// the back-off delay (Waiting) and opens a new one, and the run goes on
// streaming through the same handler and output. A single run's requestDone
// ends it; the request path itself (startRequest → sendCmd → handleReply →
// requestDone) can be entered again on the same open connection.
// Opening and closing the connection (openConnection, closeConnection) are
// apart from the end of the run: the live output (LiveOut) and the live
// handler belong to the run and outlive a connection.
//
// SIGINT and SIGTERM end the run with the quit status (quitsignals.h),
// which follows the run's state: 1 while a reply is owed (oweReply), which
// is so for a request run from its construction until requestDone, since
// an interrupted request is not a success; otherwise the status the run
// has so far: 0 for a live run, which is meant to end that way, and the
// status finish ended the run with once it has.
#pragma once

#include "args.h"
#include "events/live.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocketProtocol>

#include <memory>

class BatchInput;
class QWebSocket;
struct Family;

class DarvTool : public QObject {
    Q_OBJECT
public:
    DarvTool(Args args, const Family &family, QObject *parent);
    ~DarvTool() override;

    // The request envelope, as compact JSON: {"cmd","data","id","type"},
    // with no "data" member when params is empty.
    static QByteArray requestFrame(const QString &method, const QJsonObject &params,
                                   const QString &id);

    enum class State {
        Connecting,      // the socket is opening; the WebSocket handshake is not done
        Greeting,        // open; the server's greeting frames are arriving
        Ready,           // greeted, nothing in flight
        AwaitingReply,   // a request was sent (pendingId); the timer bounds the wait
        Streaming,       // a live run: every event goes to the live handler
        Waiting,         // a reconnecting live run between connections; the timer
                         // runs the back-off delay
        Finished,        // the run is over and the event loop told to end
    };

    // The server sends this many frames before it takes requests.
    static constexpr int kGreetingFrames = 2;

    // The largest message taken from the server, far above any real reply
    // (a big ADIF export is tens of MB): a larger one ends the run.
    static constexpr quint64 kMaxIncomingMessageBytes = quint64(256) << 20;

    // ws://HOST:PORT built from its parts, so that the host text can only
    // ever be the host. An empty URL, with why in `why`, when the host is
    // no host name or address or the port no port.
    static QUrl serverUrl(const QString &host, int port, QByteArray *why);

public slots:
    void start();

private slots:
    void onConnected();
    void onMessage(const QString &text);
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError);
    void onTimeout();
    void onFrameError(QWebSocketProtocol::CloseCode code);   // a message over the limit
    void onWaitOver();   // --wait: the live run has lasted long enough
    void onIdleCheck();

private:
    friend struct FrameFuzzer;   // fuzz/frame_fuzzer.cpp drives a tool without a socket

    // The connection, apart from the run: open starts the greeting wait,
    // close stops the timer and lets the socket go quietly.
    void openConnection();
    void closeConnection();
    // The connection cannot carry the run on: prints `reason` (one line,
    // without its break) on standard error and ends the run with 1; a
    // reconnecting run instead announces the next attempt and waits for it.
    void connectionLost(const QByteArray &reason);
    void reconnectLater(const QByteArray &reason);
    void reportSocketError();
    // "Cannot connect to Vorlen at ws://HOST:PORT — WHY", the host as typed,
    // or the --url / profile's URL in place of ws://HOST:PORT.
    QByteArray urlText() const;   // the station, for the lines that name it
    QByteArray cannotConnectLine(const QByteArray &why) const;
    QByteArray tooLargeLine() const;

    void handleMessage(const QString &text);
    void dispatch();   // the greeting is over: the family's kind decides

    // The request path.
    void startRequest();
    void sendCmd(const QString &method, const QJsonObject &params);
    void handleReply(const QJsonObject &reply);
    void requestDone();   // its reply printed, or its failure reported
    // Whether a request's reply is still to be printed: sets the quit
    // status to 1, or to the status the run has so far.
    void oweReply(bool owed);

    void finish(int status);

    // The live path (src/events/live.cpp).
    void startStreaming();
    void handleStreamEvent(const QJsonObject &obj);
    void outputLost();      // a live run's output could not be written
    // The idle watch of a live connection (--idle-timeout, or --reconnect's
    // default): pings when the link has been quiet for a third of the time,
    // declares it dead when it stayed quiet for all of it.
    void startIdleWatch();
    void scheduleIdleCheck(qint64 ms);
    bool dataWaiting() const;
    void endLiveHandler();  // before a live run's last line: the handler goes
    // A line about the connection, on standard error or the live handler's screen.
    void notice(const QByteArray &line);

    // The batch path (src/batch.cpp).
    bool openBatchInput();   // false after reporting why (the run is over)
    void runBatch();         // runs lines while the tool is ready and input is there
    void runBatchLine(const QByteArray &line);

    Args args;
    const Family *family;   // the command's row of the command table
    State state = State::Connecting;
    QWebSocket *socket;     // a child of the tool
    QTimer timer;           // the greeting's and the reply's time limit
    double timeoutSeconds;  // that limit (--timeout)
    int greetingFrames = 0; // greeting frames seen on this connection
    bool messageTooLarge = false;   // the server sent a message over the limit
    QByteArray certificateRefused;  // wss://: why the station's certificate failed the check
    QString pendingId;      // the identifier of the request in flight
    int exitCode = 0;       // the status the run ends with, unless it fails
    LiveOut live;           // a live run's output: the output file or standard output
    std::unique_ptr<LiveHandler> liveHandler;   // the live family's, once greeted
    // The live run's bounds, kept by the run and not by a connection:
    int eventsPrinted = 0;  // events the handler printed (for --count)
    QTimer waitTimer;       // --wait: from the handler's start; with --reconnect, from the run's
    // Unattended live runs.
    int connectionsOpened = 0;   // each connection gets a new socket
    bool opening = false;        // inside socket->open()
    int backoffStep = 0;         // failed attempts since the last greeting
    bool lostSinceGreeting = false;   // a "Connection lost" line awaits its "Reconnected"
    double backoffScale;         // test-only shortening of the delays (1 otherwise)
    qint64 idleMs = 0;           // the idle time-out; 0: none
    QTimer idleTimer;            // its checks, while streaming
    QDeadlineTimer idleCheckDue; // when the next check should run
    QElapsedTimer lastHeard;     // since the last frame or pong
    bool stdoutLost = false; // a reply could not be written to standard output
    // A batch: its input, its own arguments (each line's start from them:
    // the global options), and where its loop is.
    std::unique_ptr<BatchInput> batchInput;
    Args batchArgs;
    bool inBatchLoop = false;
    bool prompted = false;   // "darv> " is shown for the line being read
};
