// What scripts use: --json (a reply's data as one JSON line, monitor's
// events as JSON lines), --count and --wait to bound a live run, and
// --timeout in place of the default 10 s; end to end against a scripted
// station.

#include "support/live.h"
#include "support/runtable.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Expected only from monitor's text mode, since the --json rows begin straight with an event. The
// three hex bytes are the ellipsis in UTF-8, spelled out so that the comparison is by bytes. A run
// with a filter has a different banner, which its row writes out in full.
const QByteArray kBanner = "Monitoring events\xe2\x80\xa6 (Ctrl-C to stop)\n";

// A frame as monitor --json writes it: the whole object, compact, members
// in key order.
QByteArray compact(const QString &frame)
{
    // QJsonObject keeps its members sorted by key, so parsing and writing again gives the order
    // the tool prints: a bare tx.started event becomes {"event":"tx.started","type":"event"} and a
    // newline. The frame must be valid JSON, because a failed parse would leave just the newline.
    return QJsonDocument::fromJson(frame.toUtf8()).toJson(QJsonDocument::Compact) + '\n';
}

}   // namespace

// Qt Test pairs the slots by name: it calls count_data() once, then count() for each row, which
// reads its columns with QFETCH by name and type. The two halves must therefore be renamed and
// changed together. The class holds no state; each run has a station and a tool process of its
// own.
class ScriptingTest : public QObject {
    Q_OBJECT
private slots:
    void jsonReplies_data();
    void jsonReplies();
    void jsonReplyOnTerminal();
    void badValues_data();
    void badValues();
    void monitorJson_data();
    void monitorJson();
    void monitorJsonOnTerminal();
    void monitorJsonLostOutput();
    void readerGoneBeforeTheRun_data();
    void readerGoneBeforeTheRun();
    void count_data();
    void count();
    void countIntoFile();
    void wait_data();
    void wait();
    void shortTimeout_data();
    void shortTimeout();
    void longTimeout_data();
    void longTimeout();
    void signalBeforeTheBounds();
};

