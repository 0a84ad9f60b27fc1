// check, the watchdog, end to end: a table of station states against the
// scripted station (the line, its first words, its performance data and
// the exit status), a station that cannot be reached or does not answer
// (CRITICAL, within --timeout), bad command lines (UNKNOWN), and darv-sim.
#include "support/runtable.h"
#include "support/sim.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTcpServer>

#include <csignal>

namespace {

// What the scripted station says: each method's data, or its refusal.
struct StationState {
    // The defaults describe a healthy, idle station, so a row changes just the field it is about.
    // tx_queue_size stays 0 in every row, even where the queue array holds frames.
    QJsonObject status{{"callsign", "W1AW"},
                       {"audio_running", true},
                       {"radio_connected", true},
                       {"transmitting", false},
                       {"tx_queue_size", 0}};
    QJsonObject messages;   // messages.get's data; set per row
    QJsonArray queue;       // tx.queue.get's "queue"
    // answerAs compares this with the request's "cmd"; while it stays empty, none of the three
    // methods matches it and each is answered with its data.
    QString refuse;         // this method is refused with "busy"
};

// Builds one entry of the messages log, aged back from now. Qt Test calls states_data once, before
// the first row runs, so the ages have grown a little by the time the tool reads them. The ages
// leave room for that: 300 s prints as "5m" and has 60 s to go before it would be 6m, while 2000 s
// (33m 20s) has 40 s before 34m.
QJsonObject decoded(qint64 agoSeconds, int snr, bool isoTime = true)
{
    // UTC, because the "time" field carries no zone and "utc_iso" must agree with it.
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-agoSeconds);
    QJsonObject m{{"from", "K1ABC"},
                  {"snr_db", snr},
                  {"body", "CQ"},
                  {"time", at.toString(QStringLiteral("HH:mm:ss"))}};
    // Without utc_iso the entry has a time of day and no date. Shortly after midnight UTC an entry
    // 3900 s old then shows a late hour of the day before, which the tool has to place in the
    // past.
    if (isoTime)
        m.insert("utc_iso", at.toString(Qt::ISODate));
    return m;
}

// Wraps the entries as messages.get returns them, in the order given; nothing here sorts, so a row
// decides whether the newest comes first or last.
QJsonObject log(std::initializer_list<QJsonObject> entries)
{
    QJsonArray a;
    for (const QJsonObject &e : entries)
        a.append(e);
    return {{"messages", a}, {"count", int(a.size())}};
}

// The frames are all alike since the rows depend on their number alone; 0 gives an empty array.
QJsonArray frames(int n)
{
    QJsonArray q;
    for (int i = 0; i < n; ++i)
        q.append(QJsonObject{{"submode", 0}, {"frame_type", 0}, {"payload", "W1AW: CQ"}});
    return q;
}

// Installs the script that answers each request of the tool from the state. A method that is
// neither refused nor one of the three below gets an empty data object with a successful reply.
void answerAs(ScriptedStation &st, const StationState &s)
{
    // The state is captured by copy, so the script stays valid after the caller's object is gone,
    // and later changes to that object do not reach it.
    st.script = [s](const QJsonObject &req) {
        const QString method = req.value("cmd").toString();
        // The refusal is tested before any data is chosen, so a refused method never carries its
        // data along.
        if (method == s.refuse)
            return QStringList{ScriptedStation::reply(req, {}, false, "busy")};
        QJsonObject data;
        // The queue reply always says "transmitting": false, even when the status says true. The
        // row "PTT on, queue empty" still expects CRITICAL, so that verdict has to come from
        // status.get.
        if (method == "status.get")
            data = s.status;
        else if (method == "messages.get")
            data = s.messages;
        else if (method == "tx.queue.get")
            data = {{"queue", s.queue}, {"transmitting", false}};
        return QStringList{ScriptedStation::reply(req, data)};
    };
}

