#include "run/sendwait.h"

#include "args.h"
#include "jsonread.h"
#include "numbers.h"
#include "output.h"
#include "run/request.h"
#include "run/run.h"
#include "run/runstatus.h"

#include <iterator>
#include <utility>

#include <unistd.h>

namespace {

// How often the queue is listed while frames are owed: a queue cleared
// between frames sends no event.
constexpr double kPollSeconds = 3;
// Without --timeout, the wait gives up when the station has transmitted
// nothing for this long: the slowest submode's frame takes a minute, and
// a station that keeps a queue without sending any of it for ten is stuck.
constexpr double kStallSeconds = 600;

// Test-only: the test suite shortens the poll interval and the stall limit
// with this factor. The announced limit stays as it is.
double waitScaleForTests()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("DARV_TOOL_TEST_WAIT_SCALE").toDouble(&ok);
    return ok && scale > 0 && scale <= 1 ? scale : 1;
}

// A frame's time on the air, in seconds, by submode (its number, or its
// name), as the station transmits them; a submode it does not name takes
// the longest. A frame still on the air after kFrameStallFactor times its
// air time counts as stalled, even when the station keeps saying it
// started.
const struct {
    const char *name;
    double seconds;
} kAirSeconds[] = {{"normal", 15}, {"fast", 10}, {"turbo", 6}, {"slow", 30}, {"ultra", 60}};
constexpr double kLongestAirSeconds = 60;
constexpr double kFrameStallFactor = 3;

double airSeconds(const QJsonObject &frame)
{
    const int number = readInt(frame, QLatin1String("submode"), -1);
    if (number >= 0 && number < int(std::size(kAirSeconds)))
        return kAirSeconds[number].seconds;
    const QString name = readText(frame, QLatin1String("submode_name"));
    for (const auto &s : kAirSeconds) {
        if (name == QLatin1String(s.name))
            return s.seconds;
    }
    return kLongestAirSeconds;
}

const QByteArray kDisabled = "Transmission disabled before the message was sent.";
const QByteArray kCleared = "TX queue cleared before the message was sent.";

}   // namespace

SendWait::SendWait(Session &session, Done done) : session(session), done(std::move(done))
{
    const double scale = waitScaleForTests();
    pollTimer.setInterval(timerMillis(kPollSeconds * scale));
    QObject::connect(&pollTimer, &QTimer::timeout, [this] { poll(); });
    stallTimer.setSingleShot(true);
    stallTimer.setInterval(timerMillis(kStallSeconds * scale));
    QObject::connect(&stallTimer, &QTimer::timeout, [this] {
        end(false, "Nothing transmitted for " + secondsText(kStallSeconds)
                       + " s: stopped waiting for the message to be sent.");
    });
    frameTimer.setSingleShot(true);
    QObject::connect(&frameTimer, &QTimer::timeout, [this] {
        end(false, "A frame on the air for " + secondsText(frameLimitSeconds)
                       + " s without finishing: stopped waiting for the message to be sent.");
    });
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);   // never before its time
    QObject::connect(&deadline, &QTimer::timeout, [this] {
        end(false, "Timed out waiting for the message to be sent ("
                       + secondsText(args->timeoutSeconds) + " s).");
    });
}

void SendWait::start(const Args &a, const QJsonObject &data)
{
    args = &a;
    owed = readInt(data, QLatin1String("queue_size"));
    waiting = true;
    ownRequest = false;
    pollAgain = false;
    if (owed <= 0) {
        end(false, "The reply gives no queue size: cannot wait for the message to be sent.");
        return;
    }
    if (args->timeoutGiven)
        deadline.start(timerMillis(args->timeoutSeconds));
    else
        stallTimer.start();
    pollTimer.start();
    askEnable();
}

// Whether transmitting is enabled; the queue is listed once that is known.
void SendWait::askEnable()
{
    ownRequest = true;
    session.ask(QStringLiteral("config.get"), {}, [this](const QJsonObject *reply) {
        if (!replied(reply))
            return;
        // A station that does not tell leaves it to the events.
        const QJsonValue enabled =
            readObject(*reply, QLatin1String("data")).value(QLatin1String("txEnabled"));
        if (readFlag(*reply, QLatin1String("ok")) && enabled.isBool() && !enabled.toBool()) {
            end(false, kDisabled);
            return;
        }
        poll();
    });
}

void SendWait::poll()
{
    if (!waiting)
        return;
    if (ownRequest || !session.ready()) {
        pollAgain = true;
        return;
    }
    pollAgain = false;
    ownRequest = true;
    session.ask(QStringLiteral("tx.queue.get"), {},
                [this](const QJsonObject *reply) { polled(reply); });
}

