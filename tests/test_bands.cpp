// bands and solar, end to end against the scripted station.
#include "support/runtable.h"
#include "support/sim.h"

#include <QTemporaryFile>

namespace {

// A refusal by the station. The rows that use it expect the error text on stderr, nothing on
// stdout and status 1.
const char kFailed[] = R"({"ok":false,"error":"read-only"})";
const QByteArray kReadOnly = "Error: read-only\n";

// The data must be written with its keys in alphabetical order, as QJsonObject stores them sorted:
// freqKhz, name, txFreqHz. The frames are compared as text, so another order would fail.
QString set(const char *data)
{
    return requestFrame("bands.set", data);
}

}   // namespace

// Qt Test calls bands(), solar() and use() once for each row that the slot with the same name and
// _data has added.
class BandsTest : public QObject {
    Q_OBJECT
private slots:
    void bands_data();
    void bands() { verifyRun(); }
    void solar_data();
    void solar() { verifyRun(); }
    void use_data();
    void use();
    void useInBatch();
    void useAgainstSim();
};

void BandsTest::bands_data()
{
    addRunColumns();
    // The rows that list share this frame. The list prints kHz with three decimals and the offset
    // in whole Hz: 7078.4567 becomes 7078.457, and 999.5 becomes 1000.
    const QString get = requestFrame("bands.get");

    // The list. The name is padded to 12 bytes of UTF-8 and never cut.
    addRun("list", {"bands"},
           ok(R"({"bands":[{"name":"20m","freqKhz":14078,"txFreqHz":1500},)"
              R"({"name":"Ä-band","freqKhz":7078.4567,"txFreqHz":999.5},)"
              R"({"name":"a-very-long-name","freqKhz":1234567.5,"txFreqHz":-20}]})"),
           get,
           "3 band(s):\n"
           "  20m            14078.000 kHz  TX +1500 Hz\n"
           "  Ä-band         7078.457 kHz  TX +1000 Hz\n"
           "  a-very-long-name  1234567.500 kHz  TX +-20 Hz\n");
    // An entry that cannot be read still gets its line and is counted, even the bare 3. The string
    // "14078" is not converted to a number; it shows as 0.000.
    addRun("entries missing or mistyped", {"bands"},
           ok(R"({"bands":[{}, 3, {"name":20,"freqKhz":"14078","txFreqHz":null}]})"), get,
           "3 band(s):\n"
           "                     0.000 kHz  TX +0 Hz\n"
           "                     0.000 kHz  TX +0 Hz\n"
           "                     0.000 kHz  TX +0 Hz\n");
    // A value of the wrong type counts as an empty list, not as an error.
    addRun("bands not an array", {"bands"}, ok(R"({"bands":"20m"})"), get, "0 band(s):\n");
    addRun("no data", {"bands"}, kOk, get, "0 band(s):\n");
    addRun("list failed", {"bands"}, kFailed, get, {}, kReadOnly, 1);

    // Reset is an empty list; later words are ignored.
    addRun("reset", {"bands", "reset", "extra"}, kOk, set(R"({"bands":[]})"), "OK\n");
    // The frame is expected here too: the refusal comes from the station, after the request was
    // sent.
    addRun("reset failed", {"bands", "reset"}, kFailed, set(R"({"bands":[]})"), {}, kReadOnly, 1);

    // Set: one entry; the numbers are read whole.
    addRun("set, default TX", {"bands", "set", "20m", "14078"}, kOk,
           set(R"({"bands":[{"freqKhz":14078,"name":"20m","txFreqHz":1500}]})"), "OK\n");
    // The name is stored in the case it was typed, and words after the offset are dropped.
    addRun("set, all given", {"bands", "set", "40M", "7078.5", "1200", "ignored"}, kOk,
           set(R"({"bands":[{"freqKhz":7078.5,"name":"40M","txFreqHz":1200}]})"), "OK\n");
    // Blanks around a number and an exponent are accepted, so " 1.4078e4 " is sent as 14078. An
    // empty offset word counts as not given and yields 1500.
    addRun("set, empty TX word", {"bands", "set", "Ünter Band", " 1.4078e4 ", ""}, kOk,
           set(R"({"bands":[{"freqKhz":14078,"name":"Ünter Band","txFreqHz":1500}]})"), "OK\n");
    // A leading plus and a missing zero before the point are fine: " +.5" with a tab after it is
    // sent as 0.5.
    addRun("set, signs and blanks", {"bands", "set", "20m", "+14078", " +.5\t"}, kOk,
           set(R"({"bands":[{"freqKhz":14078,"name":"20m","txFreqHz":0.5}]})"), "OK\n");
    addRun("set failed", {"bands", "set", "20m", "14078"}, kFailed,
           set(R"({"bands":[{"freqKhz":14078,"name":"20m","txFreqHz":1500}]})"), {}, kReadOnly, 1);

    // Refused before connecting.
    const QByteArray needs = "bands set requires NAME FREQ_KHZ\n";
    // Both rows expect the same text, whichever of the two words is missing.
    addRejected("set alone", {"bands", "set"}, needs);
    addRejected("set without frequency", {"bands", "set", "20m"}, needs);
    // A number that is not one as a whole would store a wrong entry (14 or
    // 0 kHz) and print OK: refused, naming the word.
    auto notKhz = [](const QByteArray &w) {
        return "bands set: not a frequency in kHz: '" + w + "'\n";
    };
    auto notHz = [](const QByteArray &w) {
        return "bands set: not an offset in Hz: '" + w + "'\n";
    };
    // 14.078 is a valid number but looks like MHz, so the message offers the value times 1000.
    addRejected("set, in MHz", {"bands", "set", "20m", "14.078", "1500"},
                "bands set: 14.078 kHz is below any band; in kHz that is 14078\n");
    // -5 is read as a number and refused for its size. No value in kHz is suggested, since a
    // thousand times -5 would be no better.
    addRejected("set, negative", {"bands", "set", "20m", "-5"},
                "bands set: -5 kHz is below any band\n");
    // The word is quoted whole, not just the part from the comma on.
    addRejected("set, decimal comma", {"bands", "set", "20m", "14,078"}, notKhz("14,078"));
    addRejected("set, letters", {"bands", "set", "20m", "abc"}, notKhz("abc"));
    addRejected("set, unit", {"bands", "set", "20m", "14078kHz", "1500"}, notKhz("14078kHz"));
    // An empty frequency is an error, unlike an empty offset, because there is no default for it.
    addRejected("set, empty frequency", {"bands", "set", "20m", "", "1500"}, notKhz(""));
    // C's strtod accepts inf and nan, but they are no frequency or offset, so they are refused
    // like any other word.
    addRejected("set, inf", {"bands", "set", "20m", "inf"}, notKhz("inf"));
    addRejected("set, TX with unit", {"bands", "set", "20m", "14078", "1500Hz"}, notHz("1500Hz"));
    addRejected("set, TX nan", {"bands", "set", "20m", "14078", "nan"}, notHz("nan"));
    addRejected("set, TX decimal comma", {"bands", "set", "20m", "14078", "1,5"}, notHz("1,5"));
    // 1e999 is written correctly but does not fit a double, so it has a message of its own.
    addRejected("set, TX too large", {"bands", "set", "20m", "14078", "1e999"},
                "bands set: number out of range: '1e999'\n");
    // Subcommands must match in case, while the name given to bands use need not.
    addRejected("case matters", {"bands", "Set", "20m", "14078"},
                "bands: unknown subcommand 'Set'\n");
    // An empty word is an unknown subcommand; it does not fall back to the list as a missing word
    // does.
    addRejected("empty word", {"bands", ""}, "bands: unknown subcommand ''\n");
    addRejected("option-like", {"bands", "--list"}, "bands: unknown subcommand '--list'\n");
    addRejected("use alone", {"bands", "use"}, "bands use requires NAME\n");
    addRejected("use, empty name", {"bands", "use", ""}, "bands use requires NAME\n");
    // The option is reported as misplaced and is not looked up as a band called --port.
    addRejected("use, a global option for a name", {"bands", "use", "--port", "2102"},
                "darv-tool: --port must come before the command word\n");
}

