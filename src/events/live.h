// What a live mode is made of: the pushed event it is given, the handler
// that shows it, and LiveOut, where the run's lines go. A live family's
// start hook (Family::startLive) makes the handler once the greeting is
// over; the live driver (run/live.cpp) then hands it every pushed event.
#pragma once

#include "events/heldevents.h"
#include "scopedfd.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

class Out;

// One pushed event, with its two common members already read.
struct LiveEvent {
    const QJsonObject &frame;   // the whole frame, as received
    QString name;               // "event"
    QJsonObject data;           // "data"
};

// What a handler did with one event.
enum class EventResult {
    Ignored,      // not one this mode shows (or the filter left it out)
    Printed,      // shown
    OutputLost,   // it could not be written; errno tells why, the run ends
};

// Where a live run's lines go: the output file when the run has one, else
// standard output. Each line is written whole, in one write, and flushed at
// once, so that a reader of the pipe or of the file sees every event as
// soon as it arrived. It outlives the connection: it is the run's, not the
// socket's.
//
// The output file follows its path, as `tail -F` follows a name: before a
// line is written, at most once a second, it checks that the path still
// names the open file; after a rotation that moved the file away (and
// perhaps created a new one), or after the file was deleted, it opens the
// path again (appending, created when missing). A file cut short in place
// (copy and truncate) needs nothing: every write appends at its end.
class LiveOut {
public:
    LiveOut();
    ~LiveOut();
    LiveOut(const LiveOut &) = delete;
    LiveOut &operator=(const LiveOut &) = delete;

    // Opens `path` for appending (created when missing) as the output file.
    // False when it cannot be opened. A FIFO without a reader holds the
    // open until one comes; SIGINT and SIGTERM still end the run then.
    bool openFile(const QString &path);

    // Whether lines reach a terminal: standard output is one and there is
    // no output file. Texts from the server must then be escaped.
    bool toTerminal() const;

    // Whether lines go to the output file (else to standard output).
    bool toFile() const { return !path.isEmpty(); }

    // One line; its break is added. False when it could not be written
    // whole (errno tells why); the output file is then cut back to the end
    // of the last whole line, so that no torn line stays behind.
    bool writeLine(QByteArray line);

    // A JSON object as one compact line (members in key order), with
    // writeLine. The writer escapes C0 controls inside strings; on a
    // terminal DEL and the C1 controls are escaped too.
    bool writeJsonLine(const QJsonObject &object);
    // The same for a JSON text already written compact (UTF-8).
    bool writeJsonText(const QByteArray &json);

    // What a handler rendered into an Out, on standard error and on
    // standard output, or into the output file when there is one (its
    // standard output text: whole lines): standard error first, so that
    // errno still tells why the lines failed. False when the lines could
    // not be written.
    bool write(const Out &out);

    // For output written outside onEvent, by a handler on its own timer
    // (the waterfall's redraws) or by a start hook (monitor's banner): that
    // output failed, `error` telling why (an errno value). The run then ends
    // as when onEvent returns OutputLost, once the current call has returned.
    void lost(int error);
    std::function<void(int error)> whenLost;   // set by the tool

    // For a handler that reads keys of its own (the waterfall's q): the
    // user asks the run to end. It ends as on Ctrl-C, with status 0, once
    // the current call has returned.
    void quit();
    std::function<void()> whenQuit;   // set by the tool

    // For a handler whose own work failed (record: rows that could not be
    // written), after it printed why: the run ends with status 1, now
    // (once the current call has returned) or, when the handler says so
    // in its last words, as it ends.
    void fail();
    bool failed() const { return hasFailed; }
    std::function<void()> whenFailed;   // set by the tool

private:
    bool openPath();     // (re)opens `path` as the output file
    bool followPath();   // opens `path` again when it names another file now
    bool writeWhole(const QByteArray &bytes);

