// The broker link (link/mqtt.h) in-process against a real mosquitto: the
// URL it takes, publishing with QoS 1 acknowledged, a subscription, the
// broker going away and coming back on the same port (the link reconnects
// by itself), and the goodbye that replaces the last will.

#include "link/mqtt.h"
#include "support/broker.h"
#include "support/runner.h"

#include <QtTest>

class MqttLinkTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void urls_data();
    void urls();
    void publishReconnectGoodbye();
};

void MqttLinkTest::initTestCase()
{
    if (!Broker::installed())
        QSKIP("mosquitto is not installed (scripts/deps.sh test)");
    QByteArray why;
    QVERIFY2(BrokerLink::load(&why), why);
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

QTEST_GUILESS_MAIN(MqttLinkTest)
#include "test_mqtt_link.moc"
