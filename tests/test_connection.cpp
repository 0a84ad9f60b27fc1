// The connection core end to end: the greeting, the request envelope, reply
// matching, the failure reports and the signals, against the scripted
// station. The 10-second time-outs are in test_timeouts.cpp.

#include "run/darvtool.h"
#include "support/runner.h"
#include "support/station.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// What version prints when the data holds nothing but "version":"X": absent numbers read as 0 and
// absent text as empty. Tests use it as proof that this very reply was the one printed.
const QByteArray kVersionX = "Version : X\nMajor   : 0\nMinor   : 0\nPatch   : 0\nRelease : \n";

// The frames of a row, with "ID" standing for the request's identifier.
QStringList withId(const QStringList &frames, const QJsonObject &req)
{
    QStringList out;
    for (QString f : frames)
        out << f.replace(QLatin1String("\"ID\""),
                         QLatin1Char('"') + req.value("id").toString() + QLatin1Char('"'));
    return out;
}

// Everything on stderr must be the one expected line: no framework noise.
void checkCannotConnect(const RunResult &r, const QByteArray &hostPort)
{
    // A failed check returns from this helper only, not from the test that called it; QtTest still
    // records the failure.
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, QByteArray());
    // The three escaped bytes are the UTF-8 form of the dash between the address and the reason.
    const QByteArray prefix = "Cannot connect to Vorlen at ws://" + hostPort + " \xe2\x80\x94 ";
    QVERIFY2(r.err.startsWith(prefix), r.err.constData());
    // The 1 stands for the closing line break, so a message that ends right after the dash does
    // not pass.
    QVERIFY2(r.err.size() > prefix.size() + 1, "the socket's error text is missing");
    QVERIFY2(r.err.endsWith('\n') && r.err.count('\n') == 1, r.err.constData());
}

}   // namespace

class ConnectionTest : public QObject {
    Q_OBJECT
private slots:
    void requestEnvelope_data();
    void requestEnvelope();
    void requestFrameOrder();
    void idsDifferAcrossRuns();
    void nothingSentBeforeSecondGreetingFrame();
    void greetingFramesAreNotRead();
    void replyMatching_data();
    void replyMatching();
    void cannotConnect_data();
    void cannotConnect();
    void hostTextIsNotAPattern();
    void hostIsOnlyAHost_data();
    void hostIsOnlyAHost();
    void hostAddressForms_data();
    void hostAddressForms();
    void refusedDuringHandshake();
    void closedConnection_data();
    void closedConnection();
    void droppedConnection_data();
    void droppedConnection();
    void greetedConnectionDropped_data();
    void greetedConnectionDropped();
    void closeAfterReplyIsQuiet();
    void interruptedRun_data();
    void interruptedRun();
    void signalWhileOutputIsStalled_data();
    void signalWhileOutputIsStalled();
    void frameworkDebugOutputStaysHidden();
    void unwritableOutput_data();
    void unwritableOutput();
    void closedOutput_data();
    void closedOutput();
};

void ConnectionTest::requestEnvelope_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("head");   // the frame up to the id
    const QString noData = QStringLiteral("{\"cmd\":\"%1\",");
    QTest::newRow("status") << QStringList{"status"} << noData.arg("status.get");
    QTest::newRow("version") << QStringList{"version"} << noData.arg("version.get");
    QTest::newRow("audio devices")
        << QStringList{"audio", "devices"} << noData.arg("audio.devices");
    QTest::newRow("audio restart")
        << QStringList{"audio", "restart"} << noData.arg("audio.restart");
    QTest::newRow("with data")
        << QStringList{"radio", "freq", "14078.0"}
        << QStringLiteral("{\"cmd\":\"radio.frequency.set\",\"data\":{\"freq_khz\":14078},");
}