// The performance data as a monitoring system reads it: after " | ",
// space-separated 'label'=value[UOM];[warn];[crit];[min];[max]. Each
// label with its fields, or an empty list when one does not parse.
QList<QStringList> perfData(const QByteArray &line)
{
    // Captures 1 to 4 are the label, the value (a number or U for unknown), the unit and the tail
    // of up to four fields, each led by ';' and possibly empty. The anchors make a word with
    // anything left over fail.
    static const QRegularExpression item(
        QStringLiteral(R"(^('[^'=]+'|[^' =]+)=(-?[0-9.]+|U)([a-zA-Z%]*)((;-?[0-9.]*){0,4})$)"));
    QList<QStringList> parsed;
    const qsizetype bar = line.indexOf(" | ");
    if (bar < 0)
        return parsed;
    // The line is cut at each space before matching, so a doubled space gives an empty word, which
    // matches nothing and fails the whole parse.
    for (const QString &w : QString::fromUtf8(line.mid(bar + 3)).trimmed().split(' ')) {
        const QRegularExpressionMatch m = item.match(w);
        // One bad word empties the result instead of shortening it, so the callers' check for
        // three metrics catches it.
        if (!m.hasMatch())
            return {};
        QStringList fields{m.captured(1), m.captured(2), m.captured(3)};
        // The tail ";1800;3600;0" loses its first ';' and becomes three fields; ";;;0" gives two
        // empty ones and "0". A metric without a tail still gets one empty field. Index 3 of the
        // list is therefore the warning level, 4 the critical one and 5 the minimum.
        fields += m.captured(4).mid(1).split(';');
        parsed.append(fields);
    }
    return parsed;
}

// The requests one check sends, in this order. states() compares every row with the full list, so
// check must ask for all three whatever its options are, even after a refusal or once the status
// alone is already critical.
const QStringList kAllFrames{requestFrame("status.get"),
                             requestFrame("messages.get", R"({"limit":20,"offset":0})"),
                             requestFrame("tx.queue.get")};

}   // namespace

// Qt Test runs each _data slot first and then its partner once per row; a slot without one, such
// as interrupted, runs once.
class CheckTest : public QObject {
    Q_OBJECT
private slots:
    void states_data();
    void states();
    void unreachable_data();
    void unreachable();
    void interrupted();
    void badCommandLine_data();
    void badCommandLine();
    void againstSim();
};

