// Runs the built darv-tool with QProcess while the test's event loop keeps
// serving the scripted station, and hands back what the run produced.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

class ScriptedStation;

struct RunResult {
    QByteArray out;
    QByteArray err;
    int status = -1;
    bool crashed = false;
    bool timedOut = false;
    QStringList frames;   // frames the station received during the run
    qint64 elapsedMs = 0;

    // The one request the tool sent, parsed (empty when it sent none).
    QJsonObject request() const;
};

// A darv-tool process that a test can watch and signal while it runs.
class ToolProcess {
public:
    // With a station, "--port PORT" is put in front of args.
    void start(const QStringList &args, ScriptedStation *station = nullptr,
               const QString &workingDir = QString());
    // Waits until stdout holds `needle` (or the process ended).
    bool waitForStdout(const QByteArray &needle, int timeoutMs = 10000);
    bool waitForStderr(const QByteArray &needle, int timeoutMs = 10000);
    void sendSignal(int sig);
    RunResult finish(int timeoutMs = 20000);

    QProcess proc;
    QByteArray out;
    QByteArray err;

private:
    void drain();
    ScriptedStation *station = nullptr;
    int framesBefore = 0;
    qint64 startedAt = 0;
};

RunResult runTool(const QStringList &args, ScriptedStation *station = nullptr,
                  int timeoutMs = 20000);

// Waits, serving events, until cond() holds or the time is up.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs);

// A 127.0.0.1 TCP port that nothing listens on (it was free a moment ago).
quint16 closedPort();

// The whole file, or nothing when it cannot be read.
QByteArray readFile(const QString &path);

// `bytes` written to `path` with the permissions `mode`; false when that failed.
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions mode);
// Read and write for the owner alone (0600), as a file that holds a password.
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

// A shell script (body after "#!/bin/sh") written to `path` and made
// executable by its owner: a hook for watch. Returns the path, empty when
// it could not be written.
QString writeScript(const QString &path, const QByteArray &body);

// The path of the built programs.
QString toolPath();
