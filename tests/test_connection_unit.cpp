// The Connection on its own, in this process, against scripted servers:
// its states, each of its time-outs, the losses and whether they may be
// retried, the back-off order and the idle watch's pings. What a whole run
// makes of it is in test_connection.cpp and test_reconnect.cpp.

#include "link/connection.h"
#include "run/darvtool.h"
#include "support/rawws.h"
#include "support/runner.h"
#include "support/station.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// A server of raw TCP that upgrades a client to WebSocket by hand, greets it
// and then only counts the pings it gets, answering them with a pong or not:
// what a QWebSocketServer, which answers every ping itself, cannot be.
class PingCounter : public QObject {
public:
    explicit PingCounter(bool answer) : answerPings(answer)
    {
        if (!server.listen(QHostAddress::LocalHost))
            qFatal("cannot listen");
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *c = server.nextPendingConnection())
                connect(c, &QTcpSocket::readyRead, this, [this, c] { take(c); });
        });
    }
    quint16 port() const { return server.serverPort(); }
    int pings = 0;

private:
    void take(QTcpSocket *c)
    {
        buf += c->readAll();
        if (!upgraded) {
            const qsizetype end = buf.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            rawws::answerUpgrade(c, buf.left(end));
            buf.remove(0, end + 4);
            upgraded = true;
            for (int i = 0; i < 2; ++i)
                c->write(rawws::textFrame("{}"));
        }
        QByteArray payload;
        int opcode = 0;
        while (rawws::takeClientFrame(buf, &payload, &opcode)) {
            if (opcode == 0x9) {
                ++pings;
                if (answerPings)
                    c->write(rawws::frameHeader(char(0x8a), quint64(payload.size())) + payload);
            }
        }
    }

    QTcpServer server;
    bool answerPings;
    bool upgraded = false;
    QByteArray buf;
};

// The options of a connection to ws://HOST:PORT, as the tool makes them.
Connection::Options hostPort(const QString &host, int port)
{
    Args args;
    args.host = host;
    args.port = port;
    return connectionOptions(args);
}

// A connection to 127.0.0.1:port, and what it reported.
struct Probe {
    explicit Probe(quint16 port, double timeout = 10, double idle = 0)
    {
        Connection::Options o = hostPort(QStringLiteral("127.0.0.1"), port);
        o.timeoutSeconds = timeout;
        o.idleSeconds = idle;
        o.backoffScale = 0.001;
        make(o);
    }
    explicit Probe(const Connection::Options &o) { make(o); }

    void make(const Connection::Options &o)
    {
        c = std::make_unique<Connection>(o);
        QObject::connect(c.get(), &Connection::greeted, [this] { ++greetings; });
        QObject::connect(c.get(), &Connection::message,
                         [this](const QString &t) { messages << t; });
        QObject::connect(c.get(), &Connection::replyTimedOut, [this] { ++replyTimeouts; });
        QObject::connect(c.get(), &Connection::lost, [this](const Connection::Loss &l) {
            losses << l;
            lossState = c->state();
        });
    }

    std::unique_ptr<Connection> c;
    int greetings = 0;
    QStringList messages;
    int replyTimeouts = 0;
    QList<Connection::Loss> losses;
    Connection::State lossState = Connection::State::Ready;
};

// A port that refuses connections.
quint16 refusingPort()
{
    ScriptedStation st;
    const quint16 port = st.port();
    st.stopListening();
    return port;
}

}   // namespace

class ConnectionUnitTest : public QObject {
    Q_OBJECT
private slots:
    void greetingThenMessages();
    void replyTimeout();
    void losses_data();
    void losses();
    void refusedBeforeContact_data();
    void refusedBeforeContact();
    void closeIsQuiet();
    void backoffOrder();
    void idleWatch_data();
    void idleWatch();
};

