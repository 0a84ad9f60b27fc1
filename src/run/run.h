// What a run is made of: the session with the station (DarvTool, or a
// test's stand-in), its status (RunStatus) and the driver of its kind. The
// driver is made once, from the command's row (makeRun); the session then
// hands it every turn of the run: the connection greeted, a pushed event,
// the connection lost, a signal, lost output. A driver asks through the
// session, reports what became of the run to its status, and ends it there.
#pragma once

#include "link/connection.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

struct Args;
struct Family;
class LiveHandler;
class LiveOut;
class RunStatus;

// The station as a driver sees it: one request in flight at a time on the
// connection of the moment.
class Session {
public:
    virtual ~Session() = default;
    // What a request's reply goes to: the reply object, or null when none
    // will come: the reply time-out ran out, or the reply came and could not
    // be read (missingReplyLine says which).
    using ReplyHandler = std::function<void(const QJsonObject *reply)>;
    // Sends a request; only when ready().
    virtual void ask(const QString &method, const QJsonObject &params, ReplyHandler onReply) = 0;
    // Greeted, with no reply awaited and the run not over: a request may be sent.
    virtual bool ready() const = 0;
    virtual bool awaitingReply() const = 0;
    // Why the last reply handed on as null is missing, as one line without
    // its break: "Timed out waiting for reply (10 s)." or "Reply from
    // Vorlen could not be read: nested too deep."
    virtual const QByteArray &missingReplyLine() const = 0;
    // Forgets the reply awaited, after the connection that was to carry it
    // was lost or when the shell's Ctrl-C stops waiting: a late reply is
    // passed over, and a request may be sent again. Its handler is not called.
    virtual void dropReply() = 0;
    // The connection was lost and the run goes on: announces the next
    // attempt ("Connection lost: WHY. Reconnecting in N s.") and waits for it.
    virtual void reconnectLater(const Connection::Loss &loss) = 0;
    // The connection carries a live run's events: its receive buffer is
    // bounded and its idle watch started (for this connection).
    virtual void followEvents() = 0;
    // The station as the run's lines show it: ws://HOST:PORT, or the URL.
    virtual QByteArray shownStation() const = 0;
    // The run will open no other connection: the proxy's credentials, when
    // there are any, are overwritten (Connection::forgetCredentials).
    virtual void forgetCredentials() {}
};

// What every driver gets: the command line, the command's row, the
// session and the run's status, all of which outlive it.
struct RunContext {
    const Args &args;
    const Family &family;
    Session &session;
    RunStatus &status;
};

class Run {
public:
    explicit Run(const RunContext &context)
        : args(context.args),
          family(context.family),
          session(context.session),
          status(context.status)
    {
    }
    virtual ~Run() = default;
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Before the connection is opened. False when the run cannot start
    // (it has been ended, after saying why).
    virtual bool begin() { return true; }
    // The connection is greeted and takes requests (every connection, when
    // the run reconnects).
    virtual void greeted() = 0;
    // An object from the server that is not the reply awaited.
    virtual void streamEvent(const QJsonObject &obj) { (void)obj; }
    // The connection cannot carry on (it is closed). By default the run
    // ends with the loss's line and status 1.
    virtual void lost(const Connection::Loss &loss);
    // SIGINT or SIGTERM came. By default the run ends with the quit status.
    virtual void signalled(int signo);
    // The run's output could not be written; errno tells why and nothing
    // has been said about it yet.
    virtual void outputLost() = 0;
    // A line of the run's own about its connection ("Reconnected to ..."),
    // on standard error unless the driver shows it elsewhere.
    virtual void notice(const QByteArray &line);

protected:
    const Args &args;
    const Family &family;
    Session &session;
    RunStatus &status;
};

// The driver for the command's row (run.cpp): its kind (Family::Kind), and
// for a request the guarded PTT and send --wait-sent.
std::unique_ptr<Run> makeRun(const RunContext &context);
std::unique_ptr<Run> makeRequestRun(const RunContext &context);   // request.cpp
std::unique_ptr<Run> makeLiveRun(const RunContext &context);      // live.cpp
// A live run whose handler is made by `start` before the connection is
// opened (record opens the history before any station is contacted),
// not by the family's start hook on the first greeting. A null handler
// ends the run with status 1.
using StartHandler = std::function<std::unique_ptr<LiveHandler>(LiveOut &out)>;
std::unique_ptr<Run> makeLiveRun(const RunContext &context, StartHandler start);
std::unique_ptr<Run> makeRecordRun(const RunContext &context);   // record.cpp
std::unique_ptr<Run> makeMqttRun(const RunContext &context);     // mqtt.cpp
std::unique_ptr<Run> makeBatchRun(const RunContext &context);    // batch.cpp
// check (checkrun.cpp): asks what the watchdog looks at, prints its verdict.
std::unique_ptr<Run> makeCheckRun(const RunContext &context);
// radio ptt on --for (pttguard.cpp): keys, holds and unkeys.
std::unique_ptr<Run> makePttGuardRun(const RunContext &context);
// send --wait-sent (sendwait.cpp): queues, then waits until the message
// is on the air.
std::unique_ptr<Run> makeSendWaitRun(const RunContext &context);
