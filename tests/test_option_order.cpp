// Global options belong before the command word. One that a command's
// grammar leaves unread after it is refused before anything is contacted:
// ignored, it would let the command act on the station the words before
// the command name (`tx disable --port 45911` disabling TX at the default
// port). Where a grammar reads such a word itself, it is that command's
// data, and the run goes ahead unchanged.

#include "cli/cli.h"
#include "commands/globals.h"
#include "support/live.h"
#include "support/runtable.h"

namespace {

const QByteArray kPortFirst = "darv-tool: --port must come before the command word\n";
const QByteArray kHostFirst = "darv-tool: --host must come before the command word\n";

}   // namespace

class OptionOrderTest : public QObject {
    Q_OBJECT
private slots:
    void refused_data();
    void refused() { verifyRejectedRun(); }
    void readByTheGrammar_data();
    void readByTheGrammar() { verifyRun(); }
    void readByALiveGrammar();
    void globalOptionWords_data();
    void globalOptionWords();
};

// Every row runs against a station named before the command word (the
// runner puts "--port PORT" first): it must not be contacted.
void OptionOrderTest::refused_data()
{
    addRejectedColumns();
    auto row = [](const char *name, const QStringList &args, const QByteArray &err) {
        QTest::newRow(name) << args << err;
    };
    // The two forms, both options, and the option word without a value.
    row("status --port N", {"status", "--port", "45911"}, kPortFirst);
    row("status --port=N", {"status", "--port=45911"}, kPortFirst);
    row("status --host H", {"status", "--host", "127.0.0.2"}, kHostFirst);
    row("status --host=H", {"status", "--host=127.0.0.2"}, kHostFirst);
    row("status --port last", {"status", "--port"}, kPortFirst);
    row("status --host= empty", {"status", "--host="}, kHostFirst);
    row("the first one is named", {"status", "--host", "h", "--port", "1"}, kHostFirst);
    row("after other ignored words", {"status", "now", "--port", "45911"}, kPortFirst);
    // Every family whose grammar leaves words unread.
    row("version", {"version", "--host=127.0.0.2"}, kHostFirst);
    row("solar", {"solar", "--port", "45911"}, kPortFirst);
    row("spectrum", {"spectrum", "--port=45911"}, kPortFirst);
    row("audio devices", {"audio", "devices", "--port", "45911"}, kPortFirst);
    row("audio restart", {"audio", "restart", "--host", "h"}, kHostFirst);
    row("config get", {"config", "get", "--port", "45911"}, kPortFirst);
    row("radio get", {"radio", "get", "--port", "45911"}, kPortFirst);
    row("radio ptt on", {"radio", "ptt", "on", "--port", "45911"}, kPortFirst);
    row("radio freq", {"radio", "freq", "14078", "--port=45911"}, kPortFirst);
    row("radio tune", {"radio", "tune", "--host", "h"}, kHostFirst);
    row("radio mute", {"radio", "mute", "--port", "45911"}, kPortFirst);
    row("radio disconnect", {"radio", "disconnect", "--port", "45911"}, kPortFirst);
    row("radio power query", {"radio", "power", "--port", "45911"}, kPortFirst);
    row("radio power set", {"radio", "power", "50", "--port", "45911"}, kPortFirst);
    row("radio volume query", {"radio", "volume", "--host=h"}, kHostFirst);
    row("tx disable", {"tx", "disable", "--port", "45911"}, kPortFirst);
    row("tx enable", {"tx", "enable", "--port=45911"}, kPortFirst);
    row("tx hb", {"tx", "hb", "--port", "45911"}, kPortFirst);
    row("tx queue", {"tx", "queue", "--host", "h"}, kHostFirst);
    row("tx clear", {"tx", "clear", "--port", "45911"}, kPortFirst);
    row("tx snr", {"tx", "snr", "w4abc", "--port", "45911"}, kPortFirst);
    row("bands reset", {"bands", "reset", "--port", "45911"}, kPortFirst);
    row("bands set, TX_HZ given", {"bands", "set", "20m", "14078", "1500", "--port", "45911"},
        kPortFirst);
    // The optional TX_HZ is not taken from a global option word.
    row("bands set, TX_HZ left out", {"bands", "set", "20m", "14078", "--port", "45911"},
        kPortFirst);
    row("qso adif", {"qso", "adif", "--port", "45911"}, kPortFirst);
    row("inbox send", {"inbox", "send", "W4ABC", "HELLO", "--port", "45911"}, kPortFirst);
    row("inbox store", {"inbox", "store", "W4ABC", "HELLO", "--host=h"}, kHostFirst);
    row("inbox delete", {"inbox", "delete", "12", "--port", "45911"}, kPortFirst);
    row("inbox markread", {"inbox", "markread", "12", "--port=45911"}, kPortFirst);
    // An operand that names something is not taken from a global option
    // word: the command would act on the wrong station with nonsense.
    row("tx snr, CALLSIGN", {"tx", "snr", "--port", "45911"}, kPortFirst);
    row("tx hearing, CALLSIGN last", {"tx", "hearing", "--host=h"}, kHostFirst);
    row("inbox delete, ID", {"inbox", "delete", "--port", "45911"}, kPortFirst);
    row("inbox markread, ID", {"inbox", "markread", "--port=45911"}, kPortFirst);
    row("inbox send, TO", {"inbox", "send", "--port", "45911", "HELLO"}, kPortFirst);
    row("bands set, NAME", {"bands", "set", "--port", "14078"}, kPortFirst);
    row("bands set, FREQ_KHZ", {"bands", "set", "20m", "--host=h", "1500"}, kHostFirst);
    // Grammars that read every word, or a subcommand in its place, stop at
    // it too: misplaced, not an unknown option or subcommand.
    row("messages", {"messages", "--port", "45911"}, kPortFirst);
    row("bands", {"bands", "--port", "45911"}, kPortFirst);
    row("inbox", {"inbox", "--host=h"}, kHostFirst);
    row("audio", {"audio", "--port", "45911"}, kPortFirst);
    row("config", {"config", "--host", "h", "get"}, kHostFirst);
    row("radio", {"radio", "--port=45911", "get"}, kPortFirst);
    row("tx", {"tx", "--port", "45911", "hb"}, kPortFirst);
    row("qso", {"qso", "--limit", "5", "--port=45911"}, kPortFirst);
    row("send", {"send", "CQ", "--port", "45911"}, kPortFirst);
    row("radio connect", {"radio", "connect", "--host", "h"}, kHostFirst);
    row("monitor", {"monitor", "--port", "45911"}, kPortFirst);
    row("stream", {"stream", "--json", "--host=h"}, kHostFirst);
    row("waterfall", {"waterfall", "--min", "-100", "--port", "1"}, kPortFirst);
    row("heard", {"heard", "--json", "--port", "1"}, kPortFirst);
    row("batch", {"batch", "--port", "1", "-"}, kPortFirst);
    // Every global option, not only --port and --host: --retry after the
    // word was "unknown option" for these, and ignored by none.
    for (const GlobalOption &o : globalOptions()) {
        const QByteArray name = o.help.name;
        const QByteArray first = "darv-tool: " + name + " must come before the command word\n";
        const QString option = QString::fromLatin1(name);
        QStringList words{option};
        if (o.help.value)
            words.append(QStringLiteral("1"));
        QTest::addRow("status %s", name.constData()) << (QStringList{"status"} + words) << first;
        QTest::addRow("send %s", name.constData()) << (QStringList{"send", "CQ"} + words) << first;
        if (name != "--json")   // watch's own --json is read by it
            QTest::addRow("watch %s", name.constData()) << (QStringList{"watch"} + words) << first;
        QTest::addRow("tx %s", name.constData()) << (QStringList{"tx"} + words) << first;
    }
}