void ConnectionTest::requestEnvelope()
{
    QFETCH(QStringList, args);
    QFETCH(QString, head);
    ScriptedStation st;
    const RunResult r = runTool(args, &st);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QByteArray());
    // Exactly one request may be sent. The check also guards the calls to first() below, which
    // need a list that is not empty.
    QCOMPARE(r.frames.size(), 1);
    // Compact, members in the order cmd, data, id, type.
    const QRegularExpression shape(QRegularExpression::escape(head)
                                   + QStringLiteral("\"id\":\"[0-9a-f]{8}\",\"type\":\"cmd\"\\}$"));
    // The head is escaped because its braces and dots mean something in a pattern. The id changes
    // with each run, so only its form is checked: eight lower-case hex digits.
    QVERIFY2(shape.match(r.frames.first()).hasMatch(), qPrintable(r.frames.first()));
    // The pattern is tied to the end of the frame but not to its start; this check rules out text
    // in front of the head.
    QVERIFY(r.frames.first().startsWith(head));
}

void ConnectionTest::requestFrameOrder()
{
    const QJsonObject params{{"tx_hz", 1500},
                             {"freq_khz", 14078.5},
                             {"band", QJsonObject{{"z", 1}, {"a", "x"}}}};
    QCOMPARE(DarvTool::requestFrame("bands.set", params, "0a1b2c3d"),
             QByteArray(
                 "{\"cmd\":\"bands.set\",\"data\":{\"band\":{\"a\":\"x\",\"z\":1},"
                 "\"freq_khz\":14078.5,\"tx_hz\":1500},\"id\":\"0a1b2c3d\",\"type\":\"cmd\"}"));
    QCOMPARE(DarvTool::requestFrame("status.get", QJsonObject(), "0a1b2c3d"),
             QByteArray("{\"cmd\":\"status.get\",\"id\":\"0a1b2c3d\",\"type\":\"cmd\"}"));
}

void ConnectionTest::idsDifferAcrossRuns()
{
    ScriptedStation st;
    // The set folds equal ids into one, so a size of 3 after three runs means that no id was
    // repeated.
    QSet<QString> ids;
    for (int run = 0; run < 3; ++run) {
        const RunResult r = runTool({"status"}, &st);
        QCOMPARE(r.status, 0);
        ids.insert(r.request().value("id").toString());
    }
    QCOMPARE(ids.size(), 3);
}

void ConnectionTest::nothingSentBeforeSecondGreetingFrame()
{
    ScriptedStation st;
    // One frame leaves the greeting unfinished: the tool holds its request back until a second one
    // has come.
    st.greeting = {QStringLiteral("{\"type\":\"hello\"}")};
    ToolProcess p;
    p.start({"status"}, &st);
    QVERIFY(waitUntil([&] { return st.connections == 1; }, 5000));
    // The connection is counted before a request could have come in. The pause gives one sent too
    // early the time to arrive, so that the empty list below means something.
    QTest::qWait(300);
    QCOMPARE(st.received, QStringList());
    // This completes the greeting and releases the request, which proves that the tool was waiting
    // and not stuck.
    st.pushAll(QStringLiteral("{\"type\":\"hello\"}"));
    const RunResult r = p.finish();
    QCOMPARE(r.status, 0);
    QCOMPARE(r.frames.size(), 1);
    QCOMPARE(r.request().value("cmd").toString(), QStringLiteral("status.get"));
}

void ConnectionTest::greetingFramesAreNotRead()
{
    // Neither frame is looked at: not JSON, or even a reply-shaped object.
    ScriptedStation st;
    // Taken for a reply, the second frame would end the run with "Error: x" and status 1.
    st.greeting = {QStringLiteral("not json at all"),
                   QStringLiteral("{\"type\":\"reply\",\"id\":\"\",\"ok\":false,\"error\":\"x\"}")};
    st.replyWith(QJsonObject{{"version", "X"}});
    const RunResult r = runTool({"version"}, &st);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, kVersionX);
    QCOMPARE(r.err, QByteArray());
}