// Each block starts again from the healthy state `well` and changes what its rows need. Within a
// block s carries over from row to row, so moving a row or dropping an `s = well` changes the
// state that later rows test.
void CheckTest::states_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<StationState>("state");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("text");       // the line up to " | "
    QTest::addColumn<QString>("queuePerf");     // the queue's perf value, as printed
    QTest::addColumn<QString>("silencePerf");   // last_decode's warn;crit;min

    // Turns every condition on. In the performance data 30m,1h appears as 1800;3600 seconds and
    // 5,10 as 5;10 frames.
    const QStringList all{"check", "--max-silence",   "30m,1h",          "--max-queue",
                          "5,10",  "--require-radio", "--require-audio", "--ptt-off"};
    StationState well;
    // The newer entry sets the last decode, 5m; both count in the average SNR, (-10 + -5) / 2 =
    // -7.5.
    well.messages = log({decoded(300, -10), decoded(400, -5)});

    QTest::newRow("all well")
        << all << well << 0
        << QByteArray("DARV OK - W1AW: audio running, radio connected, last decode 5m ago, queue 0")
        << "0;5;10;0"
        << "1800;3600;0";
    // Without thresholds the metrics are still printed, with warning and critical left empty and
    // the minimum 0.
    QTest::newRow("no conditions")
        << QStringList{"check"} << well << 0
        << QByteArray("DARV OK - W1AW: audio running, radio connected, last decode 5m ago, queue 0")
        << "0;;;0"
        << ";;0";

    StationState s = well;
    s.status["audio_running"] = false;
    QTest::newRow("audio stopped")
        << all << s << 2 << QByteArray("DARV CRITICAL - W1AW: audio stopped") << "0;5;10;0"
        << "1800;3600;0";
    // The same stopped audio is no problem when --require-audio is absent, yet the OK text still
    // tells it.
    QTest::newRow("audio stopped, not required")
        << QStringList{"check", "--require-radio"} << s << 0
        << QByteArray("DARV OK - W1AW: audio stopped, radio connected, last decode 5m ago, queue 0")
        << "0;;;0"
        << ";;0";

    s = well;
    s.status["radio_connected"] = false;
    QTest::newRow("radio disconnected")
        << all << s << 2 << QByteArray("DARV CRITICAL - W1AW: radio not connected") << "0;5;10;0"
        << "1800;3600;0";

    // The status still gives a queue size of 0, so the 12 expected below has to be counted from
    // the tx.queue.get reply. The station is also transmitting, which --ptt-off accepts while
    // frames are queued.
    s = well;
    s.queue = frames(12);
    s.status["transmitting"] = true;
    QTest::newRow("a queue of 12")
        << all << s << 2 << QByteArray("DARV CRITICAL - W1AW: queue 12 frames (critical above 10)")
        << "12;5;10;0"
        << "1800;3600;0";
    // 12 is above 10 but not above 20, so this is a warning and exit status 1.
    QTest::newRow("a queue of 12, warning level")
        << QStringList{"check", "--max-queue", "10,20"} << s << 1
        << QByteArray("DARV WARNING - W1AW: queue 12 frames (warning above 10)") << "12;10;20;0"
        << ";;0";
    // A single value sets the critical level alone, hence the empty warning field in "12;;12;0". A
    // level is exceeded only from above: 12 against 12 is still OK.
    QTest::newRow("a queue of 12, critical level alone")
        << QStringList{"check", "--max-queue=12"} << s << 0
        << QByteArray(
               "DARV OK - W1AW: audio running, radio connected, last decode 5m ago, queue 12")
        << "12;;12;0"
        << ";;0";

    s = well;
    s.status["transmitting"] = true;
    QTest::newRow("PTT on, queue empty")
        << all << s << 2
        << QByteArray("DARV CRITICAL - W1AW: transmitter keyed with nothing queued") << "0;5;10;0"
        << "1800;3600;0";
    s.queue = frames(2);
    QTest::newRow("PTT on, sending")
        << all << s << 0
        << QByteArray("DARV OK - W1AW: audio running, radio connected, last decode 5m ago, queue 2")
        << "2;5;10;0"
        << "1800;3600;0";

    s = well;
    // 3900 s is 1h 5m, past the critical 3600 s. The next row raises the levels to 3600 and 5400
    // s, which makes the same log a warning.
    s.messages = log({decoded(3900, -12), decoded(4000, -14)});
    QTest::newRow("no message for an hour")
        << all << s << 2
        << QByteArray("DARV CRITICAL - W1AW: no decoded message for 1h 5m (critical above 1h)")
        << "0;5;10;0"
        << "1800;3600;0";
    QTest::newRow("no message for an hour, warning level")
        << QStringList{"check", "--max-silence", "1h,90m"} << s << 1
        << QByteArray("DARV WARNING - W1AW: no decoded message for 1h 5m (warning above 1h)")
        << "0;;;0"
        << "3600;5400;0";
    // The log's order does not matter; a time of day alone is read too.
    s.messages = log({decoded(3900, -12, false), decoded(120, -3, false)});
    QTest::newRow("times of day, newest last")
        << all << s << 0
        << QByteArray("DARV OK - W1AW: audio running, radio connected, last decode 2m ago, queue 0")
        << "0;5;10;0"
        << "1800;3600;0";
    // With --max-silence given, an empty log counts as critical, since there is no age to compare;
    // states() expects the value U for it.
    s.messages = log({});
    QTest::newRow("empty log") << all << s << 2
                               << QByteArray("DARV CRITICAL - W1AW: no decoded message in the log")
                               << "0;5;10;0"
                               << "1800;3600;0";

    // Several at once: the worst state, each problem named, worst first.
    s = well;
    s.status["radio_connected"] = false;
    s.queue = frames(7);
    // 2000 s lies between 1800 and 3600, and prints as 33m because the 20 seconds left over are
    // dropped. The 7 frames lie between 5 and 10. Both are warnings, so the radio alone makes the
    // result critical.
    s.messages = log({decoded(2000, -12)});
    QTest::newRow("several problems")
        << all << s << 2
        << QByteArray("DARV CRITICAL - W1AW: radio not connected, "
                      "no decoded message for 33m (warning above 30m), "
                      "queue 7 frames (warning above 5)")
        << "7;5;10;0"
        << "1800;3600;0";

    // A station's text cannot end the line or begin the performance data.
    s = well;
    // The expected text shows '|' turned into '/' and the line feed into the two characters \n, so
    // the output keeps one line and one separator.
    s.status["callsign"] = "W1AW|x=1\n";
    s.status["audio_running"] = false;
    QTest::newRow("hostile callsign")
        << all << s << 2 << QByteArray("DARV CRITICAL - W1AW/x=1\\n: audio stopped") << "0;5;10;0"
        << "1800;3600;0";

    s = well;
    s.refuse = "tx.queue.get";
    // The refused reply gives no frames to count, so the 0 in "0;;5;0" is the status's
    // tx_queue_size. Nothing else is wrong, which leaves UNKNOWN, exit status 3.
    QTest::newRow("queue refused: UNKNOWN, the status's size")
        << QStringList{"check", "--max-queue", "5"} << s << 3
        << QByteArray("DARV UNKNOWN - W1AW: tx.queue.get refused: busy") << "0;;5;0"
        << ";;0";
    // The refusal is still set from the row above. CRITICAL outranks UNKNOWN in the exit status,
    // and the refusal is named after the critical problem.
    s.status["audio_running"] = false;
    QTest::newRow("refused, and critical")
        << all << s << 2
        << QByteArray("DARV CRITICAL - W1AW: audio stopped, tx.queue.get refused: busy")
        << "0;5;10;0"
        << "1800;3600;0";
}

