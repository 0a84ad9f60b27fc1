// The session: the run's connection to the station (link/connection.h)
// and the one request in flight on it, with the run's status and the
// driver of its kind (run.h), made once from the command's row. It passes
// between them:
//
//   start ──▶ the driver's begin, the connection opened
//   greeted ──▶ the driver's greeted (a request is asked, streaming
//               begins, the next batch line runs)
//   every message ──▶ the awaited reply to its handler (ask), anything
//                     else to the driver's streamEvent
//   lost, a signal ──▶ the driver, which ends the run (RunStatus::finish)
//                      or carries on (reconnectLater)
//
// --retry is the session's: a first connection that fails is tried again
// before the driver hears of it.
#pragma once

#include "args.h"
#include "link/connection.h"
#include "run/run.h"
#include "run/runstatus.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct Family;

// The connection to the station that args name, as a run makes it: the
// URL (--url, a profile's, or ws://HOST:PORT) and the station as its lines
// show it, the time limits, the idle watch of a reconnecting run.
// With the command's row, whether a greeted connection's socket error is
// "Connection to Vorlen lost: ..." (Connection::Options::greetedLossLine).
Connection::Options connectionOptions(const Args &args, const Family *family = nullptr);

// Before the tool is made, for the station that args name. A console
// client of a ws:// station needs no plugin: without a plugin path Qt does
// not load its TLS backends and OpenSSL, nor scan the system certificates,
// when the WebSocket is created, which is most of a run's start-up
// (bench/README.md). wss:// keeps the path, for the TLS backend, and reads
// the certificates the run trusts. False after writing one line to *err;
// *warning gets the line --insecure prints, or nothing.
bool prepareLink(Args &args, QByteArray *err, QByteArray *warning);

class DarvTool : public QObject, public Session {
    Q_OBJECT
public:
    // `connection`, when given, is the one the run uses (a stand-in fed
    // with frames); the tool takes it as its child. Otherwise the tool
    // makes one to the station that args name.
    DarvTool(Args args, const Family &family, QObject *parent, Connection *connection = nullptr);
    // Another session of the same run, for a run that talks to several
    // stations (record --station A --station B): a connection of its own to
    // the station args name, and its own driver (made by makeDriver), under
    // the run's status, which the first session owns: the run ends, for
    // every session, when that status finishes.
    using MakeDriver = std::function<std::unique_ptr<Run>(const RunContext &context)>;
    DarvTool(Args args, const Family &family, RunStatus &status, const MakeDriver &makeDriver,
             QObject *parent = nullptr);
    ~DarvTool() override;

    // The request envelope, as compact JSON: {"cmd","data","id","type"},
    // with no "data" member when params is empty.
    static QByteArray requestFrame(const QString &method, const QJsonObject &params,
                                   const QString &id);

    // From outside the run: a signal that ends it (SIGINT, SIGTERM). The
    // driver decides.
    void signalled(int signo);
    // The run has ended (RunStatus::finish).
    bool isFinished() const { return runStatus.finished(); }

    // Session
    void ask(const QString &method, const QJsonObject &params, ReplyHandler onReply) override;
    bool ready() const override;
    bool awaitingReply() const override { return !pendingId.isEmpty(); }
    const QByteArray &missingReplyLine() const override { return missingReply; }
    void dropReply() override;
    void reconnectLater(const Connection::Loss &loss) override;
    void followEvents() override;
    QByteArray shownStation() const override;
    void forgetCredentials() override;

public slots:
    void start();

private:
    void connectLink();
    void onGreeted();
    void onLost(const Connection::Loss &loss);
    void onMessage(const QString &text);
    void onReplyTimeout();
    // The reply in flight is no longer awaited (it came, cannot come or is
    // given up): its time-out stopped, its identifier forgotten, and its
    // handler handed back to be called or dropped.
    ReplyHandler endWait();

    Args runArgs;
    Connection *link;           // a child of the tool
    RunStatus ownStatus;        // ends the run: the connection closed, the loop left
    RunStatus &runStatus;       // ownStatus, or the first session's
    std::unique_ptr<Run> run;   // the driver of the command's kind
    QString pendingId;          // the identifier of the request in flight
    ReplyHandler awaited;       // what its reply goes to
    QByteArray missingReply;    // why the last null reply is missing
    bool everGreeted = false;   // the first connection was greeted
    int retries = 0;            // --retry attempts made
};
