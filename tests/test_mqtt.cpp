// darv-tool mqtt end to end, against a real mosquitto of the test's own
// (support/broker.h) and darv-sim or a scripted station: the command lines
// it refuses before any contact; topics, payloads and retain flags; the last
// will on kill -9; the broker restarted on its port (state and discovery
// again, the spots that waited delivered); the bound of what waits while
// the broker is away; TLS with a CA of the test's own;
// commands off, reads without transmitting, and transmitting allowed; a
// hostile callsign and event name that cannot make a wildcard or a level;
// Home Assistant's birth message; record --mqtt with the broker's TLS and
// password options.

#include "support/broker.h"
#include "support/runner.h"
#include "support/sim.h"
#include "support/station.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <csignal>
#include <optional>

namespace {

QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// The bridge, with the test's short broker back-off.
void startBridge(ToolProcess &tool, const QStringList &args, ScriptedStation *station = nullptr)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DARV_TOOL_TEST_BACKOFF_SCALE", "0.05");
    tool.proc.setProcessEnvironment(env);
    tool.start(args, station);
}

QString brokerUrl(const Broker &b, const char *scheme = "mqtt")
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(b.port);
}

// "topic payload" lines by topic (the last payload of each).
QMap<QByteArray, QByteArray> byTopic(const QList<QByteArray> &lines)
{
    QMap<QByteArray, QByteArray> m;
    for (const QByteArray &l : lines)
        m.insert(topicOf(l), payloadOf(l));
    return m;
}

bool openssl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

const QList<QByteArray> kStateFields = {"dial_khz",   "band",     "transmitting",
                                        "tx_enabled", "tx_queue", "radio_connected",
                                        "callsign",   "grid"};

// The broker's password file at `path`, with one user.
bool writeBrokerPasswords(const QString &path, const char *user, const char *password)
{
    QProcess p;
    p.start("mosquitto_passwd", {"-b", "-c", path, user, password});
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

}   // namespace

class MqttTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedBeforeContact_data();
    void refusedBeforeContact();
    void topicsPayloadsRetain();
    void lastWillOnKill();
    void interruptedInAFlood();
    void floodDeliveredWhole();
    void brokerRestarted();
    void boundWhileTheBrokerIsAway();
    void tls();
    void passwordFromProfile();
    void commands();
    void commandLostWithItsConnection();
    void hostileText();
    void spotsWaitForTheStatus();
    void recordRefused_data();
    void recordRefused();
    void recordOverTlsWithAPassword();
    void pooledIntoOneHistory();

private:
    // A CA of the test's own, and a certificate for 127.0.0.1 that it
    // signed with its key: made once.
    struct TlsFiles {
        QString ca, cert, key;
    };
    const TlsFiles *tlsFiles();

    QTemporaryDir dir;
    std::optional<TlsFiles> tlsMade;
};

const MqttTest::TlsFiles *MqttTest::tlsFiles()
{
    if (tlsMade)
        return &*tlsMade;
    const QString ca = dir.filePath("ca.pem"), caKey = dir.filePath("ca.key");
    const QString cert = dir.filePath("broker.pem"), key = dir.filePath("broker.key");
    const QString csr = dir.filePath("broker.csr"), ext = dir.filePath("ext.cnf");
    if (!openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca,
                  "-days", "2", "-subj", "/CN=darv test CA"})
        || !openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
                     "/CN=127.0.0.1"})
        || !writeFile(ext, "subjectAltName=IP:127.0.0.1\n", kOwnerOnly)
        || !openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial",
                     "-out", cert, "-days", "2", "-extfile", ext}))
        return nullptr;
    tlsMade = TlsFiles{ca, cert, key};
    return &*tlsMade;
}

void MqttTest::initTestCase()
{
    if (!Broker::installed())
        QSKIP("mosquitto is not installed (scripts/deps.sh test)");
    QVERIFY(dir.isValid());
}

void MqttTest::refusedBeforeContact_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("no broker")
        << QStringList{"mqtt"}
        << QByteArray("mqtt: --broker URL is needed (mqtt://[USER@]HOST[:PORT] or mqtts://...)\n");
    QTest::newRow("not a broker URL")
        << QStringList{"mqtt", "--broker", "ws://127.0.0.1"}
        << QByteArray(
               "mqtt: --broker: give mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]\n");
    QTest::newRow("a password in the URL")
        << QStringList{"mqtt", "--broker", "mqtt://op:hunter2@127.0.0.1"}
        << QByteArray("mqtt: --broker: a URL cannot hold a password; give it in a station profile"
                      " (broker_password_file) or with --broker-password-file\n");
    QTest::newRow("a wildcard prefix")
        << QStringList{"mqtt", "--broker", "mqtt://127.0.0.1", "--prefix", "darv/#"}
        << QByteArray("mqtt: --prefix: it cannot hold a wildcard ('+' or '#')\n");
    QTest::newRow("the broker's own topics")
        << QStringList{"mqtt", "--broker", "mqtt://127.0.0.1", "--ha-discovery", "$SYS"}
        << QByteArray("mqtt: --ha-discovery: a topic beginning with '$' is the broker's own\n");
    QTest::newRow("transmit alone")
        << QStringList{"mqtt", "--broker", "mqtt://127.0.0.1", "--allow-transmit"}
        << QByteArray("mqtt: --allow-transmit needs --allow-commands\n");
    QTest::newRow("a CA for mqtt://")
        << QStringList{"mqtt", "--broker", "mqtt://127.0.0.1", "--broker-cacert", "/etc/hosts"}
        << QByteArray("mqtt: --broker-cacert and --broker-insecure are for an mqtts:// broker\n");
    QTest::newRow("a CA file that holds no certificate")
        << QStringList{"mqtt", "--broker", "mqtts://127.0.0.1", "--broker-cacert", "/etc/hosts"}
        << QByteArray("mqtt: --broker-cacert: no PEM certificate in /etc/hosts\n");
    QTest::newRow("a CA that is a folder")
        << QStringList{"mqtt", "--broker", "mqtts://127.0.0.1", "--broker-cacert", "/etc"}
        << QByteArray("mqtt: --broker-cacert: cannot read /etc: Is a directory\n");
    QTest::newRow("a CA file not there")
        << QStringList{"mqtt", "--broker", "mqtts://127.0.0.1", "--broker-cacert", "/no/ca.pem"}
        << QByteArray("mqtt: --broker-cacert: cannot read /no/ca.pem: No such file or directory\n");
    QTest::newRow("a password without a user")
        << QStringList{"mqtt", "--broker", "mqtt://127.0.0.1", "--broker-password-file",
                       "/etc/hosts"}
        << QByteArray(
               "mqtt: --broker-password-file needs a user in the --broker URL (mqtt://USER@HOST)\n");
    QTest::newRow("nothing to count")
        << QStringList{"mqtt", "--broker", "mqtt://127.0.0.1", "--count", "3"}
        << QByteArray("mqtt: unknown option: --count\n");
    QTest::newRow("an empty value")
        << QStringList{"mqtt", "--broker="} << QByteArray("mqtt: --broker needs a URL\n");
}

