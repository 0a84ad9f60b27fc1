// The broker link (link/mqtt.h) in-process against a real mosquitto: the
// URL it takes, publishing with QoS 1 acknowledged, a subscription, the
// broker going away and coming back on the same port (the link reconnects
// by itself), and the goodbye that replaces the last will. And against a
// scripted broker on 127.0.0.1 that sends what no broker should: each ends
// that connection with one line, and the link connects again.

#include "link/mqtt.h"
#include "support/broker.h"
#include "support/runner.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

class MqttLinkTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void urls_data();
    void urls();
    void publishReconnectGoodbye();
    void hostileBroker_data();
    void hostileBroker();
    void manyPublishesFewWrites();
};

void MqttLinkTest::initTestCase()
{
    if (!Broker::installed())
        QSKIP("mosquitto is not installed (scripts/deps.sh test)");
}

void MqttLinkTest::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("shown");   // empty: refused
    QTest::addColumn<QString>("user");
    QTest::newRow("plain") << "mqtt://127.0.0.1" << QByteArray("mqtt://127.0.0.1:1883") << "";
    QTest::newRow("tls") << "mqtts://127.0.0.1" << QByteArray("mqtts://127.0.0.1:8883") << "";
    QTest::newRow("user, port") << "mqtt://op@127.0.0.1:1999" << QByteArray("mqtt://127.0.0.1:1999")
                                << "op";
    QTest::newRow("IPv6") << "mqtt://[::1]:1884" << QByteArray("mqtt://[::1]:1884") << "";
    QTest::newRow("password") << "mqtt://op:secret@127.0.0.1" << QByteArray() << "";
    QTest::newRow("ws") << "ws://127.0.0.1" << QByteArray() << "";
    QTest::newRow("no host") << "mqtt://" << QByteArray() << "";
    QTest::newRow("a path") << "mqtt://127.0.0.1/x" << QByteArray() << "";
    QTest::newRow("bad port") << "mqtt://127.0.0.1:99999" << QByteArray() << "";
    QTest::newRow("not a URL") << "127.0.0.1" << QByteArray() << "";
}

void MqttLinkTest::urls()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, shown);
    QFETCH(QString, user);
    BrokerUrl u;
    QByteArray why;
    QCOMPARE(parseBrokerUrl(url, &u, &why), !shown.isEmpty());
    if (shown.isEmpty()) {
        QVERIFY(!why.isEmpty());
        QVERIFY(!why.contains("secret"));
        return;
    }
    QCOMPARE(u.shown, shown);
    QCOMPARE(u.user, user);
}

void MqttLinkTest::publishReconnectGoodbye()
{
    Broker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));

    BrokerOptions o;
    QByteArray err;
    QVERIFY(parseBrokerUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port), &o.url, &err));
    o.willTopic = "t/status";
    o.willPayload = "offline";
    o.backoffScale = 0.05;
    BrokerLink link(o);
    int connections = 0;
    QList<int> acked;
    QList<QByteArray> got;
    QStringList losses;
    link.onConnected = [&] {
        ++connections;
        link.subscribe("t/in", 1);
    };
    link.onAcked = [&](int mid) { acked << mid; };
    link.onMessage = [&](const QByteArray &topic, const QByteArray &payload) {
        got << topic + ' ' + payload;
    };
    link.onLost = [&](const QByteArray &w, double) { losses << QString::fromUtf8(w); };
    QCOMPARE(link.publish("t/x", "early", 1, false), -1);   // no connection yet: nothing sent
    link.start();
    QVERIFY(waitUntil([&] { return link.isConnected(); }, 10000));

    Subscriber sub;
    QVERIFY(sub.start(broker.port, {"t/#"}, 2));
    const int mid = link.publish("t/state", "14078", 1, true);
    QVERIFY(mid > 0);
    QVERIFY(waitUntil([&] { return acked.contains(mid); }, 10000));
    QVERIFY(publish(broker.port, "t/in", "hello"));
    QVERIFY(waitUntil([&] { return !got.isEmpty(); }, 10000));
    QCOMPARE(got.first(), QByteArray("t/in hello"));
    QCOMPARE(sub.finish(), QList<QByteArray>({"t/state 14078", "t/in hello"}));

    // The broker goes and comes back on its port: the link says so and
    // reconnects by itself, subscribing again.
    QVERIFY(broker.stop());
    QVERIFY(waitUntil([&] { return !losses.isEmpty(); }, 10000));
    QVERIFY(!link.isConnected());
    QCOMPARE(link.publish("t/x", "while away", 1, false), -1);
    QVERIFY2(broker.start(&why), qPrintable(why));
    QVERIFY(waitUntil([&] { return connections == 2; }, 20000));
    got.clear();
    QVERIFY(publish(broker.port, "t/in", "again"));
    QVERIFY(waitUntil([&] { return !got.isEmpty(); }, 10000));

    // The goodbye: its payload, not the last will.
    Subscriber status;
    QVERIFY(status.start(broker.port, {"t/status"}, 1, 5));
    link.close("t/status", "bye");
    QCOMPARE(status.finish(), QList<QByteArray>({"t/status bye"}));
    QCOMPARE(retainedUnder(broker.port, "t/status", 1), QList<QByteArray>({"t/status bye"}));
}