// Every request command under --json: the request is the same, the
// reply's data is one compact line, failures stay on stderr.
void ScriptingTest::jsonReplies_data()
{
    // The columns have to exist before a row is added. Each row then gives the arguments, the
    // station's reply, the request expected from the tool and the expected stdout; rows that fail
    // add the expected stderr and exit status.
    addRunColumns();
    // "z" comes first in the reply and last in the output, and 14078.0 loses its fraction while
    // 2.5 keeps it: the line is parsed and written anew, not copied from the reply.
    addRun("data in key order, numbers as the writer gives them", {"--json", "status"},
           R"({"ok":true,"data":{"z":1,"a":"x","n":14078.0,"f":2.5,"o":{"b":[1,true,null]}}})",
           requestFrame("status.get"),
           R"({"a":"x","f":2.5,"n":14078,"o":{"b":[1,true,null]},"z":1})"
           "\n");
    addRun("no data", {"--json", "radio", "tune"}, kOk, requestFrame("radio.tune"), "{}\n");
    // An array in place of the object is not passed on; the output is the same {} as for a reply
    // without data.
    addRun("data that is not an object", {"--json", "audio", "restart"},
           R"({"ok":true,"data":[1,2]})", requestFrame("audio.restart"), "{}\n");
    // The reply's data is left out even though it is present: on failure stdout stays empty, so a
    // script never takes part of an error for a result.
    addRun("error reply: its line, nothing on stdout", {"--json", "radio", "tune"},
           R"({"ok":false,"error":"rig busy","data":{"a":1}})", requestFrame("radio.tune"), {},
           "Error: rig busy\n", 1);
    // Only the boolean true counts as success, not the string "true". The reply has no error text,
    // so nothing follows "Error: " but the newline.
    addRun("ok not true", {"--json", "status"}, R"({"ok":"true","data":{"a":1}})",
           requestFrame("status.get"), {}, "Error: \n", 1);
    // In the raw strings \r\n are JSON escapes, four characters and not two control bytes. They
    // stay escaped in the output, which keeps a log of several lines on one line.
    addRun("qso adif", {"--json", "qso", "adif"},
           R"({"ok":true,"data":{"adif":"<EOH>\r\n<CALL:5>W4ABC<EOR>\r\n"}})",
           requestFrame("qso.log.adif"),
           R"({"adif":"<EOH>\r\n<CALL:5>W4ABC<EOR>\r\n"})"
           "\n");
    addRun("config get is compact too", {"--json", "config", "get"},
           R"({"ok":true,"data":{"grid":"DM79","callsign":"W5XYZ"}})", requestFrame("config.get"),
           R"({"callsign":"W5XYZ","grid":"DM79"})"
           "\n");
    addRun("request with data unchanged", {"--json", "radio", "freq", "7074.25"}, kOk,
           requestFrame("radio.frequency.set", R"({"freq_khz":7074.25})"), "{}\n");
    // The request carries an offset of 0 that was not typed, and --json makes no second request
    // for further pages.
    addRun("a page request unchanged", {"--json", "messages", "--limit=3"},
           R"({"ok":true,"data":{"messages":[],"total":0}})",
           requestFrame("messages.get", R"({"limit":3,"offset":0})"),
           R"({"messages":[],"total":0})"
           "\n");
    addRun("control characters escaped by the writer", {"--json", "inbox"},
           "{\"ok\":true,\"data\":{\"t\":\"\\u001b[2J\\u0007\\n\"}}", requestFrame("inbox.get"),
           R"({"t":"\u001b[2J\u0007\n"})"
           "\n");
    addRun("among the other global options",
           {"--host", "127.0.0.1", "--json", "--timeout=5", "solar"},
           R"({"ok":true,"data":{"sfi":120}})", requestFrame("solar.get"),
           R"({"sfi":120})"
           "\n");
    // The empty request string stands for no request at all: the pair without "=" is refused
    // before the reply given here could be used.
    addRun("bad config pair: nothing sent", {"--json", "config", "set", "grid"}, kOk, "", {},
           "Bad key=value pair: grid\n", 1);
    // After the word send, --json is the message: it travels as the request's text, and the answer
    // is the plain sentence, not JSON.
    addRun("send's text, not the option", {"send", "--json"},
           R"({"ok":true,"data":{"queue_size":1}})",
           requestFrame("tx.send", R"({"text":"--json"})"), "Queued, 1 frame(s) now in queue\n");
    addRun("given twice", {"--json", "--json", "version"}, R"({"ok":true,"data":{"major":2}})",
           requestFrame("version.get"),
           R"({"major":2})"
           "\n");
}

void ScriptingTest::jsonReplies()
{
    verifyRun();
}

// On a terminal, the controls that the JSON writer leaves as they are
// (DEL, the C1 controls) are shown escaped as well.
void ScriptingTest::jsonReplyOnTerminal()
{
    PseudoTerminal tty;
    if (!tty.isOpen())
        QSKIP("no pseudo-terminal available");
    ScriptedStation station;
    station.replyWith({{"t", QStringLiteral("a\x1b") + QChar(0x9b) + QChar(0x7f) + "b"}});
    ToolProcess tool;
    // Attached before start(), because the output of a QProcess cannot be redirected once it is
    // running.
    tty.attach(tool.proc);
    tool.start({"--json", "status"}, &station);
    const RunResult r = tool.finish();
    QCOMPARE(r.status, 0);
    QVERIFY(tty.waitFor("}\n"));
    QCOMPARE(tty.read(), QByteArray("{\"t\":\"a\\u001b\\x9b\\x7fb\"}\n"));
}

// The values the new options refuse, before anything is contacted.
void ScriptingTest::badValues_data()
{
    addRejectedColumns();
    const QByteArray hint = "Run 'darv-tool --help' for usage.\n";
    // Builds the whole expected line, with the value quoted as it was typed: "-0" stays "-0" and
    // is not shown as 0.
    auto timeout = [](const char *why, const char *text) {
        return "darv-tool: --timeout: " + QByteArray(why) + ": '" + text + "'\n";
    };
    const char *range = "must be above 0 and at most 86400 seconds";
    QTest::newRow("--timeout abc")
        << QStringList{"--timeout", "abc", "status"} << timeout("not a duration", "abc");
    // An empty value after "=" is still a value, so it is refused as a bad duration. A --timeout
    // with nothing after it, further down, is refused as an unknown option instead.
    QTest::newRow("--timeout empty")
        << QStringList{"--timeout=", "status"} << timeout("not a duration", "");
    // C's strtod() accepts inf, nan and 0x10 as numbers, so these three rows check that the tool's
    // own grammar is narrower.
    QTest::newRow("--timeout inf")
        << QStringList{"--timeout", "inf", "status"} << timeout("not a duration", "inf");
    QTest::newRow("--timeout nan")
        << QStringList{"--timeout", "nan", "status"} << timeout("not a duration", "nan");
    QTest::newRow("--timeout 0") << QStringList{"--timeout", "0", "status"} << timeout(range, "0");
    QTest::newRow("--timeout 0x10")
        << QStringList{"--timeout", "0x10", "status"} << timeout("not a duration", "0x10");
    QTest::newRow("--timeout -1") << QStringList{"--timeout=-1", "status"} << timeout(range, "-1");
    QTest::newRow("--timeout -0") << QStringList{"--timeout", "-0", "status"}
                                  << timeout(range, "-0");
    // Far below the smallest double, 1e-999 reads as 0 and gets the range message. Its opposite,
    // 1e999, overflows and gets a message of its own.
    QTest::newRow("--timeout 1e-999 is 0")
        << QStringList{"--timeout", "1e-999", "status"} << timeout(range, "1e-999");
    // Just past the limit; longTimeout() shows that 86400 itself is accepted.
    QTest::newRow("--timeout over a day")
        << QStringList{"--timeout", "86400.001", "status"} << timeout(range, "86400.001");
    QTest::newRow("--timeout 1e999")
        << QStringList{"--timeout", "1e999", "status"} << timeout("number out of range", "1e999");
    // The option is checked for the live modes as well, although they wait for no reply: they use
    // it for the greeting.
    QTest::newRow("--timeout bad for a live mode")
        << QStringList{"--timeout", "0", "monitor"} << timeout(range, "0");
    // Every --timeout is checked as it is read. The last one wins only among good values, as in
    // longTimeout().
    QTest::newRow("bad --timeout even when a later one is good")
        << QStringList{"--timeout", "x", "--timeout", "5", "status"}
        << timeout("not a duration", "x");
    QTest::newRow("--timeout as the last word")
        << QStringList{"--timeout"} << "darv-tool: unknown option: --timeout\n" + hint;
    QTest::newRow("--json takes no value")
        << QStringList{"--json=1", "status"} << "darv-tool: unknown option: --json=1\n" + hint;
    QTest::newRow("--JSON (case)")
        << QStringList{"--JSON", "status"} << "darv-tool: unknown option: --JSON\n" + hint;
    // After the command word, where its grammar leaves them unread.
    const QByteArray jsonFirst = "darv-tool: --json must come before the command word\n";
    const QByteArray timeoutFirst = "darv-tool: --timeout must come before the command word\n";
    QTest::newRow("status --json") << QStringList{"status", "--json"} << jsonFirst;
    QTest::newRow("tx disable --json=1") << QStringList{"tx", "disable", "--json=1"} << jsonFirst;
    QTest::newRow("status --timeout 5") << QStringList{"status", "--timeout", "5"} << timeoutFirst;
    // The live modes take a --json of their own after the command word, but not with a value; such
    // a spelling gets the same message as for the other commands.
    QTest::newRow("monitor --json=yes") << QStringList{"monitor", "--json=yes"} << jsonFirst;
    QTest::newRow("stream --json=yes") << QStringList{"stream", "--json=yes"} << jsonFirst;
    QTest::newRow("qso adif --timeout=5")
        << QStringList{"qso", "adif", "--timeout=5"} << timeoutFirst;
    QTest::newRow("monitor --timeout 5")
        << QStringList{"monitor", "--timeout", "5"} << timeoutFirst;

    // Both live modes have the same bounds, so each row is made twice. Their messages begin with
    // the mode's name, not with the program's.
    for (const char *mode : {"monitor", "stream"}) {
        const QByteArray m = mode;
        auto row = [&](const char *name, const QStringList &words, const QByteArray &err) {
            QTest::newRow((m + ": " + name).constData())
                << QStringList{m} + words << m + ": " + err + '\n';
        };
        row("--count 0", {"--count", "0"}, "--count: must be 1 or more: '0'");
        row("--count -3", {"--count", "-3"}, "--count: must be 1 or more: '-3'");
        row("--count abc", {"--count", "abc"}, "--count: not a number: 'abc'");
        row("--count= empty", {"--count="}, "--count: not a number: ''");
        // 2147483648 is 2^31, one more than a 32-bit signed integer holds, so it has to be refused
        // and not wrapped to a negative count.
        row("--count too large", {"--count=2147483648"},
            "--count: number out of range: '2147483648'");
        // With no word after it the option has no value, and it is reported as unknown, as with
        // --timeout.
        row("--count last", {"--count"}, "unknown option: --count");
        row("bad --count after a good one", {"--count", "2", "--count", "0"},
            "--count: must be 1 or more: '0'");
        // The limit of 604800 seconds is 7 × 24 × 3600, a week; --timeout stops at a day.
        row("--wait 0", {"--wait", "0"}, "--wait: must be above 0 and at most 604800 seconds: '0'");
        row("--wait -1", {"--wait=-1"}, "--wait: must be above 0 and at most 604800 seconds: '-1'");
        row("--wait over a week", {"--wait", "604800.5"},
            "--wait: must be above 0 and at most 604800 seconds: '604800.5'");
        row("--wait nan", {"--wait", "nan"}, "--wait: not a duration: 'nan'");
        row("--wait 1e400", {"--wait", "1e400"}, "--wait: number out of range: '1e400'");
        row("--wait last", {"--count", "1", "--wait"}, "unknown option: --wait");
    }
}

void ScriptingTest::badValues()
{
    verifyRejectedRun();
}

// monitor --json: every event it shows, whole, as one compact line, no
// banner; error events on stdout too; the filter applies.
void ScriptingTest::monitorJson_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QByteArray>("out");

    const QString decoded = ev("message.decoded", kDecoded);
    const QString error = ev("error", "{'message':'rig gone'}");
    // Carries a member, zz, beside type, event and data, to show that the whole object is printed
    // and not just the members the tool knows.
    const QString unknown = j(
        "{'type':'event','event':'message.frame','zz':[1],'data':{'b':1,'a':2}}");
    const QString tx = ev("tx.started");
    // The three rows that follow share this list, so their different outputs come from the options
    // alone. It holds one event of each silent kind, status and spectrum, and one name in mixed
    // case.
    const QStringList mix{ev("status", "{'a':1}"),
                          decoded,
                          ev("spectrum", "{}"),
                          error,
                          unknown,
                          ev("TX.Queued", "{'queue_size':2}"),
                          tx};
    QTest::newRow("every event but the silent ones")
        << QStringList{"monitor", "--json"} << mix
        << compact(decoded) + compact(error) + compact(unknown)
               + compact(ev("TX.Queued", "{'queue_size':2}")) + compact(tx);
    // The filter tx also selects TX.Queued, so case does not matter to the match, yet the name is
    // printed as received.
    QTest::newRow("global --json, filter")
        << QStringList{"--json", "monitor", "--filter=tx"} << mix
        << compact(ev("TX.Queued", "{'queue_size':2}")) + compact(tx);
    // Without --json an error goes to stderr; here it is on stdout and subject to the filter like
    // any other event.
    QTest::newRow("filter before --json, error selected")
        << QStringList{"monitor", "--filter", "ERR", "--json"} << mix << compact(error);
    QTest::newRow("members as received, escaped by the writer")
        << QStringList{"monitor", "--json"}
        << QStringList{j("{'type':'event','event':'x','n':1.0,'t':'\\u001b\\u0000'}"), tx}
        << QByteArray("{\"event\":\"x\",\"n\":1,\"t\":\"\\u001b\\u0000\",\"type\":\"event\"}\n")
               + compact(tx);
    // A known event name under the wrong type, an array and text that is no JSON are all skipped.
    // The tx.started after them shows that the run went on.
    QTest::newRow("frames that are not events")
        << QStringList{"monitor", "--json"}
        << QStringList{j("{'type':'reply','event':'tx.started'}"), "[1]", "not json", tx}
        << compact(tx);
}

