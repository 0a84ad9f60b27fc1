// watch end to end: the built tool against a scripted station that answers
// its status request and pushes decoded messages, with hook scripts that
// record what they were given; and against darv-sim.

#include "support/greatcircle.h"
#include "support/live.h"
#include "support/runtable.h"
#include "support/sim.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>

namespace {

// A decoded message event from single-quoted JSON members.
QString decoded(const char *members)
{
    // The joined text is a temporary that lives until the end of this statement, so ev() may read
    // it through the pointer.
    return ev("message.decoded", ("{" + QByteArray(members) + "}").constData());
}

// The station's status reply, with these members (single-quoted JSON).
void answerStatus(ScriptedStation &station, const char *members)
{
    const QJsonObject data =
        QJsonDocument::fromJson(j("{" + QByteArray(members) + "}").toUtf8()).object();
    station.script = [data](const QJsonObject &request) {
        return QStringList{ScriptedStation::reply(request, data)};
    };
}

// Compared with the frames received after maskedId(), since the id of a request is not known
// beforehand.
const QString kStatusRequest = requestFrame("status.get");

// A hook script in `dir`.
QString hookScript(const QTemporaryDir &dir, const char *name, const QByteArray &body)
{
    // The script lives in the temporary directory and is deleted with it, so `dir` must outlive
    // the tool's run.
    return writeScript(dir.filePath(QLatin1String(name)), body);
}

// Records, per sender, the stdin line and the nine variables (unset ones as
// "-"), and appends the sender to "log"; then writes "<from>.done" after a
// little while, so that a run that ends before its hooks are over is seen.
const QByteArray kRecordHook = "d=$1\n"
                               "cat > \"$d/$DARV_FROM.in\"\n"
                               "for v in FROM TO TEXT SNR FREQ_HZ GRID KM BEARING TIME; do\n"
                               "  eval \"printf '%s=%s\\n' $v \\\"\\${DARV_$v-unset}\\\"\"\n"
                               "done > \"$d/$DARV_FROM.env\"\n"
                               "echo \"$DARV_FROM\" >> \"$d/log\"\n"
                               "sleep 0.3; : > \"$d/$DARV_FROM.done\"\n";

// Sorted, because hooks run side by side and neither their log entries nor their error lines come
// in a fixed order.
QStringList lines(const QByteArray &text)
{
    QStringList l = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    l.sort();
    return l;
}

}   // namespace

