// The driver of every live mode (monitor, stream, waterfall, heard,
// watch): once greeted, every object from the server goes to the mode's
// handler, which the family's start hook made on the first greeting. The
// run sends nothing of its own; a mode may ask (heard asks for the status
// and the message log, through LiveLink; watch names one first request,
// whose reply the events wait for). A live run lasts until a signal or the
// end of the connection (with --reconnect, the end of a connection is not
// the end of the run), or until its bounds (--count, --wait) end it. The
// output (LiveOut) and the handler belong to the run and outlive a
// connection; each connection gets the idle watch (--idle-timeout, or
// --reconnect's default).

#include "events/live.h"
#include "events/format.h"

#include "args.h"
#include "commands/family.h"
#include "jsonread.h"
#include "numbers.h"
#include "output.h"
#include "run/run.h"
#include "run/runstatus.h"

#include <QTimer>

#include <cerrno>
#include <deque>

namespace {

class LiveRun : public Run, public LiveLink {
public:
    LiveRun(const RunContext &context, StartHandler start)
        : Run(context), startAtBegin(std::move(start))
    {
        waitTimer.setSingleShot(true);
        waitTimer.setTimerType(Qt::PreciseTimer);   // a coarse one may end a capture early
        QObject::connect(&waitTimer, &QTimer::timeout, [this] { waitOver(); });
        // A handler's own writes (between events) failed: the run ends once
        // the handler's call has returned.
        out.whenLost = [this](int error) {
            QMetaObject::invokeMethod(
                &waitTimer,
                [this, error] {
                errno = error;
                if (!status.finished())
                    outputLost();
                },
                Qt::QueuedConnection);
        };
        out.whenFailed = [this] {
            QMetaObject::invokeMethod(
                &waitTimer,
                [this] {
                if (status.finished())
                    return;
                lastWords();
                endHandler();
                status.finish(1);
                },
                Qt::QueuedConnection);
        };
        out.whenQuit = [this] {
            QMetaObject::invokeMethod(
                &waitTimer,
                [this] {
                if (status.finished() || !lastWords())
                    return;
                endHandler();
                status.finish(0);
                },
                Qt::QueuedConnection);
        };
    }

    bool begin() override
    {
        // A reconnecting run may wait long for its station: an output file
        // it cannot create is told at the start, not once the station is up.
        if (args.reconnect && !args.outputFile.isEmpty()) {
            QByteArray why;
            if (!outputFileCanBeOpened(args.outputFile, &why)) {
                writeAll(stderr, "Cannot open output file: " + args.outputFile.toUtf8() + ": " + why
                                     + '\n');
                status.finish(1);
                return false;
            }
        }
        // A reconnecting run may wait for its station for ever: its --wait
        // counts from the start, so that it still bounds the run.
        if (args.reconnect && args.waitSeconds > 0)
            waitTimer.start(timerMillis(args.waitSeconds));
        if (startAtBegin) {
            stdoutIsTerminal();
            stderrIsTerminal();
            handler = startAtBegin(out);
            if (!handler) {
                status.finish(1);
                return false;
            }
        }
        return true;
    }

    void greeted() override
    {
        session.followEvents();
        if (handler) {
            handler->greeted(*this);   // the run's handler goes on, on this connection too
            askFirst();                // again, when the connection was lost before the reply
            return;
        }
        // Settle the terminal question before the first event.
        stdoutIsTerminal();
        stderrIsTerminal();
        handler = family.startLive(args, out);
        if (!handler) {
            status.finish(1);
            return;
        }
        // --wait counts from here: the greeting has its own limit (--timeout).
        // A reconnecting run's --wait has counted from its start.
        if (args.waitSeconds > 0 && !args.reconnect)
            waitTimer.start(timerMillis(args.waitSeconds));
        handler->greeted(*this);
        firstMethod = handler->firstRequest();
        askFirst();
    }

    void streamEvent(const QJsonObject &obj) override
    {
        if (ending || readText(obj, QLatin1String("type")) != QLatin1String("event"))
            return;
        if (!firstMethod.isEmpty()) {
            // The handler waits for its first reply: so do the events.
            held.push(obj);
            return;
        }
        const LiveEvent event{obj, readText(obj, QLatin1String("event")),
                              readObject(obj, QLatin1String("data"))};
        switch (handler->onEvent(event, out)) {
        case EventResult::Ignored:
            return;
        case EventResult::Printed:
            printed();
            return;
        case EventResult::OutputLost:
            outputLost();
            return;
        }
    }

    void lost(const Connection::Loss &loss) override
    {
        // The reply to a request on a lost connection never comes: a run
        // that goes on asks again on the next one.
        session.dropReply();
        if (handler)
            handler->stationLost();
        if (args.reconnect && loss.retryable) {
            session.reconnectLater(loss);
            return;
        }
        if (!lastWords() || ending)
            return;   // at its bounds, the run ends as they have it
        // The station is gone, and the run ends with its line and 1; but
        // what the handler started before (watch's hooks) still finishes.
        if (handler && handler->finishing([this] { status.finish(1); })) {
            ending = true;
            waitTimer.stop();
            status.fail();   // a signal meanwhile ends it as lost, too
            writeAll(stderr, loss.line + '\n');
            return;
        }
        endHandler();
        Run::lost(loss);
    }