namespace {

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (const int c : list)
        b.append(char(c));
    return b;
}

const QByteArray kAccepted = bytes({0x20, 0x02, 0x00, 0x00});

// A broker of the test's own: its first connection gets `script` once its
// first bytes (the CONNECT) have come, the next ones an accepting CONNACK.
struct ScriptedBroker {
    QTcpServer server;
    QByteArray script;
    int connections = 0;
    QByteArray received;   // by the last connection
    std::vector<QTcpSocket *> sockets;

    bool listen()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++connections;
                received.clear();
                sockets.push_back(s);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const bool first = received.isEmpty();
                    received += s->readAll();
                    const QByteArray answer = connections == 1 ? script : kAccepted;
                    if (first && !answer.isEmpty())
                        s->write(answer);
                });
            }
        });
        return true;
    }
};

}   // namespace

// What a hostile or broken broker may send: each ends the connection with
// one line (onLost once, its reason said), and the link connects again;
// nothing is taken as acknowledged, and nothing past the bound is held.
void MqttLinkTest::hostileBroker_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("keepalive");
    QTest::addColumn<QByteArray>("why");
    QTest::addColumn<bool>("wasConnected");
    QTest::newRow("refused") << bytes({0x20, 0x02, 0x00, 0x05}) << 30
                             << QByteArray("the broker refused the connection: not authorised")
                             << false;
    QTest::newRow("refused, unknown code")
        << bytes({0x20, 0x02, 0x00, 0x77}) << 30
        << QByteArray("the broker refused the connection: unknown reason (code 119)") << false;
    QTest::newRow("garbage") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n") << 30
                             << QByteArray("the broker broke the protocol: a packet of type 4 "
                                           "before the CONNACK")
                             << false;
    QTest::newRow("a PUBACK first")
        << bytes({0x40, 0x02, 0x00, 0x01}) << 30 << QByteArray("before the CONNACK") << false;
    QTest::newRow("malformed CONNACK")
        << bytes({0x20, 0x03, 0x00, 0x00, 0x00}) << 30
        << QByteArray("the broker broke the protocol: a malformed CONNACK") << false;
    QTest::newRow("a second CONNACK")
        << kAccepted + kAccepted << 30
        << QByteArray("the broker broke the protocol: a second CONNACK") << true;
    QTest::newRow("a PUBACK for nothing")
        << kAccepted + bytes({0x40, 0x02, 0x12, 0x34}) << 30
        << QByteArray(
               "the broker broke the protocol: a PUBACK for message 4660, which is not in flight")
        << true;
    QTest::newRow("a SUBACK for nothing")
        << kAccepted + bytes({0x90, 0x03, 0x00, 0x09, 0x00}) << 30
        << QByteArray("the broker broke the protocol: a SUBACK for subscription 9, which was not "
                      "asked for")
        << true;
    QTest::newRow("a PUBACK with flags") << kAccepted + bytes({0x42, 0x02, 0x00, 0x01}) << 30
                                         << QByteArray("a malformed PUBACK") << true;
    QTest::newRow("a type no broker sends") << kAccepted + bytes({0x10, 0x00}) << 30
                                            << QByteArray("the broker broke the protocol: a packet "
                                                          "of type 1, which a broker does not send")
                                            << true;
    QTest::newRow("type 0") << kAccepted + bytes({0x00, 0x00}) << 30
                            << QByteArray("a packet of type 0, which a broker does not send")
                            << true;
    QTest::newRow("QoS 2") << kAccepted + bytes({0x34, 0x05, 0x00, 0x01, 't', 0x00, 0x01}) << 30
                           << QByteArray("a message of QoS 2, which no subscription asked for")
                           << true;
    QTest::newRow("a topic past the packet")
        << kAccepted + bytes({0x30, 0x03, 0x00, 0x09, 't'}) << 30
        << QByteArray("the broker broke the protocol: a malformed PUBLISH") << true;
    QTest::newRow("an empty topic") << kAccepted + bytes({0x30, 0x03, 0x00, 0x00, 'x'}) << 30
                                    << QByteArray("a malformed PUBLISH") << true;
    QTest::newRow("QoS 1 with message id 0")
        << kAccepted + bytes({0x32, 0x05, 0x00, 0x01, 't', 0x00, 0x00}) << 30
        << QByteArray("a malformed PUBLISH") << true;
    QTest::newRow("a remaining length past four bytes")
        << kAccepted + bytes({0x30, 0xff, 0xff, 0xff, 0xff, 0x01}) << 30
        << QByteArray("the broker broke the protocol: a packet's remaining length runs past four "
                      "bytes")
        << true;
    // Its length is refused from the header: nothing of it is waited for.
    QTest::newRow("oversized") << kAccepted + bytes({0x30, 0xff, 0xff, 0xff, 0x7f}) << 30
                               << QByteArray("the broker broke the protocol: a packet of 268435455 "
                                             "bytes (at most 1048576)")
                               << true;
    QTest::newRow("a PINGRESP with a body") << kAccepted + bytes({0xd0, 0x01, 0x00}) << 30
                                            << QByteArray("a malformed PINGRESP") << true;
    // No CONNACK at all, and a broker that stops answering: the keepalive.
    QTest::newRow("silent") << QByteArray() << 1 << QByteArray("no answer from the broker in 1 s")
                            << false;
    QTest::newRow("no PINGRESP") << kAccepted << 1 << QByteArray("no answer from the broker in 1 s")
                                 << true;
}

