/*
 * Runs the tool as a child process and gathers its output, exit status and the frames that its
 * station received. Waiting goes through waitUntil(), which keeps this process's event loop
 * turning so that a station living in it can answer the tool. start() comes first, since it
 * records the station, its frame count and the start time that finish() turns into the result.
 * Output gathers in `out` and `err` across waits, so what an early wait has read is still in the
 * final result.
 */
#include "support/runner.h"
#include "support/station.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QThread>

#include <csignal>

QString toolPath()
{
    return QStringLiteral(DARV_TOOL_PATH);
}

quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port; a failed listen is reported as port 0.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

bool waitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // time-out of 0.
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::usleep(500);
    }
    return true;
}

QJsonObject RunResult::request() const
{
    return frames.isEmpty() ? QJsonObject()
                            : QJsonDocument::fromJson(frames.first().toUtf8()).object();
}

void ToolProcess::start(const QStringList &args, ScriptedStation *st, const QString &workingDir)
{
    station = st;
    // A station may have served earlier runs: with 3 frames already there, finish() returns the
    // list from index 3 on.
    framesBefore = st ? int(st->received.size()) : 0;
    QStringList all = args;
    if (st)
        all = QStringList{QStringLiteral("--port"), QString::number(st->port())} + args;
    if (!workingDir.isEmpty())
        proc.setWorkingDirectory(workingDir);
    startedAt = QDateTime::currentMSecsSinceEpoch();
    proc.start(toolPath(), all);
    proc.waitForStarted(5000);
}

void ToolProcess::drain()
{
    out += proc.readAllStandardOutput();
    err += proc.readAllStandardError();
}

bool ToolProcess::waitForStdout(const QByteArray &needle, int timeoutMs)
{
    // The end of the process also ends the wait, so the closing contains() decides the result: a
    // tool that exits without the text gives false at once.
    return waitUntil(
               [&] {
        drain();
        return out.contains(needle) || proc.state() == QProcess::NotRunning;
               },
               timeoutMs)
        && out.contains(needle);
}

bool ToolProcess::waitForStderr(const QByteArray &needle, int timeoutMs)
{
    return waitUntil(
               [&] {
        drain();
        return err.contains(needle) || proc.state() == QProcess::NotRunning;
               },
               timeoutMs)
        && err.contains(needle);
}

void ToolProcess::sendSignal(int sig)
{
    ::kill(pid_t(proc.processId()), sig);
}

RunResult ToolProcess::finish(int timeoutMs)
{
    RunResult r;
    const bool ended = waitUntil(
        [&] {
        drain();
        return proc.state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (!ended) {
        r.timedOut = true;
        // A killed process counts as a crash exit, so a timed-out run normally also has `crashed`
        // set and status -1.
        proc.kill();
        proc.waitForFinished(2000);
    }
    // Let the station take in what the tool sent just before it ended.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    drain();
    r.out = out;
    r.err = err;
    r.crashed = proc.exitStatus() == QProcess::CrashExit;
    r.status = r.crashed ? -1 : proc.exitCode();
    r.elapsedMs = QDateTime::currentMSecsSinceEpoch() - startedAt;
    if (station)
        r.frames = station->received.mid(framesBefore);
    return r;
}

RunResult runTool(const QStringList &args, ScriptedStation *station, int timeoutMs)
{
    ToolProcess p;
    p.start(args, station);
    return p.finish(timeoutMs);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions mode)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size()
        && f.setPermissions(mode);
}

QString writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("#!/bin/sh\n" + body) < 0)
        return QString();
    // Closing flushes the buffered text, so the script is complete on disk before its path is
    // handed out.
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}