bool SendWait::replied(const QJsonObject *reply)
{
    ownRequest = false;
    if (!waiting)
        return false;
    if (!reply) {
        end(false, session.missingReplyLine());
        return false;
    }
    return true;
}

void SendWait::polled(const QJsonObject *reply)
{
    if (!replied(reply))
        return;
    // The listing holds the frame on the air and every one behind it. The
    // events before its reply are counted: fewer frames than are owed
    // means some left the queue unsent. A refused listing tells nothing.
    if (readFlag(*reply, QLatin1String("ok"))
        && readArray(readObject(*reply, QLatin1String("data")), QLatin1String("queue")).size()
               < owed) {
        end(false, kCleared);
        return;
    }
    if (pollAgain)
        poll();
}

void SendWait::event(const QJsonObject &obj)
{
    if (!waiting || readText(obj, QLatin1String("type")) != QLatin1String("event"))
        return;
    const QString name = readText(obj, QLatin1String("event"));
    const QJsonObject data = readObject(obj, QLatin1String("data"));
    if (name == QLatin1String("tx.finished")) {
        frameTimer.stop();
        progress();
        if (readFlag(data, QLatin1String("aborted")))
            end(false, kCleared);
        else if (--owed <= 0)
            end(true, {});
    } else if (name == QLatin1String("tx.started")) {
        progress();
        // Without --timeout, the frame on the air has three times its air
        // time to finish; a tx.started again meanwhile is the same frame
        // as far as the wait can tell, and changes nothing.
        if (stallTimer.isActive() && !frameTimer.isActive()) {
            frameLimitSeconds = kFrameStallFactor * airSeconds(data);
            frameTimer.start(timerMillis(frameLimitSeconds * waitScaleForTests()));
        }
    } else if (name == QLatin1String("tx.queued")) {
        // Queued after ours: a queue cleared meanwhile now holds fewer
        // frames than it should.
        poll();
    } else if (name == QLatin1String("config.changed")) {
        const QJsonValue enabled = data.value(QLatin1String("txEnabled"));
        if (enabled.isBool() && !enabled.toBool())
            end(false, kDisabled);
    }
}

void SendWait::progress()
{
    if (stallTimer.isActive())
        stallTimer.start();
}

void SendWait::stop()
{
    if (!waiting)
        return;
    waiting = false;
    pollTimer.stop();
    stallTimer.stop();
    frameTimer.stop();
    deadline.stop();
    if (ownRequest)
        session.dropReply();
    ownRequest = false;
}

void SendWait::end(bool sent, const QByteArray &why)
{
    stop();
    done(sent, why);
}

void sayStillQueued()
{
    const ssize_t written = ::write(STDERR_FILENO, kStillQueuedLine, sizeof kStillQueuedLine - 1);
    (void)written;   // nothing more can be said when standard error fails
}

// --- the driver of a single send --wait-sent ---------------------------

namespace {

// The request path prints the reply ("Queued, ..." or the --json data);
// then the wait, and "Transmitted" once the frames are on the air. Until
// then a signal ends the run with 1: it has not done what it was asked.
class SendWaitRun : public Run {
public:
    explicit SendWaitRun(const RunContext &context)
        : Run(context),
          wait(session, [this](bool sent, const QByteArray &why) { ended(sent, why); })
    {
        status.oweReply(true);
    }

    void greeted() override
    {
        if (!sendRequest(session, status, family, args, {},
                         [this](const Outcome &outcome) { requestDone(outcome); }))
            status.finish(status.status());
    }

    void streamEvent(const QJsonObject &obj) override { wait.event(obj); }

    void outputLost() override
    {
        reportWriteError();
        status.fail();
        outputGone = true;
    }

    // Ctrl-C or SIGTERM while the queued message waits for the air: it
    // stays in the station's queue, and goes out unless removed.
    void signalled(int signo) override
    {
        if (wait.active())
            sayStillQueued();
        Run::signalled(signo);
    }

private:
    void requestDone(const Outcome &outcome)
    {
        if (outcome.outputLost)
            outputGone = true;
        if (outputGone || !outcome.ok) {
            status.finish(1);
            return;
        }
        status.oweReply(true);
        wait.start(args, outcome.data);
    }

    void ended(bool sent, const QByteArray &why)
    {
        if (!sent) {
            writeAll(stderr, why + '\n');
            status.finish(1);
            return;
        }
        if (!args.json && !writeAll(stdout, kSentLine)) {
            reportWriteError();
            status.finish(1);
            return;
        }
        status.finish(0);
    }

    SendWait wait;
    bool outputGone = false;
};

}   // namespace

std::unique_ptr<Run> makeSendWaitRun(const RunContext &context)
{
    return std::make_unique<SendWaitRun>(context);
}
