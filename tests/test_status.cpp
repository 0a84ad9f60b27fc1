// status, version and audio end to end: the grammar, the request and the
// printed reply with full, missing and mistyped members.

#include "support/live.h"
#include "support/runtable.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Text that fails to parse yields a null document, and object() then gives an empty object with no
// error. A typo in a row's JSON therefore shows up as a mismatch in the printed output, not as a
// parse failure.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Every member has the expected type here, and the frequencies carry fractions that are exact in
// binary (.5, .25), so the six printed decimals are predictable.
const char kFullStatus[] =
    R"({"callsign":"W5XYZ","grid":"DM79AA","submode":1,"submode_name":"fast",
        "frequency_khz":14078,"tx_freq_hz":1500.5,"transmitting":true,"audio_running":true,
        "radio_connected":true,"radio_mode":"USB","radio_freq_khz":14078.25,
        "tx_queue_size":3,"heartbeat_interval_periods":4,"heartbeat_enabled":true,
        "auto_reply":true,"ws_clients":2})";

// Compared byte for byte, so the padding before each colon and the double spaces before USB and
// every matter. Both the replies and locale tests use it: 14078.25 must print as 14078.250000 in
// either locale.
const QByteArray kFullStatusText = "Callsign   : W5XYZ\n"
                                   "Grid       : DM79AA\n"
                                   "Submode    : fast (1)\n"
                                   "Dial freq  : 14078.000000 kHz\n"
                                   "TX offset  : 1500.500000 Hz\n"
                                   "Transmit   : yes\n"
                                   "Audio      : running\n"
                                   "Radio      : connected\n"
                                   "Radio freq : 14078.250000 kHz  USB\n"
                                   "TX queue   : 3 frame(s)\n"
                                   "Heartbeat  : on  every 4 period(s)\n"
                                   "Auto-reply : on\n"
                                   "WS clients : 2\n";

}   // namespace

class StatusTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void replies_data();
    void replies();
    void grammar_data();
    // The rows come from grammar_data(), whose columns are declared by addRejectedColumns(); the
    // two helpers have to stay in step.
    void grammar() { verifyRejectedRun(); }
    void controlCharactersOnTerminal();
    void localeDoesNotChangeNumbers_data();
    void localeDoesNotChangeNumbers();

private:
    // Must outlive every child process that loads the locale from it; the directory is removed
    // when the test object is destroyed.
    QTemporaryDir locales;
    // Stays false unless localedef succeeds, and then the locale test skips its rows instead of
    // failing.
    bool haveGermanLocale = false;
};

// Qt Test runs this once before the first test function. Nothing is asserted, so a machine without
// localedef still runs the other tests.
void StatusTest::initTestCase()
{
    // A German locale (decimal comma) built into a private directory, so
    // the test needs no system-wide locale.
    QProcess def;
    // The slash in the output path makes localedef write a directory there instead of adding to
    // the system's locale archive.
    def.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales.filePath("de_DE.UTF-8")});
    // waitForFinished() also returns false when the program could not start or exceeds 30 seconds.
    // The exit code means something only after a normal exit, hence the order of the checks.
    haveGermanLocale = def.waitForFinished(30000) && def.exitStatus() == QProcess::NormalExit
                    && def.exitCode() == 0;
}

