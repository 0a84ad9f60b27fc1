// The shell end to end on a real terminal (tmux) against a scripted
// station: Tab, the history from one shell to the next, Ctrl-C on a typed
// line and on an awaited reply (and on frames awaited: send --wait-sent), a
// station that restarts, help and quit; libedit loaded by the runs that
// read a terminal's lines and no other, and plain lines where it cannot be
// loaded.
#include "cli/shell.h"
#include "link/connection.h"
#include "support/runner.h"
#include "support/station.h"
#include "support/tmux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        if (!Tmux::available())
            QFAIL("tmux is missing (scripts/deps.sh installs it)");
    }
    void tabHelpAndQuit();
    void historyKeptAcrossShells();
    void historyFileThatIsNotOne_data();
    void historyFileThatIsNotOne();
    void historyWithAHugeLine();
    void ctrlC();
    void ctrlDWhileALineRuns();
    void ctrlCStopsWaitingForFrames();
    void stationRestart();
    void localLinesWhileTheStationIsDown();
    void promptBeforeTheGreeting();
    void stoppedAndContinued();
    void utf8TypedInAnyLocale_data();
    void utf8TypedInAnyLocale();
    void refusedWords();
    void libeditOnlyForTerminalLines_data();
    void libeditOnlyForTerminalLines();
    void plainLinesWithoutLibedit();
    void prompt_data();
    void prompt();
    void offers_data();
    void offers();
};

namespace {

QStringList stateEnv(const QTemporaryDir &dir)
{
    return {"XDG_STATE_HOME=" + dir.path() + "/state", "DARV_TOOL_TEST_BACKOFF_SCALE=0.05"};
}

QByteArray promptFor(quint16 port)
{
    return "darv localhost:" + QByteArray::number(port) + "> ";
}

QByteArray promptOf(const ScriptedStation &st)
{
    return promptFor(st.port());
}

// A shell on the station at `port` with its state in dir; true once its
// prompt shows.
bool startShell(Tmux &tmux, quint16 port, const QTemporaryDir &dir)
{
    tmux.run({"--port", QString::number(port), "shell"}, stateEnv(dir));
    return tmux.waitFor(promptFor(port)).contains(promptFor(port));
}

// Waits until the shell is back at its prompt once the last line typed has
// been answered (it is sent by then), so that what is typed next is
// typed at the prompt.
bool backAtPrompt(Tmux &tmux, const QByteArray &prompt)
{
    return waitUntil([&] { return tmux.pane().trimmed().endsWith(prompt.trimmed()); }, 15000);
}

// A station that answers every request but tx.queue.get, which it keeps
// in *held for the test to answer.
void holdingTxQueue(ScriptedStation &st, QList<QJsonObject> *held)
{
    st.script = [held](const QJsonObject &req) -> QStringList {
        if (req.value("cmd").toString() == "tx.queue.get") {
            held->append(req);
            return {};
        }
        return {ScriptedStation::reply(req, QJsonObject{})};
    };
}

}   // namespace