// Global option words that a grammar reads as its own data, and words
// that only look like global options: the exact request is sent.
void OptionOrderTest::readByTheGrammar_data()
{
    addRunColumns();
    addRun("radio connect --port DEVICE", {"radio", "connect", "--port", "/dev/ttyUSB0"}, kOk,
           requestFrame("radio.connect", R"({"port":"/dev/ttyUSB0"})"), "OK\n");
    addRun("radio connect --port=DEVICE",
           {"radio", "connect", "--model", "3073", "--port=/dev/ttyS0"}, kOk,
           requestFrame("radio.connect", R"({"port":"/dev/ttyS0","rig_model":3073})"), "OK\n");
    addRun("send text --port", {"send", "--port"}, R"({"ok":true,"data":{"queue_size":1}})",
           requestFrame("tx.send", R"({"text":"--port"})"), "Queued, 1 frame(s) now in queue\n");
    addRun("send text --host=H, submode --port", {"send", "--host=h", "--submode", "--port"},
           R"({"ok":true,"data":{"queue_size":1}})",
           requestFrame("tx.send", R"({"submode":"--port","text":"--host=h"})"),
           "Queued, 1 frame(s) now in queue\n");
    addRun("config set value", {"config", "set", "relay=--port", "--host=h"}, kOk,
           requestFrame("config.set", R"({"--host":"h","relay":"--port"})"), "OK\n");
    addRun("inbox send body", {"inbox", "send", "W4ABC", "--port"}, kOk,
           requestFrame("inbox.send", R"({"body":"--port","to":"W4ABC"})"), "OK\n");
    addRun("inbox store body", {"inbox", "store", "W4ABC", "--host=h"},
           R"({"ok":true,"data":{"id":"7"}})",
           requestFrame("inbox.store", R"({"body":"--host=h","to":"W4ABC"})"),
           "Stored message ID: 7\n");
    // Not global options: ignored where the grammar does not read them.
    addRun("--version", {"radio", "mute", "--version"}, kOk, requestFrame("radio.mute"),
           "Radio muted\n");
    addRun("--portal is not --port", {"tx", "hb", "--portal", "--Port", "1", "--hosts=x"}, kOk,
           requestFrame("tx.hb"), "OK\n");
    addRun("radio power -5 is a query", {"radio", "power", "-5"},
           R"({"ok":true,"data":{"power_pct":40}})", requestFrame("radio.power.get"),
           "TX power: 40%\n");
}

