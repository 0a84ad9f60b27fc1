// A real terminal for tests: one tmux server of a test's own, on a socket in
// a temporary directory, with one detached session whose pane runs the
// program under test.
#pragma once

#include "support/runner.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

class Tmux {
public:
    Tmux() : sock(dir.filePath(QStringLiteral("tmux.sock"))) {}
    ~Tmux() { tmux({"kill-server"}); }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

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

    // Runs the tool with toolArgs in a new pane; the pane stays after it
    // ends and shows its exit status ("EXIT=N").
    void run(const QStringList &toolArgs)
    {
        QStringList quoted;
        for (const QString &a : QStringList{toolPath()} + toolArgs)
            quoted << "'" + a + "'";
        tmux({"new-session", "-d", "-x", "200", "-y", "40", "-s", "t",
              "sh -c \"" + quoted.join(' ') + "; echo EXIT=\\$?; sleep 600\""});
    }

    // Types into the pane: tmux key names ("Enter", "C-d") or literal text.
    void keys(const QStringList &keyNames) const
    {
        tmux(QStringList{"send-keys", "-t", "t"} + keyNames);
    }

    // The pane's text now.
    QByteArray pane() const { return tmux({"capture-pane", "-p", "-J", "-t", "t"}); }

    // Waits until the pane shows `needle`; the pane's text then.
    QByteArray waitFor(const QByteArray &needle, int timeoutMs = 15000) const
    {
        QByteArray text;
        waitUntil([&] {
            text = pane();
            return text.contains(needle);
        }, timeoutMs);
        return text;
    }

    // The pane's text once the tool has ended.
    QByteArray screen() const { return waitFor("EXIT="); }

    QByteArray title() const { return tmux({"display-message", "-p", "-t", "t", "#{pane_title}"}); }

private:
    QTemporaryDir dir;
    QString sock;
};