namespace {

// The second entry's offset has a fraction, which tells it apart from the default of 1500. The
// third has its frequency as a string, so it can be listed but not used.
const char kList[] = R"({"bands":[{"name":"40m","freqKhz":7078,"txFreqHz":1500},)"
                     R"({"name":"20m","freqKhz":14078,"txFreqHz":1200.5},)"
                     R"({"name":"Bad","freqKhz":"14078","txFreqHz":1500}]})";

// The station of a bands use row: the band list, and the method that it
// refuses ("radio not connected"), if any.
QStringList answerUse(const QJsonObject &req, const QByteArray &list, const QString &refused)
{
    const QString method = req.value("cmd").toString();
    // Tested before bands.get is answered, so that the list itself can be refused too.
    if (method == refused)
        return {ScriptedStation::reply(req, {}, false, "radio not connected")};
    if (method == "bands.get")
        return {ScriptedStation::reply(req, QJsonDocument::fromJson(list).object())};
    // The tuning and the offset need no more than an ok with empty data.
    return {ScriptedStation::reply(req, {})};
}

}   // namespace

void BandsTest::use_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");

    const QString get = requestFrame("bands.get");
    const QString tune = requestFrame("radio.frequency.set", R"({"freq_khz":14078})");
    const QString offset = requestFrame("config.set", R"({"tx_freq_hz":1200.5})");
    // The three steps in the order they must arrive. Each row expects this list up to the step at
    // which the command gives up.
    const QStringList all{get, tune, offset};
    // Printed in whole Hz with a tie going to the even number, so 1200.5 shows as 1200, while the
    // config.set frame carries 1200.5.
    const QByteArray tuned = "Tuned to 20m: 14078.000 kHz, TX offset 1200 Hz\n";

    QTest::newRow("tuned") << QStringList{"bands", "use", "20m", "extra"} << QByteArray(kList)
                           << QString() << all << tuned << QByteArray() << 0;
    // The name is found regardless of case and printed as the station spells it.
    QTest::newRow("another case") << QStringList{"bands", "use", "20M"} << QByteArray(kList)
                                  << QString() << all << tuned << QByteArray() << 0;
    // With --json the chosen entry replaces the sentence, and its offset is not rounded.
    QTest::newRow("--json") << QStringList{"--json", "bands", "use", "20m"} << QByteArray(kList)
                            << QString() << all
                            << QByteArray(R"({"freqKhz":14078,"name":"20m","txFreqHz":1200.5})"
                                          "\n")
                            << QByteArray() << 0;
    // The message names the entries in the station's order, the unusable one included. Nothing is
    // tuned, so bands.get is the only frame.
    QTest::newRow("unknown name") << QStringList{"bands", "use", "15m"} << QByteArray(kList)
                                  << QString() << QStringList{get} << QByteArray()
                                  << QByteArray("bands use: no band entry '15m'; the entries are "
                                                "40m, 20m, Bad\n")
                                  << 1;
    QTest::newRow("no entries") << QStringList{"bands", "use", "20m"}
                                << QByteArray(R"({"bands":[]})") << QString() << QStringList{get}
                                << QByteArray()
                                << QByteArray(
                                       "bands use: no band entry '20m'; the station has none\n")
                                << 1;
    // The whole entry is checked before the first change, so the radio is not retuned for a bad
    // one.
    QTest::newRow("entry without a number")
        << QStringList{"bands", "use", "Bad"} << QByteArray(kList) << QString() << QStringList{get}
        << QByteArray()
        << QByteArray("bands use: the entry 'Bad' has no usable "
                      "frequency and TX offset\n")
        << 1;
    QTest::newRow("list refused") << QStringList{"bands", "use", "20m"} << QByteArray(kList)
                                  << "bands.get" << QStringList{get} << QByteArray()
                                  << QByteArray("Error: radio not connected\n") << 1;
    // A retune that fails sets no offset.
    QTest::newRow("retune refused")
        << QStringList{"bands", "use", "20m"} << QByteArray(kList) << "radio.frequency.set"
        << QStringList{get, tune} << QByteArray() << QByteArray("Error: radio not connected\n")
        << 1;
    // The radio has already moved when the offset fails, so the error tells which half was done.
    // Nothing goes to stdout, and the status is 1.
    QTest::newRow("offset refused")
        << QStringList{"bands", "use", "20m"} << QByteArray(kList) << "config.set" << all
        << QByteArray()
        << QByteArray("bands use: tuned to 20m (14078.000 kHz), but the "
                      "TX offset was not set: radio not connected\n")
        << 1;
}