void ConnectionTest::replyMatching_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");

    const QString good = R"({"type":"reply","id":"ID","ok":true,"data":{"version":"X"}})";
    QTest::newRow("noise, then the reply") << QStringList{
        "{not json",
        "[1,2,3]",
        "42",
        "\"reply\"",
        "null",
        "",
        R"({"type":"event","event":"message.decoded","data":{}})",
        R"({"type":"reply","id":"deadbeef","ok":true,"data":{"version":"other id"}})",
        R"({"type":"reply","id":12345678,"ok":true,"data":{"version":"numeric id"}})",
        R"({"type":"reply","ok":true,"data":{"version":"no id"}})",
        R"({"type":"Reply","id":"ID","ok":true,"data":{"version":"type case"}})",
        R"({"id":"ID","ok":true,"data":{"version":"no type"}})",
        R"({"type":"cmd","id":"ID","ok":true,"data":{"version":"echo"}})",
        good} << kVersionX << QByteArray() << 0;
    QTest::newRow("only the first matching reply counts")
        << QStringList{good, R"({"type":"reply","id":"ID","ok":false,"error":"late"})"} << kVersionX
        << QByteArray() << 0;
    QTest::newRow("ok given as the string true")
        << QStringList{R"({"type":"reply","id":"ID","ok":"true","data":{"version":"X"},"error":"no"})"}
        << QByteArray() << QByteArray("Error: no\n") << 1;
    QTest::newRow("ok given as 1")
        << QStringList{R"({"type":"reply","id":"ID","ok":1,"error":"no"})"} << QByteArray()
        << QByteArray("Error: no\n") << 1;
    QTest::newRow("ok missing")
        << QStringList{R"({"type":"reply","id":"ID","data":{"version":"X"}})"} << QByteArray()
        << QByteArray("Error: \n") << 1;
    QTest::newRow("failure without error text")
        << QStringList{R"({"type":"reply","id":"ID","ok":false})"} << QByteArray()
        << QByteArray("Error: \n") << 1;
    QTest::newRow("error text not a string")
        << QStringList{R"({"type":"reply","id":"ID","ok":false,"error":{"text":"x"}})"}
        << QByteArray() << QByteArray("Error: \n") << 1;
    QTest::newRow("error text in UTF-8")
        << QStringList{R"({"type":"reply","id":"ID","ok":false,"error":"Fehler: Gerät – weg"})"}
        << QByteArray() << QByteArray("Error: Fehler: Ger\xc3\xa4t \xe2\x80\x93 weg\n") << 1;
    QTest::newRow("data not an object reads as empty")
        << QStringList{R"({"type":"reply","id":"ID","ok":true,"data":[{"version":"X"}]})"}
        << QByteArray("Version : \nMajor   : 0\nMinor   : 0\nPatch   : 0\nRelease : \n")
        << QByteArray() << 0;
}

void ConnectionTest::replyMatching()
{
    QFETCH(QStringList, frames);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    ScriptedStation st;
    // The frames can be completed only here, when the request has arrived, since the tool picks a
    // new id for each run.
    st.script = [frames](const QJsonObject &req) { return withId(frames, req); };
    const RunResult r = runTool({"version"}, &st);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, status);
}

void ConnectionTest::cannotConnect_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("hostPort");
    const QByteArray closed = QByteArray::number(closedPort());
    QTest::newRow("nothing listening")
        << QStringList{"--port", closed, "status"} << "localhost:" + closed;
    QTest::newRow("nothing listening, IPv4 literal")
        << QStringList{"--host", "127.0.0.1", "--port", closed, "version"} << "127.0.0.1:" + closed;
    QTest::newRow("port outside the URL range")
        << QStringList{"--port", "99999", "status"} << QByteArray("localhost:99999");
    QTest::newRow("negative port")
        << QStringList{"--port=-1", "status"} << QByteArray("localhost:-1");
    QTest::newRow("empty host") << QStringList{"--host=", "--port", closed, "status"}
                                << ":" + closed;
    // The host as typed; a bare IPv6 address in the brackets that keep
    // it apart from the port.
    QTest::newRow("bare IPv6 address")
        << QStringList{"--host", "::1", "--port", closed, "status"} << "[::1]:" + closed;
    QTest::newRow("IPv6 address in brackets")
        << QStringList{"--host", "[::1]", "--port", closed, "status"} << "[::1]:" + closed;
}

