// darv-sim on its own: its command line, the request/reply protocol with
// every method, its handling of bad frames, the state it keeps, and the
// events it pushes. The test talks to it with its own WebSocket client.
#include "support/runner.h"
#include "support/sim.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QWebSocket>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// Parses a JSON literal from a test row. Text that does not parse, or whose top level is not an
// object, silently gives an empty object, so a typing error in a literal shows up as missing
// parameters and not as a parse failure.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A missing or non-object "data" gives an empty object, so chained lookups never fail by
// themselves: toInt() then yields 0 and toString() an empty string. Checks of flags compare with
// QJsonValue(false), which an absent member does not equal.
QJsonObject dataOf(const QJsonObject &reply)
{
    return reply.value("data").toObject();
}

// Type codes used by the member rules: s string, n number, i whole number, b boolean, a array, o
// object. An absent member is an undefined value and matches none of them, and an unknown code
// fails too.
bool hasType(const QJsonValue &v, QChar t)
{
    switch (t.toLatin1()) {
    case 's':
        return v.isString();
    case 'n':
        return v.isDouble();
    case 'i':
        // toInt() returns its default unless the number is whole and fits an int. For 50.5 it
        // gives -99999, which differs from 50.5, so the value is refused; 50 gives 50 and passes.
        // A real -99999 passes as well, being equal to the default.
        return v.isDouble() && v.toDouble() == double(v.toInt(-99999));
    case 'b':
        return v.isBool();
    case 'a':
        return v.isArray();
    case 'o':
        return v.isObject();
    }
    return false;
}

// Checks "key:t" or "list[].key:t" (every element of a non-empty list).
QString checkMember(const QJsonObject &data, const QString &rule)
{
    // Returns an empty string when the rule holds, or else a text naming the rule and the JSON
    // that broke it. "messages[].from:s" splits into the path "messages[].from" and the type 's'.
    const QString path = rule.section(':', 0, 0);
    // Each rule needs a type after its colon: at(0) on an empty section is out of range.
    const QChar type = rule.section(':', 1, 1).at(0);
    if (!path.contains("[]."))
        return hasType(data.value(path), type) ? QString()
                                               : rule + " in " + QJsonDocument(data).toJson();
    // For "messages[].from" the part before "[]." is the list "messages" and the part after it is
    // the member "from", looked up in each element.
    const QJsonArray list = data.value(path.section("[].", 0, 0)).toArray();
    // An empty list is a fault, because the loop below would otherwise pass without having checked
    // a single element.
    if (list.isEmpty())
        return rule + ": empty list";
    for (const QJsonValue &e : list)
        if (!hasType(e.toObject().value(path.section("[].", 1)), type))
            return rule + " in " + QJsonDocument(e.toObject()).toJson();
    return QString();
}

// Builds the text of a well-formed request for sending as a raw frame. The id is fixed to "raw1",
// which badRequests() expects to find in the reply.
QString request(const QString &method, const QJsonObject &data)
{
    QJsonObject r{{"type", "cmd"}, {"id", "raw1"}, {"cmd", method}};
    // Empty data leaves the key out altogether, so a row that gives "{}" tests a request without
    // any "data" member, not one with an empty object.
    if (!data.isEmpty())
        r.insert("data", data);
    return QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact));
}

}   // namespace