void StatusTest::replies_data()
{
    // The columns must match, in name and type, what replies() fetches. The value in ok picks both
    // the station's answer and the expected exit status.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QByteArray none;
    const QStringList status{"status"};
    QTest::newRow("status, full") << status << "status.get" << json(kFullStatus) << true
                                  << kFullStatusText << none;
    // Missing text and frequencies print an em dash (the bytes e2 80 94), integers print 0 and
    // flags read as off. The submode name falls back to a question mark, and the radio frequency
    // line is left out because the radio is not connected.
    QTest::newRow("status, empty data") << status << "status.get" << QJsonObject() << true
                                        << QByteArray("Callsign   : \xe2\x80\x94\n"
                                                      "Grid       : \xe2\x80\x94\n"
                                                      "Submode    : ? (0)\n"
                                                      "Dial freq  : \xe2\x80\x94 kHz\n"
                                                      "TX offset  : \xe2\x80\x94 Hz\n"
                                                      "Transmit   : no\n"
                                                      "Audio      : stopped\n"
                                                      "Radio      : not connected\n"
                                                      "TX queue   : 0 frame(s)\n"
                                                      "Heartbeat  : off  every 0 period(s)\n"
                                                      "Auto-reply : off\n"
                                                      "WS clients : 0\n")
                                        << none;
    // A wrong type counts as missing, with two exceptions to notice: an empty grid string stays
    // empty instead of becoming a dash, and a frequency sent as text is printed as received. 1.5
    // is not whole, and 3e9 and 2147483648 exceed the int maximum of 2147483647, so all three
    // print 0. The string "true" and the number 1 do not count as true.
    QTest::newRow("status, mistyped")
        << status << "status.get" << json(R"({"callsign":5,"grid":"","submode":1.5,"submode_name":3,
                    "frequency_khz":"14078.0","tx_freq_hz":true,"transmitting":"true",
                    "audio_running":1,"radio_connected":true,"radio_mode":7,
                    "radio_freq_khz":null,"tx_queue_size":3e9,
                    "heartbeat_interval_periods":"4","heartbeat_enabled":"yes",
                    "auto_reply":null,"ws_clients":2147483648})")
        << true
        << QByteArray("Callsign   : \xe2\x80\x94\n"
                      "Grid       : \n"
                      "Submode    : ? (0)\n"
                      "Dial freq  : 14078.0 kHz\n"
                      "TX offset  : \xe2\x80\x94 Hz\n"
                      "Transmit   : no\n"
                      "Audio      : stopped\n"
                      "Radio      : connected\n"
                      "Radio freq : \xe2\x80\x94 kHz  \xe2\x80\x94\n"
                      "TX queue   : 0 frame(s)\n"
                      "Heartbeat  : off  every 0 period(s)\n"
                      "Auto-reply : off\n"
                      "WS clients : 0\n")
        << none;
    // 7.0 is whole and prints as 7, and -2147483648 is the lowest int, so it survives. The radio
    // frequency is ignored while disconnected. The callsign literal is split after \x84 because a
    // hex escape would otherwise swallow the following B and C as digits.
    QTest::newRow("status, edge values")
        << status << "status.get"
        << json(R"({"callsign":"DL1ÄBC","submode":7.0,"frequency_khz":-0.5,
                    "tx_freq_hz":1e20,"tx_queue_size":-2147483648,"ws_clients":-1,
                    "radio_connected":false,"radio_freq_khz":14078})")
        << true
        << QByteArray("Callsign   : DL1\xc3\x84"
                      "BC\n"
                      "Grid       : \xe2\x80\x94\n"
                      "Submode    : ? (7)\n"
                      "Dial freq  : -0.500000 kHz\n"
                      "TX offset  : 100000000000000000000.000000 Hz\n"
                      "Transmit   : no\n"
                      "Audio      : stopped\n"
                      "Radio      : not connected\n"
                      "TX queue   : -2147483648 frame(s)\n"
                      "Heartbeat  : off  every 0 period(s)\n"
                      "Auto-reply : off\n"
                      "WS clients : -1\n")
        << none;
    // Full data is supplied along with the failure to show that none of it reaches standard
    // output.
    QTest::newRow("status, failed") << status << "status.get" << json(kFullStatus) << false << none
                                    << QByteArray("Error: station busy\n");

    // The extra option is accepted, and replies() checks that it adds no data to the request.
    const QStringList version{"version", "--verbose"};
    QTest::newRow("version, full")
        << version << "version.get"
        << json(R"({"version":"2.3.1-beta","major":2,"minor":3,"patch":1,"release":"beta"})")
        << true
        << QByteArray(
               "Version : 2.3.1-beta\nMajor   : 2\nMinor   : 3\nPatch   : 1\nRelease : beta\n")
        << none;
    // Unlike status, missing text here prints as nothing, not as a dash.
    QTest::newRow("version, empty data")
        << version << "version.get" << QJsonObject() << true
        << QByteArray("Version : \nMajor   : 0\nMinor   : 0\nPatch   : 0\nRelease : \n") << none;
    // Numbers in place of text print empty; "2" and 2.5 are not whole numbers and give 0, while -1
    // is kept.
    QTest::newRow("version, mistyped")
        << version << "version.get"
        << json(R"({"version":2,"major":"2","minor":2.5,"patch":-1,"release":null})") << true
        << QByteArray("Version : \nMajor   : 0\nMinor   : 0\nPatch   : -1\nRelease : \n") << none;
    QTest::newRow("version, failed") << version << "version.get" << QJsonObject() << false << none
                                     << QByteArray("Error: station busy\n");

    // The trailing word is tolerated and ignored, in contrast to an unknown second word, which
    // grammar_data() expects to be rejected.
    const QStringList devices{"audio", "devices", "extra"};
    QTest::newRow("audio devices, full")
        << devices << "audio.devices"
        << json(R"({"input":["Mic","USB Audio CODEC"],"output":["Lautsprecher – Gerät"]})") << true
        << QByteArray("Input devices:\n  Mic\n  USB Audio CODEC\n"
                      "Output devices:\n  Lautsprecher \xe2\x80\x93 Ger\xc3\xa4t\n")
        << none;
    QTest::newRow("audio devices, empty data")
        << devices << "audio.devices" << QJsonObject() << true
        << QByteArray("Input devices:\nOutput devices:\n") << none;
    // A string where a list belongs gives no entries. Inside a list, each element keeps its line,
    // so five elements give five indented lines and only "Ok" has text.
    QTest::newRow("audio devices, mistyped")
        << devices << "audio.devices"
        << json(R"({"input":"Mic","output":[{"name":"x"},5,"Ok",null,""]})") << true
        << QByteArray("Input devices:\nOutput devices:\n  \n  \n  Ok\n  \n  \n") << none;
    QTest::newRow("audio devices, failed") << devices << "audio.devices" << QJsonObject() << false
                                           << none << QByteArray("Error: station busy\n");

    const QStringList restart{"audio", "restart"};
    // The reply's data is not printed; success alone produces OK.
    QTest::newRow("audio restart") << restart << "audio.restart" << json(R"({"input":["x"]})")
                                   << true << QByteArray("OK\n") << none;
    QTest::newRow("audio restart, failed") << restart << "audio.restart" << QJsonObject() << false
                                           << none << QByteArray("Error: station busy\n");
}