void OptionOrderTest::readByALiveGrammar()
{
    // monitor's filter and stream's output file may be such words too.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LiveRun monitor;
    monitor.start({"monitor", "--filter", "--port"});
    LiveRun stream;
    stream.tool.start({"stream", "--json", "--output", "--host"}, &stream.station, dir.path());
    QVERIFY(monitor.greeted());
    QVERIFY(stream.greeted());
    QVERIFY(monitor.tool.waitForStdout("\xe2\x80\xa6 (Ctrl-C to stop)\n"));
    stream.push({ev("message.decoded", kDecoded)});
    QFile file(dir.filePath("--host"));
    QVERIFY(waitUntil([&] { return file.size() > 0; }, 10000));
    // The word is the filter, which no event name holds.
    monitor.verifyQuietStop(
        "Monitoring events (filter: --port)\xe2\x80\xa6 (Ctrl-C to stop)\n",
        "monitor: warning: --filter '--port' matches no event that monitor knows\n");
    stream.verifyQuietStop(QByteArray());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray line = file.readAll();
    QVERIFY(line.endsWith('\n') && line.count('\n') == 1);
    QCOMPARE(QJsonDocument::fromJson(line).object(),
             QJsonDocument::fromJson(j(kDecoded).toUtf8()).object());
}

// Which words count as a global option: the name, or the name and "=".
void OptionOrderTest::globalOptionWords_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("option");
    QTest::newRow("--port") << QByteArray("--port") << QByteArray("--port");
    QTest::newRow("--port=") << QByteArray("--port=") << QByteArray("--port");
    QTest::newRow("--port==1") << QByteArray("--port==1") << QByteArray("--port");
    QTest::newRow("--host=h") << QByteArray("--host=h") << QByteArray("--host");
    QTest::newRow("--portal") << QByteArray("--portal") << QByteArray();
    QTest::newRow("--Port") << QByteArray("--Port") << QByteArray();
    QTest::newRow("-port") << QByteArray("-port") << QByteArray();
    QTest::newRow("--por") << QByteArray("--por") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void OptionOrderTest::globalOptionWords()
{
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, option);
    QCOMPARE(QByteArray(globalOptionWord(word)), option);
}

QTEST_GUILESS_MAIN(OptionOrderTest)
#include "test_option_order.moc"