// QtTest runs the private slots in the order declared and calls a slot named with _data first to
// fill the table for its test. Tests that change the simulator's state, or need special options,
// start a SimProcess of their own; the others connect to the shared one. Several checks read
// values of a fresh simulator, so a test that succeeds in changing state must not use the shared
// one.
class SimTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other tests; if it fails, QtTest does not run them. Generated traffic
    // is off, so logs, inbox and events of the shared simulator do not change by themselves under
    // a test.
    void initTestCase() { QVERIFY(shared.start({"--traffic", "0"})); }

    // Each row is a set of arguments, the exit status and the expected error output. The values
    // are streamed in the order in which the columns are added. The rows use both spellings of an
    // option, "--port abc" and "--port=70000", which must be understood alike.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("port not a number") << QStringList{"--port", "abc"} << 1
                                           << QByteArray("darv-sim: --port: not a number: 'abc'\n");
        // 70000 is a proper number just above what 16 bits hold, so it must get the range message
        // and not the "not a number" one.
        QTest::newRow("port too big") << QStringList{"--port=70000"} << 1
                                      << QByteArray("darv-sim: --port: must be 0-65535\n");
        QTest::newRow("port without value")
            << QStringList{"--port"} << 1 << QByteArray("darv-sim: --port needs a value\n");
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << 1
            << QByteArray("darv-sim: unknown option: --bogus (see darv-sim --help)\n");
        QTest::newRow("stray word")
            << QStringList{"2102"} << 1
            << QByteArray("darv-sim: unknown option: 2102 (see darv-sim --help)\n");
        // The -1 must be taken as the value of --traffic although it starts with a dash; otherwise
        // the message would be about a missing value or an unknown option.
        QTest::newRow("negative traffic") << QStringList{"--traffic", "-1"} << 1
                                          << QByteArray("darv-sim: --traffic: must be 0-60000\n");
        QTest::newRow("speed zero") << QStringList{"--speed=0"} << 1
                                    << QByteArray("darv-sim: --speed: must be 0.01-10000\n");
        QTest::newRow("speed text") << QStringList{"--speed", "fast"} << 1
                                    << QByteArray("darv-sim: --speed: not a number: 'fast'\n");
        QTest::newRow("flood negative") << QStringList{"--flood", "-5"} << 1
                                        << QByteArray("darv-sim: --flood: must be 0 or more\n");
        QTest::newRow("flood rate zero")
            << QStringList{"--flood", "10", "--flood-rate", "0"} << 1
            << QByteArray("darv-sim: --flood-rate: must be 1-10000000\n");
        // One above the upper limit, as the row with 0 is one below the lower limit: together they
        // pin both ends of 1-10000000.
        QTest::newRow("flood rate too high")
            << QStringList{"--flood", "10", "--flood-rate=10000001"} << 1
            << QByteArray("darv-sim: --flood-rate: must be 1-10000000\n");
        QTest::newRow("flood rate text")
            << QStringList{"--flood", "10", "--flood-rate", "fast"} << 1
            << QByteArray("darv-sim: --flood-rate: not a number: 'fast'\n");
        QTest::newRow("flood rate without value")
            << QStringList{"--flood", "10", "--flood-rate"} << 1
            << QByteArray("darv-sim: --flood-rate needs a value\n");
        // Whichever comes first, a rate needs a flood to pace.
        QTest::newRow("flood rate without flood")
            << QStringList{"--flood-rate", "100", "--port", "0"} << 1
            << QByteArray("darv-sim: --flood-rate needs --flood\n");
        QTest::newRow("no clients") << QStringList{"--max-clients", "0"} << 1
                                    << QByteArray("darv-sim: --max-clients: must be 1-1000000\n");
        QTest::newRow("clients not a number")
            << QStringList{"--max-clients=many"} << 1
            << QByteArray("darv-sim: --max-clients: not a number: 'many'\n");
        QTest::newRow("no handshakes")
            << QStringList{"--max-handshakes", "0"} << 1
            << QByteArray("darv-sim: --max-handshakes: must be 1-1000000\n");
        QTest::newRow("handshakes without value")
            << QStringList{"--max-handshakes"} << 1
            << QByteArray("darv-sim: --max-handshakes needs a value\n");
        QTest::newRow("negative idle time")
            << QStringList{"--idle-timeout", "-1"} << 1
            << QByteArray("darv-sim: --idle-timeout: must be 0-86400\n");
        QTest::newRow("idle time without value")
            << QStringList{"--idle-timeout"} << 1
            << QByteArray("darv-sim: --idle-timeout needs a value\n");
        QTest::newRow("handshake time zero")
            << QStringList{"--handshake-timeout=0"} << 1
            << QByteArray("darv-sim: --handshake-timeout: must be 1-3600\n");
        QTest::newRow("handshake time without value")
            << QStringList{"--handshake-timeout"} << 1
            << QByteArray("darv-sim: --handshake-timeout needs a value\n");
        QTest::newRow("no output budget")
            << QStringList{"--output-budget", "0"} << 1
            << QByteArray("darv-sim: --output-budget: must be 1-65536\n");
        // A text of digits that is too large has its own message, different both from "not a
        // number" and from the range messages, and it quotes the text as given.
        QTest::newRow("seed out of range")
            << QStringList{"--seed", "99999999999"} << 1
            << QByteArray("darv-sim: --seed: number out of range: '99999999999'\n");
        QTest::newRow("listen not an address")
            << QStringList{"--listen", "nowhere"} << 1
            << QByteArray("darv-sim: --listen: not an IP address: 'nowhere'\n");
        // An address of no local interface: the warning, then the failure to listen.
        QTest::newRow("listen elsewhere")
            << QStringList{"--port", "0", "--listen", "192.0.2.1"} << 1
            << QByteArray("darv-sim: warning: 192.0.2.1 is not a loopback address; other machines "
                          "may reach this simulator, which has no access control\n"
                          "darv-sim: cannot listen on 192.0.2.1 port 0: ");
        // Arguments are handled from left to right and the first one to decide wins. Here the bad
        // port comes before -h, so the error is reported and the status is 1.
        QTest::newRow("error before help") << QStringList{"--port", "abc", "-h"} << 1
                                           << QByteArray("darv-sim: --port: not a number: 'abc'\n");
        // The same arguments in the other order: -h ends the run with status 0 before the bad port
        // is looked at. The empty error text means that nothing at all may be written to standard
        // error.
        QTest::newRow("help") << QStringList{"-h", "--port", "abc"} << 0 << QByteArray();
    }

    // Runs the program once per row and checks how it ends and what it writes to each stream. The
    // error text is compared whole, so extra warnings fail a row too.
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, err);
        QProcess p;
        p.start(simPath(), args);
        // Each row must make the program end by itself. One that accepted its arguments would go
        // on serving and fail here after 5 s, as would a program that could not be started.
        QVERIFY(p.waitForFinished(5000));
        // The exit code means something only after a normal exit, so a crash has to be ruled out
        // before it is compared.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        const QByteArray out = p.readAllStandardOutput();
        const QByteArray errText = p.readAllStandardError();
        // A whole expected text is compared as it is; a cut one (the system's
        // own error text follows) as the start of exactly one more line.
        if (err.isEmpty() || err.endsWith('\n'))
            QCOMPARE(errText, err);
        else
            QVERIFY2(errText.startsWith(err) && errText.count('\n') == err.count('\n') + 1,
                     errText.constData());
        // Usage goes to standard output and complaints to standard error. A failing run must leave
        // standard output empty, so that a script reading it gets nothing.
        if (status == 0)
            QVERIFY(out.startsWith("Usage: darv-sim [options]\n"));
        else
            QVERIFY(out.isEmpty());
    }

    // Starts a second simulator on the port the shared one already holds. Without --listen both
    // use the IPv4 loopback address, so the bind must fail. Only the start of the message is
    // compared, as the system's own error text follows it.
    void portInUse()
    {
        QProcess p;
        p.start(simPath(), {"--port", QString::number(shared.port)});
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().startsWith(
            QStringLiteral("darv-sim: cannot listen on 127.0.0.1 port %1: ")
                .arg(shared.port)
                .toUtf8()));
    }

    // The other loopback address needs no warning.
    void listensOnIpv6Loopback()
    {
        SimProcess sim;
        // Needs a machine with IPv6 loopback enabled; elsewhere the simulator cannot listen and
        // the test fails at this line.
        QVERIFY(sim.start({"--listen", "::1", "--traffic", "0"}));
        // Stopping comes before reading, so that the empty error output covers the whole life of
        // the process, its shutdown included.
        QCOMPARE(sim.stop(SIGTERM), 0);
        QCOMPARE(sim.proc.readAllStandardError(), QByteArray());
    }

    // Checks what a new client receives without asking, then the client count. It is the first
    // test to connect to the shared simulator, and a client left over from elsewhere would spoil
    // the count of 2.
    void greetingComesFirst()
    {
        SimClient a;
        QVERIFY(a.open(shared.port));
        QCOMPARE(a.frames.size(), 2);   // nothing was asked, two frames came
        QCOMPARE(QJsonDocument::fromJson(a.frames[0].toUtf8()).object().value("type").toString(),
                 QStringLiteral("hello"));
        SimClient b;
        QVERIFY(b.open(shared.port));
        // The first client is still in scope and connected, and the one that asks counts itself,
        // hence 2.
        QCOMPARE(dataOf(b.call("status.get")).value("ws_clients").toInt(), 2);
    }

    // Every method answers with the members darv-tool reads, of the types it reads them as.
    void everyMethodAnswers_data()
    {
        // One row per method: its name, the request data and the rules for checkMember(). The data
        // must be such that a freshly started simulator accepts it.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QStringList>("members");
        // The method name doubles as the row name, so a failure names the method and a single one
        // can be run from the command line.
        auto row = [](const char *method, const char *data, QStringList members) {
            QTest::newRow(method) << QString(method) << obj(data) << members;
        };
        row("status.get", "{}",
            {"callsign:s", "grid:s", "submode:i", "submode_name:s", "frequency_khz:n",
             "tx_freq_hz:n", "transmitting:b", "audio_running:b", "radio_connected:b",
             "radio_mode:s", "radio_freq_khz:n", "tx_queue_size:i", "heartbeat_interval_periods:i",
             "heartbeat_enabled:b", "auto_reply:b", "ws_clients:i"});
        row("version.get", "{}", {"version:s", "major:i", "minor:i", "patch:i", "release:s"});
        row("audio.devices", "{}", {"input:a", "output:a"});
        // An empty rule list still checks something: the reply must be ok and its "data" must be
        // an object.
        row("audio.restart", "{}", {});
        row("config.get", "{}",
            {"callsign:s", "grid:s", "txEnabled:b", "frequency_khz:n", "submode:s"});
        row("config.set", R"({"grid":"FN31pr"})", {"grid:s"});
        row("radio.get", "{}",
            {"connected:b", "freq_khz:n", "mode:s", "rig_model:i", "port:s", "baud:i",
             "ptt_type:i"});
        row("radio.connect",
            R"({"rig_model":3073,"port":"/dev/ttyUSB1","baud":19200,"ptt_type":2})",
            {"connected:b", "rig_model:i", "port:s", "baud:i", "ptt_type:i"});
        row("radio.disconnect", "{}", {});
        // A frequency with a fraction of a kHz must be accepted, so its reply is checked as a
        // number and not as a whole one.
        row("radio.frequency.set", R"({"freq_khz":7078.5})", {"freq_khz:n"});
        row("radio.ptt.set", R"({"ptt":false})", {"ptt:b"});
        row("radio.tune", "{}", {});
        row("radio.power.get", "{}", {"power_pct:i"});
        // 0 here and 100 for the volume below are the ends of the accepted 0-100 range;
        // badRequests_data() has -1 and 101 just outside it.
        row("radio.power.set", R"({"power_pct":0})", {"power_pct:i"});
        row("radio.volume.get", "{}", {"volume:i"});
        row("radio.volume.set", R"({"volume":100})", {"volume:i"});
        row("radio.mute", "{}", {"muted:b"});
        row("radio.unmute", "{}", {"muted:b"});
        // The "messages[]." rules fail on an empty list, so this row depends on a fresh simulator
        // having some entries in its message log. The QSO log, the bands and the inbox rows depend
        // on the same.
        row("messages.get", R"({"offset":0,"limit":50})",
            {"messages:a", "count:i", "messages[].from:s", "messages[].to:s", "messages[].body:s",
             "messages[].raw:s", "messages[].snr_db:i", "messages[].freq_hz:n",
             "messages[].time:s"});
        row("messages.clear", "{}", {});
        row("spectrum.get", "{}", {"bins:a", "hz_per_bin:n"});
        row("tx.send", R"({"text":"CQ CQ","submode":"turbo"})", {"queue_size:i"});
        row("tx.hb", "{}", {"queue_size:i"});
        row("tx.snr", R"({"to":"W4ABC"})", {"queue_size:i"});
        row("tx.info", R"({"to":"W4ABC"})", {"queue_size:i"});
        row("tx.grid", R"({"to":"W4ABC"})", {"queue_size:i"});
        row("tx.status", R"({"to":"W4ABC"})", {"queue_size:i"});
        // A callsign with a slash and a suffix is valid, unlike the one with a space in
        // badRequests_data().
        row("tx.hearing", R"({"to":"W4ABC/P"})", {"queue_size:i"});
        // A fresh queue is empty, so only the array itself can be checked here;
        // txQueueHoldsAndClears() looks at the members of its entries.
        row("tx.queue.get", "{}", {"queue:a"});
        row("tx.queue.clear", "{}", {});
        row("bands.get", "{}",
            {"bands:a", "bands[].name:s", "bands[].freqKhz:n", "bands[].txFreqHz:n"});
        row("bands.set", R"({"bands":[{"name":"20m","freqKhz":14080,"txFreqHz":1200}]})",
            {"bands:a"});
        row("solar.get", "{}",
            {"sfi:i", "a_index:i", "k_index:i", "r_scale:i", "band_conditions:s", "updated_utc:s"});
        row("qso.log.get", R"({"offset":0,"limit":50})",
            {"qsos:a", "qsos[].time:s", "qsos[].callsign:s", "qsos[].grid:s", "qsos[].snr_db:i",
             "qsos[].notes:s"});
        row("qso.log.adif", "{}", {"adif:s"});
        row("inbox.get", "{}",
            {"messages:a", "messages[].id:s", "messages[].utc_iso:s", "messages[].from:s",
             "messages[].body:s", "messages[].read:b"});
        row("inbox.send", R"({"to":"W4ABC","body":"HELLO"})", {});
        row("inbox.store", R"({"to":"W4ABC","body":"HELLO"})", {"id:s"});
        // Ids are whole numbers in requests but strings in the replies of inbox.get and
        // inbox.store. The ids 1 and 2 used in these two rows must exist in a fresh inbox.
        row("inbox.delete", R"({"id":1})", {});
        row("inbox.mark_read", R"({"id":2})", {});
    }

    // Every row gets a new simulator, so that one method cannot spoil the next: messages.clear
    // would empty the log, and after radio.disconnect other radio methods answer with an error.
    void everyMethodAnswers()
    {
        QFETCH(QString, method);
        QFETCH(QJsonObject, data);
        QFETCH(QStringList, members);
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        const QJsonObject r = c.call(method, data);
        // The whole reply is the failure text, so the simulator's error message is visible in the
        // test log.
        QVERIFY2(r.value("ok").toBool(), QJsonDocument(r).toJson().constData());
        // Checked apart from the members, because dataOf() would turn a missing "data" into an
        // empty object and a row without rules would not notice.
        QVERIFY(r.value("data").isObject());
        for (const QString &m : members) {
            const QString fault = checkMember(dataOf(r), m);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
    }

    // Bad requests get "ok": false with a clear error, and the connection keeps working.
    void badRequests_data()
    {
        // Each row is a raw frame, the start of the expected error and whether the reply can carry
        // the request's id. Every frame must be refused, since all rows run against the shared
        // simulator and must leave its state alone.
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("echoesId");
        // The id is expected back by default. The rows that pass false are those in which no id
        // string can be read from the frame.
        auto bad = [](const char *name, const QString &frame, const char *error, bool id = true) {
            QTest::newRow(name) << frame << QString(error) << id;
        };
        auto req = [](const char *method, const char *data) { return request(method, obj(data)); };
        // A text that does not begin like an object is "not a JSON object", even when it is valid
        // JSON as in the array and scalar rows. One that begins with a brace but does not parse is
        // "not valid JSON".
        bad("not JSON", "hello", "frame is not a JSON object", false);
        bad("empty frame", "", "frame is not a JSON object", false);
        bad("broken object", "{\"type\":", "frame is not valid JSON", false);
        // The id is there in the text, but as the frame does not parse it cannot be echoed.
        bad("truncated JSON", R"({"type":"cmd","id":"x")", "frame is not valid JSON", false);
        bad("array", "[1,2,3]", "frame is not a JSON object", false);
        bad("scalar", "42", "frame is not a JSON object", false);
        bad("no id", R"({"type":"cmd","cmd":"status.get"})", "request has no \"id\" string", false);
        // An id of the wrong type counts as no id: the 7 is not sent back in any form.
        bad("numeric id", R"({"type":"cmd","id":7,"cmd":"status.get"})",
            "request has no \"id\" string", false);
        // From this row on the id is readable, so the error reply must carry it even though the
        // rest of the request is refused.
        bad("wrong type", R"({"type":"ping","id":"raw1","cmd":"status.get"})",
            "request \"type\" must be \"cmd\"");
        bad("no cmd", R"({"type":"cmd","id":"raw1"})", "request has no \"cmd\" string");
        bad("data not object", R"({"type":"cmd","id":"raw1","cmd":"status.get","data":[1]})",
            "request \"data\" must be an object");
        bad("unknown method", req("nope.get", "{}"), "unknown method 'nope.get'");
        // Method names are case-sensitive, and the message quotes the name as it was sent.
        bad("method case", req("Status.get", "{}"), "unknown method 'Status.get'");
        bad("power missing", req("radio.power.set", "{}"), "missing parameter 'power_pct'");
        // Numbers in strings are not converted: "50" is refused although it would be a valid
        // power.
        bad("power text", req("radio.power.set", R"({"power_pct":"50"})"),
            "parameter 'power_pct' must be a whole number");
        bad("power fraction", req("radio.power.set", R"({"power_pct":50.5})"),
            "parameter 'power_pct' must be a whole number");
        bad("power 101", req("radio.power.set", R"({"power_pct":101})"),
            "parameter 'power_pct' must be 0-100");
        bad("power negative", req("radio.power.set", R"({"power_pct":-1})"),
            "parameter 'power_pct' must be 0-100");
        bad("volume 101", req("radio.volume.set", R"({"volume":101})"),
            "parameter 'volume' must be 0-100");
        // 3e9 is a whole number but above 2147483647, the largest int. It is reported as not being
        // a whole number, not as being outside 0-100.
        bad("volume huge", req("radio.volume.set", R"({"volume":3e9})"),
            "parameter 'volume' must be a whole number");
        // No conversion between 1 and true either: a flag must be a JSON boolean.
        bad("ptt number", req("radio.ptt.set", R"({"ptt":1})"),
            "parameter 'ptt' must be true or false");
        bad("freq missing", req("radio.frequency.set", "{}"), "missing parameter 'freq_khz'");
        bad("freq text", req("radio.frequency.set", R"({"freq_khz":"14078"})"),
            "parameter 'freq_khz' must be a number");
        bad("freq negative", req("radio.frequency.set", R"({"freq_khz":-7.5})"),
            "parameter 'freq_khz' must be above 0 and at most 500000");
        bad("connect ptt type", req("radio.connect", R"({"ptt_type":4})"),
            "parameter 'ptt_type' must be 0-3");
        bad("connect port type", req("radio.connect", R"({"port":5})"),
            "parameter 'port' must be a string");
        bad("send no text", req("tx.send", "{}"), "missing parameter 'text'");
        // A tab and a space count as empty: blank text is refused instead of being queued as a
        // frame with nothing to say.
        bad("send empty", request("tx.send", QJsonObject{{"text", "\t "}}),
            "nothing to send: the text is empty");
        bad("send submode", req("tx.send", R"({"text":"CQ","submode":"warp"})"),
            "unknown submode 'warp' (normal, fast, turbo, slow, ultra)");
        // The sender's prefix "N0CALL: " adds 8 characters to the 20000, and a frame holds 20:
        // 20008 / 20 rounded up is 1001 frames. The message also counts 0 queued frames, so the
        // shared simulator's queue must be empty at this point.
        bad("send too long", request("tx.send", QJsonObject{{"text", QString(20000, 'A')}}),
            "TX queue full: 0 frame(s) queued, 1001 more do not fit (at most 500)");
        bad("query no to", req("tx.snr", "{}"), "missing parameter 'to'");
        // The callsign is sent in lower case and quoted in upper case, so it is converted before
        // it is checked. The space is what makes it invalid.
        bad("query bad call", req("tx.grid", R"({"to":"w4 abc"})"), "invalid callsign 'W4 ABC'");
        bad("config empty", req("config.set", "{}"), "config.set needs at least one key");
        bad("config unknown key", req("config.set", R"({"a":1})"), "unknown config key 'a'");
        bad("config callsign type", req("config.set", R"({"callsign":5})"),
            "parameter 'callsign' must be a string");
        bad("config callsign empty", req("config.set", R"({"callsign":""})"),
            "callsign must not be empty");
        bad("config flag type", req("config.set", R"({"txEnabled":"yes"})"),
            "parameter 'txEnabled' must be true or false");
        bad("config submode", req("config.set", R"({"submode":"warp"})"),
            "submode must be one of normal, fast, turbo, slow, ultra (or 0-4)");
        bad("config periods", req("config.set", R"({"heartbeat_interval_periods":0})"),
            "parameter 'heartbeat_interval_periods' must be 1-100");
        bad("config dial zero", req("config.set", R"({"frequency_khz":0})"),
            "frequency_khz must be above 0 and at most 500000");
        // 6000 lies outside the audio offset's 0-5000, while the dial frequency in the row before
        // has a different lower bound: 0 itself is refused there.
        bad("config offset", req("config.set", R"({"tx_freq_hz":6000})"),
            "tx_freq_hz must be 0-5000");
        bad("bands not array", req("bands.set", R"({"bands":"20m"})"),
            "parameter 'bands' must be an array");
        bad("bands entry type", req("bands.set", R"({"bands":[5]})"),
            "each band entry must be an object");
        bad("bands zero freq",
            req("bands.set", R"({"bands":[{"name":"20m","freqKhz":0,"txFreqHz":1500}]})"),
            "bad band entry '20m': needs a name, freqKhz above 0 and at most 500000, txFreqHz 0-5000");
        // A missing member of a band entry is reported like a missing parameter of the request,
        // without the "bad band entry" text of the row before.
        bad("bands no name", req("bands.set", R"({"bands":[{"freqKhz":14078}]})"),
            "missing parameter 'name'");
        bad("page negative", req("messages.get", R"({"offset":0,"limit":-3})"),
            "offset and limit must be 0 or more");
        bad("qso page type", req("qso.log.get", R"({"offset":"x"})"),
            "parameter 'offset' must be a whole number");
        // A well-formed id that does not exist is an error and not a silent success. The next row
        // shows that 0 is treated the same way and is not a special value.
        bad("inbox no such id", req("inbox.delete", R"({"id":999})"),
            "no inbox message with id 999");
        bad("inbox id zero", req("inbox.mark_read", R"({"id":0})"), "no inbox message with id 0");
        bad("inbox id text", req("inbox.mark_read", R"({"id":"1"})"),
            "parameter 'id' must be a whole number");
        bad("inbox store empty", req("inbox.store", R"({"to":"W4ABC","body":""})"),
            "'to' and 'body' must not be empty");
    }

    // Sends one bad frame as it stands, checks the error reply and then proves with a normal
    // request that the connection survived.
    void badRequests()
    {
        QFETCH(QString, frame);
        QFETCH(QString, error);
        QFETCH(bool, echoesId);
        SimClient c;
        QVERIFY(c.open(shared.port));
        const QJsonObject r = c.sendRaw(frame);
        QCOMPARE(r.value("type").toString(), QStringLiteral("reply"));
        // Compared as a JSON value: a reply without an "ok" member would be undefined, which is
        // not equal to false, and would fail.
        QCOMPARE(r.value("ok"), QJsonValue(false));
        // Only the start has to match, so a row may leave out the end of a longer message. The
        // full text is printed on failure.
        QVERIFY2(r.value("error").toString().startsWith(error),
                 qPrintable(r.value("error").toString()));
        // Undefined stands for an absent member: when the id could not be read, the reply must not
        // have an "id" at all, not even an empty one.
        QCOMPARE(r.value("id"), echoesId ? QJsonValue("raw1") : QJsonValue(QJsonValue::Undefined));
        QVERIFY(c.call("status.get").value("ok").toBool());
    }

    // A request with one good and one bad part must be refused as a whole. The values are read
    // before and compared after, so the test does not depend on what they are.
    void refusedChangesChangeNothing()
    {
        SimClient c;
        QVERIFY(c.open(shared.port));
        const QString grid = dataOf(c.call("config.get")).value("grid").toString();
        // QJsonObject keeps its keys sorted, so "grid" is sent before "nope". Applying keys one by
        // one while checking them would have changed the grid before the unknown key was met.
        QVERIFY(!c.call("config.set", obj(R"({"grid":"AA00","nope":1})")).value("ok").toBool());
        QCOMPARE(dataOf(c.call("config.get")).value("grid").toString(), grid);
        const int bands = dataOf(c.call("bands.get")).value("bands").toArray().size();
        // The first entry is valid and has a new name, the second has a negative frequency. If the
        // first were taken before the second was checked, the list would be one entry longer.
        QVERIFY(
            !c.call("bands.set",
                    obj(R"({"bands":[{"name":"X1","freqKhz":1000},{"name":"X2","freqKhz":-1}]})"))
                 .value("ok")
                 .toBool());
        QCOMPARE(dataOf(c.call("bands.get")).value("bands").toArray().size(), bands);
    }

    // Two kinds of frame outside the protocol: a binary one gets an error reply and the connection
    // goes on, an oversized one costs the sender its connection.
    void binaryAndOversizedFrames()
    {
        SimClient c;
        QVERIFY(c.open(shared.port));
        const QJsonObject r = c.sendBinary("\x01\x02");
        QCOMPARE(r.value("ok"), QJsonValue(false));
        QVERIFY(r.value("error").toString().contains("binary"));
        QVERIFY(c.call("version.get").value("ok").toBool());

        // A frame over the size limit ends that client only.
        SimClient big;
        QVERIFY(big.open(shared.port));
        // 3 << 20 is 3145728 characters of one byte each, so the frame carries 3 MiB.
        big.socket->sendTextMessage(QString(3 << 20, 'x'));
        QVERIFY(waitUntil([&] { return big.closed; }, 5000));
        // The first client was connected all along, so this shows that the closing hit only the
        // other one.
        QVERIFY(c.call("version.get").value("ok").toBool());
        QCOMPARE(shared.proc.state(), QProcess::Running);
    }

    void clientVanishingMidReply()
    {
        // Clients that drop the connection without a close handshake, with
        // requests in flight, leave the simulator serving the others.
        for (int i = 0; i < 5; ++i) {
            // Declared inside the loop, so each round has a new connection and its client is
            // destroyed at the end of the round.
            SimClient gone;
            QVERIFY(gone.open(shared.port));
            for (int k = 0; k < 20; ++k)
                gone.socket->sendTextMessage(request("spectrum.get", QJsonObject()));
            // abort() drops the socket at once and discards what is still in its write buffer, so
            // how many of the 20 requests arrive varies. The simulator has to cope with replies it
            // can no longer deliver.
            gone.socket->abort();
        }
        SimClient c;
        QVERIFY(c.open(shared.port));
        QVERIFY(c.call("status.get").value("ok").toBool());
    }

    // Sets several keys in one request and reads them back by every way they show: config.get,
    // status.get, radio.get and the event sent to another client.
    void configRoundTrip()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        SimClient c;
        SimClient watcher;
        QVERIFY(c.open(sim.port));
        // The watcher must be connected before the change, as it is to learn of it from the event
        // alone.
        QVERIFY(watcher.open(sim.port));
        QVERIFY(c.call("config.set", obj(R"({"callsign":"W5XYZ","grid":"DM79AA","submode":"turbo",
                                               "frequency_khz":7078,"auto_reply":false})"))
                    .value("ok")
                    .toBool());
        const QJsonObject cfg = dataOf(c.call("config.get"));
        QCOMPARE(cfg.value("callsign").toString(), QStringLiteral("W5XYZ"));
        QCOMPARE(cfg.value("grid").toString(), QStringLiteral("DM79AA"));
        QCOMPARE(cfg.value("submode").toString(), QStringLiteral("turbo"));
        const QJsonObject st = dataOf(c.call("status.get"));
        QCOMPARE(st.value("callsign").toString(), QStringLiteral("W5XYZ"));
        // status.get gives the submode both as a number and as a name. The numbers follow the
        // order normal, fast, turbo, slow, ultra from 0, so turbo is 2 and the 3 set further down
        // reads back as slow.
        QCOMPARE(st.value("submode").toInt(), 2);
        QCOMPARE(st.value("submode_name").toString(), QStringLiteral("turbo"));
        QCOMPARE(st.value("frequency_khz").toDouble(), 7078.0);
        QCOMPARE(st.value("auto_reply"), QJsonValue(false));
        // The dial frequency in the configuration and the radio's frequency are tied together:
        // setting one moves the other.
        QCOMPARE(dataOf(c.call("radio.get")).value("freq_khz").toDouble(), 7078.0);

        const QJsonObject ev = watcher.waitEvent("config.changed");
        QCOMPARE(dataOf(ev).value("callsign").toString(), QStringLiteral("W5XYZ"));
        QCOMPARE(dataOf(ev).value("auto_reply"), QJsonValue(false));
        // Both forms of a submode are taken; the number reads back as its name.
        QVERIFY(c.call("config.set", obj(R"({"submode":3})")).value("ok").toBool());
        QCOMPARE(dataOf(c.call("config.get")).value("submode").toString(), QStringLiteral("slow"));
    }

    // Walks the radio through its states in order: settings while connected, transmitting,
    // disconnected, connected again. Later steps rely on earlier ones, so the order matters: the
    // frequency set here is expected again after the reconnect.
    void radioRoundTrip()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        // The set method returns the new value; the separate get after it shows that the value was
        // stored and not just echoed.
        QCOMPARE(dataOf(c.call("radio.power.set", obj(R"({"power_pct":80})")))
                     .value("power_pct")
                     .toInt(),
                 80);
        QCOMPARE(dataOf(c.call("radio.power.get")).value("power_pct").toInt(), 80);
        QCOMPARE(dataOf(c.call("radio.volume.set", obj(R"({"volume":0})"))).value("volume").toInt(),
                 0);
        QCOMPARE(dataOf(c.call("radio.volume.get")).value("volume").toInt(), 0);
        QVERIFY(c.call("radio.mute").value("ok").toBool());
        QCOMPARE(dataOf(c.call("radio.get")).value("muted"), QJsonValue(true));
        QVERIFY(c.call("radio.unmute").value("ok").toBool());
        QCOMPARE(dataOf(c.call("radio.get")).value("muted"), QJsonValue(false));
        QVERIFY(
            c.call("radio.frequency.set", obj(R"({"freq_khz":21078.25})")).value("ok").toBool());
        // The frequency must show in both radio.get and status.get. 21078.25 has an exact binary
        // form, so no rounding enters the comparison.
        QCOMPARE(dataOf(c.call("radio.get")).value("freq_khz").toDouble(), 21078.25);
        QCOMPARE(dataOf(c.call("status.get")).value("radio_freq_khz").toDouble(), 21078.25);
        // The transmitter is keyed on purpose before the disconnect, so that the check after it
        // shows that losing the radio also ends the transmission.
        QVERIFY(c.call("radio.ptt.set", obj(R"({"ptt":true})")).value("ok").toBool());
        QCOMPARE(dataOf(c.call("status.get")).value("transmitting"), QJsonValue(true));

        QVERIFY(c.call("radio.disconnect").value("ok").toBool());
        // An empty object from waitEvent() means that the event did not come.
        QVERIFY(!c.waitEvent("radio.disconnected").isEmpty());
        QCOMPARE(dataOf(c.call("status.get")).value("radio_connected"), QJsonValue(false));
        QCOMPARE(dataOf(c.call("status.get")).value("transmitting"), QJsonValue(false));
        QCOMPARE(dataOf(c.call("radio.get")).value("connected"), QJsonValue(false));
        // Without a radio, both reading and changing methods must be refused with the same
        // message.
        for (const char *m : {"radio.tune", "radio.power.get", "radio.volume.get", "radio.mute"}) {
            const QJsonObject r = c.call(m);
            QCOMPARE(r.value("ok"), QJsonValue(false));
            QCOMPARE(r.value("error").toString(), QStringLiteral("radio not connected"));
        }

        QVERIFY(c.call("radio.connect",
                       obj(R"({"rig_model":3073,"port":"/dev/ttyACM0","baud":38400,"ptt_type":3})"))
                    .value("ok")
                    .toBool());
        const QJsonObject ev = c.waitEvent("radio.connected");
        // The request names no frequency; the event reports the one set before the disconnect, so
        // that setting outlives the connection.
        QCOMPARE(dataOf(ev).value("freq_khz").toDouble(), 21078.25);
        QCOMPARE(dataOf(ev).value("mode").toString(), QStringLiteral("USB"));
        const QJsonObject rg = dataOf(c.call("radio.get"));
        QCOMPARE(rg.value("rig_model").toInt(), 3073);
        QCOMPARE(rg.value("port").toString(), QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(rg.value("baud").toInt(), 38400);
        QCOMPARE(rg.value("ptt_type").toInt(), 3);
        // A connect without options keeps the settings it had.
        QVERIFY(c.call("radio.connect").value("ok").toBool());
        QCOMPARE(dataOf(c.call("radio.get")).value("baud").toInt(), 38400);
    }

    // With transmitting off the queue stands still, so its length and the content of each frame
    // can be checked without racing the transmitter.
    void txQueueHoldsAndClears()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        QVERIFY(c.call("config.set", obj(R"({"txEnabled":false})")).value("ok").toBool());
        const QString text = "HELLO FROM THE SIMULATOR, A TEXT OF SEVERAL FRAMES";
        const QJsonObject sent = dataOf(
            c.call("tx.send", QJsonObject{{"text", text}, {"submode", "fast"}}));
        // What is sent is the text behind the sender's callsign: 8 characters of prefix and 50 of
        // text make 58.
        const QString full = "N0CALL: " + text;
        // Rounds up to whole frames of 20 characters: (58 + 19) / 20 is 3, with 20, 20 and 18
        // characters.
        const int frames = int((full.size() + 19) / 20);
        QCOMPARE(sent.value("queue_size").toInt(), frames);
        QCOMPARE(dataOf(c.waitEvent("tx.queued")).value("queue_size").toInt(), frames);
        // The heartbeat goes behind the frames already waiting, which makes the queue 4 long. It
        // is looked up at that place, q[frames], below.
        QCOMPARE(dataOf(c.call("tx.hb")).value("queue_size").toInt(), frames + 1);

        const QJsonArray q = dataOf(c.call("tx.queue.get")).value("queue").toArray();
        QCOMPARE(q.size(), frames + 1);
        QString joined;
        for (int i = 0; i < frames; ++i) {
            const QJsonObject f = q[i].toObject();
            joined += f.value("payload").toString();
            QCOMPARE(f.value("submode").toInt(), 1);
            // Frame types: 1 for the first frame, 2 for the last, 0 for those between and 3 for a
            // message of a single frame. The three frames here must be 1, 0, 2.
            QCOMPARE(f.value("frame_type").toInt(), i == 0 ? 1 : i == frames - 1 ? 2 : 0);
        }
        // The payloads put together give the text exactly: nothing is lost, padded or trimmed
        // where a frame ends at a space.
        QCOMPARE(joined, full);
        QCOMPARE(q[frames].toObject().value("frame_type").toInt(),
                 3);   // the heartbeat fits one frame
        QCOMPARE(dataOf(c.call("status.get")).value("tx_queue_size").toInt(), frames + 1);
        QCOMPARE(dataOf(c.call("status.get")).value("transmitting"), QJsonValue(false));

        QVERIFY(c.call("tx.queue.clear").value("ok").toBool());
        QCOMPARE(dataOf(c.call("tx.queue.get")).value("queue").toArray().size(), 0);
        QCOMPARE(dataOf(c.call("status.get")).value("tx_queue_size").toInt(), 0);
        // Makes sure that events were recorded at all; otherwise the loop below would pass on an
        // empty list.
        QVERIFY(c.events.size() > 0);
        for (const QJsonObject &e : c.events)
            QVERIFY(e.value("event").toString() != QLatin1String("tx.started"));
    }

    // With --speed the queue goes on the air in order, each frame for its submode's time.
    void transmitsFramesInOrder()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--speed", "100"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        // Both are queued while transmitting is off, so the order of events
        // does not hang on how fast the second request follows the first.
        QVERIFY(c.call("config.set", obj(R"({"txEnabled":false})")).value("ok").toBool());
        QVERIFY(c.call("tx.send", obj(R"({"text":"TURBO TEXT","submode":"turbo"})"))
                    .value("ok")
                    .toBool());
        QVERIFY(c.call("tx.send", obj(R"({"text":"SLOW TEXT","submode":"slow"})"))
                    .value("ok")
                    .toBool());
        QElapsedTimer clock;
        // Started before transmitting is switched on, so the measured time cannot be shorter than
        // the time on the air.
        clock.start();
        QVERIFY(c.call("config.set", obj(R"({"txEnabled":true})")).value("ok").toBool());
        // By the time the queue reads as empty, the last tx.finished must already be among the
        // events, since the list below is checked without further waiting. So a frame has to stay
        // in the queue until its air time is over.
        QVERIFY(waitUntil(
            [&] { return dataOf(c.call("tx.queue.get")).value("queue").toArray().isEmpty(); },
            5000));
        const qint64 elapsed = clock.elapsed();

        // Turns each transmit event into one line of name, payload and air time, and ignores the
        // others. tx.queued has neither payload nor air_ms, which gives "tx.queued", an empty text
        // and 0: hence the two spaces. Both texts fit into one frame with their prefix (18 and 17
        // characters), so each has one start and one finish.
        QStringList order;
        for (const QJsonObject &e : c.events) {
            const QString n = e.value("event").toString();
            if (n.startsWith("tx."))
                order << QString("%1 %2 %3")
                             .arg(n, dataOf(e).value("payload").toString())
                             .arg(dataOf(e).value("air_ms").toInt());
        }
        // 6 s and 30 s of air time, a hundred times faster: 60 ms and 300 ms.
        QCOMPARE(order,
                 (QStringList{"tx.queued  0", "tx.queued  0", "tx.started N0CALL: TURBO TEXT 60",
                              "tx.finished N0CALL: TURBO TEXT 60",
                              "tx.started N0CALL: SLOW TEXT 300",
                              "tx.finished N0CALL: SLOW TEXT 300"}));
        // Events cannot come early, only late: the air time really passed.
        QVERIFY2(elapsed >= 340, qPrintable(QString::number(elapsed)));
    }

    // Checks that heartbeats come by themselves once enabled and stop when disabled.
    void heartbeatsWhenEnabled()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--speed", "100"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        QVERIFY(c.call("config.set",
                       obj(R"({"heartbeat_enabled":true,"heartbeat_interval_periods":2})"))
                    .value("ok")
                    .toBool());
        // Two periods of 15 s, a hundred times faster: one heartbeat every 300 ms.
        const QJsonObject hb = c.waitEvent("tx.started", 3000);
        // The heartbeat carries the callsign and the grid the simulator starts with, so the test
        // must not change them first.
        QCOMPARE(dataOf(hb).value("payload").toString(), QStringLiteral("N0CALL: @HB DM79"));
        QVERIFY(c.call("config.set", obj(R"({"heartbeat_enabled":false})")).value("ok").toBool());
        // A heartbeat may already be queued when the switch is turned off. It is allowed to go out
        // before the count of events is taken.
        QVERIFY(waitUntil(
            [&] { return dataOf(c.call("tx.queue.get")).value("queue").toArray().isEmpty(); },
            3000));
        const qsizetype seen = c.events.size();
        // 700 ms is more than two intervals of 300 ms, so a heartbeat timer still running would
        // show. qWait() keeps the event loop going, without which no event would be received.
        QTest::qWait(700);
        for (qsizetype i = seen; i < c.events.size(); ++i)
            QVERIFY(c.events[i].value("event").toString() != QLatin1String("tx.queued"));
    }

    // bands.set merges by name: a new name is added, a known one replaced, and an empty list
    // brings back the bands the simulator started with.
    void bandsRoundTrip()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        const QJsonArray factory = dataOf(c.call("bands.get")).value("bands").toArray();
        QVERIFY(factory.size() >= 5);
        QVERIFY(c.call("bands.set",
                       obj(R"({"bands":[{"name":"2m","freqKhz":144174,"txFreqHz":1200}]})"))
                    .value("ok")
                    .toBool());
        // "20m" is among the initial bands and "2m" is not, so after both calls the list is one
        // longer. It also shows that the second call keeps what the first one added.
        QVERIFY(c.call("bands.set",
                       obj(R"({"bands":[{"name":"20m","freqKhz":14080.5,"txFreqHz":900}]})"))
                    .value("ok")
                    .toBool());
        // Looked up by name, so the place of a new or changed band in the list is not tested.
        QHash<QString, QJsonObject> byName;
        const QJsonArray now = dataOf(c.call("bands.get")).value("bands").toArray();
        for (const QJsonValue &b : now)
            byName[b.toObject().value("name").toString()] = b.toObject();
        QCOMPARE(now.size(), factory.size() + 1);
        QCOMPARE(byName["2m"].value("freqKhz").toDouble(), 144174.0);
        QCOMPARE(byName["20m"].value("freqKhz").toDouble(), 14080.5);
        QCOMPARE(byName["20m"].value("txFreqHz").toDouble(), 900.0);
        QVERIFY(c.call("bands.set", obj(R"({"bands":[]})")).value("ok").toBool());
        // Compares the complete array with the one read at the start, so the order and each member
        // must be restored too, not just the number of bands.
        QCOMPARE(dataOf(c.call("bands.get")).value("bands").toArray(), factory);
    }

    // Follows two stored messages through reading, marking and deleting. The second one is there
    // to show that changes to the first do not touch it.
    void inboxRoundTrip()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        // The inbox does not start empty, so the count at the end is compared with this one.
        const int before = dataOf(c.call("inbox.get")).value("messages").toArray().size();
        const QString id = dataOf(c.call("inbox.store",
                                         obj(R"({"to":"w4abc","body":"SEE YOU AT 7"})")))
                               .value("id")
                               .toString();
        const QString id2 = dataOf(c.call("inbox.store", obj(R"({"to":"K1XYZ","body":"QSL"})")))
                                .value("id")
                                .toString();
        QVERIFY(!id.isEmpty() && id != id2);
        // Fetches the inbox anew on every call, so it shows the state after the latest request. An
        // empty object means that no message has that id.
        auto entry = [&](const QString &want) {
            for (const QJsonValue &m : dataOf(c.call("inbox.get")).value("messages").toArray())
                if (m.toObject().value("id").toString() == want)
                    return m.toObject();
            return QJsonObject();
        };
        // The recipient was given as "w4abc" and is stored in upper case.
        QCOMPARE(entry(id).value("to").toString(), QStringLiteral("W4ABC"));
        QCOMPARE(entry(id).value("body").toString(), QStringLiteral("SEE YOU AT 7"));
        QCOMPARE(entry(id).value("read"), QJsonValue(false));
        // The id came back as a string, but the request takes a whole number.
        QVERIFY(c.call("inbox.mark_read", QJsonObject{{"id", id.toInt()}}).value("ok").toBool());
        QCOMPARE(entry(id).value("read"), QJsonValue(true));
        QVERIFY(c.call("inbox.delete", QJsonObject{{"id", id.toInt()}}).value("ok").toBool());
        QVERIFY(entry(id).isEmpty());
        QVERIFY(!entry(id2).isEmpty());
        // Two stored and one deleted leaves one more than before.
        QCOMPARE(dataOf(c.call("inbox.get")).value("messages").toArray().size(), before + 1);
        const QJsonObject again = c.call("inbox.delete", QJsonObject{{"id", id.toInt()}});
        // Deleting twice is an error the second time, with the id in the message; the entry is not
        // quietly accepted as already gone.
        QCOMPARE(again.value("error").toString(),
                 QStringLiteral("no inbox message with id %1").arg(id));
        // Sending at once goes through the transmit queue.
        QCOMPARE(dataOf(c.call("inbox.send", obj(R"({"to":"W4ABC","body":"HI"})")))
                     .value("queue_size")
                     .toInt(),
                 1);
    }

    // Checks the paging of the logs. The pages are compared with each other on a simulator without
    // traffic, because a message arriving between two requests would shift the offsets.
    void logsPageAndClear()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        const QJsonObject all = dataOf(c.call("messages.get", obj(R"({"offset":0,"limit":50})")));
        const int count = all.value("count").toInt();
        // At least three are needed for the page below, which skips one and takes two, to be full.
        QVERIFY(count >= 3);
        const QJsonObject page = dataOf(c.call("messages.get", obj(R"({"offset":1,"limit":2})")));
        // "count" is the size of the whole log, not of the page, so that a reader can tell how
        // many pages there are.
        QCOMPARE(page.value("count").toInt(), count);
        QCOMPARE(page.value("messages").toArray().size(), 2);
        QCOMPARE(page.value("messages").toArray()[0], all.value("messages").toArray()[1]);
        // An offset beyond the end gives an empty page and not an error.
        QCOMPARE(dataOf(c.call("messages.get", obj(R"({"offset":500,"limit":5})")))
                     .value("messages")
                     .toArray()
                     .size(),
                 0);
        // A limit of 0 means no entries; it is not taken as "no limit".
        QCOMPARE(dataOf(c.call("messages.get", obj(R"({"offset":0,"limit":0})")))
                     .value("messages")
                     .toArray()
                     .size(),
                 0);
        QVERIFY(c.call("messages.clear").value("ok").toBool());
        QCOMPARE(dataOf(c.call("messages.get")).value("count").toInt(), 0);

        // A full page of three behind an offset of 2 means that the simulator starts with at least
        // five QSOs in its log.
        const QJsonObject qsos = dataOf(c.call("qso.log.get", obj(R"({"offset":2,"limit":3})")));
        QCOMPARE(qsos.value("qsos").toArray().size(), 3);
    }

    // The export is ADIF 3: header text, header fields, <EOH>, then one
    // record per QSO, each ending in <EOR>; every field's length is right.
    void adifExport()
    {
        // Reads the export with a small parser of its own: it goes from tag to tag, collects the
        // fields of a record in rec and checks them when the record ends. Nothing is logged by the
        // tests on the shared simulator, so the number of QSOs stays the same between the two
        // requests.
        SimClient c;
        QVERIFY(c.open(shared.port));
        const int qsos = dataOf(c.call("qso.log.get", obj(R"({"offset":0,"limit":1000})")))
                             .value("qsos")
                             .toArray()
                             .size();
        // Converted to UTF-8 because the parser below counts the field lengths in bytes.
        const QByteArray adif = dataOf(c.call("qso.log.adif")).value("adif").toString().toUtf8();
        // In ADIF a file whose first character is '<' has no header, so the header text has to
        // come first.
        QVERIFY(!adif.startsWith('<'));
        const qsizetype eoh = adif.indexOf("<EOH>");
        QVERIFY(eoh > 0);
        QVERIFY(adif.contains("<ADIF_VER:5>3.1.4"));
        QVERIFY(adif.endsWith("<EOR>\n"));
        int records = 0;
        QSet<QByteArray> calls;
        QHash<QByteArray, QByteArray> rec;
        // 5 is the length of "<EOH>"; parsing starts right behind the header.
        qsizetype at = eoh + 5;
        while ((at = adif.indexOf('<', at)) >= 0) {
            const qsizetype close = adif.indexOf('>', at);
            // Also catches a '<' without a closing '>', where indexOf() gives -1.
            QVERIFY(close > at);
            const QByteArray tag = adif.mid(at + 1, close - at - 1);
            // Tag and field names are compared in upper case, as ADIF does not distinguish the
            // cases.
            if (tag.toUpper() == "EOR") {
                ++records;
                QVERIFY(rec.contains("CALL") && rec.contains("QSO_DATE") && rec.contains("TIME_ON")
                        && rec.contains("MODE"));
                QVERIFY(QRegularExpression("^\\d{8}$").match(QString(rec["QSO_DATE"])).hasMatch());
                QVERIFY(QRegularExpression("^\\d{6}$").match(QString(rec["TIME_ON"])).hasMatch());
                calls.insert(rec["CALL"]);
                // Without this a field missing from the next record would seem present, carried
                // over from this one.
                rec.clear();
                at = close + 1;
                continue;
            }
            // A field tag is name:length, possibly with a type behind it, so two parts are the
            // least.
            const QList<QByteArray> parts = tag.split(':');
            QVERIFY2(parts.size() >= 2, tag.constData());
            bool ok = false;
            const int len = parts[1].toInt(&ok);
            QVERIFY(ok);
            const QByteArray value = adif.mid(close + 1, len);
            // mid() cuts short at the end of the text, so a length reaching beyond it shows up as
            // a difference here.
            QCOMPARE(value.size(), len);
            // A '<' inside the value means that the length is too large and has run into the next
            // tag.
            QVERIFY(!value.contains('<'));
            rec[parts[0].toUpper()] = value;
            // Jumps over the value by its stated length. In "<CALL:5>W4ABC" at position 0 the '>'
            // is at 7, the value is bytes 8 to 12 and the search goes on at 13.
            at = close + 1 + len;
        }
        QCOMPARE(records, qsos);
        // Each QSO has a different callsign, so a record exported twice in place of another would
        // be noticed.
        QCOMPARE(calls.size(), qsos);
    }

    // Generated traffic: frames, then the decoded message; the same for the same seed.
    void trafficIsDeterministic()
    {
        // Runs a simulator with the given seed and returns one line per message, oldest first.
        // QVERIFY cannot be used in a lambda that returns a value, so a failure comes back as a
        // list of one text, which the check for 11 entries rejects. frames may be null when the
        // caller does not need them.
        auto heard = [](const QString &seed, QList<QJsonObject> *frames) {
            SimProcess sim;
            if (!sim.start({"--traffic", "6000", "--seed", seed}))
                return QStringList{"no simulator"};
            SimClient c;
            if (!c.open(sim.port))
                return QStringList{"no connection"};
            QStringList out;
            // The result is not looked at here: if too few messages came, the size check further
            // down reports it.
            waitUntil([&] { return c.decodedCount >= 6; }, 5000);
            for (const QJsonObject &e : c.events) {
                if (e.value("event").toString() == "message.frame" && frames)
                    frames->append(dataOf(e));
            }
            // What was heard went into the message log too. The traffic
            // starts with the simulator, not with this client, so a client
            // that connected late (a loaded machine) missed its first
            // messages: the log, oldest first, holds them all.
            const QJsonObject log = dataOf(
                c.call("messages.get", obj(R"({"offset":0,"limit":1000})")));
            const QJsonArray logged = log.value("messages").toArray();
            // 6 messages heard live and 5 the log starts with, 11 in all.
            if (log.value("count").toInt() < 6 + 5 || logged.size() < 6 + 5)
                return QStringList{"not logged"};
            // The five oldest entries are the seeded ones; then what was heard live.
            for (qsizetype i = logged.size() - 1; i >= 0 && out.size() < 6 + 5; --i) {
                // Index 0 is the newest entry, so the loop runs from the end. It stops at 11
                // although the log may be longer, because how many messages came in by now differs
                // between runs.
                const QJsonObject d = logged.at(i).toObject();
                // The time is left out on purpose: it differs from run to run even with the same
                // seed.
                out << QString("%1|%2|%3|%4|%5")
                           .arg(d.value("from").toString(), d.value("to").toString(),
                                d.value("body").toString())
                           .arg(d.value("snr_db").toInt())
                           .arg(d.value("freq_hz").toDouble());
            }
            return out;
        };
        QList<QJsonObject> frames;
        const QStringList a = heard("7", &frames);
        // Must come before the two comparisons: it makes sure that the reference is a real result
        // and not a failure text.
        QCOMPARE(a.size(), 6 + 5);
        QCOMPARE(heard("7", nullptr), a);
        QVERIFY(heard("8", nullptr) != a);
        // The frames of a message build up its raw text; a message ends with LAST or SINGLE.
        QVERIFY(!frames.isEmpty());
        QString assembled;
        for (const QJsonObject &f : frames) {
            // The default -1 makes a missing type fail the range check below.
            const int type = f.value("frame_type").toInt(-1);
            QVERIFY(type >= 0 && type <= 3);
            // A frame that continues a message must extend the text assembled so far, while types
            // 1 and 3 begin a new message. The text starts empty, which every string starts with,
            // so a client that joined in the middle of a message passes as well.
            QVERIFY(f.value("assembled_text").toString().startsWith(assembled) || type == 1
                    || type == 3);
            assembled = f.value("assembled_text").toString();
            QVERIFY(f.value("snr_db").isDouble() && f.value("freq_hz").isDouble()
                    && f.value("time").isString());
        }
    }

    // Every decoded message carries its sender's locator, the same for the
    // same call wherever it is heard (live and in the log); heartbeats,
    // CQs and grid replies end with it, so that a reader of the text alone
    // finds it too. Most senders are heard again and again.
    void trafficCarriesLocators()
    {
        SimProcess sim;
        // 60000 is the highest rate the option accepts, so that enough messages come within the
        // time limit.
        QVERIFY(sim.start({"--traffic", "60000", "--seed", "9"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        // The number is large so that all four kinds of message below occur and senders repeat.
        QVERIFY(waitUntil([&] { return c.decodedCount >= 400; }, 15000));
        // Two letters A-R and two digits, with two more lower-case letters allowed: both DM79 and
        // DM79aa match.
        const QRegularExpression locator("^[A-R]{2}[0-9]{2}([a-x]{2})?$");
        QHash<QString, QString> gridOf;
        QSet<QString> endsWithGrid;
        int decoded = 0;
        QList<QJsonObject> messages;
        for (const QJsonObject &e : std::as_const(c.events))
            if (e.value("event").toString() == "message.decoded")
                messages << dataOf(e);
        const QJsonArray log =
            dataOf(c.call("messages.get", obj(R"({"limit":1000})"))).value("messages").toArray();
        // Events and log entries go through the same checks. A message present in both is looked
        // at twice, so the locators are also compared between the two.
        for (const QJsonValue &m : log)
            messages << m.toObject();
        for (const QJsonObject &d : std::as_const(messages)) {
            ++decoded;
            const QString from = d.value("from").toString();
            const QString grid = d.value("grid").toString();
            QVERIFY2(locator.match(grid).hasMatch(), qPrintable(from + " " + grid));
            // For a sender not seen before, the default is the grid itself and the check passes;
            // from the second message on, it is compared with the one remembered.
            QCOMPARE(gridOf.value(from, grid), grid);
            gridOf.insert(from, grid);
            const QString body = d.value("body").toString();
            // The space at the end of each prefix keeps a longer word that merely begins the same
            // way from matching.
            for (const char *kind : {"CQ ", "@HB ", "@ALLCALL ", "GRID "})
                if (body.startsWith(QLatin1String(kind))) {
                    QCOMPARE(body.split(' ').last(), grid);
                    QVERIFY(d.value("raw").toString().endsWith(' ' + grid));
                    endsWithGrid << QString::fromLatin1(kind);
                }
        }
        // All four kinds must have occurred, or the check of their endings would have proved less
        // than it seems to.
        QCOMPARE(endsWithGrid.size(), 4);
        // On average each sender must have more than three messages; otherwise the comparison of
        // locators would have had little to compare.
        QVERIFY2(gridOf.size() * 3 < decoded,
                 qPrintable(QStringLiteral("%1 calls in %2").arg(gridOf.size()).arg(decoded)));
    }

    // To hundreds of listeners an event goes out a part at a time; each
    // still gets every event, in the order raised, also while others leave.
    void eventsReachManyListenersInOrder()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        constexpr int kListeners = 600;
        std::vector<std::unique_ptr<RawClient>> raw;
        for (int i = 0; i < kListeners; ++i) {
            // Each client is allocated separately, so its address stays the same while the vector
            // grows.
            raw.push_back(std::make_unique<RawClient>());
            QVERIFY(raw.back()->open(sim.port));
        }
        SimClient control;
        QVERIFY(control.open(sim.port));
        QStringList sent;
        for (int i = 0; i < 30; ++i) {
            sent << QStringLiteral("INFO %1").arg(i);
            // Each change raises one config.changed event for all clients. The numbered text
            // identifies it, so a lost, doubled or swapped event shows in the comparison below.
            QVERIFY(control.call("config.set", QJsonObject{{"station_info", sent.last()}})
                        .value("ok")
                        .toBool());
            if (i == 10)
                for (int k = 0; k < kListeners; k += 3)
                    raw[size_t(k)]->close();   // a third leave on the way
        }
        // Reading begins only now, after all 30 changes, so each listener's events have been
        // waiting for it. Client 0 is one of those that left.
        for (int k = 1; k < kListeners; ++k) {
            if (k % 3 == 0)
                continue;
            QStringList got;
            int op = 0;
            QByteArray payload;
            // Ends when all 30 texts have been read or when no frame comes for 5 s. In the latter
            // case the shorter list fails the comparison and shows how far the client got.
            while (got.size() < sent.size() && raw[size_t(k)]->readFrame(5000, &op, &payload)) {
                const QJsonObject e = QJsonDocument::fromJson(payload).object();
                // The greeting and periodic events arrive on the same connection and are skipped.
                if (e.value("event").toString() == "config.changed")
                    got << dataOf(e).value("station_info").toString();
            }
            QCOMPARE(got, sent);
        }
    }

    // Heard messages addressed to this station land in its inbox, unread.
    void trafficForUsReachesInbox()
    {
        SimProcess sim;
        // A fixed seed, so that each run produces the same messages and some of them are for this
        // station.
        QVERIFY(sim.start({"--traffic", "6000", "--seed", "5"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        QVERIFY(waitUntil([&] { return c.decodedCount >= 60; }, 10000));
        // Traffic goes on while the test runs. With another callsign no further message goes to
        // the inbox, so it cannot grow between the look at the events and inbox.get.
        QVERIFY(c.call("config.set", obj(R"({"callsign":"X9TEST"})"))
                    .value("ok")
                    .toBool());   // no more for us
        QStringList forUs;
        for (const QJsonObject &e : c.events)
            if (e.value("event").toString() == "message.decoded"
                && dataOf(e).value("to").toString() == "N0CALL")
                forUs << dataOf(e).value("from").toString() + ": "
                             + dataOf(e).value("body").toString();
        // Without a message for this station, the comparison at the end would be between two empty
        // lists.
        QVERIFY(!forUs.isEmpty());
        QStringList inbox;
        const QJsonArray list = dataOf(c.call("inbox.get")).value("messages").toArray();
        for (qsizetype i = 2; i < list.size(); ++i) {   // after the two it starts with
            const QJsonObject m = list[i].toObject();
            inbox << m.value("from").toString() + ": " + m.value("body").toString();
            QCOMPARE(m.value("read"), QJsonValue(false));
        }
        // The order counts too: the inbox lists the oldest first, as the events came, unlike
        // messages.get with its newest first.
        QCOMPARE(inbox, forUs);
    }

    // Waits for the events a client gets without asking. The shared simulator runs without
    // --speed, so the waits of several seconds are in real time.
    void periodicEvents()
    {
        SimClient c;
        QVERIFY(c.open(shared.port));
        const QJsonObject spectrum = c.waitEvent("spectrum", 8000);
        QCOMPARE(dataOf(spectrum).value("bins").toArray().size(), 1024);
        const QJsonObject status = c.waitEvent("status", 12000);
        QVERIFY(dataOf(status).value("callsign").isString());
        QVERIFY(dataOf(status).value("tx_queue_size").isDouble());
    }

    // --flood: the greeting, exactly N decoded messages, then a close.
    void floodSendsExactlyN()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--flood", "30000", "--seed", "3"}));
        SimClient c;
        // The messages are counted but not stored, which keeps 30000 of them out of memory.
        c.keepEvents = false;
        QVERIFY(c.open(sim.port));
        // The close marks the end of the flood, so the count is final when it is compared. A
        // message too many would be counted as well.
        QVERIFY(waitUntil([&] { return c.closed; }, 20000));
        QCOMPARE(c.decodedCount, qint64(30000));
        QCOMPARE(c.frames.size(), 2);   // only the greeting was kept apart from events
        // A second client gets its own flood; the simulator keeps running.
        SimClient d;
        // The number is per client: the second one gets the full 30000 again although the first
        // has used up its own.
        d.keepEvents = false;
        QVERIFY(d.open(sim.port));
        QVERIFY(waitUntil([&] { return d.closed; }, 20000));
        QCOMPARE(d.decodedCount, qint64(30000));
        QCOMPARE(sim.proc.state(), QProcess::Running);
    }

    // A flooded client's requests are answered in the flood, not behind it
    // (the bridge's status, which its first spots wait for); every message
    // still comes. The client reads through a small receive buffer, as the
    // tool does, so that what the kernel holds for it is not the whole flood.
    void floodAnswersRequests()
    {
        const qint64 n = 50000;
        SimProcess sim;
        QVERIFY(sim.start({"--flood", QString::number(n), "--seed", "3"}));
        RawClient c;
        // The last argument limits the receive buffer to 64 KiB.
        QVERIFY(c.open(sim.port, QByteArray(), 64 * 1024));
        // The greeting has to be read first, so that the loop below sees only the flood, the
        // replies and the close.
        QVERIFY(c.greeted());
        // Sends a status request as a text frame (opcode 1). The ids "s1" and "s2" start with a
        // letter that the loop below searches for to recognise a reply.
        const auto ask = [&](int id) {
            return c.sendAll(RawClient::frame(1, "{\"type\":\"cmd\",\"id\":\"s"
                                                     + QByteArray::number(id)
                                                     + "\",\"cmd\":\"status.get\"}"));
        };
        QVERIFY(ask(1));
        qint64 decoded = 0;
        // The value 1200, for example, would mean that the reply came after 1200 messages of the
        // flood.
        QList<qint64> answeredAt;   // the messages read before each reply
        int opcode = 0;
        QByteArray payload;
        // Opcode 8 is the WebSocket close frame. The loop also ends if nothing arrives for 20 s,
        // and the check of the opcode behind it tells the two cases apart.
        while (c.readFrame(20000, &opcode, &payload) && opcode != 8) {
            // A search in the raw bytes is enough to tell the frames apart and saves parsing 50000
            // messages.
            if (payload.contains("\"message.decoded\"")) {
                ++decoded;
            } else if (payload.contains("\"id\":\"s")) {
                QVERIFY2(payload.contains("\"ok\":true"), payload.constData());
                answeredAt << decoded;
                // The second request is sent when the first reply has been read, which places it
                // inside the running flood and not before it.
                if (answeredAt.size() == 1)
                    QVERIFY(ask(2));
            }
        }
        QCOMPARE(opcode, 8);   // the close, after the flood
        QCOMPARE(decoded, n);
        QCOMPARE(answeredAt.size(), 2);
        // The second reply must have been read before the last message. If requests had to wait
        // for the flood to end, this would be equal to n.
        QVERIFY2(answeredAt[1] < n, qPrintable(QString::number(answeredAt[1])));
    }

    // --flood-rate: exactly N messages still, spread over about N/rate s,
    // and a second client paced from its own start. Bounded loosely: not
    // at once (half the time, as the client may be held up at the start
    // and read the first ones late) and not 4 times slower (a loaded
    // machine's late ticks catch up).
    void pacedFloodKeepsTheRate()
    {
        const int n = 1500, rate = 1000;
        SimProcess sim;
        QVERIFY(sim.start(
            {"--flood", QString::number(n), "--flood-rate", QString::number(rate), "--seed", "3"}));
        for (int client = 0; client < 2; ++client) {
            SimClient c;
            c.keepEvents = false;
            QElapsedTimer clock;
            qint64 firstMs = -1, lastMs = -1;
            // Connected before open(), so that the first message is not missed. The times are
            // taken here because SimClient keeps no events in this test.
            connect(c.socket, &QWebSocket::textMessageReceived, &c, [&](const QString &text) {
                if (!text.contains(QLatin1String("\"message.decoded\"")))
                    return;
                lastMs = clock.elapsed();
                // -1 means that no message has come yet; the first one sets the start and later
                // ones leave it alone.
                if (firstMs < 0)
                    firstMs = lastMs;
            });
            // Has to run before the connection opens, since elapsed() has no defined value on a
            // timer that was never started.
            clock.start();
            QVERIFY(c.open(sim.port));
            QVERIFY(waitUntil([&] { return c.closed; }, 30000));
            QCOMPARE(c.decodedCount, qint64(n));
            // Between 1500 messages there are 1499 gaps: at 1000 a second that is 1499 ms. The
            // accepted span is therefore 749 to 5996 ms.
            const qint64 span = lastMs - firstMs, nominal = qint64(n - 1) * 1000 / rate;
            QVERIFY2(span >= nominal / 2 && span <= nominal * 4,
                     qPrintable(QStringLiteral("%1 messages in %2 ms").arg(n).arg(span)));
        }
    }

    void signalsEndCleanly_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    // Both signals must lead to an orderly end: exit status 0, the connection closed and nothing
    // on standard error.
    void signalsEndCleanly()
    {
        QFETCH(int, sig);
        SimProcess sim;
        // Traffic is on, so the signal reaches a simulator that is busy sending and not an idle
        // one.
        QVERIFY(sim.start({"--traffic", "600"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        QCOMPARE(sim.stop(sig), 0);
        // waitUntil() lets the client notice the close, which may reach it only after the process
        // has ended.
        QVERIFY(waitUntil([&] { return c.closed; }, 3000));
        QCOMPARE(sim.proc.readAllStandardError(), QByteArray());
    }

private:
    // Started in initTestCase() and kept until the test object is destroyed. Tests using it must
    // leave its configuration, queue and inbox as they found them, because later tests rely on
    // them.
    SimProcess shared;
};

// Provides a main() with a QCoreApplication: sockets, processes and timers need its event loop,
// but no display is required. The .moc include below is needed because a class with Q_OBJECT is
// defined in this source file.
QTEST_GUILESS_MAIN(SimTest)
#include "test_sim.moc"