void ConnectionUnitTest::greetingThenMessages()
{
    // One greeting frame at first: the connection waits in Greeting, and
    // passes nothing on; the second one makes it Ready.
    ScriptedStation st;
    st.greeting = QStringList{QStringLiteral("{\"type\":\"hello\"}")};
    Probe p(st.port());
    QCOMPARE(p.c->state(), Connection::State::Closed);
    p.c->open();
    QCOMPARE(p.c->state(), Connection::State::Connecting);
    QVERIFY(waitUntil([&] { return p.c->state() == Connection::State::Greeting; }, 5000));
    QTest::qWait(100);
    QCOMPARE(p.c->state(), Connection::State::Greeting);
    QCOMPARE(p.greetings, 0);
    st.pushAll(QStringLiteral("{\"type\":\"status\"}"));
    QVERIFY(waitUntil([&] { return p.greetings == 1; }, 5000));
    QCOMPARE(p.c->state(), Connection::State::Ready);
    QVERIFY(p.messages.isEmpty());   // greeting frames are counted, not passed on
    // From now on every frame is a message, in order, and sent ones arrive.
    st.pushAll(QStringLiteral("one"));
    st.pushAll(QStringLiteral("two"));
    QVERIFY(waitUntil([&] { return p.messages.size() == 2; }, 5000));
    QCOMPARE(p.messages, (QStringList{"one", "two"}));
    st.script = nullptr;
    p.c->send("{\"cmd\":\"x\"}");
    QVERIFY(waitUntil([&] { return st.received.size() == 1; }, 5000));
    QCOMPARE(st.received.first(), QStringLiteral("{\"cmd\":\"x\"}"));
    QCOMPARE(p.greetings, 1);
    QVERIFY(p.losses.isEmpty());
    QVERIFY(!p.c->takeReconnected());   // the first connection is no reconnection
}

void ConnectionUnitTest::replyTimeout()
{
    // The reply time-out is the owner's to start and stop; running out, it
    // loses nothing: the connection stays Ready.
    ScriptedStation st;
    st.stayingSilent();
    Probe p(st.port(), 0.2);
    p.c->open();
    QVERIFY(waitUntil([&] { return p.greetings == 1; }, 5000));
    p.c->startReplyTimer();
    p.c->stopReplyTimer();
    QTest::qWait(400);
    QCOMPARE(p.replyTimeouts, 0);
    p.c->startReplyTimer();
    QVERIFY(waitUntil([&] { return p.replyTimeouts == 1; }, 5000));
    QTest::qWait(300);
    QCOMPARE(p.replyTimeouts, 1);   // single-shot
    QCOMPARE(p.c->state(), Connection::State::Ready);
    QVERIFY(p.losses.isEmpty());
}

void ConnectionUnitTest::losses_data()
{
    QTest::addColumn<QStringList>("greeting");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("greeting time-out")
        << QStringList{"{}"} << QByteArray("Timed out waiting for initial messages from Vorlen.");
    QTest::newRow("closed in the greeting")
        << QStringList{"{}", "<close>"} << QByteArray("Connection closed unexpectedly.");
    QTest::newRow("closed once greeted")
        << QStringList{"{}", "{}", "<close>"} << QByteArray("Connection closed unexpectedly.");
    // Dropped without a close handshake, the socket's error comes first.
    QTest::newRow("dropped once greeted")
        << QStringList{"{}", "{}", "<abort>"}
        << QByteArray("Cannot connect to Vorlen at ws://127.0.0.1:PORT "
                      "\xe2\x80\x94 The remote host closed the connection");
}

void ConnectionUnitTest::losses()
{
    // Each loss comes once, with its line, may be retried, and finds the
    // connection closed already.
    QFETCH(QStringList, greeting);
    QFETCH(QByteArray, line);
    ScriptedStation st;
    st.greeting = greeting;
    Probe p(st.port(), 0.3);
    p.c->open();
    QVERIFY(waitUntil([&] { return !p.losses.isEmpty(); }, 5000));
    QTest::qWait(200);
    QCOMPARE(p.losses.size(), 1);
    QCOMPARE(p.losses.first().line, line.replace("PORT", QByteArray::number(st.port())));
    QVERIFY(p.losses.first().retryable);
    QCOMPARE(p.lossState, Connection::State::Closed);
    QCOMPARE(p.c->state(), Connection::State::Closed);

    // A refused connection: the socket's error, retryable too.
    const quint16 port = refusingPort();
    Probe refused(port);
    refused.c->open();
    QVERIFY(waitUntil([&] { return !refused.losses.isEmpty(); }, 5000));
    QVERIFY2(refused.losses.first().line.startsWith("Cannot connect to Vorlen at ws://127.0.0.1:"
                                                    + QByteArray::number(port) + " \xe2\x80\x94 "),
             refused.losses.first().line.constData());
    QVERIFY(refused.losses.first().retryable);
}