void ConnectionTest::cannotConnect()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, hostPort);
    checkCannotConnect(runTool(args), hostPort);
}

void ConnectionTest::hostTextIsNotAPattern()
{
    // The port goes behind the host, never into it: with "%2" read as a
    // placeholder this host text would become 127.0.0.1:PORT/ and reach
    // the station.
    ScriptedStation st;
    const QByteArray port = QByteArray::number(st.port());
    checkCannotConnect(runTool({"--host", "127.0.0.1:%2/", "--port", port, "status"}),
                       "127.0.0.1:%2/:" + port);
    // The error text alone would not prove that the station was left alone; the count does.
    QCOMPARE(st.connections, 0);
}

// Host texts that would make more of the URL than its host (a port, a
// path, a query, user info), or that are no host name or address at all,
// are refused before anything is contacted: a station listening on the
// port such a text names is never reached. Every name here fails the
// check, so none is ever looked up.
void ConnectionTest::hostIsOnlyAHost_data()
{
    QTest::addColumn<QString>("host");   // "P" stands for the station's port
    QTest::newRow("port in the host") << "127.0.0.1:P";
    QTest::newRow("port and path") << "127.0.0.1:P/x?y=";
    QTest::newRow("path") << "localhost/x";
    QTest::newRow("query") << "localhost?port=P";
    QTest::newRow("fragment") << "localhost#P";
    // In a URL, whatever stands before the @ is a user name, so the host would be only the part
    // after it.
    QTest::newRow("user info") << "user@127.0.0.1";
    QTest::newRow("a whole URL") << "ws://127.0.0.1:P";
    QTest::newRow("bracketed IPv6 with a port") << "[::1]:P";
    // Brackets belong to IPv6 addresses; an IPv4 address or a name inside them is refused, though
    // each is fine without them.
    QTest::newRow("bracketed IPv4") << "[127.0.0.1]";
    QTest::newRow("bracketed name") << "[localhost]";
    QTest::newRow("open bracket") << "[::1";
    QTest::newRow("close bracket") << "::1]";
    QTest::newRow("future IP form") << "[v1.x]";
    QTest::newRow("zone index") << "fe80::1%lo";
    // %6c is the encoded letter l, so decoding would turn this text into localhost.
    QTest::newRow("percent-encoded") << "%6cocalhost";
    QTest::newRow("empty") << "";
    QTest::newRow("space") << " ";
    QTest::newRow("inner space") << "local host";
    QTest::newRow("leading space") << " localhost";
    QTest::newRow("leading hyphen") << "-localhost";
    QTest::newRow("trailing hyphen") << "localhost-";
    QTest::newRow("empty label") << "local..host";
    QTest::newRow("only a dot") << ".";
    // A label in a host name may have at most 63 characters; this one is a single character over.
    QTest::newRow("label of 64") << QString(64, u'a') + ".invalid";
    // Four times 62 letters and a dot make 252 characters, and the last two bring it to 254, one
    // over the limit of 253 for a whole name. Each label is within its own limit, so only the
    // total length can fail the check.
    QTest::newRow("name of 254") << (QString(62, u'a') + '.').repeated(4) + "aa";
    QTest::newRow("backslash") << "local\\host";
    QTest::newRow("control character") << "local\thost";
    // The double colon stands for a run of zeros and may appear only once, or the lengths of the
    // gaps would be ambiguous.
    QTest::newRow("two IPv6 gaps") << "1::2::3";
}

void ConnectionTest::hostIsOnlyAHost()
{
    QFETCH(QString, host);
    ScriptedStation st;
    host.replace("P", QString::number(st.port()));
    const QByteArray closed = QByteArray::number(closedPort());
    const RunResult r = runTool({"--host", host, "--port", closed, "status"});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, QByteArray());
    // A host with a port of its own is told where the port goes.
    const QByteArray tag = QTest::currentDataTag();
    const QByteArray hint = tag == "port in the host" || tag == "bracketed IPv6 with a port"
                              ? "; use --port or --url for the port"
                              : "";
    QCOMPARE(r.err, "Cannot connect to Vorlen at ws://" + host.toUtf8() + ':' + closed
                        + " \xe2\x80\x94 not a host name or address" + hint + '\n');
    QCOMPARE(st.connections, 0);
}