void ScriptingTest::monitorJson()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, frames);
    QFETCH(QByteArray, out);
    LiveRun run;
    run.start(args);
    // Events are pushed only after the greeting, so that none is taken for a part of it.
    QVERIFY(run.greeted());
    run.push(frames);
    // These runs have no --count or --wait and would not end by themselves, so the output is
    // checked while the tool is still running and the stop comes after.
    QVERIFY2(run.outputIs(out), run.tool.out + "\n--\n" + run.tool.err);
    run.verifyQuietStop(out);
}

// On a terminal the event lines, too, show DEL and the C1 controls escaped.
void ScriptingTest::monitorJsonOnTerminal()
{
    PseudoTerminal tty;
    if (!tty.isOpen())
        QSKIP("no pseudo-terminal available");
    LiveRun run;
    tty.attach(run.tool.proc);
    run.start({"monitor", "--json"});
    QVERIFY(run.greeted());
    run.push({ev("error", "{'message':'\\u009b2J\\u007f\\u001b'}")});
    // The end of the line has to arrive before the terminal is read; the run is still live and
    // gives no other sign that it has finished writing.
    QVERIFY(tty.waitFor("}\n"));
    QCOMPARE(
        tty.read(),
        QByteArray(
            "{\"data\":{\"message\":\"\\x9b2J\\x7f\\u001b\"},\"event\":\"error\",\"type\":\"event\"}\n"));
    QCOMPARE(run.stop(SIGINT).status, 0);
}