void ConnectionUnitTest::refusedBeforeContact_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("a path in the host")
        << "h:80/path" << 2102
        << QByteArray(
               "Cannot connect to Vorlen at ws://h:80/path:2102 \xe2\x80\x94 not a host name or address");
    QTest::newRow("no port")
        << "127.0.0.1" << 70000
        << QByteArray(
               "Cannot connect to Vorlen at ws://127.0.0.1:70000 \xe2\x80\x94 not a port number (0-65535)");
}

void ConnectionUnitTest::refusedBeforeContact()
{
    // A URL that cannot be made is lost from within open(), for good.
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QByteArray, line);
    Probe p(hostPort(host, port));
    p.c->open();
    QCOMPARE(p.losses.size(), 1);
    QCOMPARE(p.losses.first().line, line);
    QVERIFY(!p.losses.first().retryable);
    QCOMPARE(p.c->state(), Connection::State::Closed);
}

void ConnectionUnitTest::closeIsQuiet()
{
    // Closed by its owner, nothing more is reported: not the end of the
    // connection, nor the time-outs that were running.
    ScriptedStation st;
    st.stayingSilent();
    Probe p(st.port(), 0.2, 0.3);
    p.c->open();
    QVERIFY(waitUntil([&] { return p.greetings == 1; }, 5000));
    p.c->startIdleWatch();
    p.c->startReplyTimer();
    p.c->close();
    QCOMPARE(p.c->state(), Connection::State::Closed);
    QVERIFY(waitUntil([&] { return st.clients.isEmpty(); }, 5000));
    QTest::qWait(500);
    QVERIFY(p.losses.isEmpty());
    QCOMPARE(p.replyTimeouts, 0);
}

void ConnectionUnitTest::backoffOrder()
{
    // Each attempt after a loss waits longer, up to 30 s, which repeats;
    // a greeting starts the sequence again and says it was a reconnection.
    const quint16 port = refusingPort();
    Probe p(port);
    p.c->open();
    QList<int> delays;
    while (delays.size() < 8) {
        QVERIFY(waitUntil([&] { return p.losses.size() == delays.size() + 1; }, 5000));
        delays << p.c->reconnectLater();
        QCOMPARE(p.c->state(), Connection::State::Waiting);
    }
    QCOMPARE(delays, (QList<int>{1, 2, 4, 8, 16, 30, 30, 30}));
    ScriptedStation st(nullptr, QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(waitUntil([&] { return p.greetings == 1; }, 5000));
    QVERIFY(p.c->takeReconnected());
    QVERIFY(!p.c->takeReconnected());
    st.abortAll();
    QVERIFY(waitUntil([&] { return p.losses.size() == 9; }, 5000));
    QCOMPARE(p.c->reconnectLater(), 1);
    QVERIFY(waitUntil([&] { return p.greetings == 2; }, 5000));
    QCOMPARE(st.connections, 2);
}

void ConnectionUnitTest::idleWatch_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("pings answered: the link lives") << true;
    QTest::newRow("pings unanswered: the link is dead") << false;
}

void ConnectionUnitTest::idleWatch()
{
    // A quiet link is pinged every third of the idle time; the pongs keep
    // it alive, and without them it is lost once the idle time is over.
    QFETCH(bool, answered);
    PingCounter server(answered);
    Probe p(server.port(), 10, 0.3);
    p.c->open();
    QVERIFY(waitUntil([&] { return p.greetings == 1; }, 5000));
    p.c->startIdleWatch();
    if (answered) {
        QTest::qWait(1500);
        QVERIFY(p.losses.isEmpty());
        QVERIFY2(server.pings >= 3, QByteArray::number(server.pings).constData());
        return;
    }
    QVERIFY(waitUntil([&] { return !p.losses.isEmpty(); }, 5000));
    QCOMPARE(p.losses.first().line, QByteArray("No data from Vorlen for 0.3 s."));
    QVERIFY(p.losses.first().retryable);
    QVERIFY(server.pings >= 1);
}

QTEST_GUILESS_MAIN(ConnectionUnitTest)
#include "test_connection_unit.moc"