void StatusTest::replies()
{
    QFETCH(QStringList, args);
    QFETCH(QString, method);
    QFETCH(QJsonObject, data);
    QFETCH(bool, ok);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    ScriptedStation st;
    // The reply has to be scripted before the tool runs. The error text given here is what the
    // failed rows expect after "Error: ".
    st.replyWith(data, ok, ok ? QString() : QStringLiteral("station busy"));
    const RunResult r = runTool(args, &st);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, ok ? 0 : 1);
    // Exactly one request per run, so a retry or an additional query would fail here.
    QCOMPARE(r.frames.size(), 1);
    const QJsonObject req = r.request();
    QCOMPARE(req.value("cmd").toString(), method);
    // The member must be absent altogether; an empty object would fail too.
    QVERIFY(!req.contains("data"));
}

void StatusTest::grammar_data()
{
    addRejectedColumns();
    QTest::newRow("audio alone") << QStringList{"audio"}
                                 << QByteArray("audio requires a subcommand: devices, restart\n");
    // Subcommands are matched with case, and the message quotes the word as typed.
    QTest::newRow("audio Devices")
        << QStringList{"audio", "Devices"} << QByteArray("audio: unknown subcommand 'Devices'\n");
    // An empty word still counts as a given subcommand, so the message differs from that for audio
    // alone.
    QTest::newRow("audio empty word")
        << QStringList{"audio", ""} << QByteArray("audio: unknown subcommand ''\n");
    QTest::newRow("audio UTF-8 word") << QStringList{"audio", "ger\u00e4te"}
                                      << QByteArray("audio: unknown subcommand 'ger\xc3\xa4te'\n");
}

