// The console end to end on a real terminal (tmux): darv-sim's traffic
// scrolling above a line being typed that stays whole, the status line at
// the bottom following radio freq and the terminal's size, the TX lines
// with their frame count; against a scripted station, a message to our
// callsign marked (bold, or "> " without colour), reply and cq and the
// frames they send, a station that restarts; Ctrl-C, Ctrl-D and the
// terminal given back; a pipe refused.
#include "support/runner.h"
#include "support/sim.h"
#include "support/station.h"
#include "support/tmux.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class ConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        if (!Tmux::available())
            QFAIL("tmux is missing (scripts/deps.sh installs it)");
    }
    void trafficWhileTyping();
    void directedReplyAndCq_data();
    void directedReplyAndCq();
    void stationRestart();
    void stoppedAndContinued();
    void refused_data();
    void refused();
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

// The rows of a capture, without the empty ones at the end.
QList<QByteArray> rowsOf(const QByteArray &text)
{
    QList<QByteArray> rows = text.split('\n');
    while (!rows.isEmpty() && rows.last().trimmed().isEmpty())
        rows.removeLast();
    return rows;
}

// Whether the prompt is shown, empty, on the last row that has one: the
// console waits for the next line (what is typed now is libedit's).
bool promptIsBack(const QByteArray &text, const QByteArray &prompt)
{
    const QList<QByteArray> rows = rowsOf(text);
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        if (rows[i].startsWith(prompt.trimmed()))
            return rows[i] == prompt.trimmed();
    }
    return false;
}

QString pushed(const char *name, const QJsonObject &data)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type", "event"}, {"event", name}, {"data", data}})
            .toJson(QJsonDocument::Compact));
}

QJsonObject decoded(const char *from, const char *to, const char *body)
{
    return {{"time", "12:00:01"}, {"freq_hz", 1500}, {"snr_db", -7},
            {"from", from},       {"to", to},        {"body", body}};
}

// The tx.send texts the station was asked to send.
QStringList sentTexts(const ScriptedStation &st)
{
    QStringList texts;
    for (const QString &frame : st.received) {
        const QJsonObject req = QJsonDocument::fromJson(frame.toUtf8()).object();
        if (req.value("cmd").toString() == "tx.send")
            texts << req.value("data").toObject().value("text").toString();
    }
    return texts;
}

}   // namespace