void MqttTest::refusedBeforeContact()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, line);
    const RunResult r = runTool(QStringList{"--port", QString::number(closedPort())} + args);
    QCOMPARE(r.err, line);
    QCOMPARE(r.status, 1);
    QVERIFY(r.out.isEmpty());
}

// Status, state and discovery retained; spots and events not; a spot's
// topic levels are its payload's band, submode, call, receiver and grid.
void MqttTest::topicsPayloadsRetain()
{
    Broker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "600", "--seed", "7"}));
    const QByteArray st = "localhost_" + QByteArray::number(sim.port);

    Subscriber spots;
    QVERIFY(spots.start(broker.port, {"darv/spots/#"}, 3));
    Subscriber events;
    QVERIFY(events.start(broker.port, {"darv/" + QString::fromUtf8(st) + "/event/#"}, 2));
    ToolProcess tool;
    startBridge(tool, {"--port", QString::number(sim.port), "mqtt", "--broker", brokerUrl(broker),
                       "--ha-discovery"});
    const QList<QByteArray> spotLines = spots.finish();
    QCOMPARE(spotLines.size(), 3);
    for (const QByteArray &l : spotLines) {
        const QList<QByteArray> levels = topicOf(l).split('/');
        QCOMPARE(levels.size(), 7);
        const QJsonObject s = json(payloadOf(l));
        QCOMPARE(levels[2], s.value("band").toString().toUtf8());
        QCOMPARE(levels[3], s.value("submode").toString().toUtf8());
        QCOMPARE(levels[4], s.value("call").toString().toUtf8());
        QCOMPARE(levels[5], "localhost:" + QByteArray::number(sim.port));
        QCOMPARE(levels[6], s.value("grid").toString().left(4).toUtf8());
        for (const char *key : {"receiver", "time", "dial_khz", "offset_hz", "rf_hz", "snr", "km",
                                "bearing", "text", "raw"})
            QVERIFY2(s.contains(QLatin1String(key)), key);
        QCOMPARE(s.value("dial_khz").toDouble(), 14078.0);
        QVERIFY(s.value("km").isDouble());   // the sim's own locator is DM79
        QCOMPARE(s.value("raw").toObject().value("from"), s.value("call"));
    }
    const QList<QByteArray> eventLines = events.finish();
    QCOMPARE(eventLines.size(), 2);
    for (const QByteArray &l : eventLines) {
        const QJsonObject e = json(payloadOf(l));
        QCOMPARE(e.value("type").toString(), QStringLiteral("event"));
        QCOMPARE(topicOf(l), "darv/" + st + "/event/" + e.value("event").toString().toUtf8());
    }

    // Retained: status, every state field, the last heard, the configs.
    const QMap<QByteArray, QByteArray> retained = byTopic(
        retainedUnder(broker.port, "darv/#", 1 + kStateFields.size() + 1));
    QCOMPARE(retained.value("darv/" + st + "/status"), QByteArray("online"));
    QCOMPARE(retained.value("darv/" + st + "/state/dial_khz"), QByteArray("14078"));
    QCOMPARE(retained.value("darv/" + st + "/state/band"), QByteArray("\"20m\""));
    QCOMPARE(retained.value("darv/" + st + "/state/callsign"), QByteArray("\"N0CALL\""));
    QCOMPARE(retained.value("darv/" + st + "/state/radio_connected"), QByteArray("true"));
    for (const QByteArray &f : kStateFields)
        QVERIFY2(retained.contains("darv/" + st + "/state/" + f), f);
    QVERIFY(json(retained.value("darv/" + st + "/state/last_heard")).contains("call"));
    for (const QByteArray &topic : retained.keys())
        QVERIFY2(!topic.contains("/spots/") && !topic.contains("/event/"), topic);
    const QList<QByteArray> configs = retainedUnder(broker.port, "homeassistant/#", 9);
    QCOMPARE(configs.size(), 9);
    for (const QByteArray &c : configs)
        QCOMPARE(json(payloadOf(c)).value("availability_topic").toString().toUtf8(),
                 "darv/" + st + "/status");

    // Home Assistant restarted: its birth message brings the configs back.
    const QByteArray config = topicOf(configs.first());
    QVERIFY(publish(broker.port, QString::fromUtf8(config), QByteArray(), true));   // cleared
    QVERIFY(retainedUnder(broker.port, QString::fromUtf8(config), 1).isEmpty());
    QVERIFY(publish(broker.port, "homeassistant/status", "online"));
    QVERIFY(waitUntil(
        [&] { return retainedUnder(broker.port, QString::fromUtf8(config), 1).size() == 1; },
        10000));

    // Ctrl-C: "offline", said by the bridge itself.
    tool.sendSignal(SIGINT);
    const RunResult r = tool.finish();
    QCOMPARE(r.status, 0);
    QCOMPARE(byTopic(retainedUnder(broker.port, "darv/" + QString::fromUtf8(st) + "/status", 1))
                 .value("darv/" + st + "/status"),
             QByteArray("offline"));
    QVERIFY2(r.err.startsWith("mqtt: connected to the broker at " + brokerUrl(broker).toUtf8()
                              + '\n'),
             r.err);
}