void BandsTest::use()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, list);
    QFETCH(QString, refused);
    QFETCH(QStringList, frames);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);

    ScriptedStation st;
    // Replaces the default script before the tool connects. The row's values are captured by copy.
    st.script = [list, refused](const QJsonObject &req) { return answerUse(req, list, refused); };
    const RunResult r = runTool(args, &st);
    QVERIFY(!r.timedOut && !r.crashed);
    // stderr is compared first, so that a failing row shows the tool's own message before any
    // difference in output or status.
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, status);
    QCOMPARE(maskedIds(r.frames), frames);
}

// The steps run in a batch line as on the command line, and the next line
// follows the last step.
void BandsTest::useInBatch()
{
    ScriptedStation st;
    st.script = [](const QJsonObject &req) { return answerUse(req, kList, QString()); };
    QTemporaryFile file;
    QVERIFY(file.open());
    // The second line fails at the lookup, between two lines that succeed.
    file.write("bands use 20m\nbands use 6m\nstatus\n");
    // Closing writes the buffered text out for the tool to read; the file itself is removed only
    // when the object goes away.
    file.close();
    const RunResult r = runTool({"batch", file.fileName()}, &st);
    // One failed line is enough for status 1, although the batch goes on to its end.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.out.startsWith("Tuned to 20m: 14078.000 kHz, TX offset 1200 Hz\n"), r.out);
    QVERIFY2(r.err.contains("bands use: no band entry '6m'"), r.err);
    // Three frames from the first line, one from the failed lookup and one from status. The list
    // is fetched again for the second use, not remembered from the first.
    QCOMPARE(maskedIds(r.frames),
             (QStringList{requestFrame("bands.get"),
                          requestFrame("radio.frequency.set", R"({"freq_khz":14078})"),
                          requestFrame("config.set", R"({"tx_freq_hz":1200.5})"),
                          requestFrame("bands.get"), requestFrame("status.get")}));
}

