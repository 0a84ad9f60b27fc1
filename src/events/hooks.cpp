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
const char kGroup[] = "darvGroup";         // its process group: its pid

// The hook's process group, what the hook left in it too. Its number is
// the hook's pid, kept from the start: once the hook has ended and been
// reaped, QProcess no longer knows it, and the group lives on for as long
// as anything is left in it.
void killGroup(QProcess *process)
{
    const qint64 pid = process->property(kGroup).toLongLong();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
}

}   // namespace

HookRunner::HookRunner(QStringList command, int timeoutMs,
                       std::function<void(const QByteArray &)> say, QObject *parent)
    : QObject(parent),
      command(std::move(command)),
      timeoutMs(timeoutMs),
      say(std::move(say)),
      baseEnv(QProcessEnvironment::systemEnvironment())
{
}

HookRunner::~HookRunner()
{
    killAll();
}

qsizetype HookCall::bytes() const
{
    qsizetype n = qsizetype(sizeof(HookCall)) + input.size() + 2 * from.size();
    for (const auto &[name, value] : env)
        n += 2 * (name.size() + value.size());
    return n;
}

void HookRunner::fire(HookCall call)
{
    if (processes.size() < kMaxRunning) {
        start(std::move(call));
        return;
    }
    const qsizetype bytes = call.bytes();
    while (!queue.empty()
           && (int(queue.size()) >= kMaxWaiting || queuedBytes + bytes > kMaxWaitingBytes)) {
        if (!dropping) {
            say(int(queue.size()) >= kMaxWaiting
                    ? "watch: " + QByteArray::number(kMaxWaiting)
                          + " matches are waiting for a hook; dropping the oldest while the queue is full"
                    : "watch: the matches waiting for a hook hold "
                          + QByteArray::number(kMaxWaitingBytes >> 20)
                          + " MiB; dropping the oldest while the queue is full");
            dropping = true;
        }
        queuedBytes -= queue.front().bytes();
        queue.pop_front();
    }
    queuedBytes += bytes;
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
        std::signal(SIGPIPE, SIG_DFL);
    });
    process->setProperty(kFrom, call.from);

    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);   // never before its time
    connect(timer, &QTimer::timeout, process, [process] {
        process->setProperty(kTimedOut, true);
        killGroup(process);
    });
    connect(process, &QProcess::finished, this,
            [this, process](int code, QProcess::ExitStatus status) {
        killGroup(process);   // what it left running in the background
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
    processes.append(process);
    process->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (!processes.contains(process))
        return;   // it failed at once, and ended() has run
    process->setProperty(kGroup, process->processId());
    timer->start(timeoutMs);
    process->write(call.input);
    process->closeWriteChannel();
}

void HookRunner::ended(QProcess *process, const QByteArray &outcome)
{
    if (!processes.removeOne(process))
        return;
    if (!outcome.isEmpty())
        say(lineFor(process, outcome));
    process->disconnect(this);
    process->deleteLater();
    if (!queue.empty()) {
        HookCall next = std::move(queue.front());
        queue.pop_front();
        queuedBytes -= next.bytes();
        start(std::move(next));
        return;
    }
    dropping = false;
    if (processes.isEmpty() && whenIdle)
        whenIdle();
}

QByteArray HookRunner::lineFor(const QProcess *process, const QByteArray &what) const
{
    // The sender's name is the station's text: escaped as in every line.
    const QString from = process->property(kFrom).toString();
    return "watch: hook " + stderrField(command.first()) + " for "
         + stderrField(from.isEmpty() ? QStringLiteral("?") : from) + ' ' + what;
}

void HookRunner::killAll()
{
    queue.clear();
    queuedBytes = 0;
    const QList<QProcess *> all = std::exchange(processes, {});
    for (QProcess *process : all) {
        process->disconnect(this);
        killGroup(process);
        process->waitForFinished(1000);
        delete process;
    }
}