// Every form of a loopback address reaches the station listening on it,
// IPv6 ones with or without their brackets.
void ConnectionTest::hostAddressForms_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ipv6");   // the station listens on ::1, else on 127.0.0.1
    QTest::newRow("IPv4") << "127.0.0.1" << false;
    // Short IPv4 forms fill the gap with zeros, so 127.1 means 127.0.0.1.
    QTest::newRow("IPv4, short form") << "127.1" << false;
    QTest::newRow("name") << "localhost" << false;
    QTest::newRow("name, upper case") << "LOCALHOST" << false;
    QTest::newRow("bare IPv6") << "::1" << true;
    QTest::newRow("bracketed IPv6") << "[::1]" << true;
    QTest::newRow("IPv6, long form") << "0:0:0:0:0:0:0:1" << true;
    // The mapped form is written as IPv6 but leads to an IPv4 address, hence a station on
    // 127.0.0.1.
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:127.0.0.1" << false;
}

void ConnectionTest::hostAddressForms()
{
    QFETCH(QString, host);
    QFETCH(bool, ipv6);
    ScriptedStation st(nullptr,
                       QHostAddress(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost));
    st.replyWith(QJsonObject{{"version", "X"}});
    const RunResult r = runTool({"--host", host, "version"}, &st);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, kVersionX);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.request().value("cmd").toString(), QStringLiteral("version.get"));
}

void ConnectionTest::refusedDuringHandshake()
{
    // A TCP peer that hangs up before the WebSocket handshake: the
    // connection never opened, so it is a connection error.
    QTcpServer server;
    // Port 0 lets the system choose a free port, which is read back below.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // One signal may stand for several waiting connections, so the loop runs until none is left.
    // Each is dropped at once, before any byte of the handshake is answered.
    connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket *c = server.nextPendingConnection())
            c->abort();
    });
    const QByteArray port = QByteArray::number(server.serverPort());
    checkCannotConnect(runTool({"--host", "127.0.0.1", "--port", port, "status"}),
                       "127.0.0.1:" + port);
}

void ConnectionTest::closedConnection_data()
{
    // "<close>" in a list is not sent as text: at that point the station ends the connection with
    // a proper close. droppedConnection uses the same rows with "<abort>".
    QTest::addColumn<QStringList>("greeting");
    QTest::addColumn<QStringList>("answer");
    const QString hello = QStringLiteral("{\"type\":\"hello\"}");
    QTest::newRow("on the request") << QStringList{hello, hello} << QStringList{"<close>"};
    // The close takes the place of the second greeting frame, so no request is sent and the answer
    // list can stay empty.
    QTest::newRow("after one greeting frame") << QStringList{hello, "<close>"} << QStringList();
    QTest::newRow("before any frame") << QStringList{"<close>"} << QStringList();
}

void ConnectionTest::closedConnection()
{
    QFETCH(QStringList, greeting);
    QFETCH(QStringList, answer);
    ScriptedStation st;
    st.greeting = greeting;
    st.script = [answer](const QJsonObject &) { return answer; };
    const RunResult r = runTool({"status"}, &st);
    // One message serves for all three moments, since in each of them the connection had opened
    // and no reply had come.
    QCOMPARE(r.err, QByteArray("Connection closed unexpectedly.\n"));
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.status, 1);
}

void ConnectionTest::droppedConnection_data()
{
    closedConnection_data();
}