void StatusTest::controlCharactersOnTerminal()
{
    // A station's text must not drive the user's terminal, nor break its line in a pipe.
    const QJsonObject data{{"callsign", "W5\u001b[2JXYZ"}, {"grid", "DM\r79"}};
    ScriptedStation st;
    st.replyWith(data);
    PseudoTerminal pty;
    QVERIFY(pty.isOpen());
    ToolProcess p;
    // The terminal is attached before the start because QProcess applies its channel setup at
    // launch.
    pty.attach(p.proc);
    p.start({"status"}, &st);
    QCOMPARE(p.finish().status, 0);
    // The doubled backslashes stand for visible characters: the escape byte must arrive as the
    // four characters \x1b and the carriage return as \r. Only the first two lines are compared,
    // as the remaining ones do not depend on this data.
    QVERIFY2(pty.read().startsWith("Callsign   : W5\\x1b[2JXYZ\nGrid       : DM\\r79\n"),
             pty.read().left(60).constData());

    // The same station answers a second run, this time without the terminal, and the escaping must
    // be identical.
    const RunResult piped = runTool({"status"}, &st);
    QVERIFY(piped.out.startsWith("Callsign   : W5\\x1b[2JXYZ\nGrid       : DM\\r79\n"));
}

void StatusTest::localeDoesNotChangeNumbers_data()
{
    // Numbers printed from a reply and read from the command line; a row
    // for any command that prints with a printf format belongs here too.
    QTest::addColumn<QStringList>("args");
    // reply is what the station answers; sent is the data the request must carry.
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QJsonObject>("sent");
    QTest::newRow("status") << QStringList{"status"} << json(kFullStatus) << kFullStatusText
                            << QJsonObject();
    // Covers the input direction: a parser that follows the locale would expect a comma, stop at
    // the point and send 14078 instead of 14078.5.
    QTest::newRow("radio freq") << QStringList{"radio", "freq", "14078.5"} << QJsonObject()
                                << QByteArray("OK\n") << json(R"({"freq_khz":14078.5})");
}

void StatusTest::localeDoesNotChangeNumbers()
{
    if (!haveGermanLocale)
        QSKIP("localedef cannot build de_DE.UTF-8 here");
    QFETCH(QStringList, args);
    QFETCH(QJsonObject, reply);
    QFETCH(QByteArray, out);
    QFETCH(QJsonObject, sent);
    // Starting from the system environment keeps PATH and the like for the child. LOCPATH points
    // the C library at the private directory, and LC_ALL overrides any other locale variable.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCPATH", locales.path());
    env.insert("LC_ALL", "de_DE.UTF-8");
    // Proves that the locale really takes effect. If it did not load, programs would stay in the C
    // locale and the comparisons below would pass without testing anything.
    QProcess check;
    check.setProcessEnvironment(env);
    check.start("locale", {"decimal_point"});
    QVERIFY(check.waitForFinished(5000));
    QCOMPARE(check.readAllStandardOutput(), QByteArray(",\n"));

    ScriptedStation st;
    st.replyWith(reply);
    ToolProcess p;
    // Has to precede the start, since a running process no longer picks up changes to its
    // environment.
    p.proc.setProcessEnvironment(env);
    p.start(args, &st);
    const RunResult r = p.finish();
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    // A request without data converts to an empty object, which is what the status row expects.
    QCOMPARE(r.request().value("data").toObject(), sent);
}

// No GUI application is created, so the test runs without a display. The moc output is included
// below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(StatusTest)
#include "test_status.moc"