// Tab completes command words (only those a shell runs), subcommands,
// option names and values (also as --opt=VALUE); help prints as on the
// command line; quit ends with 0, exit with 1 after a failed line (one
// that a batch refuses, its global option named for the shell).
void ShellTest::tabHelpAndQuit()
{
    ScriptedStation st;
    QTemporaryDir dir;
    const QByteArray prompt = promptOf(st);
    {
        Tmux tmux;
        QVERIFY2(startShell(tmux, st.port(), dir), tmux.pane().constData());
        // "sta" is status and stations, which does not run in a shell.
        tmux.keys({"-l", "sta"});
        tmux.keys({"Tab"});
        QVERIFY2(tmux.waitFor(prompt + "status ").contains(prompt + "status "),
                 tmux.pane().constData());
        tmux.keys({"C-u"});
        tmux.keys({"-l", "radio p"});
        tmux.keys({"Tab"});
        tmux.keys({"Tab"});
        QVERIFY2(tmux.waitFor("power  ptt").contains("power  ptt"), tmux.pane().constData());
        tmux.keys({"C-u"});
        tmux.keys({"-l", "send HI --sub"});
        tmux.keys({"Tab"});
        tmux.keys({"-l", "tu"});
        tmux.keys({"Tab"});
        tmux.keys({"Enter"});
        QVERIFY2(tmux.waitFor("Queued").contains("Queued"), tmux.pane().constData());
        // A value behind "--opt=" too, the option kept.
        for (const char *typed : {"send HI --submode=tu", "monitor --filter=tx.f"}) {
            tmux.keys({"-l", typed});
            tmux.keys({"Tab"});
            const QByteArray done = prompt
                                  + (typed[0] == 's' ? "send HI --submode=turbo "
                                                     : "monitor --filter=tx.finished ");
            QVERIFY2(tmux.waitFor(done).contains(done), tmux.pane().constData());
            tmux.keys({"C-u"});
        }
        tmux.keys({"-l", "monitor --json --fil"});
        tmux.keys({"Tab"});
        tmux.keys({"-l", "message.dec"});
        tmux.keys({"Tab"});
        QVERIFY2(tmux.waitFor("--filter message.decoded ").contains("--filter message.decoded "),
                 tmux.pane().constData());
        tmux.keys({"C-u"});
        tmux.keys({"-l", "help tx"});
        tmux.keys({"Enter"});
        QVERIFY2(tmux.waitFor("darv-tool tx snr W4ABC").contains("darv-tool tx snr W4ABC"),
                 tmux.pane().constData());
        // The shell's own words have help too.
        tmux.keys({"-l", "help exit"});
        tmux.keys({"Enter"});
        QVERIFY2(tmux.waitFor("quit, exit: end the shell").contains("quit, exit: end the shell"),
                 tmux.pane().constData());
        tmux.keys({"-l", "quit"});
        tmux.keys({"Enter"});
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.contains("  tx hb "), screen.constData());
        QVERIFY2(screen.contains(prompt + "quit\nEXIT=0\nSTTY=same\n"), screen.constData());
    }
    QCOMPARE(st.received.size(), 1);
    QVERIFY2(st.received[0].contains("\"submode\":\"turbo\",\"text\":\"HI\""),
             st.received[0].toUtf8().constData());
    {
        Tmux tmux;
        QVERIFY2(startShell(tmux, st.port(), dir), tmux.pane().constData());
        tmux.keys({"-l", "monitor"});
        tmux.keys({"Enter"});
        QVERIFY2(tmux.waitFor("cannot run").contains("cannot run"), tmux.pane().constData());
        // A global option goes before "shell", the word the user typed.
        tmux.keys({"-l", "tx queue --port 3"});
        tmux.keys({"Enter"});
        QVERIFY2(tmux.waitFor("global option").contains("global option"), tmux.pane().constData());
        tmux.keys({"-l", "quit now"});
        tmux.keys({"Enter"});
        QVERIFY2(tmux.waitFor("no words").contains("no words"), tmux.pane().constData());
        tmux.keys({"-l", "exit"});
        tmux.keys({"Enter"});
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.contains("darv-tool: line 1: monitor cannot run in a batch\n" + prompt
                                 + "tx queue --port 3\n"
                                   "darv-tool: line 2: --port is a global option: give it before "
                                   "'shell'\n"
                                 + prompt + "quit now\ndarv-tool: line 3: quit takes no words\n"
                                 + prompt + "exit\nEXIT=1\nSTTY=same\n"),
                 screen.constData());
    }
}

// Lines typed in one shell are recalled (Up, Ctrl-R) in the next; the file
// is the user's alone and keeps the last 1,000 lines.
void ShellTest::historyKeptAcrossShells()
{
    ScriptedStation st;
    QTemporaryDir dir;
    const QString file = dir.path() + "/state/darv-tool/history";
    const QByteArray prompt = promptOf(st);
    {
        Tmux tmux;
        QVERIFY2(startShell(tmux, st.port(), dir), tmux.pane().constData());
        for (const char *line : {"tx snr W4ABC", "tx queue"}) {
            tmux.keys({"-l", line});
            tmux.keys({"Enter"});
        }
        QVERIFY(waitUntil([&] { return st.received.size() == 2; }, 10000));
        QVERIFY2(backAtPrompt(tmux, prompt), tmux.pane().constData());
        tmux.keys({"C-d"});
        QVERIFY2(tmux.screen().contains(prompt + "\nEXIT=0\n"), tmux.pane().constData());
    }
    QCOMPARE(int(QFileInfo(file).permissions() & 0x7777),
             int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                 | QFileDevice::WriteUser));
    QCOMPARE(int(QFileInfo(QFileInfo(file).absolutePath()).permissions() & 0x0077), 0);
    {
        Tmux tmux;
        QVERIFY2(startShell(tmux, st.port(), dir), tmux.pane().constData());
        tmux.keys({"Up"});
        QVERIFY2(tmux.waitFor(prompt + "tx queue").contains(prompt + "tx queue"),
                 tmux.pane().constData());
        tmux.keys({"C-u"});
        tmux.keys({"C-r"});
        tmux.keys({"-l", "snr"});
        QVERIFY2(tmux.waitFor("tx snr W4ABC").contains("tx snr W4ABC"), tmux.pane().constData());
        // The first Enter ends the search, the second runs the line found.
        tmux.keys({"Enter"});
        tmux.keys({"Enter"});
        QVERIFY(waitUntil([&] { return st.received.size() == 3; }, 10000));
        QVERIFY2(st.received[2].contains("\"cmd\":\"tx.snr\",\"data\":{\"to\":\"W4ABC\"}"),
                 st.received[2].toUtf8().constData());
        QVERIFY2(backAtPrompt(tmux, prompt), tmux.pane().constData());
        tmux.keys({"C-d"});
        QVERIFY2(tmux.screen().contains("EXIT=0\n"), tmux.pane().constData());
    }
    // 1,100 lines before: the last 1,000 stay, with the new one.
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("_HiStOrY_V2_\n");
        for (int i = 0; i < 1100; ++i)
            f.write("tx\\040snr\\040K" + QByteArray::number(i) + '\n');
    }
    {
        Tmux tmux;
        QVERIFY2(startShell(tmux, st.port(), dir), tmux.pane().constData());
        tmux.keys({"-l", "tx queue"});
        tmux.keys({"Enter"});
        QVERIFY2(tmux.waitFor("queue\n" + prompt).contains("queue\n"), tmux.pane().constData());
        tmux.keys({"C-d"});
        QVERIFY2(tmux.screen().contains("EXIT=0\n"), tmux.pane().constData());
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.count("tx\\040queue"), 1);
    QVERIFY(!lines.contains("tx\\040snr\\040K100"));
    QVERIFY(lines.contains("tx\\040snr\\040K1099"));
    QVERIFY(lines.size() <= 1000 + 2);
}

