// radio ptt on --for SECONDS: the transmitter keyed and never left so. The
// run keys it, holds the connection and unkeys it when the time is over,
// or at once on SIGINT, SIGTERM, SIGHUP or a lost standard output. A
// connection lost meanwhile is opened again, with the back-off, to send the
// unkey. The run ends with 0 once the station confirmed the unkey; when it
// could not be unkeyed (the station refused, did not answer, stayed out of
// reach for kGiveUpSeconds, or the user stopped waiting for it) with 1, after
// "PTT may still be on: WHY".

#include "args.h"
#include "commands/families.h"
#include "jsonread.h"
#include "numbers.h"
#include "output.h"
#include "quitsignals.h"
#include "run/run.h"
#include "run/runstatus.h"
#include "signalpipe.h"

#include <QTimer>

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace {

// How long, after the connection was lost, the guard keeps trying to reach
// the station again to unkey: a restart of the station takes seconds.
constexpr int kGiveUpSeconds = 60;
// How often standard output is looked at while the transmitter is keyed.
constexpr int kStdoutCheckMs = 200;

QJsonObject pttData(bool on)
{
    return QJsonObject{{QStringLiteral("ptt"), on}};
}

class PttGuardRun : public Run {
public:
    explicit PttGuardRun(const RunContext &context) : Run(context)
    {
        // Ended from outside (a second signal while a write blocks, quitNow)
        // before the station confirmed the unkey, the run has not done what
        // it was asked: the quit status stays 1 until the run ends.
        status.oweReply(true);
        holdTimer.setSingleShot(true);
        holdTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&holdTimer, &QTimer::timeout, [this] { unkey(); });
        stdoutTimer.setInterval(kStdoutCheckMs);
        QObject::connect(&stdoutTimer, &QTimer::timeout, [this] {
            if (stdoutGone())
                unkey();
        });
        giveUpTimer.setSingleShot(true);
        QObject::connect(&giveUpTimer, &QTimer::timeout, [this] {
            mayStillBeOn("the station could not be reached again (" + lastLoss + ')');
        });
    }

    ~PttGuardRun() override
    {
        if (hangupWatch)
            unwatchSignals(hangupWatch);
    }

    bool begin() override
    {
        // A closed terminal (SIGHUP) unkeys, as Ctrl-C does.
        hangupWatch = watchSignals(
            {SIGHUP}, [this](const SignalSet &) { signalled(SIGHUP); }, quitSignalHandler);
        return true;
    }

    void greeted() override
    {
        if (stage == Stage::Connecting) {
            stage = Stage::Keying;
            session.ask(QStringLiteral("radio.ptt.set"), pttData(true),
                        [this](const QJsonObject *reply) { keyed(reply); });
        } else if (stage == Stage::Unkeying) {
            giveUpTimer.stop();
            sendUnkey();
        }
    }

    void lost(const Connection::Loss &loss) override
    {
        // The reply to a request on a lost connection never comes: the
        // guard asks again on the next one, and still owes its unkey.
        session.dropReply();
        status.oweReply(true);
        if (stage == Stage::Connecting || stage == Stage::Done) {
            Run::lost(loss);   // nothing keyed yet
            return;
        }
        // The key may have gone through, or is on: the unkey must reach the
        // station, on a connection of its own.
        if (stage == Stage::Keying) {
            keyFailed = true;   // never confirmed: the run fails, once unkeyed
            writeAll(stderr, "PTT state unknown: the station went away before answering\n");
        }
        lastLoss = loss.reason();
        holdTimer.stop();
        stdoutTimer.stop();
        stage = Stage::Unkeying;
        if (userQuit || !loss.retryable) {
            mayStillBeOn("the station could not be reached again (" + lastLoss + ')');
            return;
        }
        if (!giveUpTimer.isActive())
            giveUpTimer.start(kGiveUpSeconds * 1000);
        session.reconnectLater(loss);
    }

    void signalled(int signo) override
    {
        // The run goes on to unkey, writing lines: a signal it has taken in
        // must not end the process at its next write (quitNow, output.h).
        status.takeQuitSignal();
        if (signo != SIGHUP)
            userQuit = true;
        switch (stage) {
        case Stage::Connecting:
            status.finishAsQuit();   // nothing keyed
            return;
        case Stage::Keying:
            unkeyAfterKey = true;   // the key may be on its way: unkey once it is answered
            return;
        case Stage::Holding:
            unkey();
            return;
        case Stage::Unkeying:
            // Waiting for the station to come back, the user stops waiting.
            if (userQuit && !session.awaitingReply())
                mayStillBeOn("the station could not be reached again (" + lastLoss + ')');
            return;
        case Stage::Done:
            return;
        }
    }

    // Standard output failed ("OK" could not be written): nobody watches
    // the run any more, and the transmitter goes off at once.
    void outputLost() override { unkey(); }

private:
    enum class Stage {
        Connecting,   // not keyed
        Keying,       // the key is asked
        Holding,      // keyed; the hold timer runs
        Unkeying,     // the unkey is asked, or waits for a connection
        Done,
    };

    void keyed(const QJsonObject *obj)
    {
        if (!obj) {
            // The station may have keyed all the same.
            writeAll(stderr,
                     "Timed out waiting for reply (" + secondsText(args.timeoutSeconds) + " s).\n");
            keyFailed = true;
            stage = Stage::Unkeying;
            sendUnkey();
            return;
        }
        const Reply reply{*obj, readFlag(*obj, QLatin1String("ok")),
                          readObject(*obj, QLatin1String("data"))};
        Out o(stdoutIsTerminal(), stderrIsTerminal());
        printOkOrError(family, args, reply, o);
        writeAll(stderr, o.stderrText);
        if (!reply.ok) {
            stage = Stage::Done;
            status.finish(1);   // not keyed
            return;
        }
        stage = Stage::Holding;
        if (!writeAll(stdout, o.stdoutText)) {
            // A reader that has gone has read "OK"; any other failure (a
            // full disk, a closed descriptor) lost it, and the run fails
            // once the transmitter is off.
            if (errno != EPIPE) {
                reportWriteError();
                outputFailed = true;
            }
            unkey();
            return;
        }
        if (unkeyAfterKey || stdoutGone()) {
            unkey();
            return;
        }
        holdTimer.start(timerMillis(args.pttForSeconds));
        stdoutTimer.start();
    }

    // The time is over, or the user or the output asks for it.
    void unkey()
    {
        if (stage != Stage::Holding)
            return;
        holdTimer.stop();
        stdoutTimer.stop();
        stage = Stage::Unkeying;
        sendUnkey();
    }

    void sendUnkey()
    {
        if (!session.ready())
            return;   // greeted() sends it once connected again
        session.ask(QStringLiteral("radio.ptt.set"), pttData(false),
                    [this](const QJsonObject *reply) { unkeyed(reply); });
    }

    void unkeyed(const QJsonObject *obj)
    {
        if (!obj) {
            mayStillBeOn("Timed out waiting for reply (" + secondsText(args.timeoutSeconds)
                         + " s).");
            return;
        }
        if (!readFlag(*obj, QLatin1String("ok"))) {
            Out o(false, stderrIsTerminal());
            const Reply reply{*obj, false, {}};
            printError(reply, o);
            mayStillBeOn(o.stderrText.trimmed());
            return;
        }
        stage = Stage::Done;
        status.finish(keyFailed || outputFailed ? 1 : 0);
    }

    void mayStillBeOn(const QByteArray &why)
    {
        stage = Stage::Done;
        writeAll(stderr, "PTT may still be on: " + why + '\n');
        status.finish(1);
    }

    Stage stage = Stage::Connecting;
    QTimer holdTimer;      // --for
    QTimer stdoutTimer;    // looks at standard output while keyed
    QTimer giveUpTimer;    // from the first loss: kGiveUpSeconds
    QByteArray lastLoss;   // why the connection was last lost (Loss::reason)
    int hangupWatch = 0;
    bool unkeyAfterKey = false;   // a signal came while the key was asked
    bool keyFailed = false;       // the key's reply did not come: the run fails
    bool outputFailed = false;    // "OK" could not be written: the run fails
    bool userQuit = false;        // SIGINT or SIGTERM came
};

}   // namespace

std::unique_ptr<Run> makePttGuardRun(const RunContext &context)
{
    return std::make_unique<PttGuardRun>(context);
}