// Runs the tool against the scripted state and takes its one line apart: the text before the first
// " | " is compared whole, the performance data field by field.
void CheckTest::states()
{
    QFETCH(QStringList, args);
    QFETCH(StationState, state);
    QFETCH(int, status);
    QFETCH(QByteArray, text);
    QFETCH(QString, queuePerf);
    QFETCH(QString, silencePerf);

    ScriptedStation st;
    answerAs(st, state);
    const RunResult r = runTool(args, &st);
    QVERIFY(!r.timedOut && !r.crashed);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, status);
    QVERIFY2(r.out.endsWith('\n') && r.out.count('\n') == 1, r.out);
    QCOMPARE(r.out.left(r.out.indexOf(" | ")), text);
    // The ids in the frames are masked before the comparison, as kAllFrames cannot know them.
    QCOMPARE(maskedIds(r.frames), kAllFrames);

    const QList<QStringList> perf = perfData(r.out.trimmed());
    QVERIFY2(perf.size() == 3, r.out);
    // The age itself is not compared, because it grows while the test runs; its unit and its
    // levels are. An unknown value, U, has no unit.
    QCOMPARE(perf[0][0], QStringLiteral("last_decode"));
    QCOMPARE(perf[0][2], QString(perf[0][1] == "U" ? "" : "s"));
    QCOMPARE(QStringList(perf[0].mid(3)).join(';'), silencePerf);
    QCOMPARE(perf[1][0], QStringLiteral("snr_avg"));
    QCOMPARE(perf[2][0], QStringLiteral("queue"));
    // Joins the value with the fields after the unit, so the row can write them as printed, such
    // as "12;5;10;0".
    QCOMPARE(QStringList(perf[2].mid(1, 1) + perf[2].mid(3)).join(';'), queuePerf);
    if (state.messages.value("messages").toArray().isEmpty()) {
        QCOMPARE(perf[0][1], QStringLiteral("U"));
        QCOMPARE(perf[1][1], QStringLiteral("U"));
    } else {
        double sum = 0;
        const QJsonArray page = state.messages.value("messages").toArray();
        for (const QJsonValue &m : page)
            sum += m.toObject().value("snr_db").toDouble();
        // The average covers every entry of the log and is printed with one decimal: -12 and -14
        // give "-13.0".
        QCOMPARE(perf[1][1], QString::number(sum / page.size(), 'f', 1));
    }
}