// A reader that has gone ends monitor --json at its next line, quietly with
// 0, as it ends every live run.
void ScriptingTest::monitorJsonLostOutput()
{
    verifyLostOutput({"monitor", "--json"}, "pipe", {ev("tx.started")}, "tx.started",
                     {ev("status"), ev("tx.finished")}, QByteArray());
}

// A pipe whose reader has gone before anything was written: a live mode
// ends quietly with 0 (it was only ever going to print more of the same),
// a request command and a batch with the reason and 1, since what the
// station answered was never seen.
void ScriptingTest::readerGoneBeforeTheRun_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("err");
    // The system's text for EPIPE, the error of a write to a pipe without a reader.
    const QByteArray gone = "darv-tool: cannot write output: Broken pipe\n";
    QTest::newRow("monitor") << QStringList{"monitor"} << QByteArray();
    // Unlike monitor, stream prints no banner, so its first write is that of the event the station
    // pushes after the greeting.
    QTest::newRow("stream, at its first line") << QStringList{"stream"} << QByteArray();
    QTest::newRow("status") << QStringList{"status"} << gone;
    QTest::newRow("--json version") << QStringList{"--json", "version"} << gone;
    // BATCHFILE is a placeholder: the folder does not exist until the test body runs, which puts
    // the real path in.
    QTest::newRow("batch") << QStringList{"batch", "BATCHFILE"} << gone;
}

