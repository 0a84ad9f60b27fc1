// watch --exec: runs the user's command for each match, never through a
// shell, without the event loop ever waiting for one.
//
// At most kMaxRunning hooks run at once; further matches wait, at most
// kMaxWaiting of them holding at most kMaxWaitingBytes, and beyond that the
// oldest waiting one is dropped (one warning line while the queue stays
// full). Each hook runs in a process group of its own, which is killed
// (SIGKILL) after the time-out and again as soon as the hook has ended: a
// hook that is a script takes what it started along, also what it left
// running in the background. Only a process that leaves the group (setsid)
// escapes. A hook's standard output and standard error are the tool's; its standard
// input holds one line, the match's event data as JSON. A non-zero exit, a
// signal, a kill at the time-out or a command that would not start is one
// line on standard error, and the watch goes on.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QProcessEnvironment>
#include <QStringList>

#include <deque>
#include <functional>

class QProcess;

// One match's hook.
struct HookCall {
    QString from;                         // the sender, named in the hook's lines
    QByteArray input;                     // its standard input, a JSON line with its break
    QList<QPair<QString, QString>> env;   // added to the tool's environment

    qsizetype bytes() const;   // what it holds, roughly
};

class HookRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 4;
    static constexpr int kMaxWaiting = 64;
    static constexpr qsizetype kMaxWaitingBytes = qsizetype(16) << 20;

    // `command` is the program and its arguments; `say` writes one line
    // (without its break) on standard error.
    HookRunner(QStringList command, int timeoutMs, std::function<void(const QByteArray &)> say,
               QObject *parent = nullptr);
    // Kills whatever still runs, silently.
    ~HookRunner() override;

    // Starts the hook, or queues it while kMaxRunning run.
    void fire(HookCall call);

    int running() const { return int(processes.size()); }
    int waiting() const { return int(queue.size()); }
    bool idle() const { return processes.isEmpty() && queue.empty(); }
    // Called whenever the last hook has ended and none waits.
    std::function<void()> whenIdle;

    // Kills every running hook and forgets the waiting ones, silently.
    void killAll();

private:
    void start(HookCall call);
    void ended(QProcess *process, const QByteArray &outcome);   // outcome "": success
    QByteArray lineFor(const QProcess *process, const QByteArray &what) const;

    const QStringList command;
    const int timeoutMs;
    const std::function<void(const QByteArray &)> say;
    const QProcessEnvironment baseEnv;
    QList<QProcess *> processes;   // running
    std::deque<HookCall> queue;    // waiting, oldest first
    qsizetype queuedBytes = 0;     // their bytes()
    bool dropping = false;         // the queue overflowed and has not emptied since
};
