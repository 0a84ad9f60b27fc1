// A run driver: what one kind of run does with the tool's connection. The
// kind is the command's (a request, a live mode, a batch) and its driver is
// made once, with the tool; the tool then hands it every turn of the run:
// the connection greeted, a pushed event, a request done, the connection
// lost, a signal, lost output. Each driver keeps its own state; the tool
// keeps what every run has (the connection, the request in flight, the
// status so far) and ends the run (DarvTool::finish).
#pragma once

#include "link/connection.h"

#include <QByteArray>
#include <QJsonObject>

#include <memory>

class DarvTool;
struct Family;

class Run {
public:
    explicit Run(DarvTool &tool) : tool(tool) {}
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
    // A request sent with DarvTool::startRequest is over: its reply printed,
    // or its failure reported.
    virtual void requestDone() {}
    // The connection cannot carry on (it is closed). By default the run
    // ends with the loss's line and status 1.
    virtual void lost(const Connection::Loss &loss);
    // SIGINT or SIGTERM came. By default the run ends with the quit status
    // (quitsignals.h).
    virtual void signalled(int signo);
    // The run's output could not be written; errno tells why and nothing
    // has been said about it yet.
    virtual void outputLost() = 0;
    // A line of the run's own about its connection ("Reconnected to ..."),
    // on standard error unless the driver shows it elsewhere.
    virtual void notice(const QByteArray &line);

protected:
    DarvTool &tool;
};

// The driver for a command's run kind (Family::Kind): request.cpp,
// live.cpp, batch.cpp.
std::unique_ptr<Run> makeRun(DarvTool &tool, const Family &family);
std::unique_ptr<Run> makeRequestRun(DarvTool &tool);
std::unique_ptr<Run> makeLiveRun(DarvTool &tool);
std::unique_ptr<Run> makeBatchRun(DarvTool &tool);
// radio ptt on --for (pttguard.cpp): keys, holds and unkeys.
std::unique_ptr<Run> makePttGuardRun(DarvTool &tool);
// send --wait-sent (sendwait.cpp): queues, then waits until the
// message is on the air.
std::unique_ptr<Run> makeSendWaitRun(DarvTool &tool);