void ScriptingTest::readerGoneBeforeTheRun()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    const QString batchFile = dir.filePath("lines");
    {
        // The braces around this close the file, and so flush it, before the tool reads it.
        QFile f(batchFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("version\n");
    }
    args.replaceInStrings(QStringLiteral("BATCHFILE"), batchFile);
    LiveRun run;
    ReaderPipe pipe;
    pipe.attach(run.tool.proc);
    // The read end is closed before the tool starts, so the very first write already fails,
    // whatever the timing.
    pipe.closeReader();
    // Set before the start, since the tool may be gone soon after its greeting: monitor fails at
    // its banner, before any event.
    run.station.onGreeted = [&](QWebSocket *) {
        run.station.pushAll(ev("message.decoded", kDecoded));
    };
    run.start(args);
    const RunResult r = run.tool.finish(10000);
    QVERIFY(!r.crashed && !r.timedOut);
    QCOMPARE(r.err, err);
    // The status follows from the expected stderr: a silent end is 0, one with a reason is 1.
    QCOMPARE(r.status, err.isEmpty() ? 0 : 1);
}

// --count N: the run ends by itself with status 0 once N events were
// printed; events that print nothing do not count, and nothing after
// the Nth is printed.
void ScriptingTest::count_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QString decoded = ev("message.decoded", kDecoded);
    const QString frame = ev("message.frame", "{'time':'1','frame_type':3,'assembled_text':'HI'}");
    const QString finished = ev("tx.finished", "{'queue_size':0}");
    // Ends with two equal events, so that a run counting to one has to leave the second unprinted.
    const QStringList txRun{ev("tx.queued", "{'queue_size':1}"), ev("tx.started"),
                            ev("status", "{}"), finished, finished};
    QTest::newRow("wait for my frame to go out")
        << QStringList{"monitor", "--filter", "tx.finished", "--count", "1", "--json"} << txRun
        << compact(finished) << QByteArray();
    // Of the seven events, status and both spectrum ones print nothing. TX started is the first
    // counted, the error, on stderr, the second, and "other", shown as indented JSON, the third;
    // tx.finished then comes too late.
    QTest::newRow("monitor text, silent events not counted, error counted")
        << QStringList{"monitor", "--count=3"}
        << QStringList{ev("status"),     ev("spectrum"),
                       ev("tx.started"), ev("error", "{'message':'m'}"),
                       ev("spectrum"),   ev("other"),
                       ev("tx.finished")}
        << kBanner + ">>> TX STARTED\n{\n    \"event\": \"other\",\n    \"type\": \"event\"\n}\n\n"
        << QByteArray("ERROR: m\n");
    QTest::newRow("monitor, filtered out not counted")
        << QStringList{"monitor", "--filter", "tx", "--count", "2"} << txRun
        << QByteArray("Monitoring events (filter: tx)\xe2\x80\xa6 (Ctrl-C to stop)\n"
                      "TX queued: 1 frame(s)\n>>> TX STARTED\n")
        << QByteArray();
    // The run goes frame, decoded (1), frame, decoded (2): the two equal lines are the whole
    // output, and the last decoded event is not printed.
    QTest::newRow("stream, frames not counted without --frames")
        << QStringList{"stream", "--count", "2"}
        << QStringList{frame, decoded, frame, decoded, decoded}
        << QByteArray("[12:30:15] +1520Hz  SNR-7  RX  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n")
               .repeated(2)
        << QByteArray();
    // Here the first frame is 1 and the decoded message 2, while tx.started prints nothing and is
    // not counted. The frame has no frequency or SNR, and both show as +0.
    QTest::newRow("stream --frames counts frames")
        << QStringList{"stream", "--frames", "--count=2"}
        << QStringList{ev("tx.started"), frame, decoded, frame}
        << QByteArray("[1] +0Hz  SNR+0  [SINGLE]  HI\n"
                      "[12:30:15] +1520Hz  SNR-7  RX  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n")
        << QByteArray();
    // stream --json prints the event's data alone, without the type and event members that monitor
    // --json keeps.
    QTest::newRow("global --json stream")
        << QStringList{"--json", "stream", "--count", "1"} << QStringList{decoded, decoded}
        << QByteArray(
               R"({"body":"HELLO","freq_hz":1520,"from":"W4ABC","snr_db":-7,"time":"12:30:15","to":"W5XYZ"})"
               "\n")
        << QByteArray();
    // The 60 seconds are longer than the test's own limit of 15, so a run that sat out its --wait
    // would fail here.
    QTest::newRow("with a --wait that is not reached")
        << QStringList{"stream", "--wait", "60", "--count", "1"} << QStringList{decoded}
        << QByteArray("[12:30:15] +1520Hz  SNR-7  RX  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n")
        << QByteArray();
}