// `how` is a keyword that unreachable() turns into a station's behaviour; a new row needs a branch
// there, or it meets a station that answers normally.
void CheckTest::unreachable_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("start");   // the line's first words
    QTest::newRow("refused") << "refused"
                             << QByteArray("DARV CRITICAL - Cannot connect to Vorlen at ");
    QTest::newRow("silent greeting") << "no greeting" << QByteArray("DARV CRITICAL - ws://");
    QTest::newRow("one greeting frame") << "one frame" << QByteArray("DARV CRITICAL - ws://");
    QTest::newRow("no reply") << "silent" << QByteArray("DARV CRITICAL - ws://");
    QTest::newRow("no WebSocket handshake") << "mute" << QByteArray("DARV CRITICAL - ");
    QTest::newRow("TLS failure") << "tls" << QByteArray("DARV CRITICAL - ");
    QTest::newRow("lost on the way") << "closing" << QByteArray("DARV CRITICAL - ");
}

// Whatever the station does, the answer is CRITICAL, within --timeout.
void CheckTest::unreachable()
{
    QFETCH(QString, how);
    QFETCH(QByteArray, start);
    ScriptedStation st;
    QTcpServer mute;
    // This server listens but nothing ever writes to its connections, so TCP connects and the
    // WebSocket handshake gets no answer. Port 0 lets the system pick a free one.
    QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(how == "mute" ? mute.serverPort() : st.port());
    QStringList args{"--timeout", "2", "--host", "127.0.0.1", "--port", port, "check"};
    // Index 5 is the value after --port in the list above; keep the two in step.
    if (how == "refused")
        args[5] = QString::number(closedPort());
    else if (how == "no greeting")
        st.greeting = {};
    else if (how == "one frame")
        st.greeting = {QStringLiteral("{\"type\":\"hello\"}")};
    else if (how == "silent")
        st.stayingSilent();
    else if (how == "closing")
        st.closingOnRequest();
    else if (how == "tls")
        args = QStringList{"--timeout", "2", "--url", "wss://127.0.0.1:" + port, "check"};
    const RunResult r = runTool(args, nullptr);
    QVERIFY(!r.timedOut && !r.crashed);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err, QByteArray());
    QVERIFY2(r.out.startsWith(start) && r.out.count('\n') == 1, r.out);
    // One frame alone does not complete the greeting, so both rows end in the same message. The "2
    // s" is the --timeout given above.
    if (how == "no greeting" || how == "one frame")
        QVERIFY2(r.out.endsWith(": no greeting within 2 s\n"), r.out);
    if (how == "silent")
        QVERIFY2(r.out.endsWith(": no reply to status.get within 2 s\n"), r.out);
    // Within the time limit, with room for a loaded machine to start it.
    QVERIFY2(r.elapsedMs < 2000 + 4000, QByteArray::number(r.elapsedMs));
}

// SIGTERM before the verdict: UNKNOWN (3), with its line.
void CheckTest::interrupted()
{
    ScriptedStation st;
    // Set before the tool starts, so that its first request already goes unanswered.
    st.stayingSilent();
    ToolProcess p;
    p.start({"--timeout", "60", "check"}, &st);
    // The signal is sent once the request has arrived, which puts the tool in its wait for the
    // reply. --timeout 60 is well beyond the 10 s allowed here, so the tool's own limit cannot
    // give the verdict first.
    QVERIFY(waitUntil([&] { return !st.received.isEmpty(); }, 10000));
    p.sendSignal(SIGTERM);
    const RunResult r = p.finish();
    QCOMPARE(r.out, QByteArray("DARV UNKNOWN - interrupted (SIGTERM)\n"));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 3);
}