void MqttTest::lastWillOnKill()
{
    Broker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "0"}));
    const QString status = QStringLiteral("darv/localhost_%1/status").arg(sim.port);
    ToolProcess tool;
    startBridge(tool, {"--port", QString::number(sim.port), "mqtt", "--broker", brokerUrl(broker)});
    QVERIFY(waitUntil(
        [&] {
        return retainedUnder(broker.port, status, 1)
            == QList<QByteArray>{status.toUtf8() + " online"};
        },
        10000));
    Subscriber will;
    QVERIFY(will.start(broker.port, {status}, 2));   // the retained one, then the will
    tool.sendSignal(SIGKILL);
    tool.finish();
    QCOMPARE(will.finish(),
             QList<QByteArray>({status.toUtf8() + " online", status.toUtf8() + " offline"}));
    QCOMPARE(retainedUnder(broker.port, status, 1),
             QList<QByteArray>{status.toUtf8() + " offline"});
}

// Ctrl-C while messages stream to the broker: the goodbye goes out and the
// run ends with 0.
void MqttTest::interruptedInAFlood()
{
    Broker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    SimProcess sim;
    QVERIFY(sim.start({"--flood", "200000", "--seed", "1"}));
    const QString status = QStringLiteral("darv/localhost_%1/status").arg(sim.port);
    Subscriber spots;
    QVERIFY(spots.start(broker.port, {"darv/spots/#"}, 2000));
    ToolProcess tool;
    startBridge(tool, {"--port", QString::number(sim.port), "mqtt", "--broker", brokerUrl(broker)});
    QCOMPARE(spots.finish().size(), 2000);
    tool.sendSignal(SIGINT);
    const RunResult r = tool.finish(30000);
    QVERIFY2(!r.timedOut, r.err);
    QCOMPARE(r.status, 0);
    QCOMPARE(retainedUnder(broker.port, status, 1),
             QList<QByteArray>{status.toUtf8() + " offline"});
}

// A flood from the station's greeting on, to a broker that is there: the
// spots that came before the status wait for it (each has its dial), and
// none is dropped, neither then nor after (the bridge waits for the broker
// when the station is faster).
void MqttTest::floodDeliveredWhole()
{
    Broker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    const int n = 20000;
    SimProcess sim;
    QVERIFY(sim.start({"--flood", QString::number(n), "--seed", "1"}));
    Subscriber spots;
    QVERIFY(spots.start(broker.port, {"darv/spots/#"}, n, 120));
    ToolProcess tool;
    startBridge(tool, {"--port", QString::number(sim.port), "mqtt", "--broker", brokerUrl(broker)});
    const QList<QByteArray> lines = spots.finish();
    QCOMPARE(lines.size(), n);
    for (const QByteArray &l : lines) {
        QVERIFY2(topicOf(l).split('/').value(2) != "none", l.constData());
        QVERIFY2(json(payloadOf(l)).value("dial_khz").isDouble(), l.constData());
    }
    tool.sendSignal(SIGINT);
    const RunResult r = tool.finish(30000);
    QCOMPARE(r.status, 0);
    QVERIFY2(!r.err.contains("dropped"), r.err.constData());
}

// The broker stopped and started again on its port. It keeps nothing
// (persistence false), so what it holds after is what the bridge sent
// again: status, state and discovery, and the spots heard meanwhile. So that
// the subscriber is there before the bridge is, the broker first comes
// back with a password the bridge does not have, and takes the bridge's
// again on SIGHUP, which makes mosquitto read its password file again.
void MqttTest::brokerRestarted()
{
    const QString passwords = dir.filePath("passwords");
    const auto setPassword = [&](const char *password) {
        return writeBrokerPasswords(passwords, "bridge", password);
    };
    QVERIFY(setPassword("secret"));
    const QString passwordFile = dir.filePath("bridge.pass");
    QVERIFY(writeFile(passwordFile, "secret\n", kOwnerOnly));
    Broker broker;
    broker.extraConfig = "password_file " + passwords.toUtf8() + '\n';
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "1200", "--seed", "3"}));
    const QByteArray st = "localhost_" + QByteArray::number(sim.port);
    ToolProcess tool;
    startBridge(tool, {"--port", QString::number(sim.port), "mqtt", "--broker",
                       QStringLiteral("mqtt://bridge@127.0.0.1:%1").arg(broker.port),
                       "--broker-password-file", passwordFile, "--ha-discovery"});
    QVERIFY(tool.waitForStderr("mqtt: connected to the broker"));
    QVERIFY(
        waitUntil([&] { return retainedUnder(broker.port, "darv/#", 10).size() >= 10; }, 10000));

    QVERIFY(broker.stop());
    const qint64 stoppedMs = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(tool.waitForStderr("mqtt: the broker at " + brokerUrl(broker).toUtf8() + " is away: "));
    QTest::qWait(1500);   // spots are heard meanwhile (20 a second)
    QVERIFY(setPassword("not-the-bridge's"));
    QVERIFY2(broker.start(&why), qPrintable(why));
    const qint64 restartedMs = QDateTime::currentMSecsSinceEpoch();

    Subscriber sub;
    QVERIFY(sub.start(broker.port, {"darv/#", "homeassistant/#"}, 1000, 6));
    QVERIFY(setPassword("secret"));
    QVERIFY(broker.reload());
    const QList<QByteArray> lines = sub.finish();
    const QMap<QByteArray, QByteArray> got = byTopic(lines);
    QCOMPARE(got.value("darv/" + st + "/status"), QByteArray("online"));
    for (const QByteArray &f : kStateFields)
        QVERIFY2(got.contains("darv/" + st + "/state/" + f), f);
    int configs = 0;
    int waited = 0;   // spots heard while the broker was away
    for (const QByteArray &l : lines) {
        configs += topicOf(l).startsWith("homeassistant/");
        if (topicOf(l).startsWith("darv/spots/")) {
            const qint64 t = QDateTime::fromString(json(payloadOf(l)).value("time").toString(),
                                                   Qt::ISODateWithMs)
                                 .toMSecsSinceEpoch();
            // The sim's messages carry their own time, a little before they
            // are pushed.
            waited += t >= stoppedMs && t < restartedMs - 200;
        }
    }
    QCOMPARE(configs, 9);
    QVERIFY2(waited >= 5, qPrintable(QString::number(waited)));
    tool.sendSignal(SIGINT);
    QCOMPARE(tool.finish().status, 0);
}

