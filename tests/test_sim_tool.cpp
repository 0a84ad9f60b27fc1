// darv-tool against darv-sim, end to end: every command succeeds with the
// simulator's replies and prints no placeholder for a member it reads;
// changes made with one command show in the next; the simulator's refusals
// come out as "Error: ..." lines; generated traffic and transmit progress
// reach monitor and stream.
#include "support/runner.h"
#include "support/sim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Runs darv-tool against a live simulator and compares its exit status, stdout and stderr with
// what a user should see. Table-driven tests for reading and for refusals share one simulator
// whose starting values they rely on; the tests that change something, stream or stop the
// simulator start their own. Short commands go through tool(), which puts the simulator's port in
// front of the arguments and returns the finished run. Long-running ones such as stream and
// monitor use ToolProcess, which is started, watched for output and then ended by a signal or by
// the simulator closing the connection.
QStringList withPort(const SimProcess &sim, const QStringList &args)
{
    return QStringList{"--port", QString::number(sim.port)} + args;
}

// Returns once the tool has ended. Commands in a row share nothing but the simulator, so a change
// seen by a later one must have been kept there.
RunResult tool(const SimProcess &sim, const QStringList &args)
{
    return runTool(withPort(sim, args));
}

// A run that must succeed: status 0, nothing on stderr. The run is made once.
#define EXPECT_OK(run)                                                                             \
    do {                                                                                           \
        const RunResult r_ = (run);                                                                \
        QVERIFY2(r_.status == 0 && r_.err.isEmpty(), (r_.err + r_.out).constData());               \
    } while (0)

// Searches anywhere in the output, with ^ and $ matching at line breaks. A pattern that has to
// cover the whole output must use \A and \z, which the multiline option leaves alone: "^OK$" would
// accept an OK line among others, "\AOK\n\z" would not.
bool matches(const QByteArray &out, const QString &pattern)
{
    return QRegularExpression(pattern, QRegularExpression::MultilineOption)
        .match(QString::fromUtf8(out))
        .hasMatch();
}

// Checks, with Python's json module, the output of "--json status"
// (argv[1]) and of "monitor --json --count 3" (argv[2]); prints what it
// read, and fails on anything that is not JSON of the expected shape.
const char kCheckJson[] = R"PY(
import json, sys
status, events = sys.argv[1], sys.argv[2]
s = json.loads(status)
assert status.endswith("}\n") and status.count("\n") == 1, status
assert isinstance(s["callsign"], str) and isinstance(s["tx_queue_size"], int), s
lines = events.splitlines()
assert len(lines) == 3, lines
for line in lines:
    e = json.loads(line)
    assert e["type"] == "event" and isinstance(e["event"], str), e
print(s["callsign"], *(json.loads(l)["event"] for l in lines))
)PY";

}   // namespace

// Tests that expect fixed values for band counts, message counts or settings depend on which
// simulator they use: state changed in the shared one would show up in rows that run later.
class SimToolTest : public QObject {
    Q_OBJECT
private slots:
    // Traffic is off so that the message log and the queue keep their starting content while the
    // rows run; a failure here skips all the tests.
    void initTestCase() { QVERIFY(shared.start({"--traffic", "0"})); }