void ScriptingTest::count()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, frames);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    LiveRun run;
    run.start(args);
    QVERIFY(run.greeted());
    run.push(frames);
    // No signal is sent: the tool has to exit by itself, and timedOut tells if it did not.
    const RunResult r = run.tool.finish(15000);
    QVERIFY(!r.crashed && !r.timedOut);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, 0);
    // A live run only listens; the station must have received no request from it.
    QCOMPARE(r.frames, QStringList());
}

// --count into the output file: the count is of lines written there.
void ScriptingTest::countIntoFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("rx.jsonl");
    LiveRun run;
    run.start({"stream", "--json", "--output", path, "--count", "2"});
    QVERIFY(run.greeted());
    run.push({ev("message.decoded", "{'a':1}"), ev("message.decoded", "{'a':2}"),
              ev("message.decoded", "{'a':3}")});
    const RunResult r = run.tool.finish(15000);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QByteArray());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The third record is absent, and the two counted ones are complete in the file by the time
    // the tool has exited.
    QCOMPARE(f.readAll(), QByteArray("{\"a\":1}\n{\"a\":2}\n"));
}

// --wait SECONDS: a capture of that length (status 0), or, with a
// --count not reached, the time-out line and status 1. The time counts
// from the end of the greeting.
void ScriptingTest::wait_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");
    const QByteArray line = "[12:30:15] +1520Hz  SNR-7  RX  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n";
    // Without a --count, reaching the end of the time is the normal end, hence status 0 and
    // nothing on stderr.
    QTest::newRow("stream capture")
        << QStringList{"stream", "--wait", "1.5"} << line << QByteArray() << 0;
    QTest::newRow("monitor --json capture")
        << QStringList{"monitor", "--json", "--wait=1.5"}
        << compact(ev("message.decoded", kDecoded)) << QByteArray() << 0;
    // 0.025 minutes are 1.5 seconds; the message gives the seconds, whatever the unit typed.
    QTest::newRow("count not reached, in minutes")
        << QStringList{"stream", "--count", "2", "--wait", "0.025m"} << line
        << QByteArray("Timed out waiting for events (1.5 s).\n") << 1;
    QTest::newRow("count not reached")
        << QStringList{"stream", "--count", "2", "--wait", "1.5"} << line
        << QByteArray("Timed out waiting for events (1.5 s).\n") << 1;
    // Typed as 1.50 but reported as 1.5: the message formats the number and does not repeat the
    // argument.
    QTest::newRow("monitor, count not reached")
        << QStringList{"monitor", "--wait", "1.50", "--count", "5"}
        << kBanner + "[12:30:15] +1520Hz  SNR-7  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n"
        << QByteArray("Timed out waiting for events (1.5 s).\n") << 1;
}

