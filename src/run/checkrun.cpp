// check: the watchdog's run. Once greeted it asks, one after the other,
// the station's status, the newest entries of its message log and its TX
// queue, and prints the verdict (commands/check.h) as one line on standard
// output; its state is the exit status. One deadline, --timeout from the
// start, bounds the whole run whatever the station does: a station that
// cannot be reached, does not greet or does not answer is CRITICAL, never
// UNKNOWN, and so is one that is lost on the way.

#include "args.h"
#include "commands/check.h"
#include "jsonread.h"
#include "numbers.h"
#include "output.h"
#include "run/run.h"
#include "run/runstatus.h"

#include <QDateTime>
#include <QTimer>

#include <csignal>

namespace {

using check::State;

class CheckRun : public Run {
public:
    explicit CheckRun(const RunContext &context) : Run(context)
    {
        // Interrupted before its verdict, the check knows nothing: UNKNOWN.
        status.setOwedStatus(int(State::Unknown));
        status.oweReply(true);
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, [this] {
            const QByteArray what = asking.isEmpty() ? QByteArray("no greeting")
                                                     : "no reply to " + asking;
            end(State::Critical, session.shownStation() + ": " + what + " within "
                                     + secondsText(args.timeoutSeconds) + " s");
        });
    }

    bool begin() override
    {
        deadline.start(timerMillis(args.timeoutSeconds));
        return true;
    }

    void greeted() override
    {
        // Greeted, the run opens no other connection.
        session.forgetCredentials();
        askNext();
    }

    void lost(const Connection::Loss &loss) override { end(State::Critical, loss.reason()); }

    void signalled(int signo) override
    {
        // The verdict line is written after the signal was taken in.
        status.takeQuitSignal();
        end(State::Unknown, signo == SIGTERM ? "interrupted (SIGTERM)" : "interrupted (SIGINT)");
    }

    void outputLost() override
    {
        reportWriteError();
        status.finish(int(State::Unknown));
    }

private:
    // The requests, in the order they are asked.
    enum Step { Status, Messages, Queue, Done };

    void askNext()
    {
        if (step == Done) {
            const check::Verdict v = check::judge(args.check, answers,
                                                  QDateTime::currentMSecsSinceEpoch());
            write(v.line, v.state);
            return;
        }
        QJsonObject data;
        switch (step) {
        case Status:
            asking = "status.get";
            break;
        case Messages:
            asking = "messages.get";
            data = {{QStringLiteral("offset"), 0}, {QStringLiteral("limit"), check::kMessagesRead}};
            break;
        case Queue:
            asking = "tx.queue.get";
            break;
        case Done:
            break;
        }
        session.ask(QString::fromLatin1(asking), data,
                    [this](const QJsonObject *reply) { answered(reply); });
    }

    void answered(const QJsonObject *reply)
    {
        QByteArray refused;
        if (!reply) {
            refused = asking + ": " + session.missingReplyLine();
        } else if (!readFlag(*reply, QLatin1String("ok"))) {
            refused = asking
                    + " refused: " + check::stationText(readText(*reply, QLatin1String("error")));
        } else {
            const QJsonObject data = readObject(*reply, QLatin1String("data"));
            switch (step) {
            case Status:
                answers.status = data;
                break;
            case Messages:
                answers.messages = data;
                break;
            case Queue:
                answers.queue = data;
                break;
            case Done:
                break;
            }
        }
        if (!refused.isEmpty())
            answers.refused += (answers.refused.isEmpty() ? "" : ", ") + refused;
        step = Step(step + 1);
        askNext();
    }

    void end(State s, const QByteArray &text) { write(check::line(s, text), s); }

    void write(const QByteArray &line, State s)
    {
        if (status.finished())
            return;
        deadline.stop();
        if (!writeAll(stdout, line)) {
            outputLost();
            return;
        }
        status.finish(int(s));
    }

    QTimer deadline;   // --timeout, from the start: the whole run
    Step step = Status;
    QByteArray asking;   // the method in flight; empty: not greeted yet
    check::Answers answers;
};

}   // namespace

std::unique_ptr<Run> makeCheckRun(const RunContext &context)
{
    return std::make_unique<CheckRun>(context);
}