    void signalled(int signo) override
    {
        // This signal is being acted on: the handler's last words may be
        // written (WritingOutput would end the run at once for a signal
        // not yet seen). Another one while they are written ends the run
        // there, as it would end any blocked write.
        status.takeQuitSignal();
        if (!lastWords())
            return;
        if (out.failed())
            status.finish(1);   // the handler's own work failed as it ended
        else
            Run::signalled(signo);
    }

    void outputLost() override
    {
        endHandler();
        // The reader of standard output has gone (`stream | head -2`): it
        // has read what it wanted, and the run ends quietly with 0, as
        // `tail -f | head` does, so that the pipeline does not fail.
        if (errno == EPIPE && !out.toFile()) {
            status.finish(0);
            return;
        }
        // Any other loss (a full disk, an output file's reader gone) would
        // leave holes in the record: the run ends, as a one-shot command
        // does, instead of going on forever with nowhere to write.
        reportWriteError();
        status.finish(1);
    }

    void notice(const QByteArray &text) override
    {
        // Under --date the run's own lines are stamped as its events are.
        const QByteArray line = args.date ? '[' + arrivalStamp().toLatin1() + "] " + text : text;
        // A terminal on standard error is, in practice, the one the live mode
        // may be drawing on.
        if (handler && stderrIsTerminal() && handler->showNotice(line))
            return;
        Run::notice(handler ? handler->noticePrefix() + line : line);
    }

    // --- LiveLink, the handler's view of the run ---

    bool ask(const QString &method, const QJsonObject &params, ReplyHandler onReply) override
    {
        if (!session.ready())
            return false;
        session.ask(method, params, std::move(onReply));
        return true;
    }

    void printed() override
    {
        if (args.count > 0 && ++eventsPrinted >= args.count)
            endByBounds(0);
    }

    bool over() const override { return status.finished(); }

private:
    // The handler's last words, once, on every ending but lost output.
    // False when they could not be written: the run has ended for that.
    bool lastWords()
    {
        if (!handler || spoke)
            return true;
        spoke = true;
        if (handler->lastWords(out))
            return true;
        outputLost();
        return false;
    }

    // The handler's first request, when it has one and it is still to be
    // answered; a reply that will not come (a lost connection) is asked
    // again on the next.
    void askFirst()
    {
        if (firstMethod.isEmpty() || !session.ready())
            return;
        session.ask(firstMethod, {}, [this](const QJsonObject *reply) { firstAnswered(reply); });
    }

    void firstAnswered(const QJsonObject *obj)
    {
        if (!obj) {
            writeAll(stderr, session.missingReplyLine() + '\n');
            status.finish(1);
            return;
        }
        const Reply reply{*obj, readFlag(*obj, QLatin1String("ok")),
                          readObject(*obj, QLatin1String("data"))};
        if (!reply.ok) {
            Out o(stdoutIsTerminal(), stderrIsTerminal());
            printError(reply, o);
            writeAll(stderr, o.stderrText);
            status.finish(1);
            return;
        }
        if (!handler->firstReply(reply.data)) {
            status.finish(1);
            return;
        }
        firstMethod.clear();
        if (held.dropped() > 0) {
            notice(QByteArray::number(held.dropped())
                   + " events came before the station's reply and "
                     "were dropped.");
        }
        const std::deque<QJsonObject> waiting = held.take();
        for (const QJsonObject &event : waiting) {
            if (status.finished() || ending)
                return;
            streamEvent(event);
        }
    }

    // --count or --wait: the handler's last words, then the handler may
    // finish what it has under way.
    void endByBounds(int end)
    {
        if (ending)
            return;
        ending = true;
        waitTimer.stop();
        if (status.finished() || !lastWords())
            return;
        const int ended = out.failed() ? 1 : end;
        if (!handler || !handler->finishing([this, ended] { status.finish(ended); }))
            status.finish(ended);
    }

    void waitOver()
    {
        if (status.finished())
            return;
        // A reconnecting run whose station never greeted it captured nothing.
        if (!handler) {
            writeAll(stderr, "Timed out waiting for initial messages from Vorlen.\n");
            status.finish(1);
            return;
        }
        // Without --count the run was a capture of that length, and it is
        // complete; with it, the events it waited for did not all come.
        if (args.count == 0) {
            endByBounds(0);
            return;
        }
        if (!lastWords())
            return;
        writeAll(stderr,
                 "Timed out waiting for events (" + secondsText(args.waitSeconds) + " s).\n");
        endByBounds(1);
    }

    void endHandler()
    {
        // The handler goes before the run's last line is printed: a mode that
        // has taken the terminal over (waterfall) gives it back, so that the
        // line is seen on the normal screen, not drawn over and lost with the
        // picture. errno still tells why the output failed.
        const int savedErrno = errno;
        handler.reset();
        errno = savedErrno;
    }

    StartHandler startAtBegin;              // makes the handler at the start, when given
    LiveOut out;                            // the output file, or standard output
    std::unique_ptr<LiveHandler> handler;   // the mode's, from the first greeting
    int eventsPrinted = 0;                  // events the handler printed (--count)
    bool spoke = false;                     // the handler's lastWords have been called
    QTimer waitTimer;                       // --wait
    QString firstMethod;                    // the handler's first request, until answered
    HeldEvents held;                        // events that came before its reply
    bool ending = false;                    // bounds reached: the handler finishes
};

}   // namespace

std::unique_ptr<Run> makeLiveRun(const RunContext &context)
{
    return std::make_unique<LiveRun>(context, nullptr);
}

std::unique_ptr<Run> makeLiveRun(const RunContext &context, StartHandler start)
{
    return std::make_unique<LiveRun>(context, std::move(start));
}