void BandsTest::useAgainstSim()
{
    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "0"}));
    // These are global options, so they stand before the command word in every call below.
    const QStringList station{"--host", "127.0.0.1", "--port", QString::number(sim.port)};
    // Each call is a separate run of the tool, so the entry has to be kept by the simulator for
    // the next run to find it.
    QVERIFY(runTool(station + QStringList{"bands", "set", "30m", "10136", "1700"}).status == 0);
    RunResult r = runTool(station + QStringList{"bands", "use", "30m"});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, QByteArray("Tuned to 30m: 10136.000 kHz, TX offset 1700 Hz\n"));
    QCOMPARE(r.status, 0);
    r = runTool(station + QStringList{"status"});
    // Reads the result back from the simulator, which shows that both settings took effect and
    // were not merely acknowledged.
    QVERIFY2(r.out.contains("Dial freq  : 10136.000000 kHz\nTX offset  : 1700.000000 Hz\n"), r.out);
}

void BandsTest::solar_data()
{
    addRunColumns();
    const QString frame = requestFrame("solar.get");
    // What is printed when every field is missing: numbers as 0 and texts as empty.
    const QByteArray zeros = "SFI  : 0\nA    : 0\nK    : 0\nR    : R0\nBand : \nUTC  : \n";

    addRun("full", {"solar", "now"},
           ok(R"({"sfi":152,"a_index":8,"k_index":3,"r_scale":1,)"
              R"("band_conditions":"Good – 20m open","updated_utc":"2024-05-01 12:00Z"})"),
           frame,
           "SFI  : 152\nA    : 8\nK    : 3\nR    : R1\n"
           "Band : Good – 20m open\nUTC  : 2024-05-01 12:00Z\n");
    // A number must be whole and fit an int: 152.5 and 3e9 (the limit is 2147483647) become 0, as
    // does the string "8", while -1 is kept. An object or a number in place of a text prints as
    // nothing.
    addRun("mistyped", {"solar"},
           ok(R"({"sfi":152.5,"a_index":"8","k_index":-1,"r_scale":3e9,)"
              R"("band_conditions":{"20m":"good"},"updated_utc":7})"),
           frame, "SFI  : 0\nA    : 0\nK    : -1\nR    : R0\nBand : \nUTC  : \n");
    // A reply without data is not an error; it prints the zeros.
    addRun("no data", {"solar"}, kOk, frame, zeros);
    addRun("failed", {"solar"}, kFailed, frame, {}, kReadOnly, 1);
}

QTEST_GUILESS_MAIN(BandsTest)
#include "test_bands.moc"
