// A real terminal for tests: one tmux server of a test's own, on a socket in
// a temporary directory, with one detached session whose pane runs the
// program under test; what the pane shows and is set to is read back with
// capture-pane and display-message.
#pragma once

#include "support/runner.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

class Tmux {
public:
    Tmux() : sock(dir.filePath(QStringLiteral("tmux.sock"))) {}
    ~Tmux() { tmux({"kill-server"}); }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    static bool available() { return !QStandardPaths::findExecutable("tmux").isEmpty(); }

    QByteArray tmux(const QStringList &args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TERM", "xterm-256color");
        env.insert("LANG", "C.UTF-8");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("tmux"), QStringList{"-u", "-f", "/dev/null", "-S", sock} + args);
        p.waitForFinished(5000);
        return p.readAllStandardOutput();
    }

    // Runs the tool with toolArgs in a new pane of cols x rows, with `env`
    // ("NAME=VALUE") added to the pane's environment. The pane stays after
    // the tool ends: it then shows its exit status ("EXIT=N"), and on the
    // next line "STTY=same" when the terminal's settings are what they were
    // before the tool ran ("STTY=changed" else). The shell ignores SIGINT,
    // as an interactive one does, so that Ctrl-C in the pane reaches only
    // the tool; a tool that crashes leaves no core file.
    void run(const QStringList &toolArgs, const QStringList &env = QStringList(), int cols = 200,
             int rows = 40)
    {
        runProgram(toolPath(), toolArgs, env, cols, rows);
    }
    // The same with another build of the tool.
    void runProgram(const QString &program, const QStringList &toolArgs,
                    const QStringList &env = QStringList(), int cols = 200, int rows = 40)
    {
        QStringList quoted;
        for (const QString &a : QStringList{program} + toolArgs)
            quoted << "'" + a + "'";
        // Set in the shell too: tmux sets TERM in a pane over what -e gives.
        QString exports;
        for (const QString &e : env)
            exports += "export '" + e + "'; ";
        const QString line =
            exports + "ulimit -c 0; trap '' INT; B=$(stty -g); " + quoted.join(' ')
            + "; echo EXIT=$?; [ \"$(stty -g)\" = \"$B\" ] && echo STTY=same || echo STTY=changed;"
              " sleep 600";
        QFile script(dir.filePath(QStringLiteral("run.sh")));
        script.open(QIODevice::WriteOnly);
        script.write(line.toUtf8() + '\n');
        script.close();
        start({"sh", script.fileName()}, env, cols, rows);
    }

    // A new pane running `command` (a program and its arguments).
    void start(const QStringList &command, const QStringList &env = QStringList(), int cols = 200,
               int rows = 40)
    {
        QStringList args{"new-session",         "-d", "-x", QString::number(cols), "-y",
                         QString::number(rows), "-s", "t"};
        for (const QString &e : env)
            args << "-e" << e;
        tmux(args + command);
    }

    // Types into the pane: tmux key names ("Enter", "C-d") or literal text.
    void keys(const QStringList &keyNames) const
    {
        tmux(QStringList{"send-keys", "-t", "t"} + keyNames);
    }

    // The pane's text now (wrapped lines joined, trailing blanks kept).
    QByteArray pane() const { return tmux({"capture-pane", "-p", "-J", "-t", "t"}); }

    // The pane's text now, line by line as shown (trailing blanks cut); with
    // escapes, the attributes of what is shown as escape sequences.
    QByteArray capture(bool escapes = false) const
    {
        QStringList args{"capture-pane", "-p", "-t", "t"};
        if (escapes)
            args.insert(2, "-e");
        return tmux(args);
    }

    // Waits until the pane shows `needle`; the pane's text then.
    QByteArray waitFor(const QByteArray &needle, int timeoutMs = 15000) const
    {
        QByteArray text;
        waitUntil(
            [&] {
            text = pane();
            return text.contains(needle);
            },
            timeoutMs);
        return text;
    }

    // Waits until the pane's text (capture()) satisfies cond; false when it
    // did not in time. The last text is in *text.
    bool waitFor(const std::function<bool(const QByteArray &)> &cond, QByteArray *text,
                 int timeoutMs = 15000) const
    {
        return waitUntil(
            [&] {
            *text = capture();
            return cond(*text);
            },
            timeoutMs);
    }
    bool waitFor(const QByteArray &needle, QByteArray *text, int timeoutMs = 15000) const
    {
        return waitFor([&](const QByteArray &t) { return t.contains(needle); }, text, timeoutMs);
    }

    // The pane's text once the tool has ended (after run(): both lines).
    QByteArray screen() const { return waitFor("STTY="); }

    // A format of display-message: "#{alternate_on}", "#{cursor_flag}", ...
    QByteArray display(const QString &format) const
    {
        return tmux({"display-message", "-p", "-t", "t", format}).trimmed();
    }
    QByteArray title() const { return tmux({"display-message", "-p", "-t", "t", "#{pane_title}"}); }

    void resize(int cols, int rows) const
    {
        tmux(
            {"resize-window", "-t", "t", "-x", QString::number(cols), "-y", QString::number(rows)});
    }

    // The process that the pane's shell runs (the tool, under run()), or 0.
    qint64 childPid() const
    {
        const QByteArray shell = display("#{pane_pid}");
        QFile children("/proc/" + shell + "/task/" + shell + "/children");
        if (!children.open(QIODevice::ReadOnly))
            return 0;
        return children.readAll().trimmed().split(' ').value(0).toLongLong();
    }

private:
    QTemporaryDir dir;
    QString sock;
};