void ScriptingTest::wait()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    LiveRun run;
    // The greeting's second frame comes 1 s late: the wait starts after it.
    run.station.greeting = QStringList{run.station.greeting.first()};
    run.start(args);
    QVERIFY(run.greeted());
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(1000);
    // This completes the greeting by hand, and the one event follows it, so it falls inside the
    // time waited for.
    run.station.pushAll(QStringLiteral("{\"type\":\"status\"}"));
    run.push({ev("message.decoded", kDecoded)});
    const RunResult r = run.tool.finish(15000);
    const qint64 ms = clock.elapsed();
    QVERIFY(!r.crashed && !r.timedOut);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, status);
    // 1 s until the greeting is complete and 1.5 s of waiting make 2.5 s. A wait counted from the
    // first frame would end after about 1.5 s and fail the lower bound; the upper one leaves room
    // for a slow machine.
    QVERIFY2(ms >= 2500 && ms < 10000, QByteArray::number(ms));
}

// A short --timeout ends the wait for the greeting or the reply after
// about that long, and its line names the number given.
void ScriptingTest::shortTimeout_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("greets");
    QTest::addColumn<QByteArray>("err");
    // Unlike the line for a late reply, this one names no number of seconds.
    const QByteArray greeting = "Timed out waiting for initial messages from Vorlen.\n";
    QTest::newRow("reply") << QStringList{"--timeout", "0.5", "status"} << true
                           << QByteArray("Timed out waiting for reply (0.5 s).\n");
    QTest::newRow("reply, one-word form, as typed in shortest form")
        << QStringList{"--timeout=0.50", "radio", "get"} << true
        << QByteArray("Timed out waiting for reply (0.5 s).\n");
    // A unit: the line says the seconds.
    QTest::newRow("reply, in minutes") << QStringList{"--timeout", "0.01m", "status"} << true
                                       << QByteArray("Timed out waiting for reply (0.6 s).\n");
    QTest::newRow("greeting") << QStringList{"--timeout", "0.5", "status"} << false << greeting;
    // The --wait of 0.1 s is shorter than the timeout, yet the run must last about 0.5 s: --wait
    // does not run while the greeting is incomplete.
    QTest::newRow("greeting of a live mode")
        << QStringList{"--timeout", "0.5", "monitor", "--wait", "0.1"} << false << greeting;
    QTest::newRow("greeting of stream --count")
        << QStringList{"--timeout=0.5", "stream", "--count", "1"} << false << greeting;
}

