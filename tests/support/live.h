// Helpers for the live modes: a run that stays up while the test pushes
// events, and a pseudo-terminal to stand in for a user's terminal.
#pragma once

#include "support/runner.h"
#include "support/station.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// JSON written with single quotes, which keeps the tables readable.
inline QString j(QByteArray json)
{
    return QString::fromUtf8(json.replace('\'', '"'));
}

// An event frame; `data` is JSON text, or null for no "data" member.
inline QString ev(const char *name, const char *data = nullptr)
{
    QByteArray f = "{'type':'event','event':'" + QByteArray(name) + "'";
    if (data)
        f += ",'data':" + QByteArray(data);
    return j(f + "}");
}

// A byte string literal that may hold NUL bytes.
template <size_t N>
QByteArray bytes(const char (&s)[N])
{
    return QByteArray(s, N - 1);
}

// The decoded message of the examples, in single-quoted JSON.
inline const char kDecoded[] =
    "{'time':'12:30:15','freq_hz':1520,'snr_db':-7,'from':'W4ABC','to':'W5XYZ','body':'HELLO'}";

// A monitor or stream run against its own scripted station.
struct LiveRun {
    ScriptedStation station;
    ToolProcess tool;

    void start(const QStringList &args) { tool.start(args, &station); }

    // True once the station greeted the tool; whatever is pushed from then
    // on reaches the tool after the greeting.
    bool greeted()
    {
        return waitUntil([&] { return !station.clients.isEmpty(); }, 10000);
    }

    void push(const QStringList &frames)
    {
        for (const QString &f : frames)
            station.pushAll(f);
    }

    // Waits until stdout and stderr are exactly these texts (or the tool ended).
    bool outputIs(const QByteArray &out, const QByteArray &err = QByteArray())
    {
        return waitUntil(
                   [&] {
            tool.out += tool.proc.readAllStandardOutput();
            tool.err += tool.proc.readAllStandardError();
            return (tool.out == out && tool.err == err)
                || tool.proc.state() == QProcess::NotRunning;
                   },
                   10000)
            && tool.out == out && tool.err == err;
    }

    // Ends the run with signal sig, or with 0 by the station closing the
    // connection, and waits for the tool to exit.
    RunResult stop(int sig)
    {
        if (sig)
            tool.sendSignal(sig);
        else
            station.closeAll();
        return tool.finish();
    }

    // Ends the run with Ctrl-C, which must end it quietly: status 0,
    // exactly these texts printed, and no request sent.
    void verifyQuietStop(const QByteArray &out, const QByteArray &err = QByteArray())
    {
        const RunResult r = stop(SIGINT);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, err);
        QCOMPARE(r.frames, QStringList());
    }
};

// Test-only: darv-tool waits its reconnection back-off delays times
// `scale` (0 < scale <= 1) when DARV_TOOL_TEST_BACKOFF_SCALE is set; the
// delays it announces stay the same. No user option: it exists so that a
// test can walk the whole back-off sequence in a second.
inline void shortenBackoff(QProcess &proc, double scale)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DARV_TOOL_TEST_BACKOFF_SCALE"), QString::number(scale));
    proc.setProcessEnvironment(env);
}

// A pseudo-terminal in raw mode (no "\r\n" translation) to be a child's
// standard output: attach() before the process starts, read() after.
class PseudoTerminal {
public:
    PseudoTerminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t;
        if (slave >= 0 && tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isOpen() const { return master >= 0 && slave >= 0; }

    void attach(QProcess &proc)
    {
        const int fd = slave;
        proc.setChildProcessModifier([fd] { ::dup2(fd, STDOUT_FILENO); });
    }

    // Hangs the terminal up, as closing a terminal window does: from then
    // on a write to it fails (EIO).
    void hangUp()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    // Everything the child wrote so far.
    QByteArray read()
    {
        char buf[4096];
        ssize_t n;
        while (master >= 0 && (n = ::read(master, buf, sizeof buf)) > 0)
            data.append(buf, n);
        return data;
    }

    // Waits until the terminal shows `needle`.
    bool waitFor(const QByteArray &needle, int timeoutMs = 10000)
    {
        return waitUntil([&] { return read().contains(needle); }, timeoutMs);
    }

private:
    int master = -1;
    int slave = -1;
    QByteArray data;
};

// A pipe to be a child's standard output, whose reader the test can close
// as `darv-tool stream | head -1` does once head has read enough:
// attach() before the process starts.
class ReaderPipe {
public:
    ReaderPipe()
    {
        if (::pipe2(fds, O_CLOEXEC) == 0)
            fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~ReaderPipe()
    {
        closeReader();
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
    ReaderPipe(const ReaderPipe &) = delete;
    ReaderPipe &operator=(const ReaderPipe &) = delete;

    void attach(QProcess &proc)
    {
        const int fd = fds[1];
        proc.setChildProcessModifier([fd] { ::dup2(fd, STDOUT_FILENO); });
    }

    // Waits until the child wrote `needle`.
    bool waitFor(const QByteArray &needle)
    {
        return waitUntil(
            [&] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
                data.append(buf, n);
            return data.contains(needle);
            },
            10000);
    }

    // How many bytes the pipe holds (0 when that cannot be told).
    int capacity() const
    {
        const int size = fds[1] >= 0 ? fcntl(fds[1], F_GETPIPE_SZ) : -1;
        return size > 0 ? size : 0;
    }

    void closeReader()
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }

private:
    int fds[2] = {-1, -1};
    QByteArray data;
};

// A reader that stopped reading blocks the tool's write; the signal still
// ends the run, quietly, with status 0.
inline void verifyStalledRunEndsOnSignal(const QStringList &args, int sig)
{
    LiveRun run;
    ReaderPipe pipe;   // never read
    pipe.attach(run.tool.proc);
    run.start(args);
    QVERIFY(run.greeted());
    const QByteArray body = "{'body':'" + QByteArray(200, 'x') + "'}";
    for (int i = 0; i < 2000; ++i)   // far more than a pipe holds
        run.push({ev("message.decoded", body.constData())});
    QTest::qWait(300);
    const RunResult r = run.stop(sig);
    QVERIFY(!r.crashed && !r.timedOut);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QByteArray());
}

// Output that can no longer be written ends a live run: with the reason on
// stderr and status 1, or, when the reader of standard output has gone,
// quietly with 0 (`err` empty). `target` is where standard output goes:
// "pipe" (a pipe whose reader closes it once `seen` has come through, and
// then `after` is pushed), "closed pipe" (one whose reader is gone before
// the run starts), a file path, or "" (left as it is). `before` is pushed
// as soon as the tool is greeted.
inline void verifyLostOutput(const QStringList &args, const QString &target,
                             const QStringList &before, const QByteArray &seen,
                             const QStringList &after, const QByteArray &err)
{
    if (!QFile::exists("/dev/full"))
        QSKIP("no /dev/full here");
    LiveRun run;
    ReaderPipe pipe;
    if (target.endsWith("pipe"))
        pipe.attach(run.tool.proc);
    else if (!target.isEmpty())
        run.tool.proc.setStandardOutputFile(target);
    if (target == "closed pipe")
        pipe.closeReader();
    run.start(args);
    if (!before.isEmpty()) {
        QVERIFY(run.greeted());
        run.push(before);
    }
    if (target == "pipe") {
        QVERIFY(pipe.waitFor(seen));
        pipe.closeReader();
        run.push(after);
    }
    const RunResult r = run.tool.finish(10000);
    QVERIFY(!r.crashed && !r.timedOut);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, err.isEmpty() ? 0 : 1);
}