void ConnectionTest::droppedConnection()
{
    // Dropped without a close handshake, the socket reports an error
    // ("The remote host closed the connection") before the disconnection,
    // and the first report decides the message.
    QFETCH(QStringList, greeting);
    QFETCH(QStringList, answer);
    // The rows are shared with closedConnection, and only the way the connection ends is swapped.
    // That alone changes the message from the one for a closed connection to the one for a failed
    // connection.
    greeting.replaceInStrings("<close>", "<abort>");
    answer.replaceInStrings("<close>", "<abort>");
    ScriptedStation st;
    st.greeting = greeting;
    st.script = [answer](const QJsonObject &) { return answer; };
    checkCannotConnect(runTool({"status"}, &st), "localhost:" + QByteArray::number(st.port()));
}

// A greeted connection dropped without a close handshake: the one-shot
// commands, monitor and stream say "Cannot connect to Vorlen at ..." for
// that socket error as for any; the tool's other modes say the connection
// was lost, naming the error the same way.
void ConnectionTest::greetedConnectionDropped_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("onRequest");   // dropped on the request, else once greeted
    QTest::addColumn<QByteArray>("err");   // the beginning of the one line; PORT filled in
    const QByteArray cannot = "Cannot connect to Vorlen at ws://localhost:PORT \xe2\x80\x94 ";
    const QByteArray lost = "Connection to Vorlen lost: ";
    QTest::newRow("status") << QStringList{"status"} << true << cannot;
    QTest::newRow("monitor") << QStringList{"monitor"} << false << cannot;
    QTest::newRow("stream") << QStringList{"stream"} << false << cannot;
    QTest::newRow("batch") << QStringList{"batch", "-"} << true << lost;
    QTest::newRow("watch") << QStringList{"watch", "--call", "K1ABC"} << false << lost;
    QTest::newRow("send --wait-sent") << QStringList{"send", "HI", "--wait-sent"} << true << lost;
}

void ConnectionTest::greetedConnectionDropped()
{
    QFETCH(QStringList, args);
    QFETCH(bool, onRequest);
    QFETCH(QByteArray, err);
    ScriptedStation st;
    st.script = [](const QJsonObject &) { return QStringList{QStringLiteral("<abort>")}; };
    if (!onRequest)
        st.onGreeted = [&st](QWebSocket *) {
            QTimer::singleShot(200, &st, [&st] { st.abortAll(); });
        };
    ToolProcess p;
    p.start(args, &st);
    if (args.contains("batch")) {
        p.proc.write("version\n");
        p.proc.closeWriteChannel();
    }
    const RunResult r = p.finish();
    err.replace("PORT", QByteArray::number(st.port()));
    QVERIFY2(r.err.startsWith(err), r.err.constData());
    QVERIFY2(r.err.size() > err.size() + 1, "the socket's error text is missing");
    QVERIFY2(r.err.endsWith('\n') && r.err.count('\n') == err.count('\n') + 1, r.err.constData());
    QCOMPARE(r.status, 1);
}

void ConnectionTest::closeAfterReplyIsQuiet()
{
    ScriptedStation st;
    // The close comes right behind the reply. By then the outcome is settled, so the message for
    // an unexpected close must not appear.
    st.script = [](const QJsonObject &req) {
        return QStringList{ScriptedStation::reply(req, QJsonObject{{"version", "X"}}),
                           QStringLiteral("<close>")};
    };
    const RunResult r = runTool({"version"}, &st);
    QCOMPARE(r.out, kVersionX);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
}