    QByteArray path;          // the output file's path, encoded; empty: standard output
    ScopedFd fd;              // the output file
    qint64 nextCheckMs = 0;   // when the path is looked at again (monotonic clock)
    bool hasFailed = false;   // fail() was called
};

// Whether `path` can be opened as an output file, before the run needs it:
// it is created when missing (as the run would create it), an existing one
// is opened for appending and closed again; a FIFO is not opened (that
// waits for its reader). False with the reason (strerror) in *why.
bool outputFileCanBeOpened(const QString &path, QByteArray *why);

// The run, as a live mode sees it from outside its events (heard: its
// requests for the status and the message log, its rows printed from their
// replies). Valid for the whole run; given to the handler with
// every greeting.
class LiveLink {
public:
    virtual ~LiveLink() = default;
    // What a request's reply goes to: the reply object, or null when none
    // will come: none came within --timeout, or it could not be read (the
    // run goes on).
    using ReplyHandler = std::function<void(const QJsonObject *reply)>;
    // Sends a request on the connection of the moment; one at a time: false
    // (nothing sent) while another's reply is awaited or no connection is
    // greeted. A reply lost with its connection is never handed over.
    virtual bool ask(const QString &method, const QJsonObject &params, ReplyHandler onReply) = 0;
    // One thing printed outside onEvent: counted for --count as a printed
    // event is, which may end the run.
    virtual void printed() = 0;
    // The run is over (by --count, say): nothing more is to be printed.
    virtual bool over() const = 0;
};

// A live mode's handler for one run. It lasts until the run ends: on a
// lost connection or lost output it is destroyed before the run's own last
// line (a mode drawing on the terminal gives it back first), otherwise with
// the tool.
class LiveHandler {
public:
    virtual ~LiveHandler() = default;
    virtual EventResult onEvent(const LiveEvent &event, LiveOut &out) = 0;
    // A connection is greeted (every one, when the run reconnects), before
    // its first event reaches onEvent.
    virtual void greeted(LiveLink &link) { (void)link; }
    // The connection is lost, whether the run reconnects or ends (the MQTT
    // bridge says "offline").
    virtual void stationLost() {}
    // The run ends, by --count, --wait, a signal, q or a lost connection,
    // but not by lost output: the handler's last words (heard's table). The
    // run's own last line follows. False when they could not be written.
    virtual bool lastWords(LiveOut &out)
    {
        (void)out;
        return true;
    }
    // A mode that asks the station something before it shows events (watch:
    // the status, for its own callsign and locator) names that request
    // here; an empty method asks nothing. It is sent once, after the first
    // greeting; events that arrive before its reply wait for it (HeldEvents:
    // at most kMaxEventsBeforeReply of them, holding kMaxBytesBeforeReply,
    // the oldest dropped beyond that). A failed reply or a time-out ends the
    // run with status 1, its line printed.
    virtual QString firstRequest() const { return QString(); }
    // Its successful reply's data. False ends the run with status 1 (the
    // handler has printed why).
    virtual bool firstReply(const QJsonObject &data)
    {
        (void)data;
        return true;
    }
    // The run has reached its bounds (--count, --wait), or has lost its
    // station for good. A handler with work still under way (watch's hooks)
    // may keep the run until it is over:
    // it returns true and calls `done` once, later; no event reaches it
    // meanwhile. False: the run ends now.
    virtual bool finishing(std::function<void()> done)
    {
        (void)done;
        return false;
    }
    // A line of the run's own about its connection ("Connection lost: ...
    // Reconnecting in 1 s.", "Reconnected to ..."), meant for a standard
    // error that is a terminal. A handler that has that terminal drawn over
    // (the waterfall) shows the line on its screen and returns true; it is
    // then not written.
    virtual bool showNotice(const QByteArray &line)
    {
        (void)line;
        return false;
    }
    // What stands before each of those lines when they are written, for a
    // run with more than one station to tell apart (record's "record:
    // NAME: "); nothing by default.
    virtual QByteArray noticePrefix() const { return QByteArray(); }
};
