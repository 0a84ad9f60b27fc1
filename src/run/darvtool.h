// The one controller object of a run. It holds the run's connection
// (link/connection.h) and the driver of the run's kind (run.h: a request, a live
// mode or a batch), made once from the command's row, and passes between
// them:
//
//   start ──▶ the driver's begin, the connection opened
//   greeted ──▶ dispatch ──▶ the driver's greeted (a request is sent,
//                            streaming begins, the next batch line runs)
//   every message ──▶ handleMessage ──▶ the awaited reply to its handler
//                                       (handleReply, for the request path),
//                                       anything else to handleStreamEvent
//   lost, a signal, lost output ──▶ the driver, which ends the run
//                                   (finish) or carries on (reconnectLater)
//
// The request path (startRequest → sendCmd → handleReply → the driver's
// requestDone) can be taken any number of times on one open connection,
// one request at a time. finish ends the run, once.
//
// SIGINT and SIGTERM end the run with the quit status (quitsignals.h),
// which follows the run's state: 1 while a reply is owed (oweReply), which
// is so for a request run from its construction until its reply is
// printed, since an interrupted request is not a success; otherwise the
// status the run has so far: 0 for a live run, which is meant to end that
// way, and the status finish ended the run with once it has.
#pragma once

#include "args.h"
#include "link/connection.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Run;
struct Family;

// The connection to the station that args name, as a run makes it: the
// URL (--url, a profile's, or ws://HOST:PORT) and the station as its lines
// show it, the time limits, the idle watch of a reconnecting run.
Connection::Options connectionOptions(const Args &args);

// Before the tool is made, for the station that args name. A console
// client of a ws:// station needs no plugin: without a plugin path Qt does
// not load its TLS backends and OpenSSL, nor scan the system certificates,
// when the WebSocket is created, which was most of a run's start-up
// (bench/README.md). wss:// keeps the path, for the TLS backend, and reads
// the certificates the run trusts. False after writing one line to *err;
// *warning gets the line --insecure prints, or nothing.
bool prepareLink(Args &args, QByteArray *err, QByteArray *warning);

class DarvTool : public QObject {
    Q_OBJECT
public:
    // `connection`, when given, is the one the run uses (a stand-in fed
    // with frames); the tool takes it as its child. Otherwise the tool
    // makes one to the station that args name.
    DarvTool(Args args, const Family &family, QObject *parent, Connection *connection = nullptr);
    ~DarvTool() override;

    // The request envelope, as compact JSON: {"cmd","data","id","type"},
    // with no "data" member when params is empty.
    static QByteArray requestFrame(const QString &method, const QJsonObject &params,
                                   const QString &id);

    const Args &args() const { return runArgs; }
    const Family &family() const { return *runFamily; }
    Connection &connection() { return *link; }
    bool isFinished() const { return finished; }
    // Greeted, with no reply awaited and the run not over: a request may be sent.
    bool ready() const;
    bool awaitingReply() const { return !pendingId.isEmpty(); }

    // The request path. Builds family's request from args and sends it;
    // its reply (or its time-out) is printed as the command prints it and
    // the driver's requestDone follows. False when nothing could be sent:
    // the reason has been printed, the run's status is 1 and no
    // requestDone follows. args and family must last until requestDone.
    bool startRequest(const Family &family, const Args &args);
    // What the last startRequest came to: ok with the reply's data, or
    // failed with the first line it printed on standard error (the build's
    // refusal, the reply's "Error: ...", the time-out).
    struct Outcome {
        bool ok = false;
        QJsonObject data;
        QByteArray error;
    };
    const Outcome &lastOutcome() const { return outcome; }
    // Whether a successful reply's --json data line goes to standard
    // output (the default), or only to lastOutcome: batch --json prints it
    // inside an envelope of its own.
    void setPrintJsonData(bool print) { printJsonData = print; }
    // One request with a reply handler of its own: `onReply` gets the
    // reply, or null when none will come: the reply time-out ran out, or
    // the reply came and could not be read (missingReplyLine says which).
    using ReplyHandler = std::function<void(const QJsonObject *reply)>;
    void sendCmd(const QString &method, const QJsonObject &params, ReplyHandler onReply);
    // Why the last reply handed on as null is missing, as one line without
    // its break: "Timed out waiting for reply (10 s)." or "Reply from
    // Vorlen could not be read: nested too deep."
    const QByteArray &missingReplyLine() const { return missingReply; }

    // The status the run ends with so far; fail() makes it 1, and so the
    // quit status too (which is 1 already while a reply is owed).
    int status() const { return exitCode; }
    void fail();
    // Whether a request's reply is still to be printed: sets the quit
    // status to 1, or to the status the run has so far.
    void oweReply(bool owed);

    // Forgets the reply awaited, after the connection that was to carry it
    // was lost or when the shell's Ctrl-C stops waiting: a late reply is
    // passed over, and a request may be sent again. Its handler is not called.
    void dropReply();

    // The connection was lost and the run goes on: announces the next
    // attempt ("Connection lost: WHY. Reconnecting in N s.") and waits for it.
    void reconnectLater(const Connection::Loss &loss);

    // From outside the run: a signal that ends it (SIGINT, SIGTERM); its
    // output could not be written (errno tells why). The driver decides.
    void signalled(int signo);
    void outputLost();

    void finish(int status);

public slots:
    void start();

private:
    void dispatch();   // the connection is greeted: the driver's turn
    void onLost(const Connection::Loss &loss);
    void handleMessage(const QString &text);
    void handleReply(const Family &family, const Args &args, const QJsonObject &reply);
    void handleStreamEvent(const QJsonObject &obj);
    void unreadable(const QByteArray &type, const QByteArray &id, const QByteArray &why);
    void onReplyTimeout();
    // The reply in flight is no longer awaited (it came, cannot come or is
    // given up): its time-out stopped, its identifier forgotten, and its
    // handler handed back to be called or dropped.
    ReplyHandler endWait();
    void requestDone();

    Args runArgs;
    const Family *runFamily;    // the command's row of the command table
    Connection *link;           // a child of the tool
    std::unique_ptr<Run> run;   // the driver of the command's kind
    QString pendingId;          // the identifier of the request in flight
    ReplyHandler awaited;       // what its reply goes to
    QByteArray missingReply;    // why the last null reply is missing
    int exitCode = 0;           // the status the run ends with, unless it fails
    Outcome outcome;            // what the last request came to
    bool printJsonData = true;
    bool everGreeted = false;   // the first connection was greeted
    int retries = 0;            // --retry attempts made
    bool finished = false;
};