// SIGINT or SIGTERM at each stage of a run. A request run that it ends
// before the reply was printed has not done what it was asked: status 1.
// A live run is meant to end that way: status 0. Either way nothing more
// is printed.
void ConnectionTest::interruptedRun_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stage");   // "handshake", "greeting", "reply" or "streaming"
    QTest::addColumn<int>("sig");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    const QByteArray banner = "Monitoring events\xe2\x80\xa6 (Ctrl-C to stop)\n";
    QTest::newRow("status, handshake, SIGINT")
        << QStringList{"status"} << "handshake" << int(SIGINT) << 1 << QByteArray();
    QTest::newRow("status, greeting, SIGTERM")
        << QStringList{"status"} << "greeting" << int(SIGTERM) << 1 << QByteArray();
    QTest::newRow("status, reply, SIGINT")
        << QStringList{"status"} << "reply" << int(SIGINT) << 1 << QByteArray();
    QTest::newRow("status, reply, SIGTERM")
        << QStringList{"status"} << "reply" << int(SIGTERM) << 1 << QByteArray();
    QTest::newRow("send, reply, SIGTERM")
        << QStringList{"send", "CQ"} << "reply" << int(SIGTERM) << 1 << QByteArray();
    QTest::newRow("radio ptt on, reply, SIGINT")
        << QStringList{"radio", "ptt", "on"} << "reply" << int(SIGINT) << 1 << QByteArray();
    QTest::newRow("monitor, handshake, SIGTERM")
        << QStringList{"monitor"} << "handshake" << int(SIGTERM) << 0 << QByteArray();
    QTest::newRow("monitor, greeting, SIGINT")
        << QStringList{"monitor"} << "greeting" << int(SIGINT) << 0 << QByteArray();
    QTest::newRow("monitor, streaming, SIGINT")
        << QStringList{"monitor"} << "streaming" << int(SIGINT) << 0 << banner;
    QTest::newRow("monitor, streaming, SIGTERM")
        << QStringList{"monitor"} << "streaming" << int(SIGTERM) << 0 << banner;
    QTest::newRow("stream, greeting, SIGTERM")
        << QStringList{"stream"} << "greeting" << int(SIGTERM) << 0 << QByteArray();
}

void ConnectionTest::interruptedRun()
{
    QFETCH(QStringList, args);
    QFETCH(QString, stage);
    QFETCH(int, sig);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    ScriptedStation st;
    st.stayingSilent();
    // A TCP peer that accepts and never answers the WebSocket handshake.
    QTcpServer mute;
    ToolProcess p;
    if (stage == QLatin1String("handshake")) {
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        p.start(QStringList{"--host", "127.0.0.1", "--port", QString::number(mute.serverPort())}
                + args);
        QVERIFY(mute.waitForNewConnection(5000));
    } else {
        if (stage == QLatin1String("greeting"))
            st.greeting = QStringList{st.greeting.first()};
        p.start(args, &st);
        if (stage == QLatin1String("reply"))
            QVERIFY(waitUntil([&] { return st.received.size() == 1; }, 5000));
        else if (stage == QLatin1String("streaming"))
            QVERIFY(p.waitForStdout(out));
        else
            QVERIFY(waitUntil([&] { return !st.clients.isEmpty(); }, 5000));
    }
    p.sendSignal(sig);
    const RunResult r = p.finish(5000);
    QVERIFY(!r.timedOut);
    QVERIFY(!r.crashed);
    QCOMPARE(r.status, status);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, QByteArray());
}

void ConnectionTest::signalWhileOutputIsStalled_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void ConnectionTest::signalWhileOutputIsStalled()
{
    // Standard output is a pipe that nobody reads, and the reply is larger
    // than the pipe holds: the signal must still end the run, and since the
    // reply was not printed whole, with status 1.
    QFETCH(int, sig);
    int stalled[2];
    QVERIFY(::pipe(stalled) == 0);
    ScriptedStation st;
    // 1 << 20 gives a version text of 1,048,576 characters, while a Linux pipe holds 65,536 bytes
    // by default, so the write cannot finish.
    st.replyWith(QJsonObject{{"version", QString(1 << 20, QLatin1Char('v'))}});
    ToolProcess p;
    const int writeEnd = stalled[1];
    // This runs in the child just before the tool starts and puts the unread pipe in place of the
    // standard output QProcess has set up.
    p.proc.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    p.start({"version"}, &st);
    QVERIFY(waitUntil([&] { return st.received.size() == 1; }, 5000));
    // The request has arrived, but the reply must still travel back and fill the pipe. The pause
    // lets the tool get stuck in its write before the signal comes.
    QTest::qWait(300);
    p.sendSignal(sig);
    // Both ends of the pipe stay open in this process until the run is over, so a closed pipe
    // cannot be what ends the blocked write.
    const RunResult r = p.finish(5000);
    ::close(stalled[0]);
    ::close(stalled[1]);
    QVERIFY(!r.timedOut);
    QVERIFY(!r.crashed);
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err, QByteArray());
}