// More than 10,000 messages while the broker is stopped: 7,000 raw events,
// 2,000 decoded messages (a spot and a raw event each), 1,500 raw events.
// At most 10,000 wait: every spot and the state are kept and delivered once
// the broker is back, the raw events dropped are the oldest ones, and one
// warning says how many, which with those delivered make all of them. The
// station's frames end with a close: its second status request says that
// the bridge has taken them all before the broker comes back (with a
// password the bridge lacks, so that the subscriber is there first, as in
// brokerRestarted).
void MqttTest::boundWhileTheBrokerIsAway()
{
    const int before = 7000, decoded = 2000, after = 1500, raw = before + decoded + after;
    const QString passwords = dir.filePath("bound-passwords");
    const auto setPassword = [&](const char *password) {
        return writeBrokerPasswords(passwords, "bridge", password);
    };
    QVERIFY(setPassword("not-the-bridge's"));
    const QString passwordFile = dir.filePath("bound.pass");
    QVERIFY(writeFile(passwordFile, "secret\n", kOwnerOnly));
    Broker broker;   // not started yet: its port is free
    broker.port = closedPort();
    // The subscriber reads a burst of 10,000: the broker queues all of it.
    broker.extraConfig = "password_file " + passwords.toUtf8() + "\nmax_queued_messages 0\n";

    const auto tick = [](int n) {
        return QStringLiteral(R"({"type":"event","event":"tick","data":{"n":%1}})").arg(n);
    };
    QStringList flood;
    for (int n = 0; n < before; ++n)
        flood << tick(n);
    for (int n = 0; n < decoded; ++n)
        flood << QStringLiteral(R"({"type":"event","event":"message.decoded","data":)"
                                R"({"from":"DL1AB","body":"TEST %1","snr_db":-5,"freq_hz":%2}})")
                     .arg(n)
                     .arg(500 + n % 2000);
    for (int n = before; n < before + after; ++n)
        flood << tick(n);
    flood << QStringLiteral("<close>");
    int statusAsked = 0;
    ScriptedStation station;
    station.script = [&](const QJsonObject &req) {
        QStringList frames{ScriptedStation::reply(req, {{"callsign", "N0CALL"},
                                                        {"frequency_khz", 14078},
                                                        {"grid", "FN31"}})};
        if (req.value("cmd").toString() == QLatin1String("status.get") && ++statusAsked == 1)
            frames += flood;
        return frames;
    };
    ToolProcess tool;
    startBridge(tool,
                {"mqtt", "--broker", QStringLiteral("mqtt://bridge@127.0.0.1:%1").arg(broker.port),
                 "--broker-password-file", passwordFile},
                &station);
    QVERIFY(tool.waitForStderr("mqtt: the broker at " + brokerUrl(broker).toUtf8() + " is away: "));
    QVERIFY2(waitUntil([&] { return statusAsked == 2; }, 30000), tool.err);

    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    Subscriber sub;
    QVERIFY(sub.start(broker.port, {"darv/#"}, 1000000, 60));
    QVERIFY(setPassword("secret"));
    QVERIFY(broker.reload());
    const QByteArray warning = "mqtt: warning: ";
    QVERIFY2(tool.waitForStderr(" dropped while the broker could not take them", 30000), tool.err);
    const qsizetype at = tool.err.indexOf(warning) + warning.size();
    const int dropped = tool.err.mid(at, tool.err.indexOf(' ', at) - at).toInt();
    QCOMPARE(tool.err.mid(at), QByteArray::number(dropped)
                                   + " raw events dropped while the broker could not take them"
                                     " (at most 10000 messages wait; the oldest raw events go "
                                     "first)\n");
    QCOMPARE(tool.err.count(warning), 1);
    const QByteArray st = "darv/localhost_" + QByteArray::number(station.port());
    const int delivered = raw - dropped;   // the raw events the subscriber is to have
    // (Lines at their start: -d's own lines name the topics too.)
    QVERIFY2(waitUntil(
                 [&] {
        sub.out += sub.proc.readAllStandardOutput();
        return sub.out.count("\ndarv/spots/") >= decoded
            && sub.out.count("\n" + st + "/event/") >= delivered;
                 },
                 30000),
             tool.err);
    const QList<QByteArray> lines = sub.stop();

    QSet<QByteArray> kept;   // the retained topics: status and state
    QList<int> ticks;
    QSet<QString> texts;
    int spots = 0, events = 0, decodedEvents = 0;
    for (const QByteArray &l : lines) {
        const QByteArray topic = topicOf(l);
        const QJsonObject o = json(payloadOf(l));
        if (topic.startsWith("darv/spots/")) {
            ++spots;
            texts.insert(o.value("text").toString());
            continue;
        }
        if (!topic.startsWith(st + "/event/")) {
            kept.insert(topic);
            continue;
        }
        ++events;
        if (topic == st + "/event/tick")
            ticks << o.value("data").toObject().value("n").toInt();
        else if (topic == st + "/event/message.decoded")
            ++decodedEvents;
    }
    // Every spot, once; the raw events of the newest; no more than 10,000.
    QCOMPARE(texts.size(), decoded);
    QCOMPARE(spots, decoded);
    QCOMPARE(decodedEvents, decoded);
    QCOMPARE(ticks.size(), raw - dropped - decoded);
    for (int i = 0; i < ticks.size(); ++i)
        QCOMPARE(ticks[i], dropped + i);
    QVERIFY2(kept.size() + spots + events <= 10000,
             qPrintable(QStringLiteral("%1 + %2 + %3").arg(kept.size()).arg(spots).arg(events)));
    QVERIFY2(dropped > 0 && dropped < before, qPrintable(QString::number(dropped)));
    const QMap<QByteArray, QByteArray> state = byTopic(lines);
    QCOMPARE(state.value(st + "/status"), QByteArray("online"));
    QCOMPARE(state.value(st + "/state/dial_khz"), QByteArray("14078"));
    QCOMPARE(state.value(st + "/state/callsign"), QByteArray("\"N0CALL\""));
    tool.sendSignal(SIGINT);
    QCOMPARE(tool.finish().status, 0);
}