void MqttLinkTest::hostileBroker()
{
    QFETCH(QByteArray, script);
    QFETCH(int, keepalive);
    QFETCH(QByteArray, why);
    QFETCH(bool, wasConnected);
    ScriptedBroker broker;
    broker.script = script;
    QVERIFY(broker.listen());
    BrokerOptions o;
    QByteArray err;
    QVERIFY(parseBrokerUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.server.serverPort()),
                           &o.url, &err));
    o.keepaliveSeconds = keepalive;
    o.backoffScale = 0.05;
    BrokerLink link(o);
    int connected = 0;
    int acked = 0;
    QList<QByteArray> losses;
    qsizetype lossesWhenBack = -1;
    link.onConnected = [&] {
        ++connected;
        if (broker.connections >= 2 && lossesWhenBack < 0)
            lossesWhenBack = losses.size();
        link.publish("t/x", "one", 1, false);   // message 1 in flight
        link.subscribe("t/in", 1);              // subscription 2
    };
    link.onAcked = [&](int) { ++acked; };
    link.onLost = [&](const QByteArray &w, double) { losses << w; };
    link.start();
    QVERIFY(waitUntil([&] { return !losses.isEmpty(); }, 10000));
    QVERIFY2(losses.first().contains(why), losses.first().constData());
    QCOMPARE(connected > 0, wasConnected);
    QCOMPARE(acked, 0);
    // Connected again, after one line for the connection that went.
    QVERIFY(waitUntil([&] { return lossesWhenBack >= 0; }, 10000));
    QCOMPARE(lossesWhenBack, qsizetype(1));
    QCOMPARE(broker.connections, 2);
}

// The packets of one turn of the event loop go to the broker together: a
// thousand publishes are a few writes, not a thousand (the scripted broker
// sees them arrive in a few reads).
void MqttLinkTest::manyPublishesFewWrites()
{
    ScriptedBroker broker;
    broker.script = kAccepted;
    QVERIFY(broker.listen());
    BrokerOptions o;
    QByteArray err;
    QVERIFY(parseBrokerUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.server.serverPort()),
                           &o.url, &err));
    BrokerLink link(o);
    link.start();
    QVERIFY(waitUntil([&] { return link.isConnected(); }, 10000));
    QVERIFY(broker.sockets.size() == 1);
    QTcpSocket *s = broker.sockets.front();
    QByteArray got;
    int reads = 0;
    QObject::disconnect(s, &QTcpSocket::readyRead, nullptr, nullptr);
    QObject::connect(s, &QTcpSocket::readyRead, s, [&] {
        got += s->readAll();
        ++reads;
    });
    const QByteArray packet = bytes({0x30, 0x0a, 0x00, 0x03}) + "t/x" + "hello";
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(link.publish("t/x", "hello", 0, false), 0);
    QVERIFY(waitUntil([&] { return got.size() >= 1000 * packet.size(); }, 10000));
    QCOMPARE(got, packet.repeated(1000));
    QVERIFY2(reads < 20, qPrintable(QString::number(reads)));
}

QTEST_GUILESS_MAIN(MqttLinkTest)
#include "test_mqtt_link.moc"