// Ctrl-C on a typed line clears it and prompts again; while a reply is
// awaited it stops waiting, the line fails and a late reply is dropped.
void ShellTest::ctrlC()
{
    ScriptedStation st;
    QList<QJsonObject> held;
    holdingTxQueue(st, &held);
    QTemporaryDir dir;
    const QByteArray prompt = promptOf(st);
    Tmux tmux;
    QVERIFY2(startShell(tmux, st.port(), dir), tmux.pane().constData());
    tmux.keys({"-l", "tx cle"});
    tmux.keys({"C-c"});
    QVERIFY2(tmux.waitFor(prompt + "tx cle^C\n" + prompt).contains("^C"), tmux.pane().constData());
    tmux.keys({"-l", "tx queue"});
    tmux.keys({"Enter"});
    QVERIFY(waitUntil([&] { return held.size() == 1; }, 10000));
    tmux.keys({"C-c"});
    QVERIFY2(tmux.waitFor("Interrupted.\n" + prompt).contains("Interrupted."),
             tmux.pane().constData());
    // The late reply is dropped: the next line prints its own reply only.
    st.pushAll(ScriptedStation::reply(held[0], QJsonObject{{"queue", QJsonArray()}}));
    tmux.keys({"-l", "tx hb"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor("tx hb\nOK\n" + prompt).contains("tx hb\nOK"), tmux.pane().constData());
    tmux.keys({"C-d"});
    const QByteArray screen = tmux.screen();
    QVERIFY2(screen.contains(prompt + "tx queue\n^C\nInterrupted.\n" + prompt + "tx hb\nOK\n"
                             + prompt + "\nEXIT=1\nSTTY=same\n"),
             screen.constData());
    QCOMPARE(st.received.size(), 2);
}

// A Ctrl-D typed while a line waits for its reply ends the shell once the
// reply is in, as it would at the prompt (the terminal, in its usual mode
// meanwhile, holds it as an end of input).
void ShellTest::ctrlDWhileALineRuns()
{
    ScriptedStation st;
    QList<QJsonObject> held;
    holdingTxQueue(st, &held);
    QTemporaryDir dir;
    const QByteArray prompt = promptOf(st);
    Tmux tmux;
    QVERIFY2(startShell(tmux, st.port(), dir), tmux.pane().constData());
    tmux.keys({"-l", "tx queue"});
    tmux.keys({"Enter"});
    QVERIFY(waitUntil([&] { return held.size() == 1; }, 10000));
    tmux.keys({"C-d"});
    QTest::qWait(300);   // in the terminal by then
    st.pushAll(ScriptedStation::reply(held[0], QJsonObject{{"queue", QJsonArray()}}));
    const QByteArray screen = tmux.screen();
    QVERIFY2(screen.contains(prompt + "tx queue\n"), screen.constData());
    QVERIFY2(screen.contains(prompt + "\nEXIT=0\nSTTY=same\n"), screen.constData());
    QCOMPARE(st.received.size(), 1);
}

// send --wait-sent in the shell: the line is over once its frames are
// on the air, and Ctrl-C stops waiting for them as for a reply; a frame
// that finishes later is no line's.
void ShellTest::ctrlCStopsWaitingForFrames()
{
    ScriptedStation st;
    int listed = 0;
    st.script = [&](const QJsonObject &req) -> QStringList {
        const QString cmd = req.value("cmd").toString();
        if (cmd == "tx.send")
            return {ScriptedStation::reply(req, {{"queue_size", 1}})};
        if (cmd == "config.get")
            return {ScriptedStation::reply(req, {{"txEnabled", true}})};
        if (cmd == "tx.queue.get") {
            ++listed;
            return {ScriptedStation::reply(req, {{"queue", QJsonArray{QJsonObject()}}})};
        }
        return {ScriptedStation::reply(req, QJsonObject{})};
    };
    const QString finished = R"({"type":"event","event":"tx.finished","data":{}})";
    QTemporaryDir dir;
    const QByteArray prompt = promptOf(st);
    Tmux tmux;
    QVERIFY2(startShell(tmux, st.port(), dir), tmux.pane().constData());
    tmux.keys({"-l", "send CQ --wait-sent"});
    tmux.keys({"Enter"});
    QVERIFY(waitUntil([&] { return listed == 1; }, 10000));
    st.pushAll(finished);
    QVERIFY2(tmux.waitFor("Transmitted\n" + prompt).contains("Transmitted"),
             tmux.pane().constData());
    tmux.keys({"-l", "send CQ --wait-sent"});
    tmux.keys({"Enter"});
    QVERIFY(waitUntil([&] { return listed == 2; }, 10000));
    tmux.keys({"C-c"});
    // The message stays queued: the line says so, and how to remove it.
    const QByteArray stillQueued =
        "Interrupted: the message is still queued; 'darv-tool tx clear' removes it.\n";
    QVERIFY2(tmux.waitFor(stillQueued + prompt).contains("still queued"), tmux.pane().constData());
    st.pushAll(finished);
    tmux.keys({"-l", "tx hb"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor("tx hb\nOK\n" + prompt).contains("tx hb\nOK"), tmux.pane().constData());
    tmux.keys({"C-d"});
    const QByteArray queued = "Queued, 1 frame(s) now in queue\n";
    const QByteArray screen = tmux.screen();
    QVERIFY2(screen.contains(prompt + "send CQ --wait-sent\n" + queued + "Transmitted\n" + prompt
                             + "send CQ --wait-sent\n" + queued + "^C\n" + stillQueued + prompt
                             + "tx hb\nOK\n" + prompt + "\nEXIT=1\n"),
             screen.constData());
}

// A station that goes away and comes back on its port: the shell says so,
// reconnects and runs the next line; the line in flight has failed.
void ShellTest::stationRestart()
{
    auto first = std::make_unique<ScriptedStation>();
    const quint16 port = first->port();
    ScriptedStation *gone = first.get();
    first->script = [gone](const QJsonObject &) -> QStringList {
        gone->stopListening();
        return {"<close>"};
    };
    QTemporaryDir dir;
    const QByteArray prompt = promptFor(port);
    Tmux tmux;
    QVERIFY2(startShell(tmux, port, dir), tmux.pane().constData());
    tmux.keys({"-l", "tx hb"});
    tmux.keys({"Enter"});
    // The prompt comes back at once.
    QVERIFY2(tmux.waitFor("Connection lost: Connection closed unexpectedly. Reconnecting in 1 s.\n"
                          + prompt)
                 .contains("Reconnecting"),
             tmux.pane().constData());
    first.reset();
    QVERIFY2(tmux.waitFor("Connection refused. Reconnecting in").contains("refused"),
             tmux.pane().constData());
    // A line typed meanwhile runs once the station is back.
    tmux.keys({"-l", "tx queue"});
    tmux.keys({"Enter"});
    ScriptedStation second(nullptr, QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY2(tmux.waitFor("Reconnected to ws://localhost:" + QByteArray::number(port) + ".\n")
                 .contains("Reconnected"),
             tmux.pane().constData());
    QVERIFY2(waitUntil([&] { return second.received.size() == 1; }, 10000),
             tmux.pane().constData());
    QVERIFY2(tmux.waitFor("queue\n" + prompt).contains("queue\n"), tmux.pane().constData());
    QVERIFY2(second.received[0].contains("\"cmd\":\"tx.queue.get\""),
             second.received[0].toUtf8().constData());
    tmux.keys({"C-d"});
    QVERIFY2(tmux.screen().contains("EXIT=1\nSTTY=same\n"), tmux.pane().constData());
}

// With no station up, what sends nothing runs at once: help, a blank
// line, quit (status 0: no line failed).
void ShellTest::localLinesWhileTheStationIsDown()
{
    QTemporaryDir dir;
    const quint16 port = closedPort();
    const QByteArray prompt = promptFor(port);
    Tmux tmux;
    QVERIFY2(startShell(tmux, port, dir), tmux.pane().constData());
    tmux.keys({"-l", "help status"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor("command word.\n").contains("command word.\n"), tmux.pane().constData());
    tmux.keys({"Enter"});
    tmux.keys({"-l", "quit"});
    tmux.keys({"Enter"});
    // The attempts to connect print their lines above the prompt meanwhile.
    QByteArray screen;
    for (const QByteArray &line : tmux.screen().split('\n')) {
        if (!line.startsWith("Connection lost: "))
            screen += line + '\n';
    }
    QVERIFY2(screen.contains("command word.\n" + prompt + '\n' + prompt
                             + "quit\nEXIT=0\nSTTY=same\n"),
             screen.constData());
}

// Ctrl-Z while a line is typed, then fg: the prompt and the line come
// back, in the editor's mode (no echo of the terminal's own), to be typed
// on.
void ShellTest::stoppedAndContinued()
{
    if (QStandardPaths::findExecutable("bash").isEmpty())
        QSKIP("no bash here");
    ScriptedStation st;
    QTemporaryDir dir;
    const QByteArray prompt = promptOf(st);
    Tmux tmux;
    tmux.start({"bash", "--norc", "--noprofile", "-i"}, QStringList{"PS1=$ "} + stateEnv(dir));
    QVERIFY2(tmux.waitFor("$").contains("$"), tmux.pane().constData());
    const QString command = "'" + toolPath() + "' --port " + QString::number(st.port()) + " shell";
    tmux.keys({"-l", command});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor(prompt).contains(prompt), tmux.pane().constData());
    tmux.keys({"-l", "vers"});
    QVERIFY2(tmux.waitFor(prompt + "vers").contains(prompt + "vers"), tmux.pane().constData());
    tmux.keys({"C-z"});
    QVERIFY2(tmux.waitFor("Stopped").contains("Stopped"), tmux.pane().constData());
    tmux.keys({"-l", "fg"});
    tmux.keys({"Enter"});
    // bash shows the job's command line, then the shell is back.
    const QByteArray back = "$ fg\n" + command.toUtf8() + '\n' + prompt + "vers";
    QVERIFY2(tmux.waitFor(back).contains(back), tmux.pane().constData());
    tmux.keys({"-l", "ion"});
    tmux.keys({"Enter"});
    QVERIFY(waitUntil([&] { return st.received.size() == 1; }, 10000));
    QVERIFY2(st.received[0].contains("\"cmd\":\"version.get\""),
             st.received[0].toUtf8().constData());
    QVERIFY2(backAtPrompt(tmux, prompt), tmux.pane().constData());
    tmux.keys({"C-d"});
    QVERIFY2(tmux.waitFor("\n$ ").contains(back + "ion\nVersion"), tmux.pane().constData());
}

// Text typed on the terminal is sent as typed (UTF-8, as everything the
// tool reads and writes), and edits by character, in a UTF-8 locale and
// in the C locale alike.
void ShellTest::utf8TypedInAnyLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C.UTF-8") << "C.UTF-8";
    QTest::newRow("C") << "C";
}

void ShellTest::utf8TypedInAnyLocale()
{
    QFETCH(QString, locale);
    ScriptedStation st;
    QTemporaryDir dir;
    const QByteArray prompt = promptOf(st);
    Tmux tmux;
    tmux.run({"--port", QString::number(st.port()), "shell"},
             stateEnv(dir) + QStringList{"LANG=", "LC_CTYPE=", "LC_ALL=" + locale});
    QVERIFY2(tmux.waitFor(prompt).contains(prompt), tmux.pane().constData());
    tmux.keys({"-l", "send \"NA\u00cfVE \u00c9\u00c0\""});
    tmux.keys({"Left"});
    tmux.keys({"BSpace"});
    tmux.keys({"Enter"});
    QVERIFY(waitUntil([&] { return st.received.size() == 1; }, 10000));
    QVERIFY2(backAtPrompt(tmux, prompt), tmux.pane().constData());
    tmux.keys({"C-d"});
    QVERIFY2(tmux.screen().contains("EXIT=0\n"), tmux.pane().constData());
    QVERIFY2(st.received[0].contains(QString::fromUtf8("\"text\":\"NA\u00cfVE \u00c9\"")),
             st.received[0].toUtf8().constData());
}

// A station slow to greet: the prompt is there at once, help runs, and a
// request waits for the greeting.
void ShellTest::promptBeforeTheGreeting()
{
    ScriptedStation st;
    const QStringList greeting = st.greeting;
    st.greeting.clear();
    QTemporaryDir dir;
    const QByteArray prompt = promptOf(st);
    Tmux tmux;
    tmux.run({"--port", QString::number(st.port()), "--timeout", "60", "shell"}, stateEnv(dir));
    QVERIFY2(tmux.waitFor(prompt, 5000).contains(prompt), tmux.pane().constData());
    tmux.keys({"-l", "help status"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor("command word.\n" + prompt).contains("command word.\n" + prompt),
             tmux.pane().constData());
    tmux.keys({"-l", "tx hb"});
    tmux.keys({"Enter"});
    QVERIFY(waitUntil([&] { return !st.clients.isEmpty(); }, 10000));
    QTest::qWait(200);
    QVERIFY(st.received.isEmpty());
    for (const QString &frame : greeting)
        st.pushAll(frame);
    QVERIFY2(tmux.waitFor("tx hb\nOK\n" + prompt).contains("tx hb\nOK\n" + prompt),
             tmux.pane().constData());
    tmux.keys({"C-d"});
    QVERIFY2(tmux.screen().contains("EXIT=0\n"), tmux.pane().constData());
}

// libedit is mapped into the runs that read lines from the terminal (the
// shell, batch on it) and into no other, a request run from the terminal
// included: the others do not pay for loading it.
void ShellTest::libeditOnlyForTerminalLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("prompt");   // shown once the lines are read; empty: none
    QTest::newRow("one-shot status") << QStringList{"status"} << QByteArray();
    QTest::newRow("batch FILE") << QStringList{"batch", "FILE"} << QByteArray();
    QTest::newRow("shell") << QStringList{"shell"} << QByteArray("PROMPT");
    QTest::newRow("batch on the terminal") << QStringList{"batch"} << QByteArray("darv> ");
}

void ShellTest::libeditOnlyForTerminalLines()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, prompt);
    ScriptedStation st;
    st.stayingSilent();
    QTemporaryDir dir;
    QFile lines(dir.filePath("lines"));
    QVERIFY(lines.open(QIODevice::WriteOnly));
    lines.write("status\n");
    lines.close();
    args.replaceInStrings(QRegularExpression("^FILE$"), lines.fileName());
    prompt.replace("PROMPT", promptOf(st));
    Tmux tmux;
    tmux.run(QStringList{"--port", QString::number(st.port())} + args, stateEnv(dir));
    // At the prompt, or waiting for the reply to its request.
    if (prompt.isEmpty())
        QVERIFY2(waitUntil([&] { return st.received.size() == 1; }, 10000),
                 tmux.pane().constData());
    else
        QVERIFY2(tmux.waitFor(prompt).contains(prompt), tmux.pane().constData());
    const QByteArray maps = readFile(QStringLiteral("/proc/%1/maps").arg(tmux.childPid()));
    QVERIFY(maps.contains("libQt6Core.so"));
    QCOMPARE(maps.contains("/libedit.so"), !prompt.isEmpty());
    tmux.keys({prompt.isEmpty() ? "C-c" : "C-d"});
    QVERIFY2(tmux.screen().contains("STTY=same\n"), tmux.pane().constData());
}