// mqtts:// with a CA of the test's own: trusted with --broker-cacert,
// refused without it (the system's store does not know it), taken without
// a check under --broker-insecure, with the warning.
void MqttTest::tls()
{
    const TlsFiles *files = tlsFiles();
    QVERIFY(files);
    const QString ca = files->ca;
    Broker broker;
    QString why;
    QVERIFY2(broker.start(&why, files->cert, files->key), qPrintable(why));
    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "0"}));
    const QString status = QStringLiteral("darv/localhost_%1/status").arg(sim.port);
    const QStringList base{"--port", QString::number(sim.port), "mqtt", "--broker",
                           brokerUrl(broker, "mqtts")};

    {
        ToolProcess tool;
        startBridge(tool, base + QStringList{"--broker-cacert", ca});
        QVERIFY(tool.waitForStderr("mqtt: connected to the broker at "
                                   + brokerUrl(broker, "mqtts").toUtf8()));
        Subscriber s;
        QVERIFY(s.start(broker.port, {status}, 1, 10, {"--cafile", ca, "--retained-only"}));
        QCOMPARE(s.finish(), QList<QByteArray>{status.toUtf8() + " online"});
        tool.sendSignal(SIGINT);
        QCOMPARE(tool.finish().status, 0);
    }
    {
        ToolProcess tool;
        startBridge(tool, base);
        QVERIFY(tool.waitForStderr(" is away: "));
        QVERIFY2(!tool.err.contains("connected to the broker"), tool.err);
        tool.sendSignal(SIGINT);
        QCOMPARE(tool.finish().status, 0);
    }
    {
        ToolProcess tool;
        startBridge(tool, base + QStringList{"--broker-insecure"});
        QVERIFY(tool.waitForStderr("mqtt: connected to the broker"));
        QVERIFY2(tool.err.startsWith("darv-tool: warning: the certificate of "
                                     + brokerUrl(broker, "mqtts").toUtf8()
                                     + " is not checked (insecure)\n"),
                 tool.err);
        tool.sendSignal(SIGINT);
        QCOMPARE(tool.finish().status, 0);
    }
}

// The broker's password from the station profile: refused in a config
// that others may read, taken from one that is 0600, or from a
// broker_password_file; a wrong one is the broker's refusal, said.
void MqttTest::passwordFromProfile()
{
    const QString passwords = dir.filePath("profile-passwords");
    QVERIFY(writeBrokerPasswords(passwords, "club", "s3cret"));
    Broker broker;
    broker.extraConfig = "password_file " + passwords.toUtf8() + '\n';
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "0"}));
    const QString cfgHome = dir.filePath("profile-cfg");
    QVERIFY(QDir().mkpath(cfgHome + "/darv-tool"));
    QVERIFY(writeFile(dir.filePath("wrong.pass"), "not-it\n", kOwnerOnly));
    const QByteArray station = "[station home]\nhost = 127.0.0.1\nport = "
                             + QByteArray::number(sim.port) + '\n';
    const QStringList args{"--station", "home", "mqtt", "--broker",
                           QStringLiteral("mqtt://club@127.0.0.1:%1").arg(broker.port)};
    const auto run = [&](const QByteArray &config, QFile::Permissions mode, ToolProcess &tool) {
        QVERIFY(writeFile(cfgHome + "/darv-tool/config", config, mode));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", cfgHome);
        env.insert("DARV_TOOL_TEST_BACKOFF_SCALE", "0.05");
        tool.proc.setProcessEnvironment(env);
        tool.start(args);
    };
    {
        ToolProcess tool;
        run(station + "broker_password = s3cret\n", kOwnerOnly | QFile::ReadOther, tool);
        const RunResult r = tool.finish();
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(
                     "holds a broker password, but the file's mode 0604 lets others read it"),
                 r.err);
        QVERIFY(!r.err.contains("s3cret"));
    }
    {
        ToolProcess tool;
        run(station + "broker_password = s3cret\n", kOwnerOnly, tool);
        QVERIFY2(tool.waitForStderr("mqtt: connected to the broker"), tool.err);
        tool.sendSignal(SIGINT);
        QCOMPARE(tool.finish().status, 0);
    }
    {
        ToolProcess tool;
        run(station + "broker_password_file = " + dir.filePath("wrong.pass").toUtf8() + '\n',
            kOwnerOnly, tool);
        // The broker's refusal code said in words, and the line goes on
        // with its "; trying again" (no stray full stop before it).
        QVERIFY2(tool.waitForStderr(" is away: the broker refused the connection: not authorised;"
                                    " trying again in "),
                 tool.err);
        QVERIFY(!tool.err.contains("connected to the broker"));
        tool.sendSignal(SIGINT);
        QCOMPARE(tool.finish().status, 0);
    }
}