void CheckTest::badCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    // Each row gives only the reason; the lambda adds the state and the line end. Reasons begin
    // with "check:" for options after the command word and "darv-tool:" for global ones.
    auto row = [](const char *name, const QStringList &args, const QByteArray &why) {
        QTest::newRow(name) << args << "DARV UNKNOWN - " + why + "\n";
    };
    row("unknown option", {"check", "--bogus"}, "check: unknown option: --bogus");
    row("queue not a number", {"check", "--max-queue", "x"},
        "check: --max-queue: not a number of frames: 'x'");
    row("queue with a unit", {"check", "--max-queue", "5x"},
        "check: --max-queue: not a number of frames: '5x'");
    // -1 does parse as a number, so it gets the message about the range, not the one for 'x'.
    row("queue negative", {"check", "--max-queue", "-1"},
        "check: --max-queue: must be a whole number, 0 or more: '-1'");
    row("queue levels swapped", {"check", "--max-queue", "10,5"},
        "check: --max-queue: the warning level is above the critical one: '10,5'");
    // The comma promises a second level, and the empty text after it is what gets quoted. In ",1h"
    // below, the whole value is quoted instead.
    row("queue warning alone", {"check", "--max-queue", "5,"},
        "check: --max-queue: not a number of frames: ''");
    row("queue without its value", {"check", "--max-queue"}, "check: unknown option: --max-queue");
    row("silence not a duration", {"check", "--max-silence", "3min"},
        "check: --max-silence: not a duration: '3min'");
    row("silence zero", {"check", "--max-silence", "0"},
        "check: --max-silence: must be above 0: '0'");
    row("silence without a warning", {"check", "--max-silence", ",1h"},
        "check: --max-silence: not DURATION or WARN,CRIT: ',1h'");
    row("silence levels swapped", {"check", "--max-silence", "2h,1h"},
        "check: --max-silence: the warning level is above the critical one: '2h,1h'");
    // --timeout is read on both sides of the command word, with a different prefix in the message;
    // --port is refused after it.
    row("timeout after the word", {"check", "--timeout", "0"},
        "check: --timeout: must be above 0 and at most 86400 seconds: '0'");
    row("global timeout before the word", {"--timeout", "soon", "check"},
        "darv-tool: --timeout: not a duration: 'soon'");
    row("global option after the word", {"check", "--port", "2102"},
        "darv-tool: --port must come before the command word");
}

// A bad command line is UNKNOWN: one line on standard output, status 3,
// nothing contacted.
void CheckTest::badCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    ScriptedStation st;
    ToolProcess p;
    // The station's address goes in front of the row's words, so a tool that wrongly carried on
    // would reach this station and the connection count below would show it.
    p.start(QStringList{"--host", "127.0.0.1", "--port", QString::number(st.port())} + args);
    const RunResult r = p.finish();
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 3);
    QCOMPARE(st.connections, 0);
}

// Runs check against the simulator instead of scripted replies, first healthy and then with its
// radio disconnected.
void CheckTest::againstSim()
{
    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "600", "--seed", "7"}));
    const QStringList station{"--host", "127.0.0.1", "--port", QString::number(sim.port)};
    SimClient client;
    QVERIFY(client.open(sim.port));
    // Waits for the first decoded message, because --max-silence makes an empty log critical and
    // the first check would then fail.
    QVERIFY(!client.waitEvent("message.decoded", 15000).isEmpty());

    const QStringList all{"check",           "--max-silence",   "10m",      "--max-queue", "5,10",
                          "--require-radio", "--require-audio", "--ptt-off"};
    RunResult r = runTool(station + all);
    QCOMPARE(r.status, 0);
    // Only the start is compared, as the age of the last decode is not fixed.
    QVERIFY2(r.out.startsWith("DARV OK - N0CALL: audio running, radio connected, last decode "),
             r.out);
    QCOMPARE(perfData(r.out.trimmed()).size(), 3);

    QVERIFY(client.call("radio.disconnect").value("ok").toBool());
    r = runTool(station + all);
    QCOMPARE(r.status, 2);
    // The " | " straight after the radio problem shows that no second problem was reported.
    QVERIFY2(r.out.startsWith("DARV CRITICAL - N0CALL: radio not connected | "), r.out);
}

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(CheckTest)
#include "test_check.moc"