    // Each read command prints the simulator's values: the pattern must
    // match, and no member the tool reads falls back to "—".
    void readCommands_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("pattern");
        // All lines are pinned from \A to \z, so an added, missing or reordered line fails. The
        // client count alone is left open.
        QTest::newRow("status")
            << QStringList{"status"}
            << "\\ACallsign   : N0CALL\\nGrid       : DM79\\nSubmode    : normal \\(0\\)\\n"
               "Dial freq  : 14078\\.000000 kHz\\nTX offset  : 1500\\.000000 Hz\\nTransmit   : no\\n"
               "Audio      : running\\nRadio      : connected\\n"
               "Radio freq : 14078\\.000000 kHz  USB\\nTX queue   : 0 frame\\(s\\)\\n"
               "Heartbeat  : off  every 4 period\\(s\\)\\nAuto-reply : on\\nWS clients : \\d+\\n\\z";
        QTest::newRow("version")
            << QStringList{"version"}
            << "\\AVersion : 2\\.4\\.1-sim\\nMajor   : 2\\nMinor   : 4\\nPatch   : 1\\nRelease : darv-sim\\n\\z";
        // The + after each group asks for at least one device under both headings without fixing
        // their names.
        QTest::newRow("audio devices")
            << QStringList{"audio", "devices"}
            << "\\AInput devices:\\n(  \\S.*\\n)+Output devices:\\n(  \\S.*\\n)+\\z";
        QTest::newRow("audio restart") << QStringList{"audio", "restart"} << "\\AOK\\n\\z";
        // Checks the layout and not the values: members indented by four spaces, then the closing
        // brace and one blank line.
        QTest::newRow("config get")
            << QStringList{"config", "get"} << "\\A\\{\\n(    \"\\w+\": .*\\n)+\\}\\n\\n\\z";
        QTest::newRow("radio get")
            << QStringList{"radio", "get"}
            << "\\AConnected : yes\\nFreq      : 14078\\.000000 kHz\\nMode      : USB\\nModel     : 1\\n"
               "Port      : /dev/ttyUSB0\\nBaud      : 9600\\nPTT type  : CAT\\n\\z";
        QTest::newRow("radio power") << QStringList{"radio", "power"} << "\\ATX power: 50%\\n\\z";
        QTest::newRow("radio volume") << QStringList{"radio", "volume"} << "\\AAF volume: 40\\n\\z";
        // Three lines are shown and the total stays 5, so the limit must not change the count
        // reported. The arrow and second callsign are optional, for messages with no addressee.
        QTest::newRow("messages")
            << QStringList{"messages", "--limit", "3"}
            << "\\AShowing 3 of 5 messages:\\n(  \\[\\d\\d:\\d\\d:\\d\\d\\] \\+\\d+Hz  SNR[+-]\\d+  [A-Z0-9]+( → [A-Z0-9]+)?  \\S.*\\n){3}\\z";
        // 1024 bins of 2.930 Hz span about 3000 Hz. The peak varies, so just its form is checked.
        QTest::newRow("spectrum")
            << QStringList{"spectrum"}
            << "\\A1024 bins, 2\\.930 Hz/bin\\nPeak: -?\\d+\\.\\d dB at \\d+\\.\\d Hz \\(bin \\d+\\)\\n\\z";
        QTest::newRow("tx queue") << QStringList{"tx", "queue"}
                                  << "\\A0 frame\\(s\\) in TX queue\\n\\z";
        // The first and last band are spelled out and eight lines between them are left open,
        // which makes the ten of the heading.
        QTest::newRow("bands")
            << QStringList{"bands"}
            << "\\A10 band\\(s\\):\\n  160m            1842\\.000 kHz  TX \\+1500 Hz\\n(.*\\n){8}"
               "  6m             50318\\.000 kHz  TX \\+1500 Hz\\n\\z";
        // The time has to be on the full hour, with zero minutes and seconds.
        QTest::newRow("solar")
            << QStringList{"solar"}
            << "\\ASFI  : \\d+\\nA    : \\d+\\nK    : \\d+\\nR    : R\\d\\nBand : \\S.*\\n"
               "UTC  : \\d{4}-\\d\\d-\\d\\dT\\d\\d:00:00Z\\n\\z";
        // The second contact has no comment, so its line ends in the two spaces that come before
        // one.
        QTest::newRow("qso")
            << QStringList{"qso", "--limit", "2"}
            << "\\A2 QSO\\(s\\):\\n  \\[[-0-9T:Z]+\\] W4ABC       EM73    SNR-12  first contact\\n"
               "  \\[[-0-9T:Z]+\\] K1XYZ       FN42    SNR\\+3  \\n\\z";
        // Free text comes first and may not begin with "<"; then the header up to <EOH> and
        // exactly six records, each closed by <EOR>.
        QTest::newRow("qso adif")
            << QStringList{"qso", "adif"}
            << "\\A[^<].*\\n<ADIF_VER:5>3\\.1\\.4 .*<EOH>\\n(<CALL:\\d+>.*<EOR>\\n){6}\\z";
        // The first message carries the unread mark and the second does not, so both forms of the
        // line are covered.
        QTest::newRow("inbox")
            << QStringList{"inbox"}
            << "\\A2 message\\(s\\):\\n  \\[1\\] \\S+Z  FROM W4ABC       HELLO, ARE YOU QRV TONIGHT\\?  \\(unread\\)\\n"
               "  \\[2\\] \\S+Z  FROM K1XYZ       TNX FOR THE QSO 73\\n\\z";
    }

    void readCommands()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, pattern);
        const RunResult r = tool(shared, args);
        EXPECT_OK(r);
        QVERIFY2(matches(r.out, pattern), r.out.constData());
        // Needed besides the pattern, because loose parts such as ".*" in the "config get" row
        // would accept the placeholder.
        QVERIFY2(!r.out.contains("\u2014"), r.out.constData());
    }

    // The station's refusals: one "Error: " line, status 1, nothing on stdout.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("unknown config key") << QStringList{"config", "set", "bogus=1"}
                                            << QByteArray("Error: unknown config key 'bogus'\n");
        // The key is known and the value is wrong, so the message names the parameter, unlike in
        // the row before.
        QTest::newRow("config flag")
            << QStringList{"config", "set", "txEnabled=maybe"}
            << QByteArray("Error: parameter 'txEnabled' must be true or false\n");
        QTest::newRow("empty callsign") << QStringList{"config", "set", "callsign="}
                                        << QByteArray("Error: callsign must not be empty\n");
        QTest::newRow("freq above any")
            << QStringList{"radio", "freq", "600000"}
            << QByteArray("Error: parameter 'freq_khz' must be above 0 and at most 500000\n");
        QTest::newRow("unknown submode")
            << QStringList{"send", "CQ", "--submode", "warp"}
            << QByteArray("Error: unknown submode 'warp' (normal, fast, turbo, slow, ultra)\n");
        // Typed in lower case and reported in upper case: the callsign is converted before it is
        // refused.
        QTest::newRow("bad callsign") << QStringList{"tx", "snr", "w4-abc"}
                                      << QByteArray("Error: invalid callsign 'W4-ABC'\n");
        QTest::newRow("band above any")
            << QStringList{"bands", "set", "20m", "600000"}
            << QByteArray("Error: bad band entry '20m': needs a name, freqKhz above 0 and at most "
                          "500000, txFreqHz 0-5000\n");
        QTest::newRow("negative limit")
            << QStringList{"messages", "--limit", "-3"}
            << QByteArray("Error: offset and limit must be 0 or more\n");
        // Gives the same message as the negative limit, so the two share one wording whichever of
        // them is wrong.
        QTest::newRow("negative offset")
            << QStringList{"qso", "--offset", "-10"}
            << QByteArray("Error: offset and limit must be 0 or more\n");
        QTest::newRow("no such inbox id") << QStringList{"inbox", "delete", "42"}
                                          << QByteArray("Error: no inbox message with id 42\n");
        // Text that is not a number ends up as id 0, and no message has that id.
        QTest::newRow("inbox id text") << QStringList{"inbox", "markread", "abc"}
                                       << QByteArray("Error: no inbox message with id 0\n");
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        const RunResult r = tool(shared, args);
        QCOMPARE(r.status, 1);
        // Compared in full, so the line break at the end and the absence of any second line are
        // checked too.
        QCOMPARE(r.err, err);
        QCOMPARE(r.out, QByteArray());
    }

    // Sets several values in one command and reads them back through two others, "config get" and
    // "status", which print them in different forms.
    void configRoundTrip()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        // TRUE in capitals is on purpose: flags are taken without regard to case, while "maybe" is
        // refused in refusals.
        EXPECT_OK(tool(sim, {"config", "set", "callsign=W5XYZ", "grid=DM79AA", "submode=turbo",
                             "heartbeat_enabled=TRUE", "heartbeat_interval_periods=8",
                             "tx_freq_hz=1250.5"}));
        const RunResult cfg = tool(sim, {"config", "get"});
        // The expected lines include the commas. The one for tx_freq_hz has none, so it also has
        // to be the last member printed.
        for (const char *line : {"    \"callsign\": \"W5XYZ\",\n", "    \"grid\": \"DM79AA\",\n",
                                 "    \"submode\": \"turbo\",\n", "    \"tx_freq_hz\": 1250.5\n"})
            QVERIFY2(cfg.out.contains(line), cfg.out.constData());
        const RunResult st = tool(sim, {"status"});
        // The submode set by name comes back as name and number, turbo (2), the same number
        // transmitRoundTrip finds in the queue.
        QVERIFY(
            st.out.startsWith("Callsign   : W5XYZ\nGrid       : DM79AA\nSubmode    : turbo (2)\n"));
        QVERIFY2(st.out.contains("TX offset  : 1250.500000 Hz\n")
                     && st.out.contains("Heartbeat  : on  every 8 period(s)\n"),
                 st.out.constData());
    }

    // The steps build on one another: the frequency set near the start is looked for after the
    // radio has been disconnected and connected again, so they cannot be reordered freely.
    void radioRoundTrip()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        QCOMPARE(tool(sim, {"radio", "power", "80"}).out, QByteArray("TX power set to 80%\n"));
        QCOMPARE(tool(sim, {"radio", "power"}).out, QByteArray("TX power: 80%\n"));
        // Zero is a real setting and must not be taken for a missing value, which would print the
        // volume instead of setting it.
        QCOMPARE(tool(sim, {"radio", "volume", "0"}).out, QByteArray("AF volume set to 0\n"));
        QCOMPARE(tool(sim, {"radio", "volume"}).out, QByteArray("AF volume: 0\n"));
        QCOMPARE(tool(sim, {"radio", "mute"}).out, QByteArray("Radio muted\n"));
        QCOMPARE(tool(sim, {"radio", "unmute"}).out, QByteArray("Radio unmuted\n"));
        QCOMPARE(tool(sim, {"radio", "freq", "7078.5"}).out, QByteArray("OK\n"));
        QCOMPARE(tool(sim, {"radio", "tune"}).out, QByteArray("OK\n"));
        // Transmitting has to show in the status between on and off; asked after "off", the check
        // would prove nothing.
        QCOMPARE(tool(sim, {"radio", "ptt", "on"}).out, QByteArray("OK\n"));
        QVERIFY(tool(sim, {"status"}).out.contains("Transmit   : yes\n"));
        QCOMPARE(tool(sim, {"radio", "ptt", "off"}).out, QByteArray("OK\n"));
        QVERIFY(tool(sim, {"radio", "get"})
                    .out.startsWith("Connected : yes\nFreq      : 7078.500000 kHz\n"));
        // The same frequency is checked through "status" as well, as the dial and the radio have
        // to agree.
        QVERIFY(tool(sim, {"status"}).out.contains("Dial freq  : 7078.500000 kHz\n"));

        QCOMPARE(tool(sim, {"radio", "disconnect"}).out, QByteArray("OK\n"));
        // Without a connection the frequency and mode lines are left out, while the settings of
        // the connection remain.
        QCOMPARE(tool(sim, {"radio", "get"}).out,
                 QByteArray(
                     "Connected : no\nModel     : 1\nPort      : /dev/ttyUSB0\nBaud      : 9600\n"
                     "PTT type  : CAT\n"));
        const RunResult tune = tool(sim, {"radio", "tune"});
        QCOMPARE(tune.status, 1);
        QCOMPARE(tune.err, QByteArray("Error: radio not connected\n"));
        // "TX queue" directly after the line break shows that the "Radio freq" line is gone and
        // not just empty.
        QVERIFY(tool(sim, {"status"}).out.contains("Radio      : not connected\nTX queue"));

        // --port appears twice on this command line: the one tool() puts in front is the
        // simulator's, the one after "connect" is the radio's device. Options are given both with
        // "=" and with a space so that both forms are covered.
        EXPECT_OK(tool(sim, {"radio", "connect", "--model", "3073", "--port=/dev/ttyUSB1", "--baud",
                             "19200", "--ptt", "2"}));
        // 7078.5 kHz has outlived the disconnect, the new model, device and speed have replaced
        // the old ones, and PTT type 2 is shown as DTR.
        QCOMPARE(
            tool(sim, {"radio", "get"}).out,
            QByteArray(
                "Connected : yes\nFreq      : 7078.500000 kHz\nMode      : USB\nModel     : 3073\n"
                "Port      : /dev/ttyUSB1\nBaud      : 19200\nPTT type  : DTR\n"));
    }

    // Checks how text is cut into frames and in which order they wait. Transmitting is turned off
    // first, as frames sent meanwhile would change the counts.
    void transmitRoundTrip()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        EXPECT_OK(tool(sim, {"tx", "disable"}));   // the queue holds while transmitting is off
        QCOMPARE(tool(sim, {"send", "HELLO WORLD", "--submode", "turbo"}).out,
                 QByteArray("Queued, 1 frame(s) now in queue\n"));
        // With the "N0CALL: " in front the text is 45 characters and frames hold 20, so it takes
        // three: 20 + 20 + 5. With the one already waiting that makes 4.
        QCOMPARE(tool(sim, {"send", "A LONGER TEXT IN THREE FRAMES, SLOWLY", "--submode=slow"}).out,
                 QByteArray("Queued, 4 frame(s) now in queue\n"));
        // The callsign is given in lower case and has to be in upper case in the queue, as entry
        // [4] below shows.
        for (const char *q : {"snr", "info", "grid", "status", "hearing"})
            QCOMPARE(tool(sim, {"tx", q, "w4abc"}).out, QByteArray("OK\n"));
        QCOMPARE(tool(sim, {"tx", "hb"}).out, QByteArray("OK\n"));
        QCOMPARE(tool(sim, {"inbox", "send", "k1xyz", "MEET ON 40M"}).out, QByteArray("OK\n"));
        const RunResult q = tool(sim, {"tx", "queue"});
        // One frame, three, five queries (two of them two frames long), the
        // heartbeat and the inbox message: 14 frames, in the order sent.
        QVERIFY2(q.out.startsWith("14 frame(s) in TX queue\n"
                                  "  [0] submode=2 frame_type=3 payload=N0CALL: HELLO WORLD\n"
                                  "  [1] submode=3 frame_type=1 payload=N0CALL: A LONGER TEX\n"
                                  "  [2] submode=3 frame_type=0 payload=T IN THREE FRAMES, S\n"
                                  "  [3] submode=3 frame_type=2 payload=LOWLY\n"
                                  "  [4] submode=0 frame_type=3 payload=N0CALL: W4ABC SNR?\n"),
                 q.out.constData());
        // The index follows from the count: 1 + 3 frames of text and 7 of queries take [0] to
        // [10], so the heartbeat is [11]. The inbox message needs two, cut after 20 characters in
        // the middle of "MEET".
        QVERIFY2(q.out.endsWith("  [11] submode=0 frame_type=3 payload=N0CALL: @HB DM79\n"
                                "  [12] submode=0 frame_type=1 payload=N0CALL: K1XYZ MSG ME\n"
                                "  [13] submode=0 frame_type=2 payload=ET ON 40M\n"),
                 q.out.constData());
        // Frames are waiting and yet nothing is sent, which is the effect of "tx disable".
        QVERIFY(tool(sim, {"status"}).out.contains("Transmit   : no\nAudio"));
        QVERIFY(tool(sim, {"status"}).out.contains("TX queue   : 14 frame(s)\n"));
        // Clearing comes before enabling again, or the simulator could begin to send what is still
        // queued.
        QCOMPARE(tool(sim, {"tx", "clear"}).out, QByteArray("OK\n"));
        QCOMPARE(tool(sim, {"tx", "queue"}).out, QByteArray("0 frame(s) in TX queue\n"));
        EXPECT_OK(tool(sim, {"tx", "enable"}));
        QVERIFY(tool(sim, {"config", "get"}).out.contains("    \"txEnabled\": true,\n"));
    }

    // Covers adding, replacing and resetting bands, then one inbox message from storing to
    // deleting, and last the clearing of the message log.
    void bandsAndInboxRoundTrip()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        // 2m is not among the ten bands at the start, so this adds an eleventh. 20m in the next
        // command exists already and is replaced, which leaves the count at 11; given no offset,
        // it shows 1500 Hz.
        EXPECT_OK(tool(sim, {"bands", "set", "2m", "144174", "1200"}));
        EXPECT_OK(tool(sim, {"bands", "set", "20m", "14080.5"}));
        const RunResult b = tool(sim, {"bands"});
        QVERIFY2(b.out.startsWith("11 band(s):\n")
                     && b.out.contains("  2m            144174.000 kHz  TX +1200 Hz\n")
                     && b.out.contains("  20m            14080.500 kHz  TX +1500 Hz\n"),
                 b.out.constData());
        EXPECT_OK(tool(sim, {"bands", "reset"}));
        QVERIFY(tool(sim, {"bands"}).out.startsWith("10 band(s):\n"));
        // The line break in front ties the search to the start of a row, and the space after it to
        // the full band name.
        QVERIFY(!tool(sim, {"bands"}).out.contains("\n  2m "));

        // Two messages are there at the start, so the new one gets id 3.
        QCOMPARE(tool(sim, {"inbox", "store", "w4abc", "SEE YOU AT 7"}).out,
                 QByteArray("Stored message ID: 3\n"));
        QVERIFY(matches(tool(sim, {"inbox"}).out,
                        "^  \\[3\\] \\S+Z  FROM N0CALL      SEE YOU AT 7  \\(unread\\)$"));
        QCOMPARE(tool(sim, {"inbox", "markread", "3"}).out, QByteArray("OK\n"));
        // With $ right after the text the unread mark must be gone; the pattern before the
        // markread asked for it.
        QVERIFY(
            matches(tool(sim, {"inbox"}).out, "^  \\[3\\] \\S+Z  FROM N0CALL      SEE YOU AT 7$"));
        QCOMPARE(tool(sim, {"inbox", "delete", "3"}).out, QByteArray("OK\n"));
        QVERIFY(tool(sim, {"inbox"}).out.startsWith("2 message(s):\n"));
        // Deleting the same id again is refused, which shows that the first delete really took the
        // message out.
        QCOMPARE(tool(sim, {"inbox", "delete", "3"}).err,
                 QByteArray("Error: no inbox message with id 3\n"));

        QCOMPARE(tool(sim, {"messages", "clear"}).out, QByteArray("OK\n"));
        QCOMPARE(tool(sim, {"messages"}).out, QByteArray("Showing 0 of 0 messages:\n"));
    }

    // Generated traffic reaches `stream --json` as decoded messages, one
    // valid JSON object a line, and is logged for `messages`.
    void trafficReachesStream()
    {
        SimProcess sim;
        // A fixed seed, so that the generated traffic does not differ by chance from one run to
        // the next.
        QVERIFY(sim.start({"--traffic", "3000", "--seed", "11"}));
        ToolProcess p;
        p.start(withPort(sim, {"stream", "--json"}));
        // The condition itself reads the tool's output, for up to 100 ms at a time, because p.out
        // grows only while it is being read. It ends at 20 lines or after 10 seconds.
        QVERIFY(waitUntil(
            [&] {
            p.waitForStdout("\n", 100);
            return p.out.count('\n') >= 20;
            },
            10000));
        // stream does not end by itself, so it is interrupted; being stopped by the user counts as
        // success, status 0.
        p.sendSignal(SIGINT);
        const RunResult r = p.finish();
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        // Trimming removes the last line break. Without it split() would add an empty element at
        // the end, which is not valid JSON and would fail the loop below.
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QVERIFY(lines.size() >= 20);
        for (const QByteArray &line : lines) {
            QJsonParseError e;
            // For valid JSON that is not an object, object() gives an empty one, and the member
            // checks below then reject the line.
            const QJsonObject m = QJsonDocument::fromJson(line, &e).object();
            QVERIFY2(e.error == QJsonParseError::NoError, line.constData());
            QVERIFY2(m.value("from").isString() && m.value("body").isString()
                         && m.value("time").isString() && m.value("snr_db").isDouble()
                         && m.value("freq_hz").isDouble() && m.value("to").isString(),
                     line.constData());
            // The decoded body has to be part of the raw text it was taken from.
            QVERIFY(m.value("raw").toString().contains(m.value("body").toString()));
        }
        // The total is left open, as the simulator goes on generating messages after the stream
        // was stopped.
        QVERIFY(tool(sim, {"messages", "--limit", "1"}).out.startsWith("Showing 1 of "));
    }

    // The same traffic as in trafficReachesStream, but printed as text and with single frames
    // included.
    void framesReachStreamAsText()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "3000", "--seed", "11"}));
        ToolProcess p;
        p.start(withPort(sim, {"stream", "--frames"}));
        QVERIFY(waitUntil(
            [&] {
            p.waitForStdout("\n", 100);
            return p.out.count('\n') >= 20;
            },
            10000));
        // SIGTERM where the other stream test uses SIGINT: both have to end the tool cleanly with
        // status 0.
        p.sendSignal(SIGTERM);
        const RunResult r = p.finish();
        QCOMPARE(r.status, 0);
        // A frame line has its kind in brackets, and the next check looks for a whole message,
        // marked RX. Both must occur in one output, as --frames adds frames to the messages and
        // does not replace them.
        QVERIFY2(
            matches(
                r.out,
                "^\\[\\d\\d:\\d\\d:\\d\\d\\] \\+\\d+Hz  SNR[+-]\\d+  \\[(FIRST|SINGLE)\\]  \\S"),
            r.out.constData());
        QVERIFY2(matches(r.out,
                         "^\\[\\d\\d:\\d\\d:\\d\\d\\] \\+\\d+Hz  SNR[+-]\\d+  RX  [A-Z0-9]+"),
                 r.out.constData());
    }

    // Transmit progress, configuration and radio changes reach monitor.
    void monitorSeesStationEvents()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--speed", "100"}));
        ToolProcess m;
        m.start(withPort(sim, {"monitor", "--filter", "."}));
        // The changes below must wait for this line: an event sent before the monitor is listening
        // would be lost and the test would hang until its wait runs out.
        QVERIFY(m.waitForStdout("Monitoring events (filter: .)"));
        EXPECT_OK(tool(sim, {"send", "CQ", "--submode", "turbo"}));
        // The wait after each change keeps the events in a known order before the next change is
        // made.
        QVERIFY(m.waitForStdout("<<< TX FINISHED\n"));
        EXPECT_OK(tool(sim, {"config", "set", "grid=FN31"}));
        // Just the changed member is reported, not the whole configuration.
        QVERIFY(m.waitForStdout("Config changed: {\"grid\":\"FN31\"}\n"));
        EXPECT_OK(tool(sim, {"radio", "disconnect"}));
        QVERIFY(m.waitForStdout("Radio disconnected\n"));
        EXPECT_OK(tool(sim, {"radio", "connect"}));
        // Back at 14078 kHz USB, as nothing has changed the frequency in this simulator.
        QVERIFY(m.waitForStdout("Radio connected: 14078.000000 kHz USB\n"));
        m.sendSignal(SIGINT);
        const RunResult r = m.finish();
        QCOMPARE(r.status, 0);
        // The earlier waits look for single lines; this one checks that queued, started and
        // finished follow one another with nothing in between.
        QVERIFY2(r.out.contains("TX queued: 1 frame(s)\n>>> TX STARTED\n<<< TX FINISHED\n"),
                 r.out.constData());
    }

    // What --json prints is JSON that another program reads: Python's json
    // module parses the status reply and each of monitor's three lines.
    void jsonParsesInPython()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        // A missing interpreter fails the test instead of skipping it, with a message that says
        // how to install it.
        QVERIFY2(!python.isEmpty(), "python3 is not installed (scripts/deps.sh test installs it)");
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "3000", "--seed", "5"}));
        // --json stands before the command here and after it in the monitor run, so both places
        // are covered.
        const RunResult status = tool(sim, {"--json", "status"});
        EXPECT_OK(status);
        // With --count the monitor ends by itself after three events and needs no signal.
        const RunResult events = tool(sim, {"monitor", "--json", "--count", "3"});
        EXPECT_OK(events);

        QProcess py;
        // With -c Python puts "-c" into argv[0], so the two outputs arrive as argv[1] and argv[2],
        // where the script expects them.
        py.start(python,
                 {"-c", kCheckJson, QString::fromUtf8(status.out), QString::fromUtf8(events.out)});
        QVERIFY(py.waitForFinished(20000));
        // A failed assert or a parse error ends Python with a status other than 0 and a traceback
        // on stderr, which is shown as the reason.
        QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
        // The script prints the callsign and the three event names on one line, and all three have
        // to begin with "message.".
        QVERIFY2(matches(py.readAllStandardOutput(), "\\AN0CALL( message\\.\\w+){3}\\n\\z"),
                 status.out + events.out);
    }

    // --flood through the tool: every event arrives, then the close.
    void floodThroughStream()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--flood", "20000"}));
        QTemporaryDir dir;
        // Written to a file in a directory that is removed again, so the 20,000 lines do not have
        // to pass through the test's own pipe.
        const QString file = dir.filePath("rx.jsonl");
        const RunResult r = runTool(withPort(sim, {"stream", "--json", "--output", file}), nullptr,
                                    60000);
        // The simulator ends the connection, not the user, so the tool has to report it as an
        // error although all the events have arrived.
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QByteArray("Connection closed unexpectedly.\n"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // One line break per event, so a lost event, a doubled one or a cut last line changes the
        // count.
        QCOMPARE(f.readAll().count('\n'), 20000);
    }

    void simulatorStopsUnderTheTool()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "600"}));
        ToolProcess p;
        p.start(withPort(sim, {"stream"}));
        // The first line shows that the tool is connected and streaming; stopping the simulator
        // sooner would test a failed connection instead.
        QVERIFY(p.waitForStdout("\n"));
        QCOMPARE(sim.stop(SIGTERM), 0);
        // No signal is sent to the tool: the close from the simulator alone has to make it end.
        // 1001 is the WebSocket status for an endpoint that is going away, and code and reason are
        // both passed on to the user.
        const RunResult r = p.finish();
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QByteArray("Connection closed by Vorlen: 1001 simulator stopping.\n"));
    }

private:
    // Used by readCommands and refusals. A new row there must not leave changed settings behind;
    // use a simulator of its own for that, as the round-trip tests do.
    SimProcess shared;
};

// Runs without a display, on a QCoreApplication.
QTEST_GUILESS_MAIN(SimToolTest)
#include "test_sim_tool.moc"