// darv-sim's generated traffic scrolls while a line is typed: the line,
// below the last message, is whole, and the status line stays on the
// bottom row; radio freq moves it to 7074 kHz on 40m; cq goes on the air
// with its frames counted; a resize takes the new bottom row; Ctrl-C
// clears the line, Ctrl-D ends with the terminal as it was.
void ConsoleTest::trafficWhileTyping()
{
    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "120", "--seed", "7", "--speed", "20"}));
    QTemporaryDir dir;
    const QByteArray prompt = promptFor(sim.port);
    Tmux tmux;
    tmux.run({"--port", QString::number(sim.port), "console"}, stateEnv(dir), 120, 20);
    QByteArray text;
    QVERIFY2(tmux.waitFor("14078.000 kHz 20m  TX on  queue 0", &text), text.constData());
    tmux.keys({"-l", "radio fre"});
    // Three messages more, all of them above the line typed.
    const int before = int(text.count("SNR"));
    QVERIFY2(tmux.waitFor(
                 [&](const QByteArray &t) {
        return t.count("SNR") >= before + 3 && t.contains(prompt + "radio fre");
                 },
                 &text, 30000),
             text.constData());
    QList<QByteArray> rows = rowsOf(text);
    QCOMPARE(rows.size(), 20);
    QVERIFY2(rows.last().startsWith("ws://localhost:" + QByteArray::number(sim.port) + "  N0CALL"),
             text.constData());
    const int typed = int(rows.indexOf(prompt + "radio fre"));
    QVERIFY2(typed >= 0, text.constData());
    for (int i = typed + 1; i < rows.size() - 1; ++i)
        QVERIFY2(rows[i].trimmed().isEmpty(), text.constData());
    QVERIFY2(rows[typed - 1].contains("SNR"), text.constData());

    tmux.keys({"-l", "q 7074"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor(
                 [&](const QByteArray &t) {
        return t.contains("7074.000 kHz 40m") && promptIsBack(t, prompt);
                 },
                 &text),
             text.constData());
    QVERIFY2(text.contains(prompt + "radio freq 7074\nOK\n"), text.constData());

    tmux.keys({"-l", "cq"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor(">>> TX 1/", &text, 30000), text.constData());
    QVERIFY2(tmux.waitFor(
                 [](const QByteArray &t) {
        const qsizetype at = t.lastIndexOf("<<< TX ");
        if (at < 0)
            return false;
        // The last frame of the burst: "<<< TX N/N FINISHED".
        const QByteArray count = t.mid(at + 7, t.indexOf(' ', at + 7) - at - 7);
        const QList<QByteArray> nm = count.split('/');
        return nm.size() == 2 && nm[0] == nm[1];
                 },
                 &text, 60000),
             text.constData());

    QVERIFY2(tmux.waitFor([&](const QByteArray &t) { return promptIsBack(t, prompt); }, &text),
             text.constData());
    tmux.resize(100, 15);
    QVERIFY2(tmux.waitFor(
                 [](const QByteArray &t) {
        const QList<QByteArray> r = rowsOf(t);
        return r.size() == 15 && r.last().contains("7074.000 kHz 40m");
                 },
                 &text),
             text.constData());
    // The old status row is gone from the screen.
    QCOMPARE(text.count("kHz 40m  TX"), 1);

    tmux.keys({"-l", "tx cle"});
    tmux.keys({"C-c"});
    // Looked for in the scrollback too: the traffic may have scrolled it off.
    QVERIFY2(waitUntil(
                 [&] {
        text = tmux.tmux({"capture-pane", "-p", "-J", "-S", "-500", "-t", "t"});
        return text.contains(prompt + "tx cle^C\n");
                 },
                 15000),
             text.constData());
    tmux.keys({"C-d"});
    const QByteArray screen = tmux.screen();
    QVERIFY2(screen.contains("\nEXIT=0\nSTTY=same\n"), screen.constData());
    // The status row is given back: nothing of it is left.
    QVERIFY2(!tmux.capture().contains("kHz 40m  TX"), tmux.capture().constData());
}

// A scripted station whose status names W1AW: a message to W1AW is marked
// and makes its sender the last caller, whom reply answers; cq sends the
// station's call and grid; the TX lines count the burst's frames. Without
// colour the mark is "> "; on a dumb terminal the status is a plain line.
void ConsoleTest::directedReplyAndCq_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QByteArray>("marked");      // the directed line's start, with escapes
    QTest::addColumn<QByteArray>("statusRow");   // the status as shown
    QTest::newRow("colour") << QStringList() << QByteArray("\x1b[1m[12:00:01] +1500Hz")
                            << QByteArray("W1AW FN31  14078.000 kHz 20m  TX on  queue 0");
    QTest::newRow("NO_COLOR") << QStringList{"NO_COLOR=1"} << QByteArray("> [12:00:01] +1500Hz")
                              << QByteArray("W1AW FN31  14078.000 kHz 20m  TX on  queue 0");
    QTest::newRow("dumb") << QStringList{"TERM=dumb"} << QByteArray("> [12:00:01] +1500Hz")
                          << QByteArray("-- ws://localhost:");
    // (The plain line leaves the queue out: it is not to follow every frame.)
}