void ConnectionTest::frameworkDebugOutputStaysHidden()
{
    // With every framework debug category switched on, a normal run and a
    // failed one still print exactly their own lines.
    ScriptedStation st;
    st.replyWith(QJsonObject{{"version", "X"}});
    // The variables are added to the normal environment, not put in place of it, so the tool still
    // starts as it does elsewhere.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_LOGGING_RULES", "*.debug=true;*.info=true");
    env.insert("QT_DEBUG_PLUGINS", "1");
    const QByteArray closed = QByteArray::number(closedPort());
    // The first run reaches the station and the second goes to a closed port, which covers both
    // the normal and the failed output.
    for (const QStringList &args : {QStringList{"--port", QString::number(st.port()), "version"},
                                    QStringList{"--port", closed, "version"}}) {
        QProcess proc;
        proc.setProcessEnvironment(env);
        proc.start(toolPath(), args);
        // Waiting through waitUntil instead of QProcess's own blocking wait matters here: the
        // station in this process has to answer while the tool runs.
        QVERIFY(waitUntil([&] { return proc.state() == QProcess::NotRunning; }, 10000));
        const QByteArray out = proc.readAllStandardOutput();
        const QByteArray err = proc.readAllStandardError();
        // The exit status picks the checks. Should the first run fail, it ends up in the other
        // branch and is caught there, because that one expects the closed port in the message.
        if (proc.exitCode() == 0) {
            QCOMPARE(out, kVersionX);
            QCOMPARE(err, QByteArray());
        } else {
            QCOMPARE(out, QByteArray());
            QCOMPARE(err.count('\n'), 1);
            QVERIFY2(err.startsWith("Cannot connect to Vorlen at ws://localhost:" + closed), err);
        }
    }
}

// The help and version texts are output like a reply, so losing them must be reported in the same
// way.
void ConnectionTest::unwritableOutput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("reply") << QStringList{"version"};
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("--version") << QStringList{"--version"};
}

void ConnectionTest::unwritableOutput()
{
    // Output lost on a full disk must not end the run with status 0.
    if (!QFile::exists("/dev/full"))
        QSKIP("no /dev/full here");
    QFETCH(QStringList, args);
    ScriptedStation st;
    st.replyWith(QJsonObject{{"version", "X"}});
    ToolProcess p;
    // Writes to /dev/full fail with ENOSPC, the error of a full disk. The expected message ends
    // with the system's text for it.
    p.proc.setStandardOutputFile("/dev/full");
    p.start(args, &st);
    const RunResult r = p.finish();
    QCOMPARE(r.err, QByteArray("darv-tool: cannot write output: No space left on device\n"));
    QCOMPARE(r.status, 1);
}

void ConnectionTest::closedOutput_data()
{
    unwritableOutput_data();
}

void ConnectionTest::closedOutput()
{
    // A closed standard output stays closed: its number must not go to a
    // descriptor opened later, which the output would then be written into.
    QFETCH(QStringList, args);
    ScriptedStation st;
    st.replyWith(QJsonObject{{"version", "X"}});
    ToolProcess p;
    // The descriptor is closed in the child just before the tool starts. A new descriptor gets the
    // lowest free number, so without care the first one opened, perhaps the socket, would become
    // standard output.
    p.proc.setChildProcessModifier([] { ::close(STDOUT_FILENO); });
    p.start(args, &st);
    const RunResult r = p.finish();
    // This is the system's text for EBADF, which shows that the write met a closed descriptor. Had
    // another file or socket taken over the number, the write could have succeeded and the run
    // ended with status 0.
    QCOMPARE(r.err, QByteArray("darv-tool: cannot write output: Bad file descriptor\n"));
    QCOMPARE(r.status, 1);
}

// The QCoreApplication created here provides the event handling that servers living in this
// process, such as the QTcpServer objects above, depend on.
QTEST_GUILESS_MAIN(ConnectionTest)
#include "test_connection.moc"