class WatchTest : public QObject {
    Q_OBJECT
private slots:
    // Refused before anything is contacted, in one line.
    void grammar_data()
    {
        addRejectedColumns();
        auto row = [](const char *name, const QStringList &args, const char *err) {
            QTest::newRow(name) << (QStringList{"watch"} + args) << QByteArray(err);
        };
        row("no rule", {"--exec", "true"},
            "watch: give at least one rule: --call, --grid, --within, --snr-above, --to-me or --text\n");
        row("empty pattern", {"--call", ""}, "watch: --call: empty pattern\n");
        row("empty pattern, one word", {"--call="}, "watch: --call: empty pattern\n");
        row("call without value", {"--call"}, "watch: unknown option: --call\n");
        row("call, the pattern forgotten", {"--call", "--to-me"},
            "watch: --call: not a callsign pattern: '--to-me'\n");
        row("no locator", {"--grid", "SS"}, "watch: --grid: not the start of a locator: 'SS'\n");
        row("locator too long", {"--grid=FN42ab012"},
            "watch: --grid: not the start of a locator: 'FN42ab012'\n");
        row("negative distance", {"--within", "-5"},
            "watch: --within: must be 0 km or more: '-5'\n");
        row("distance no number", {"--within", "far"}, "watch: --within: not a number: 'far'\n");
        row("distance not finite", {"--within", "inf"}, "watch: --within: not a number: 'inf'\n");
        row("snr no number", {"--snr-above", "x"}, "watch: --snr-above: not a number: 'x'\n");
        row("empty text", {"--text", ""}, "watch: --text: empty text\n");
        row("exec without command", {"--to-me", "--exec"}, "watch: --exec needs a command\n");
        row("exec, only the end", {"--to-me", "--exec", ";", "--count", "1"},
            "watch: --exec needs a command\n");
        row("exec, empty command", {"--to-me", "--exec", ""}, "watch: --exec needs a command\n");
        row("exec, no such command", {"--to-me", "--exec", "darv-no-such-hook", "x"},
            "watch: --exec: no such command: 'darv-no-such-hook'\n");
        row("exec, not executable", {"--to-me", "--exec", DARV_TESTS_DIR "/test_watch.cpp"},
            "watch: --exec: not an executable file: '" DARV_TESTS_DIR "/test_watch.cpp'\n");
        row("exec, a directory", {"--to-me", "--exec", "/tmp"},
            "watch: --exec: not an executable file: '/tmp'\n");
        row("exec, no such file", {"--to-me", "--exec", "/tmp/darv-no-such-hook"},
            "watch: --exec: no such command: '/tmp/darv-no-such-hook'\n");
        row("negative once-per", {"--to-me", "--once-per", "-1"},
            "watch: --once-per: must be 0 or more and at most 86400 seconds: '-1'\n");
        row("date with a hook", {"--to-me", "--date", "--exec", "true"},
            "watch: --date is for printed lines: with --exec the hooks print\n");
        row("output with a hook", {"--to-me", "--exec", "true", ";", "--output", "f"},
            "watch: --output is for printed lines: with --exec the hooks print\n");
        row("date with json", {"--to-me", "--date", "--json"},
            "watch: --date is for text lines: a JSON line keeps the message's own time\n");
        row("once-per over a day in days", {"--to-me", "--once-per", "2d"},
            "watch: --once-per: must be 0 or more and at most 86400 seconds: '2d'\n");
        row("once-per read whole", {"--to-me", "--once-per", "1hour"},
            "watch: --once-per: not a duration: '1hour'\n");
        row("hook timeout read whole", {"--to-me", "--hook-timeout", "30x"},
            "watch: --hook-timeout: not a duration: '30x'\n");
        row("zero hook timeout", {"--to-me", "--hook-timeout", "0"},
            "watch: --hook-timeout: must be above 0 and at most 86400 seconds: '0'\n");
        row("own grid no locator", {"--to-me", "--my-grid", "FN4"},
            "watch: --my-grid: not a locator: 'FN4'\n");
        row("count zero", {"--to-me", "--count", "0"}, "watch: --count: must be 1 or more: '0'\n");
        row("unknown", {"--to-me", "--filter", "x"}, "watch: unknown option: --filter\n");
        row("case matters", {"--To-me"}, "watch: unknown option: --To-me\n");
        row("global option after the word", {"--to-me", "--port", "1"},
            "darv-tool: --port must come before the command word\n");
    }
    void grammar() { verifyRejectedRun(); }