// Commands off: nothing is subscribed, no reply, nothing reaches the
// station. --allow-commands: a read runs (with its id echoed), send is
// refused with a reply and never reaches the station. With
// --allow-transmit as well: it is sent.
void MqttTest::commands()
{
    Broker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    ScriptedStation station;
    station.script = [](const QJsonObject &req) {
        return QStringList{ScriptedStation::reply(req, {{"callsign", "N0CALL"}})};
    };
    const QString base = QStringLiteral("darv/localhost_%1/cmd/").arg(station.port());
    const auto sentToStation = [&](const char *method) {
        int n = 0;
        for (const QString &f : station.received)
            n += json(f.toUtf8()).value("cmd").toString() == QLatin1String(method);
        return n;
    };
    const QByteArray send = R"({"id":"q1","data":{"text":"CQ CQ"}})";

    struct Case {
        QStringList options;
        bool reads;
        bool sends;
    };
    for (const Case &c : {Case{{}, false, false}, Case{{"--allow-commands"}, true, false},
                          Case{{"--allow-commands", "--allow-transmit"}, true, true}}) {
        const int sendsBefore = sentToStation("tx.send");
        const int statusBefore = sentToStation("status.get");
        ToolProcess tool;
        startBridge(tool, QStringList{"mqtt", "--broker", brokerUrl(broker)} + c.options, &station);
        QVERIFY(tool.waitForStderr("mqtt: connected to the broker"));
        QVERIFY(waitUntil([&] { return sentToStation("status.get") > statusBefore; }, 10000));
        Subscriber replies;
        QVERIFY(replies.start(broker.port, {base + "+/reply"}, 2, c.options.isEmpty() ? 2 : 10));
        QVERIFY(publish(broker.port, base + "status.get", R"({"id":7})"));
        QVERIFY(publish(broker.port, base + "tx.send", send));
        const QMap<QByteArray, QByteArray> got = byTopic(replies.finish());
        if (!c.reads) {
            QVERIFY(got.isEmpty());
        } else {
            const QJsonObject read = json(got.value(base.toUtf8() + "status.get/reply"));
            QCOMPARE(read.value("id").toInt(), 7);
            QCOMPARE(read.value("ok").toBool(), true);
            QCOMPARE(read.value("data").toObject().value("callsign").toString(),
                     QStringLiteral("N0CALL"));
            const QJsonObject sent = json(got.value(base.toUtf8() + "tx.send/reply"));
            QCOMPARE(sent.value("id").toString(), QStringLiteral("q1"));
            QCOMPARE(sent.value("ok").toBool(), c.sends);
            if (!c.sends)
                QCOMPARE(sent.value("error").toString(),
                         QStringLiteral(
                             "tx.send transmits: the bridge runs it only with --allow-transmit"));
        }
        QCOMPARE(sentToStation("tx.send") - sendsBefore, c.sends ? 1 : 0);
        if (c.sends) {
            const QJsonObject frame = json(station.received.last().toUtf8());
            QCOMPARE(frame.value("data").toObject().value("text").toString(),
                     QStringLiteral("CQ CQ"));
        }
        tool.sendSignal(SIGINT);
        QCOMPARE(tool.finish().status, 0);
    }
}

// A request whose station connection goes before the reply gets a reply
// from the bridge that says so.
void MqttTest::commandLostWithItsConnection()
{
    Broker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    ScriptedStation station;
    station.script = [](const QJsonObject &req) {
        if (req.value("cmd").toString() == QLatin1String("radio.get"))
            return QStringList();   // no reply
        return QStringList{ScriptedStation::reply(req, {})};
    };
    ToolProcess tool;
    startBridge(tool, {"mqtt", "--broker", brokerUrl(broker), "--allow-commands"}, &station);
    QVERIFY(tool.waitForStderr("mqtt: connected to the broker"));
    QVERIFY(waitUntil([&] { return !station.received.isEmpty(); }, 10000));   // its status.get
    const QString base = QStringLiteral("darv/localhost_%1/cmd/").arg(station.port());
    Subscriber replies;
    QVERIFY(replies.start(broker.port, {base + "+/reply"}, 1));
    QVERIFY(publish(broker.port, base + "radio.get", R"({"id":"r1"})"));
    QVERIFY(waitUntil([&] { return station.received.size() == 2; }, 10000));
    station.abortAll();
    const QList<QByteArray> got = replies.finish();
    QCOMPARE(got.size(), 1);
    QCOMPARE(json(payloadOf(got.first())),
             QJsonObject({{"id", "r1"},
                          {"ok", false},
                          {"error", "the station's connection was lost before it replied"}}));
    tool.sendSignal(SIGINT);
    QCOMPARE(tool.finish().status, 0);
}

// A sender's callsign and an event name of hostile text: each stays one
// level, without a wildcard, a NUL or a control character.
void MqttTest::hostileText()
{
    Broker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    ScriptedStation station;
    ToolProcess tool;
    Subscriber sub;
    QVERIFY(sub.start(broker.port, {"darv/spots/#", "darv/+/event/#"}, 3));
    startBridge(tool, {"mqtt", "--broker", brokerUrl(broker)}, &station);
    QVERIFY(tool.waitForStderr("mqtt: connected to the broker"));
    QVERIFY(waitUntil([&] { return !station.received.isEmpty(); }, 10000));   // its status.get
    QTest::qWait(200);
    const QJsonObject msg{{"from", QString::fromUtf8("K1/+#\x01X/..", 10)},
                          {"text", "CQ"},
                          {"snr", -3},
                          {"freq_hz", 1000}};
    station.pushAll(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type", "event"}, {"event", "message.decoded"}, {"data", msg}})
            .toJson(QJsonDocument::Compact)));
    station.pushAll(QStringLiteral(R"({"type":"event","event":"a/#/+","data":{}})"));
    const QList<QByteArray> lines = sub.finish();
    QStringList topics;
    for (const QByteArray &l : lines)
        topics << QString::fromUtf8(topicOf(l));
    const QString st = QStringLiteral("localhost_%1").arg(station.port());
    QCOMPARE(topics,
             QStringList({"darv/spots/none/none/K1____X_../localhost:"
                              + QString::number(station.port()) + "/none",
                          "darv/" + st + "/event/message.decoded", "darv/" + st + "/event/a____"}));
    QCOMPARE(json(payloadOf(lines.first())).value("call").toString(), msg.value("from").toString());
    tool.sendSignal(SIGINT);
    QCOMPARE(tool.finish().status, 0);
}

// A message decoded before the station's status has answered waits for it:
// its spot has the band of the dial the status gives, not "none".
void MqttTest::spotsWaitForTheStatus()
{
    Broker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    ScriptedStation station;
    const QJsonObject msg{{"from", "DL1AB"}, {"text", "CQ"}, {"snr", -3}, {"freq_hz", 1000}};
    const QString decoded = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type", "event"}, {"event", "message.decoded"}, {"data", msg}})
            .toJson(QJsonDocument::Compact));
    station.script = [&](const QJsonObject &req) {
        if (req.value("cmd").toString() != QLatin1String("status.get"))
            return QStringList{ScriptedStation::reply(req, {})};
        return QStringList{decoded, ScriptedStation::reply(req, {{"callsign", "N0CALL"},
                                                                 {"frequency_khz", 7074}})};
    };
    Subscriber sub;
    QVERIFY(sub.start(broker.port, {"darv/spots/#"}, 1));
    ToolProcess tool;
    startBridge(tool, {"mqtt", "--broker", brokerUrl(broker)}, &station);
    const QList<QByteArray> lines = sub.finish();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(topicOf(lines.first()).split('/').value(2), QByteArray("40m"));
    QCOMPARE(json(payloadOf(lines.first())).value("dial_khz").toDouble(), 7074.0);
    tool.sendSignal(SIGINT);
    QCOMPARE(tool.finish().status, 0);
}

