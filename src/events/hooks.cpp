/*
 * Runs a command as a child process for each call fired, with a cap on how many run at once and a
 * bounded queue for the rest. start() gives each process a group of its own and a kill timer, then
 * hands it its input. An exit or a failed start comes back through ended(), which reports a bad
 * outcome and starts the next waiting call. The list `processes` decides whether an outcome still
 * counts.
 */
#include "events/hooks.h"

#include "numbers.h"
#include "output.h"

#include <QProcess>
#include <QTimer>
#include <QVariant>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace {

const char kFrom[] = "darvFrom";           // the sender, on each hook's process
const char kTimedOut[] = "darvTimedOut";   // killed at the time-out

void killGroup(QProcess *process)
{
    // processId() is 0 when nothing runs, and kill() with 0 would hit the caller's own group. The
    // negative pid addresses the whole group, which exists because start() has the child call
    // setpgid().
    const qint64 pid = process->processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
}

} // namespace

HookRunner::HookRunner(QStringList command, int timeoutMs,
                       std::function<void(const QByteArray &)> say, QObject *parent)
    : QObject(parent), command(std::move(command)), timeoutMs(timeoutMs), say(std::move(say)),
      baseEnv(QProcessEnvironment::systemEnvironment())
{
}

HookRunner::~HookRunner()
{
    killAll();
}

void HookRunner::fire(HookCall call)
{
    if (processes.size() < kMaxRunning) {
        start(std::move(call));
        return;
    }
    if (int(queue.size()) >= kMaxWaiting) {
        // One notice per spell of dropping; ended() clears the flag once a process ends with the
        // queue empty.
        if (!dropping) {
            say("watch: " + QByteArray::number(kMaxWaiting)
                + " matches are waiting for a hook; dropping the oldest while the queue is full");
            dropping = true;
        }
        queue.pop_front();
    }
    queue.push_back(std::move(call));
}

void HookRunner::start(HookCall call)
{
    auto *process = new QProcess(this);
    process->setProgram(command.first());
    process->setArguments(command.mid(1));
    QProcessEnvironment env = baseEnv;
    for (const auto &[name, value] : call.env)
        env.insert(name, value);
    process->setProcessEnvironment(env);
    // Standard output and standard error are the tool's own.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setChildProcessModifier([] {
        ::setpgid(0, 0);   // a group of its own, to be killed whole
        // An ignored signal stays ignored across exec, so the default is restored for the hook.
        std::signal(SIGPIPE, SIG_DFL);
    });
    process->setProperty(kFrom, call.from);

    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);   // never before its time
    connect(timer, &QTimer::timeout, process, [process] {
        // Set before the kill, so that the finished handler, which tests it first, does not report
        // a plain signal.
        process->setProperty(kTimedOut, true);
        killGroup(process);
    });
    connect(process, &QProcess::finished, this,
            [this, process](int code, QProcess::ExitStatus status) {
        QByteArray outcome;
        if (process->property(kTimedOut).toBool())
            outcome = "killed after " + secondsText(timeoutMs / 1000.0) + " s";
        else if (status == QProcess::CrashExit)
            outcome = "ended by a signal";
        else if (code != 0)
            outcome = "exited with status " + QByteArray::number(code);
        ended(process, outcome);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
        // Only a hook that never started has no finished() to come.
        if (e == QProcess::FailedToStart)
            ended(process, "could not start: " + process->errorString().toUtf8());
    });
    // Listed before it starts, because a failure may be reported from within start(), and ended()
    // ignores processes not in the list.
    processes.append(process);
    process->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (!processes.contains(process))
        return;   // it failed at once, and ended() has run
    timer->start(timeoutMs);
    process->write(call.input);
    // The hook sees end of file once its input is written.
    process->closeWriteChannel();
}

void HookRunner::ended(QProcess *process, const QByteArray &outcome)
{
    // The first outcome wins; a second report for the same process stops here.
    if (!processes.removeOne(process))
        return;
    if (!outcome.isEmpty())
        say(lineFor(process, outcome));
    process->disconnect(this);
    // Deferred, as this runs inside one of the process's own signals.
    process->deleteLater();
    if (!queue.empty()) {
        HookCall next = std::move(queue.front());
        queue.pop_front();
        // This may fail at once and re-enter ended(), which then takes the next call.
        start(std::move(next));
        return;
    }
    dropping = false;
    if (processes.isEmpty() && whenIdle)
        whenIdle();
}

QByteArray HookRunner::lineFor(const QProcess *process, const QByteArray &what) const
{
    const QString from = process->property(kFrom).toString();
    const QString program = command.first();
    auto shown = [](const QString &s) {
        return stderrIsTerminal() ? terminalSafe(s) : s.toUtf8();
    };
    return "watch: hook " + shown(program) + " for " + shown(from.isEmpty() ? QStringLiteral("?") : from)
        + ' ' + what;
}

void HookRunner::killAll()
{
    queue.clear();
    const QList<QProcess *> all = std::exchange(processes, {});
    for (QProcess *process : all) {
        // Comes before the wait, which could otherwise deliver finished() to ended().
        process->disconnect(this);
        killGroup(process);
        process->waitForFinished(1000);
        delete process;
    }
}