void ConsoleTest::directedReplyAndCq()
{
    QFETCH(QStringList, env);
    QFETCH(QByteArray, marked);
    QFETCH(QByteArray, statusRow);
    ScriptedStation st;
    st.script = [](const QJsonObject &req) -> QStringList {
        if (req.value("cmd").toString() == "status.get")
            return {ScriptedStation::reply(req, {{"callsign", "W1AW"},
                                                 {"grid", "FN31"},
                                                 {"frequency_khz", 14078},
                                                 {"tx_enabled", true},
                                                 {"tx_queue_size", 0}})};
        if (req.value("cmd").toString() == "tx.send")
            return {ScriptedStation::reply(req, {{"queue_size", 3}})};
        return {ScriptedStation::reply(req, QJsonObject())};
    };
    QTemporaryDir dir;
    const QByteArray prompt = promptFor(st.port());
    Tmux tmux;
    tmux.run({"--port", QString::number(st.port()), "console"}, stateEnv(dir) + env, 120, 20);
    QByteArray text;
    QVERIFY2(tmux.waitFor(statusRow, &text), text.constData());
    QVERIFY2(text.contains("W1AW FN31  14078.000 kHz 20m  TX on  ")
                 && text.contains("last caller -"),
             text.constData());

    tmux.keys({"-l", "help reply"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor("reply TEXT: send \"CALL TEXT\" to the last station that called us\n",
                          &text),
             text.constData());
    // No one has called yet.
    tmux.keys({"-l", "reply 599"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor("reply: no station has called W1AW yet\n" + prompt.trimmed(), &text),
             text.constData());

    tmux.keys({"-l", "tx q"});
    st.pushAll(pushed("message.decoded", decoded("K1ABC", "EA2JV", "SNR -7")));
    st.pushAll(pushed("message.decoded", decoded("K1ABC", "w1aw", "W1AW K1ABC FN42")));
    // The line typed is below them (on a dumb terminal, below the plain
    // status line that the caller changed).
    const QByteArray below = env.contains("TERM=dumb")
                               ? "\n-- ws://localhost:" + QByteArray::number(st.port())
                                     + "  W1AW FN31  14078.000 kHz 20m  TX on  last caller K1ABC\n"
                               : QByteArray("\n");
    QVERIFY2(tmux.waitFor("K1ABC \u2192 w1aw  W1AW K1ABC FN42" + below + prompt + "tx q", &text),
             text.constData());
    QVERIFY2(text.contains("K1ABC \u2192 EA2JV  SNR -7\n"), text.constData());
    QByteArray escaped;
    QVERIFY(waitUntil(
        [&] {
        escaped = tmux.capture(true);
        return escaped.contains(marked);
        },
        15000));
    // The other message is not marked.
    QVERIFY2(!escaped.contains("\x1b[1m[12:00:01] +1500Hz  SNR-7  K1ABC \u2192 EA2JV"),
             escaped.constData());
    QVERIFY2(!text.contains("> [12:00:01] +1500Hz  SNR-7  K1ABC \u2192 EA2JV"), text.constData());
    QVERIFY2(tmux.waitFor("last caller K1ABC", &text), text.constData());

    // The line typed meanwhile is cleared, then reply and cq.
    tmux.keys({"C-c"});
    QVERIFY2(tmux.waitFor(prompt + "tx q^C\n" + prompt.trimmed(), &text), text.constData());
    tmux.keys({"-l", "reply 599 TU"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor("Replying to K1ABC\nQueued, 3 frame(s) now in queue\n" + prompt.trimmed(),
                          &text),
             text.constData());
    tmux.keys({"-l", "cq"});
    tmux.keys({"Enter"});
    QVERIFY(waitUntil([&] { return sentTexts(st).size() == 2; }, 15000));
    QCOMPARE(sentTexts(st), (QStringList{"K1ABC 599 TU", "CQ CQ CQ DE W1AW FN31"}));

    // A burst of three frames, counted.
    const QByteArray lead = env.isEmpty() ? "" : "  ";
    st.pushAll(pushed("tx.started", {{"queue_size", 3}}));
    st.pushAll(pushed("tx.finished", {{"queue_size", 2}}));
    st.pushAll(pushed("tx.started", {{"queue_size", 2}}));
    st.pushAll(pushed("tx.finished", {{"queue_size", 1}}));
    st.pushAll(pushed("tx.started", {{"queue_size", 1}}));
    st.pushAll(pushed("tx.finished", {{"queue_size", 0}}));
    QVERIFY2(tmux.waitFor("TX 3/3 FINISHED", &text), text.constData());
    QVERIFY2(text.contains(lead + ">>> TX 1/3 STARTED\n" + lead + "<<< TX 1/3 FINISHED\n" + lead
                           + ">>> TX 2/3 STARTED\n" + lead + "<<< TX 2/3 FINISHED\n" + lead
                           + ">>> TX 3/3 STARTED\n" + lead + "<<< TX 3/3 FINISHED\n"),
             text.constData());

    QVERIFY2(tmux.waitFor([&](const QByteArray &t) { return promptIsBack(t, prompt); }, &text),
             text.constData());
    tmux.keys({"-l", "quit"});
    tmux.keys({"Enter"});
    const QByteArray screen = tmux.screen();
    // One line failed (the reply before any caller).
    QVERIFY2(screen.contains("EXIT=1\nSTTY=same\n"), screen.constData());
}

// The station goes away and comes back: the console reconnects, asks the
// new connection for the status and shows its traffic again.
void ConsoleTest::stationRestart()
{
    auto first = std::make_unique<ScriptedStation>();
    const quint16 port = first->port();
    QTemporaryDir dir;
    Tmux tmux;
    tmux.run({"--port", QString::number(port), "console"}, stateEnv(dir), 120, 20);
    QByteArray text;
    QVERIFY2(tmux.waitFor(promptFor(port).trimmed(), &text), text.constData());
    QVERIFY(waitUntil([&] { return first->received.size() == 1; }, 15000));
    QVERIFY(first->received[0].contains("\"cmd\":\"status.get\""));
    first->stopListening();
    first->closeAll();
    QVERIFY2(tmux.waitFor("Connection lost: ", &text), text.constData());
    first.reset();
    ScriptedStation second(nullptr, QHostAddress(QHostAddress::LocalHost), port);
    second.script = [](const QJsonObject &req) -> QStringList {
        return {ScriptedStation::reply(req, {{"callsign", "K2BB"}, {"grid", "FN20"}})};
    };
    QVERIFY2(tmux.waitFor("Reconnected to ws://localhost:" + QByteArray::number(port) + ".\n",
                          &text),
             text.constData());
    QVERIFY2(tmux.waitFor("K2BB FN20", &text), text.constData());
    second.pushAll(pushed("message.decoded", decoded("DL3PPS", "", "CQ CQ CQ DE DL3PPS JN56")));
    QVERIFY2(tmux.waitFor("DL3PPS  CQ CQ CQ DE DL3PPS JN56\n" + promptFor(port).trimmed(), &text),
             text.constData());
    tmux.keys({"C-d"});
    QVERIFY2(tmux.screen().contains("EXIT=0\nSTTY=same\n"), tmux.pane().constData());
}

// Ctrl-Z gives the status row back to the shell that stops the console;
// fg takes it again, with the line typed so far.
void ConsoleTest::stoppedAndContinued()
{
    if (QStandardPaths::findExecutable("bash").isEmpty())
        QSKIP("no bash here");
    ScriptedStation st;
    st.script = [](const QJsonObject &req) -> QStringList {
        return {ScriptedStation::reply(req, {{"callsign", "W1AW"}, {"grid", "FN31"}})};
    };
    QTemporaryDir dir;
    const QByteArray prompt = promptFor(st.port());
    Tmux tmux;
    tmux.start({"bash", "--norc", "--noprofile", "-i"}, QStringList{"PS1=$ "} + stateEnv(dir), 120,
               20);
    QVERIFY2(tmux.waitFor("$").contains("$"), tmux.pane().constData());
    tmux.keys({"-l", "'" + toolPath() + "' --port " + QString::number(st.port()) + " console"});
    tmux.keys({"Enter"});
    QByteArray text;
    QVERIFY2(tmux.waitFor([&](const QByteArray &
                                  t) { return t.contains("W1AW FN31") && promptIsBack(t, prompt); },
                          &text),
             text.constData());
    tmux.keys({"-l", "vers"});
    QVERIFY2(tmux.waitFor(prompt + "vers", &text), text.constData());
    tmux.keys({"C-z"});
    QVERIFY2(tmux.waitFor([](const QByteArray
                                 &t) { return t.contains("Stopped") && !t.contains("W1AW FN31"); },
                          &text),
             text.constData());
    tmux.keys({"-l", "fg"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor(
                 [&](const QByteArray &t) {
        const QList<QByteArray> rows = rowsOf(t);
        return rows.size() == 20 && rows.last().contains("W1AW FN31")
            && t.contains(prompt + "vers");
                 },
                 &text),
             text.constData());
    tmux.keys({"-l", "ion"});
    tmux.keys({"Enter"});
    QVERIFY2(tmux.waitFor(
                 [&](const QByteArray &t) {
        return t.contains("ion\nVersion") && promptIsBack(t, prompt);
                 },
                 &text),
             text.constData());
    tmux.keys({"C-d"});
    QVERIFY2(tmux.waitFor(
                 [](const QByteArray &t) {
        return rowsOf(t).value(rowsOf(t).size() - 1) == "$" && !t.contains("W1AW FN31");
                 },
                 &text),
             text.constData());
}

// Not on a terminal, or with words: one line, status 1, nothing contacted.
void ConsoleTest::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("pipe") << QStringList{"console"}
                          << QByteArray("console: standard input and output are not a terminal"
                                        " (batch reads commands from a pipe or a file)\n");
    QTest::newRow("word") << QStringList{"console", "now"}
                          << QByteArray("console: unexpected argument 'now'\n");
}

void ConsoleTest::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, line);
    ScriptedStation st;
    const RunResult r = runTool(args, &st);
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err, line);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(st.connections, 0);
}

QTEST_GUILESS_MAIN(ConsoleTest)
#include "test_console.moc"