    // The matching messages in monitor's line, the others not at all;
    // the status is asked only when a rule needs the station's own
    // callsign or locator. Each run ends by its --count, on the last
    // message pushed, so that a line printed too many shows.
    void printsMatches_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("request");   // "" for none
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("call patterns")
            << QStringList{"watch", "--call", "K1*", "--call=?5XYZ", "--count", "3"} << QString()
            << QStringList{decoded("'from':'W4ABC','body':'A'"),
                           decoded("'from':'K1ABC','body':'B'"),
                           ev("tx.started"),
                           decoded("'from':'w5xyz','body':'C'"),
                           decoded("'body':'no sender'"),
                           decoded("'from':'k1q','to':'W4ABC','body':'D'")}
            << QByteArray("[] +0Hz  SNR+0  K1ABC  B\n[] +0Hz  SNR+0  w5xyz  C\n"
                          "[] +0Hz  SNR+0  k1q \xe2\x86\x92 W4ABC  D\n");
        QTest::newRow("to me, from the status")
            << QStringList{"watch", "--to-me", "--count", "1"} << kStatusRequest
            << QStringList{decoded("'from':'K1ABC','to':'W4ABC','body':'A'"),
                           decoded("'from':'K1ABC','body':'W5XYZ B'"),
                           ev("message.decoded", kDecoded)}
            << QByteArray("[12:30:15] +1520Hz  SNR-7  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n");
        QTest::newRow("within, from the status locator")
            << QStringList{"watch", "--within", "250", "--count", "2"} << kStatusRequest
            << QStringList{decoded("'from':'G4ABC','grid':'JO01','body':'A'"),
                           decoded("'from':'K1ABC','body':'CQ K1ABC FN31'"),
                           decoded("'from':'K1XYZ','grid':'fn42AA','body':'B'")}
            << QByteArray("[] +0Hz  SNR+0  K1ABC  CQ K1ABC FN31\n[] +0Hz  SNR+0  K1XYZ  B\n");
        QTest::newRow("within, own locator given")
            << QStringList{"watch", "--within=10", "--my-grid", "jo01", "--count", "1"} << QString()
            << QStringList{decoded("'from':'K1ABC','grid':'FN42','body':'A'"),
                           decoded("'from':'G4ABC','grid':'JO01','body':'B'")}
            << QByteArray("[] +0Hz  SNR+0  G4ABC  B\n");
        QTest::newRow("grid from an earlier message")
            << QStringList{"watch", "--grid", "fn3", "--snr-above", "-10", "--count", "1"}
            << QString()
            << QStringList{decoded("'from':'K1ABC','snr_db':-20,'body':'GRID FN31'"),
                           decoded("'from':'W4ABC','snr_db':0,'body':'HELLO'"),
                           decoded("'from':'K1ABC','snr_db':-9,'body':'HELLO'")}
            << QByteArray("[] +0Hz  SNR-9  K1ABC  HELLO\n");
        QTest::newRow("text, any case")
            << QStringList{"watch", "--text", "qrz?", "--count", "1"} << QString()
            << QStringList{decoded("'from':'K1ABC','body':'QRZ'"),
                           decoded("'from':'K1ABC','raw':'qrz? k1'")}
            << QByteArray("[] +0Hz  SNR+0  K1ABC  qrz? k1\n");
        QTest::newRow("once per station")
            << QStringList{"watch", "--call", "K1*", "--once-per", "60", "--count", "2"}
            << QString()
            << QStringList{decoded("'from':'K1ABC','body':'A'"),
                           decoded("'from':'k1abc','body':'B'"),
                           decoded("'from':'K1XYZ','body':'C'")}
            << QByteArray("[] +0Hz  SNR+0  K1ABC  A\n[] +0Hz  SNR+0  K1XYZ  C\n");
        QTest::newRow("json: the data")
            << QStringList{"watch", "--json", "--snr-above", "0", "--count", "1"} << QString()
            << QStringList{decoded("'from':'K1ABC','snr_db':0"),
                           decoded("'snr_db':1,'from':'K1ABC','x':[1]")}
            << QByteArray("{\"from\":\"K1ABC\",\"snr_db\":1,\"x\":[1]}\n");
    }
    void printsMatches()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, request);
        QFETCH(QStringList, frames);
        QFETCH(QByteArray, out);
        LiveRun run;
        answerStatus(run.station, "'callsign':'W5XYZ','grid':'FN42'");
        run.start(args);
        QVERIFY(run.greeted());
        if (!request.isEmpty())
            QVERIFY(waitUntil([&] { return !run.station.received.isEmpty(); }, 10000));
        run.push(frames);
        const RunResult r = run.tool.finish();
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.out, out);
        QCOMPARE(r.status, 0);
        QStringList sent;
        for (const QString &f : run.station.received)
            sent.append(maskedId(f));
        QCOMPARE(sent, request.isEmpty() ? QStringList() : QStringList{request});
    }

    // A callsign, addressee or locator longer than any real one (over 32
    // characters) is no callsign: the message is skipped, whatever the
    // rules, and the run says how many once, at its end.
    void namesTooLongAreSkipped()
    {
        const QByteArray over(33, 'X');
        const QByteArray longest(32, 'L');
        LiveRun run;
        run.start({"watch", "--call", "*", "--count", "2"});
        QVERIFY(run.greeted());
        run.push({decoded("'from':'" + over + "'"), decoded("'from':'K1ABC','to':'" + over + "'"),
                  decoded("'from':'K1ABC','grid':'" + over + "'"),
                  decoded("'from':'" + longest + "'"), decoded("'from':'K1XYZ','body':'B'")});
        const RunResult r = run.tool.finish();
        QCOMPARE(r.err, QByteArray("watch: 3 messages skipped: their callsign or locator is longer "
                                   "than any real one\n"));
        QCOMPARE(r.out, "[] +0Hz  SNR+0  " + longest + "  \n[] +0Hz  SNR+0  K1XYZ  B\n");
        QCOMPARE(r.status, 0);
    }

    // A rule the station cannot serve is refused once its status is read.
    void refusedAfterStatus_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("status");   // members, single-quoted
        QTest::addColumn<QByteArray>("err");
        const QByteArray noGrid = "watch: --within needs the station's own locator, and its status "
                                  "gives none (--my-grid LOC gives one)\n";
        QTest::newRow("within, no grid")
            << QStringList{"watch", "--within", "50"} << QByteArray("'callsign':'W5XYZ'") << noGrid;
        QTest::newRow("within, grid no locator")
            << QStringList{"watch", "--within", "50"} << QByteArray("'grid':'XX99'") << noGrid;
        QTest::newRow("within, grid no string")
            << QStringList{"watch", "--within", "50"} << QByteArray("'grid':7") << noGrid;
        QTest::newRow("to me, no callsign")
            << QStringList{"watch", "--to-me", "--call", "K*"}
            << QByteArray("'callsign':'','grid':'FN42'")
            << QByteArray(
                   "watch: --to-me needs the station's callsign, and its status gives none\n");
    }
    void refusedAfterStatus()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, err);
        ScriptedStation station;
        answerStatus(station, status.constData());
        const RunResult r = runTool(args, &station);
        QCOMPARE(r.err, err);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.status, 1);
    }

    // Messages that come before the status reply wait for it (--to-me
    // cannot tell a match before it) and are shown after it, in order; past
    // the 10,000 kept the oldest are dropped, with one line saying how many.
    void messagesWaitForTheStatus_data()
    {
        QTest::addColumn<int>("before");    // messages sent ahead of the reply
        QTest::addColumn<int>("padding");   // bytes of text after each one's number
        QTest::addColumn<int>("kept");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("a few") << 3 << 0 << 3 << QByteArray();
        QTest::newRow("more than are kept")
            << 10002 << 0 << 10000
            << QByteArray("2 events came before the station's reply and were dropped.\n");
        // Held as 6 MiB each (UTF-16): two fit in 16 MiB, three do not.
        QTest::newRow("more bytes than are kept")
            << 8 << (3 << 20) << 2
            << QByteArray("6 events came before the station's reply and were dropped.\n");
    }
    void messagesWaitForTheStatus()
    {
        QFETCH(int, before);
        QFETCH(int, padding);
        QFETCH(int, kept);
        QFETCH(QByteArray, err);
        const QByteArray pad(padding, 'x');
        ScriptedStation station;
        station.script = [before, &pad](const QJsonObject &request) {
            QStringList frames;
            for (int i = 0; i < before; ++i) {
                const QByteArray members = "'from':'K1ABC','to':'W5XYZ','body':'"
                                         + QByteArray::number(i) + pad + "'";
                frames << decoded(members.constData());
            }
            return frames << ScriptedStation::reply(request, QJsonObject{{"callsign", "W5XYZ"}});
        };
        const RunResult r = runTool({"watch", "--to-me", "--count", QString::number(kept)},
                                    &station, 30000);
        QCOMPARE(r.err, err);
        QCOMPARE(r.status, 0);
        QByteArray out;
        for (int i = before - kept; i < before; ++i)
            out += "[] +0Hz  SNR+0  K1ABC \xe2\x86\x92 W5XYZ  " + QByteArray::number(i) + pad
                 + '\n';
        QVERIFY(r.out == out);   // not QCOMPARE: it would print megabytes
    }

    void statusRefused()
    {
        ScriptedStation station;
        // An ok:false reply with the error "busy"; it must end the watch like any failed command,
        // not leave it running without a callsign.
        station.replyWith({}, false, QStringLiteral("busy"));
        const RunResult r = runTool({"watch", "--to-me"}, &station);
        QCOMPARE(r.err, QByteArray("Error: busy\n"));
        QCOMPARE(r.status, 1);
    }

    // A hook gets the message on stdin and its facts in its environment;
    // a run ended by its --count lets the hooks it started finish.
    void hookIsGivenTheMatch()
    {
        QTemporaryDir dir;
        const QString hook = hookScript(dir, "record", kRecordHook);
        LiveRun run;
        answerStatus(run.station, "'callsign':'W5XYZ','grid':'FN42'");
        run.start({"watch", "--call", "K1ABC", "--exec", hook, dir.path(), "--count", "1"});
        QVERIFY(run.greeted());
        QVERIFY(waitUntil([&] { return !run.station.received.isEmpty(); }, 10000));
        run.push({decoded("'from':'W4ABC'"),
                  decoded("'time':'12:30:15','utc_iso':'2026-12-21T12:30:15Z','freq_hz':1520,"
                          "'snr_db':-7,'from':'K1ABC','to':'W5XYZ','body':'CQ FN31  '")});
        const RunResult r = run.tool.finish();
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.status, 0);
        QVERIFY(QFile::exists(dir.filePath("K1ABC.done")));
        QCOMPARE(readFile(dir.filePath("log")), QByteArray("K1ABC\n"));
        QCOMPARE(
            readFile(dir.filePath("K1ABC.in")),
            QByteArray(
                "{\"body\":\"CQ FN31  \",\"freq_hz\":1520,\"from\":\"K1ABC\",\"snr_db\":-7,"
                "\"time\":\"12:30:15\",\"to\":\"W5XYZ\",\"utc_iso\":\"2026-12-21T12:30:15Z\"}\n"));
        // FN42 (42.5 N, 71 W) to FN31 (41.5 N, 73 W): 199.18 km at 236.74 degrees.
        QCOMPARE(readFile(dir.filePath("K1ABC.env")),
                 QByteArray(
                     "FROM=K1ABC\nTO=W5XYZ\nTEXT=CQ FN31  \nSNR=-7\nFREQ_HZ=1520\nGRID=FN31\n"
                     "KM=199\nBEARING=237\nTIME=2026-12-21T12:30:15Z\n"));
    }

    // What the message does not tell is empty; a station without a locator
    // of its own gives no distances and says so once.
    void hookUnknownsAreEmpty()
    {
        QTemporaryDir dir;
        const QString hook = hookScript(dir, "record", kRecordHook);
        LiveRun run;
        answerStatus(run.station, "'callsign':'W5XYZ','grid':''");
        run.start({"watch", "--call", "K1*", "--exec", hook, dir.path(), ";", "--count", "2"});
        QVERIFY(run.greeted());
        QVERIFY(waitUntil([&] { return !run.station.received.isEmpty(); }, 10000));
        run.push({decoded("'from':'K1ABC','snr_db':2.5,'freq_hz':'x','time':'12:00','grid':'FN31'"),
                  decoded("'from':'K1XYZ','freq_hz':1500.25,'raw':'HI'")});
        const RunResult r = run.tool.finish();
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray("watch: the station has no locator of its own: hooks get no "
                                   "distance (--my-grid LOC gives one)\n"));
        QCOMPARE(
            readFile(dir.filePath("K1ABC.env")),
            QByteArray(
                "FROM=K1ABC\nTO=\nTEXT=\nSNR=\nFREQ_HZ=\nGRID=FN31\nKM=\nBEARING=\nTIME=12:00\n"));
        QCOMPARE(
            readFile(dir.filePath("K1XYZ.env")),
            QByteArray(
                "FROM=K1XYZ\nTO=\nTEXT=HI\nSNR=\nFREQ_HZ=1500.25\nGRID=\nKM=\nBEARING=\nTIME=\n"));
    }

    // Hooks fire once per station in --once-per (600 s by default); a hook
    // that fails or hangs is one line, and the watch goes on.
    void hookLimitsAndFailures()
    {
        QTemporaryDir dir;
        const QString hook =
            hookScript(dir, "mixed",
                       "echo \"$DARV_FROM\" >> \"$1/log\"\n"
                       "case $DARV_FROM in HANG) exec sleep 60 ;; FAIL) exit 3 ;; esac\n");
        LiveRun run;
        run.start({"watch", "--text", "x", "--my-grid", "FN42", "--hook-timeout", "0.5", "--count",
                   "4", "--exec", hook, dir.path()});
        QVERIFY(run.greeted());
        run.push({decoded("'from':'HANG','body':'x'"), decoded("'from':'FAIL','body':'x'"),
                  decoded("'from':'FAIL','body':'x'"), decoded("'from':'OK1','body':'x'"),
                  decoded("'from':'OK1','body':'x'"), decoded("'from':'OK2','body':'x'")});
        const RunResult r = run.tool.finish();
        QCOMPARE(r.status, 0);
        QCOMPARE(lines(readFile(dir.filePath("log"))), (QStringList{"FAIL", "HANG", "OK1", "OK2"}));
        QCOMPARE(lines(r.err),
                 (QStringList{"watch: hook " + hook + " for FAIL exited with status 3",
                              "watch: hook " + hook + " for HANG killed after 0.5 s"}));
        QVERIFY(r.elapsedMs >= 500);
    }

    // A hook's failure line names the sender escaped as in every other
    // line: a line feed in it cannot forge a second line, nor ESC or NUL
    // pass through.
    void hookLineIsOneLine()
    {
        LiveRun run;
        run.start({"watch", "--call", "*", "--my-grid", "FN42", "--count", "1", "--exec", "sh",
                   "-c", "exit 3"});
        QVERIFY(run.greeted());
        run.push({decoded("'from':'K1\\nwatch: FORGED\\u001b[31m\\u0000X'")});
        const RunResult r = run.tool.finish();
        QCOMPARE(r.err,
                 QByteArray("watch: hook sh for K1\\nwatch: FORGED\\x1b[31m\\x00X exited with "
                            "status 3\n"));
        QCOMPARE(r.status, 0);
    }

    // A text over 128 KiB in one variable would make execve fail: the hook
    // gets DARV_TEXT (and DARV_TIME) cut at 32 KiB, at a character's start,
    // and the whole message on its standard input.
    void hookTextIsCut()
    {
        QTemporaryDir dir;
        const QString hook = hookScript(
            dir, "texts",
            "cat > \"$1/in\"; printf '%s' \"$DARV_TEXT\" > \"$1/text\"; printf '%s' \"$DARV_TIME\" > \"$1/time\"\n");
        // The two-byte e acute would end at byte 32769.
        const QByteArray text = QByteArray(32767, 'x') + "\xc3\xa9" + QByteArray(200000, 'y');
        const QByteArray time(200000, 't');
        LiveRun run;
        run.start({"watch", "--call", "*", "--my-grid", "FN42", "--count", "1", "--exec", hook,
                   dir.path()});
        QVERIFY(run.greeted());
        run.push({decoded("'from':'K1ABC','utc_iso':'" + time + "','body':'" + text + "'")});
        const RunResult r = run.tool.finish();
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QVERIFY(readFile(dir.filePath("text")) == QByteArray(32767, 'x'));
        QVERIFY(readFile(dir.filePath("time")) == time.left(32768));
        QCOMPARE(QJsonDocument::fromJson(readFile(dir.filePath("in")))
                     .object()
                     .value("body")
                     .toString()
                     .toUtf8()
                     .size(),
                 text.size());
    }

    // What a hook leaves running in the background is killed with its
    // process group once the hook has ended: nothing outlives the watch.
    void hookLeavesNothingBehind()
    {
        QTemporaryDir dir;
        const QString hook = hookScript(dir, "leave", "sleep 60 & echo $! > \"$1/$DARV_FROM\"\n");
        LiveRun run;
        run.start({"watch", "--call", "*", "--my-grid", "FN42", "--count", "1", "--exec", hook,
                   dir.path()});
        QVERIFY(run.greeted());
        run.push({decoded("'from':'K1ABC'")});
        const RunResult r = run.tool.finish();
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        const QString pid = QString::fromLatin1(readFile(dir.filePath("K1ABC")).trimmed());
        QVERIFY(!pid.isEmpty());
        QVERIFY(waitUntil(
            [&] {
            const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            return stat.isEmpty() || stat.contains(") Z ");
            },
            5000));
    }

    // Ctrl-C ends a watch at once, quietly, and takes its hooks along.
    void signalKillsHooks()
    {
        QTemporaryDir dir;
        const QString hook = hookScript(dir, "hang",
                                        "sleep 60 & echo $! > \"$1/$DARV_FROM\"; wait\n");
        LiveRun run;
        run.start({"watch", "--call", "*", "--my-grid", "FN42", "--exec", hook, dir.path()});
        QVERIFY(run.greeted());
        run.push({decoded("'from':'K1ABC'"), decoded("'from':'K1XYZ'")});
        QVERIFY(waitUntil(
            [&] {
            return !readFile(dir.filePath("K1ABC")).isEmpty()
                && !readFile(dir.filePath("K1XYZ")).isEmpty();
            },
            10000));
        const RunResult r = run.stop(SIGINT);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        QVERIFY(r.elapsedMs < 10000);
        for (const char *from : {"K1ABC", "K1XYZ"}) {
            const QString pid = QString::fromLatin1(
                readFile(dir.filePath(QLatin1String(from))).trimmed());
            QVERIFY(waitUntil(
                [&] {
                const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
                return stat.isEmpty() || stat.contains(") Z ");
                },
                5000));
        }
    }

    // The hooks' lines go to the tool's standard output: once its reader
    // has gone, the watch ends at the next match, quietly and with 0, as the
    // other live modes end at their next line.
    void readerGoneEndsTheWatch()
    {
        LiveRun run;
        ReaderPipe pipe;
        pipe.attach(run.tool.proc);
        run.start({"watch", "--call", "*", "--my-grid", "FN42", "--once-per", "0", "--exec", "sh",
                   "-c", "echo \"$DARV_FROM\""});
        QVERIFY(run.greeted());
        run.push({decoded("'from':'K1ABC'")});
        QVERIFY(pipe.waitFor("K1ABC\n"));
        pipe.closeReader();
        run.push({decoded("'from':'K1XYZ'")});
        const RunResult r = run.tool.finish(10000);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
    }

    // A station that goes away ends the watch with its line and 1, but the
    // hooks it had fired still finish: their alerts came before.
    void stationGoneLetsHooksFinish()
    {
        QTemporaryDir dir;
        const QString hook = hookScript(dir, "record", kRecordHook);
        LiveRun run;
        run.start({"watch", "--call", "*", "--my-grid", "FN42", "--exec", hook, dir.path()});
        QVERIFY(run.greeted());
        run.push({decoded("'from':'K1ABC'")});
        // The log entry comes before the hook's 0.3 s pause, so the station goes away while the
        // hook is still at work.
        QVERIFY(waitUntil([&] { return QFile::exists(dir.filePath("log")); }, 10000));
        run.station.closeAll();
        const RunResult r = run.tool.finish();
        QCOMPARE(r.err, QByteArray("Connection closed unexpectedly.\n"));
        QCOMPARE(r.status, 1);
        // Written after the pause, thus after the connection was closed: the tool must have let
        // the hook run on.
        QVERIFY(QFile::exists(dir.filePath("K1ABC.done")));
    }

    // Against darv-sim: the hooks' distances and bearings are those between
    // the simulator's own locator and the senders', computed here apart.
    void againstTheSimulator()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "600", "--seed", "7"}));
        QTemporaryDir dir;
        const QString hook = hookScript(dir, "record", kRecordHook);
        const RunResult status = runTool({"--port", QString::number(sim.port), "--json", "status"});
        const QString own = QJsonDocument::fromJson(status.out).object().value("grid").toString();
        QVERIFY(!own.isEmpty());
        const RunResult r = runTool({"--port", QString::number(sim.port), "watch", "--within",
                                     "20000", "--count", "3", "--once-per", "0", "--exec", hook,
                                     dir.path()},
                                    nullptr, 30000);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        const QStringList calls = lines(readFile(dir.filePath("log")));
        QVERIFY(calls.size() >= 1 && calls.size() <= 3);
        for (const QString &call : calls) {
            QMap<QString, QString> env;
            for (const QString &line :
                 QString::fromUtf8(readFile(dir.filePath(call + ".env"))).split('\n'))
                env.insert(line.section('=', 0, 0), line.section('=', 1));
            const QString grid = env.value("GRID");
            QVERIFY2(grid.size() == 4 || grid.size() == 6, qPrintable(grid));
            double km = 0;
            double bearing = 0;
            sphere(centreOf(own), centreOf(grid), &km, &bearing);
            QVERIFY2(std::fabs(env.value("KM").toDouble() - km) <= 0.5,
                     qPrintable(call + ' ' + grid + ' ' + env.value("KM")));
            const double off = std::fabs(env.value("BEARING").toDouble() - bearing);
            QVERIFY2(std::min(off, 360 - off) <= 0.501,
                     qPrintable(call + ' ' + grid + ' ' + env.value("BEARING")));
            const QJsonObject msg =
                QJsonDocument::fromJson(readFile(dir.filePath(call + ".in"))).object();
            QCOMPARE(msg.value("from").toString(), call);
        }
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(WatchTest)
#include "test_watch.moc"