void MqttTest::recordRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("not a broker")
        << QStringList{"record", "--mqtt", "http://127.0.0.1"}
        << QByteArray(
               "record: --mqtt: give mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]\n");
    QTest::newRow("an empty topic") << QStringList{"record", "--mqtt", "mqtt://127.0.0.1#"}
                                    << QByteArray("record: --mqtt: the topic after '#' is empty\n");
    QTest::newRow("not a filter")
        << QStringList{"record", "--mqtt", "mqtt://127.0.0.1#darv/sp+ots/#"}
        << QByteArray(
               "record: --mqtt: not a topic filter: '+' and '#' stand alone in a level, '#' last\n");
    for (const QStringList &option :
         {QStringList{"--broker-cacert", "/etc/hosts"}, QStringList{"--broker-insecure"},
          QStringList{"--broker-password-file", "/etc/hosts"}})
        QTest::addRow("%s without --mqtt", qPrintable(option.first()))
            << QStringList{"record"} + option
            << QByteArray("record: --broker-cacert, --broker-insecure and --broker-password-file "
                          "are for --mqtt\n");
    QTest::newRow("no mqtts:// broker to check")
        << QStringList{"record", "--mqtt", "mqtt://127.0.0.1", "--broker-insecure"}
        << QByteArray("record: --broker-cacert and --broker-insecure are for an mqtts:// broker\n");
    QTest::newRow("no user for the password")
        << QStringList{"record", "--mqtt", "mqtts://127.0.0.1", "--broker-password-file",
                       "/etc/hosts"}
        << QByteArray("record: --broker-password-file needs a user in the --mqtt URL "
                      "(mqtt://USER@HOST)\n");
    QTest::newRow("no user in any")
        << QStringList{"record",
                       "--mqtt",
                       "mqtt://127.0.0.1:1",
                       "--mqtt",
                       "mqtt://127.0.0.1:2",
                       "--broker-password-file",
                       "/etc/hosts"}
        << QByteArray("record: --broker-password-file needs a user in an --mqtt URL "
                      "(mqtt://USER@HOST)\n");
    QTest::newRow("a CA file that holds no certificate")
        << QStringList{"record", "--mqtt", "mqtts://127.0.0.1", "--broker-cacert", "/etc/hosts"}
        << QByteArray("record: --broker-cacert: no PEM certificate in /etc/hosts\n");
    QTest::newRow("an empty CA") << QStringList{"record", "--mqtt", "mqtts://127.0.0.1",
                                                "--broker-cacert="}
                                 << QByteArray("record: --broker-cacert needs a file\n");
}

void MqttTest::recordRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, line);
    const RunResult r = runTool(QStringList{"--port", QString::number(closedPort())} + args
                                + QStringList{"--db", dir.filePath("refused.db")});
    QCOMPARE(r.err, line);
    QCOMPARE(r.status, 1);
    QVERIFY(!QFile::exists(dir.filePath("refused.db")));
}

// record --mqtt from an mqtts:// broker of a CA of the test's own that
// asks for a password: with --broker-cacert and --broker-password-file the
// spot waiting there (retained) goes into the history; without the CA the
// broker is not trusted; --broker-insecure takes it unchecked, with the
// warning; a password file that others may read is refused at once. Two
// brokers, only one of them mqtts://, take the options together.
void MqttTest::recordOverTlsWithAPassword()
{
    const TlsFiles *files = tlsFiles();
    QVERIFY(files);
    const QString passwords = dir.filePath("record-passwords");
    QVERIFY(writeBrokerPasswords(passwords, "club", "s3cret"));
    Broker broker;
    broker.extraConfig = "password_file " + passwords.toUtf8() + '\n';
    QString why;
    QVERIFY2(broker.start(&why, files->cert, files->key), qPrintable(why));
    Broker plain;   // a second broker, mqtt:// and anonymous
    QVERIFY2(plain.start(&why), qPrintable(why));
    const QByteArray spot =
        R"({"receiver":"north","call":"DL1AB","time":"2027-01-02T10:00:00.000Z",)"
        R"("dial_khz":14078,"offset_hz":1200,"snr":-7,"text":"CQ DL1AB JO62"})";
    QVERIFY(publish(broker.port, "darv/spots/20m/x/DL1AB/north/JO62", spot, true,
                    {"--cafile", files->ca, "-u", "club", "-P", "s3cret"}));
    const QString pass = dir.filePath("record.pass");
    QVERIFY(writeFile(pass, "s3cret\n", kOwnerOnly));
    const QString url = QStringLiteral("mqtts://club@127.0.0.1:%1").arg(broker.port);
    const QByteArray shown = brokerUrl(broker, "mqtts").toUtf8();

    {
        const QString db = dir.filePath("tls-record.db");
        ToolProcess tool;
        startBridge(tool, {"record", "--mqtt", url, "--mqtt", brokerUrl(plain), "--broker-cacert",
                           files->ca, "--broker-password-file", pass, "--db", db, "--json"});
        QVERIFY2(tool.waitForStdout("DL1AB"), tool.err);
        tool.sendSignal(SIGINT);
        const RunResult r = tool.finish();
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.contains("record: connected to the broker at " + shown
                                + ", reading darv/spots/#\n"),
                 r.err);
        QVERIFY2(r.err.contains("record: connected to the broker at " + brokerUrl(plain).toUtf8()
                                + ", reading darv/spots/#\n"),
                 r.err);
        QVERIFY2(!r.err.contains("away"), r.err);
        QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "tls-record");
        c.setDatabaseName(db);
        QVERIFY(c.open());
        QSqlQuery q(c);
        QVERIFY(q.exec("SELECT receiver, call, msg_text FROM receptions"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("north"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("DL1AB"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("CQ DL1AB JO62"));
        QVERIFY(!q.next());
    }
    QSqlDatabase::removeDatabase("tls-record");
    {
        ToolProcess tool;   // the system's store does not know the CA
        startBridge(tool, {"record", "--mqtt", url, "--broker-password-file", pass, "--db",
                           dir.filePath("untrusted.db")});
        QVERIFY(tool.waitForStderr("record: the broker at " + shown + " is away: "));
        tool.sendSignal(SIGINT);
        const RunResult r = tool.finish();
        QCOMPARE(r.status, 0);
        QVERIFY2(!r.err.contains("connected to the broker"), r.err);
    }
    {
        ToolProcess tool;
        startBridge(tool, {"record", "--mqtt", url, "--broker-insecure", "--broker-password-file",
                           pass, "--db", dir.filePath("insecure.db"), "--json"});
        QVERIFY2(tool.waitForStdout("DL1AB"), tool.err);
        tool.sendSignal(SIGINT);
        const RunResult r = tool.finish();
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.startsWith("darv-tool: warning: the certificate of " + shown
                                  + " is not checked (insecure)\n"),
                 r.err);
        QCOMPARE(r.err.count("warning"), 1);
    }
    {
        QVERIFY(writeFile(pass, "s3cret\n", kOwnerOnly | QFile::ReadGroup | QFile::ReadOther));
        const RunResult r = runTool({"record", "--mqtt", url, "--broker-cacert", files->ca,
                                     "--broker-password-file", pass, "--db",
                                     dir.filePath("readable.db")});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, "darv-tool: " + pass.toUtf8()
                            + ": it holds a password, but the file's mode 0644 lets others read "
                              "it; it must be 0600 or stricter (chmod 600 "
                            + pass.toUtf8() + ")\n");
        QVERIFY(r.out.isEmpty());
    }
}