void ScriptingTest::shortTimeout()
{
    QFETCH(QStringList, args);
    QFETCH(bool, greets);
    QFETCH(QByteArray, err);
    ScriptedStation station;
    // The station takes the request but never answers, so only the timeout can end the run.
    station.stayingSilent();
    if (!greets)
        station.greeting = QStringList{QStringLiteral("{\"type\":\"hello\"}")};
    const RunResult r = runTool(args, &station);
    QVERIFY(!r.crashed && !r.timedOut);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.status, 1);
    // A request is sent only after a complete greeting, so the rows without one must leave the
    // station with none.
    QCOMPARE(r.frames.size(), greets ? 1 : 0);
    // The lower bound allows 50 ms of timer slack under 0.5 s. The upper one covers the start of
    // the process and still lies well below the default of 10 s.
    QVERIFY2(r.elapsedMs >= 450 && r.elapsedMs < 5000, QByteArray::number(r.elapsedMs));
}

// A --timeout longer than the reply takes changes nothing; the longest
// one, a day, is accepted.
void ScriptingTest::longTimeout_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("a day") << QStringList{"--timeout", "86400", "status"};
    // The first value is 1 ms, and the reply takes 200 ms: if it were in force, the run would time
    // out.
    QTest::newRow("last one wins") << QStringList{"--timeout", "0.001", "--timeout=30", "status"};
}

void ScriptingTest::longTimeout()
{
    QFETCH(QStringList, args);
    ScriptedStation station;
    // The reply comes later than the first --timeout of "last one wins".
    station.script = [&station](const QJsonObject &req) {
        // The reply is built now and copied into the timer's function, because the request is only
        // a reference and may be gone 200 ms later.
        const QString reply = ScriptedStation::reply(req, {{"callsign", "W5XYZ"}});
        QTimer::singleShot(200, &station, [&station, reply] { station.pushAll(reply); });
        // An empty list sends nothing at once; the answer comes from the timer alone.
        return QStringList();
    };
    const RunResult r = runTool(args, &station);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QVERIFY(r.out.startsWith("Callsign   : W5XYZ\n"));
}

// Ctrl-C still ends a bounded run quietly, before its bounds.
void ScriptingTest::signalBeforeTheBounds()
{
    LiveRun run;
    run.start({"monitor", "--json", "--count", "5", "--wait", "60"});
    QVERIFY(run.greeted());
    run.push({ev("tx.started")});
    // The event must be out before the signal, or the stop could overtake it. One event of five,
    // well within 60 s, leaves both bounds unmet.
    QVERIFY(run.outputIs(compact(ev("tx.started"))));
    run.verifyQuietStop(compact(ev("tx.started")));
}

// Gives the test a QCoreApplication, whose event loop the station's sockets need, and requires no
// display.
QTEST_GUILESS_MAIN(ScriptingTest)
#include "test_scripting.moc"