// A history file that is no regular file of the user's: the shell says so
// in one line, shows its prompt, runs its lines and saves no history,
// leaving what is there as it was (a link's target, its mode, a FIFO that
// would block the reader).
void ShellTest::historyFileThatIsNotOne_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("a symbolic link") << "link" << QByteArray("a symbolic link, not a regular file");
    QTest::newRow("a link to a missing file")
        << "dangling" << QByteArray("a symbolic link, not a regular file");
    QTest::newRow("a FIFO") << "fifo" << QByteArray("a FIFO, not a regular file");
    QTest::newRow("a directory") << "dir" << QByteArray("a directory, not a regular file");
    if (::geteuid() == 0)   // only root can give a file away
        QTest::newRow("another user's") << "other" << QByteArray("owned by another user");
}

void ShellTest::historyFileThatIsNotOne()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, why);
    ScriptedStation st;
    QTemporaryDir dir;
    const QString file = dir.path() + "/state/darv-tool/history";
    const QString target = dir.path() + "/target";
    const QByteArray before = "_HiStOrY_V2_\ntx\\040snr\\040K1\n";
    QVERIFY(QDir().mkpath(dir.path() + "/state/darv-tool"));
    QVERIFY(writeFile(target, before,
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    if (kind == "link")
        QVERIFY(QFile::link(target, file));
    else if (kind == "dangling")
        QVERIFY(QFile::link(dir.path() + "/gone", file));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    else if (kind == "dir")
        QVERIFY(QDir().mkpath(file));
    else {
        QVERIFY(QFile::copy(target, file));
        QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    }
    struct stat was;
    QCOMPARE(::lstat(QFile::encodeName(file).constData(), &was), 0);

    const QByteArray prompt = promptOf(st);
    const QByteArray line = "darv-tool: " + QFile::encodeName(file) + ": " + why
                          + "; the shell keeps no history\n";
    Tmux tmux;
    tmux.run({"--port", QString::number(st.port()), "shell"}, stateEnv(dir));
    QVERIFY2(tmux.waitFor(line + prompt).contains(line + prompt), tmux.pane().constData());
    tmux.keys({"-l", "tx queue"});
    tmux.keys({"Enter"});
    QVERIFY(waitUntil([&] { return st.received.size() == 1; }, 10000));
    tmux.keys({"Up"});
    tmux.keys({"Enter"});
    QVERIFY(waitUntil([&] { return st.received.size() == 2; }, 10000));
    QVERIFY2(waitUntil([&] { return tmux.pane().count(prompt) == 3; }, 15000),
             tmux.pane().constData());
    tmux.keys({"C-d"});
    const QByteArray screen = tmux.screen();
    QVERIFY2(screen.contains("\nEXIT=0\n"), screen.constData());
    QCOMPARE(screen.count("keeps no history"), 1);

    struct stat now;
    QCOMPARE(::lstat(QFile::encodeName(file).constData(), &now), 0);
    QCOMPARE(now.st_ino, was.st_ino);
    QCOMPARE(now.st_mode, was.st_mode);
    QCOMPARE(now.st_uid, was.st_uid);
    QCOMPARE(readFile(target), before);
    QCOMPARE(int(QFileInfo(target).permissions() & 0x7777),
             int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                 | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(!QFile::exists(dir.path() + "/gone"));
    QCOMPARE(QDir(dir.path() + "/state/darv-tool")
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{"history"});
}

// A line over 1 MiB in the history file (one of 50 MB took libedit down)
// is skipped: the lines around it are recalled, and the file saved again
// holds them and not it.
void ShellTest::historyWithAHugeLine()
{
    ScriptedStation st;
    QTemporaryDir dir;
    const QString file = dir.path() + "/state/darv-tool/history";
    QVERIFY(QDir().mkpath(dir.path() + "/state/darv-tool"));
    QVERIFY(writeFile(file,
                      "_HiStOrY_V2_\ntx\\040snr\\040K1\n" + QByteArray(50 << 20, 'x')
                          + "\ntx\\040snr\\040K2\n",
                      kOwnerOnly));
    const QByteArray prompt = promptOf(st);
    {
        Tmux tmux;
        QVERIFY2(startShell(tmux, st.port(), dir), tmux.pane().constData());
        tmux.keys({"Up"});
        QVERIFY2(tmux.waitFor(prompt + "tx snr K2").contains(prompt + "tx snr K2"),
                 tmux.pane().constData());
        tmux.keys({"Up"});
        QVERIFY2(tmux.waitFor(prompt + "tx snr K1").contains(prompt + "tx snr K1"),
                 tmux.pane().constData());
        tmux.keys({"Enter"});
        QVERIFY(waitUntil([&] { return st.received.size() == 1; }, 10000));
        QVERIFY2(tmux.waitFor("OK\n" + prompt).contains("OK\n" + prompt), tmux.pane().constData());
        tmux.keys({"C-d"});
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.contains("\nEXIT=0\n"), screen.constData());
    }
    QVERIFY2(st.received[0].contains("\"to\":\"K1\""), st.received[0].toUtf8().constData());
    QCOMPARE(readFile(file),
             QByteArray("_HiStOrY_V2_\ntx\\040snr\\040K1\ntx\\040snr\\040K2\ntx\\040snr\\040K1\n"));
    QCOMPARE(QDir(dir.path() + "/state/darv-tool")
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{"history"});
}

// Where libedit cannot be loaded, the shell says so in one line and reads
// the lines as the terminal hands them over: its own erase key, Tab a
// blank, Ctrl-C and Ctrl-D as in the editor, a notice above the prompt
// with what was typed still part of the line, a line ended by Ctrl-D, and
// no history file.
void ShellTest::plainLinesWithoutLibedit()
{
    ScriptedStation st;
    QTemporaryDir dir;
    const QByteArray prompt = promptOf(st);
    const QByteArray why = "darv-tool: no line editing, history or Tab completion: "
                           "libedit-absent.so.2: cannot open shared object file: No such file or "
                           "directory\n";
    Tmux tmux;
    tmux.runProgram(DARV_TOOL_WITHOUT_LIBEDIT_PATH, {"--port", QString::number(st.port()), "shell"},
                    stateEnv(dir));
    QVERIFY2(tmux.waitFor(why + prompt).contains(why + prompt), tmux.pane().constData());
    tmux.keys({"-l", "tx\thX"});
    tmux.keys({"BSpace"});
    tmux.keys({"-l", "b"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor("OK\n" + prompt).contains("OK\n"), tmux.pane().constData());
    tmux.keys({"-l", "tx cle"});
    tmux.keys({"C-c"});
    QVERIFY2(tmux.waitFor(prompt + "tx cle^C\n" + prompt).contains("^C"), tmux.pane().constData());
    tmux.keys({"-l", "tx "});
    QVERIFY2(tmux.waitFor(prompt + "tx ").contains(prompt + "tx "), tmux.pane().constData());
    st.closeAll();
    const QByteArray back = "Reconnected to ws://localhost:" + QByteArray::number(st.port())
                          + ".\n";
    QVERIFY2(tmux.waitFor(back + prompt).contains(back + prompt), tmux.pane().constData());
    tmux.keys({"-l", "hb"});
    tmux.keys({"Enter"});
    QVERIFY2(waitUntil([&] { return st.received.size() == 2; }, 10000), tmux.pane().constData());
    // Ctrl-D twice after some text: the text is a line.
    tmux.keys({"-l", "tx hb"});
    tmux.keys({"C-d"});
    tmux.keys({"C-d"});
    QVERIFY2(tmux.waitFor(prompt + "tx hb\nOK\n" + prompt).contains(prompt + "tx hb\nOK\n"),
             tmux.pane().constData());
    tmux.keys({"C-d"});
    const QByteArray screen = tmux.screen();
    QVERIFY2(screen.contains(prompt + "\nEXIT=0\nSTTY=same\n"), screen.constData());
    QCOMPARE(screen.count("no line editing"), 1);
    // Every line was "tx hb": the erased key and the notice changed nothing.
    QCOMPARE(st.received.size(), 3);
    for (const QString &frame : st.received) {
        QJsonObject request = QJsonDocument::fromJson(frame.toUtf8()).object();
        request.remove("id");
        QCOMPARE(request, (QJsonObject{{"cmd", "tx.hb"}, {"type", "cmd"}}));
    }
    QVERIFY(!QFile::exists(dir.path() + "/state/darv-tool/history"));
}

void ShellTest::refusedWords()
{
    const RunResult r = runTool({"shell", "now"});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err, QByteArray("shell: unexpected argument 'now'\n"));
}

// The station in the prompt: host and port as typed, an IPv6 address in
// brackets; a URL's host, with its port only when the URL gives one.
void ShellTest::prompt_data()
{
    QTest::addColumn<QByteArray>("shownUrl");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("prompt");
    QTest::newRow("host and port")
        << QByteArray("ws://localhost:2102") << QString() << QByteArray("darv localhost:2102> ");
    QTest::newRow("IPv6") << QByteArray("ws://[::1]:2103") << QString()
                          << QByteArray("darv [::1]:2103> ");
    QTest::newRow("URL") << QByteArray("wss://shack.example.org/vorlen")
                         << QString("wss://shack.example.org/vorlen")
                         << QByteArray("darv shack.example.org> ");
    QTest::newRow("URL with a port")
        << QByteArray("ws://[::1]:8080/v") << QString("ws://[::1]:8080/v")
        << QByteArray("darv [::1]:8080> ");
}

void ShellTest::prompt()
{
    QFETCH(QByteArray, shownUrl);
    QFETCH(QString, url);
    QFETCH(QByteArray, prompt);
    Connection::Options o;
    o.shownUrl = shownUrl;
    o.endpoint.url = QUrl(url);
    QCOMPARE(shellPrompt(o.shownUrl, o.endpoint), prompt);
}

// What Tab offers after the words before it: an option's value is typed
// when it has no list, and a flag given is not offered again, while an
// option that may be repeated is.
void ShellTest::offers_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("offered");   // in this order
    QTest::addColumn<QStringList>("notOffered");
    QTest::newRow("a submode") << QStringList{"send", "HI", "--submode"}
                               << QStringList{"normal", "fast", "turbo", "slow", "ultra"}
                               << QStringList{"--wait-sent"};
    QTest::newRow("seconds") << QStringList{"radio", "ptt", "on", "--for"} << QStringList{}
                             << QStringList{"--for"};
    QTest::newRow("a device") << QStringList{"radio", "connect", "--port"} << QStringList{}
                              << QStringList{"--model", "--port"};
    QTest::newRow("after a value")
        << QStringList{"radio", "connect", "--port", "/dev/ttyUSB0"}
        << QStringList{"--model", "--port", "--baud", "--ptt"} << QStringList{};
    QTest::newRow("a flag given") << QStringList{"monitor", "--json"}
                                  << QStringList{"--filter", "--date", "--count"}
                                  << QStringList{"--json"};
    QTest::newRow("the only flag given")
        << QStringList{"config", "set", "--text"} << QStringList{} << QStringList{"--text"};
    QTest::newRow("a filter repeated") << QStringList{"monitor", "--filter", "tx"}
                                       << QStringList{"--filter", "--json"} << QStringList{};
}

void ShellTest::offers()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, notOffered);
    ArgList words;
    for (const QString &w : before)
        words.append(w.toUtf8());
    const QStringList got = shellOffers(words);
    if (offered.isEmpty())
        QVERIFY2(got.filter(QRegularExpression("^-")).isEmpty(), qPrintable(got.join(' ')));
    qsizetype at = -1;
    for (const QString &w : offered) {
        const qsizetype i = got.indexOf(w);
        QVERIFY2(i > at, qPrintable(w + " in " + got.join(' ')));
        at = i;
    }
    for (const QString &w : notOffered)
        QVERIFY2(!got.contains(w), qPrintable(w + " in " + got.join(' ')));
}

QTEST_GUILESS_MAIN(ShellTest)
#include "test_shell.moc"