// A club: two simulators, a bridge at each, one broker, and record --mqtt
// writing every spot into one history, each under its receiver; the first
// receiver also records itself straight from its station into the same
// file. Every spot a subscriber saw is in the history once, under its
// receiver, whichever way it came; no station is contacted by record --mqtt.
void MqttTest::pooledIntoOneHistory()
{
    Broker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    const QString db = dir.filePath("club.db");
    ToolProcess pool;
    startBridge(pool, {"record", "--mqtt", brokerUrl(broker), "--db", db});
    QVERIFY(pool.waitForStderr("record: connected to the broker at " + brokerUrl(broker).toUtf8()
                               + ", reading darv/spots/#\n"));
    Subscriber seen;
    QVERIFY(seen.start(broker.port, {"darv/spots/#"}, 100000, 60));

    SimProcess simA, simB;
    QVERIFY(simA.start({"--traffic", "1200", "--seed", "11"}));
    QVERIFY(simB.start({"--traffic", "1200", "--seed", "12"}));
    ToolProcess local;   // receiver A's own record, into the same file
    startBridge(local, {"--port", QString::number(simA.port), "record", "--db", db});
    ToolProcess bridgeA, bridgeB;
    startBridge(bridgeA,
                {"--port", QString::number(simA.port), "mqtt", "--broker", brokerUrl(broker)});
    startBridge(bridgeB,
                {"--port", QString::number(simB.port), "mqtt", "--broker", brokerUrl(broker)});
    QTest::qWait(2500);
    for (ToolProcess *t : {&bridgeA, &bridgeB}) {
        t->sendSignal(SIGINT);
        QCOMPARE(t->finish().status, 0);
    }
    QTest::qWait(1500);   // the last spots, and the transaction a second
    for (ToolProcess *t : {&local, &pool}) {
        t->sendSignal(SIGINT);
        const RunResult r = t->finish();
        QCOMPARE(r.status, 0);
    }
    // No station was contacted (none was named).
    QVERIFY2(!pool.err.contains("Vorlen") && !pool.err.contains("Connection"), pool.err);
    const QList<QByteArray> spots = seen.stop();

    QSet<QString> expected;
    QMap<QString, int> perReceiver;
    for (const QByteArray &l : spots) {
        const QJsonObject s = json(payloadOf(l));
        // The history's natural key.
        expected.insert(s.value("receiver").toString() + '|' + s.value("time").toString() + '|'
                        + s.value("call").toString() + '|'
                        + QString::number(s.value("offset_hz").toDouble()) + '|'
                        + s.value("text").toString());
        ++perReceiver[s.value("receiver").toString()];
    }
    const QString a = QStringLiteral("localhost:%1").arg(simA.port);
    const QString b = QStringLiteral("localhost:%1").arg(simB.port);
    QVERIFY2(perReceiver.value(a) >= 10 && perReceiver.value(b) >= 10,
             qPrintable(QString::number(perReceiver.value(a)) + ' '
                        + QString::number(perReceiver.value(b))));
    QCOMPARE(expected.size(), spots.size());   // no spot was published twice

    {
        QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "club");
        c.setDatabaseName(db);
        QVERIFY(c.open());
        QSqlQuery q(c);
        QVERIFY(q.exec("SELECT receiver, t_ms, call, offset_hz, msg_text FROM receptions"));
        QMap<QString, int> rows;   // receiver|time|call|text → rows
        while (q.next()) {
            const QDateTime t = QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong(), Qt::UTC);
            rows[q.value(0).toString() + '|' + t.toString("yyyy-MM-ddTHH:mm:ss.zzzZ") + '|'
                 + q.value(2).toString() + '|' + QString::number(q.value(3).toDouble()) + '|'
                 + q.value(4).toString()]++;
        }
        for (const QString &key : expected)
            QVERIFY2(rows.value(key) == 1,
                     qPrintable(key + ": " + QString::number(rows.value(key))));
        for (auto it = rows.begin(); it != rows.end(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
    }
    QSqlDatabase::removeDatabase("club");
}

QTEST_GUILESS_MAIN(MqttTest)
#include "test_mqtt.moc"
