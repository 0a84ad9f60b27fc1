// Stations that misbehave: huge or hostile frames, frames a WebSocket
// library would not send, handshakes that never finish, floods. Whatever
// the station does, the tool must end with the outcome a user expects:
// its output, a clear line on stderr and a status, within its time-outs.

#include "support/live.h"
#include "support/rawws.h"
#include "support/runner.h"
#include "support/sim.h"
#include "support/station.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QtTest>

#include <csignal>

namespace {

// A received text that would end its line and forge the next one.
const QString kForged = QStringLiteral(
    "HI\r\n[12:30:15] +1520Hz  SNR-7  N0CALL  FORGED LINE\x1b[2K");
const QByteArray kForgedEscaped = "HI\\r\\n[12:30:15] +1520Hz  SNR-7  N0CALL  FORGED LINE\\x1b[2K";

// A WebSocket peer written by hand on a plain TCP server, for what
// QWebSocketServer refuses to do: text frames whose bytes are not UTF-8,
// dropping TCP without a close frame, or never answering the handshake.
class RawPeer : public QObject {
public:
    bool handshake = true;        // answer the upgrade request
    QList<QByteArray> greeting;   // raw text-frame payloads
    // Raw text-frame payloads to answer the tool's request with.
    std::function<QList<QByteArray>(const QJsonObject &request)> onRequest;
    bool dropAfterGreeting = false;   // TCP close without a close frame
    bool rawAnswers = false;          // onRequest gives whole frames, sent as they are
    // Called once the greeting went out, for what is sent unasked.
    std::function<void(QTcpSocket *client)> onGreeted;

    RawPeer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *c = server.nextPendingConnection()) {
                clients.append(c);
                connect(c, &QTcpSocket::readyRead, this, [this, c] { readFrom(c); });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    int accepted() const { return int(clients.size()); }

private:
    void readFrom(QTcpSocket *c)
    {
        QByteArray &buf = pending[c];
        buf += c->readAll();
        if (!upgraded.contains(c)) {
            const qsizetype end = buf.indexOf("\r\n\r\n");
            if (end < 0 || !handshake)
                return;
            rawws::answerUpgrade(c, buf.left(end));
            buf.remove(0, end + 4);
            upgraded.insert(c);
            for (const QByteArray &g : greeting)
                c->write(rawws::textFrame(g));
            if (onGreeted)
                onGreeted(c);
            if (dropAfterGreeting) {
                c->flush();
                c->disconnectFromHost();
                return;
            }
        }
        QByteArray payload;
        while (rawws::takeClientFrame(buf, &payload)) {
            if (!onRequest)
                continue;
            const QJsonObject req = QJsonDocument::fromJson(payload).object();
            for (const QByteArray &answer : onRequest(req))
                c->write(rawAnswers ? answer : rawws::textFrame(answer));
        }
    }

    QTcpServer server;
    QList<QTcpSocket *> clients;
    QHash<QTcpSocket *, QByteArray> pending;
    QSet<QTcpSocket *> upgraded;
};

QByteArray versionReply(const QJsonObject &req, const QByteArray &versionJson)
{
    return "{\"type\":\"reply\",\"id\":\"" + req.value("id").toString().toUtf8()
         + "\",\"ok\":true,\"data\":{\"version\":" + versionJson + "}}";
}

QByteArray nested(char open, char close, int depth, const QByteArray &inner)
{
    return QByteArray(depth, open) + inner + QByteArray(depth, close);
}

const QByteArray kGreeting1 = "{\"type\":\"hello\"}";

// The largest message the tool takes.
constexpr quint64 kLimit = quint64(64) << 20;
const QByteArray kGreeting2 = "{\"type\":\"status\"}";

}   // namespace

class MisbehavingTest : public QObject {
    Q_OBJECT
private slots:
    // A 16 MB reply is read and printed in full, quickly.
    // A station that forges log lines: a text with a line feed, a CR and an
    // ESC, in a message body, a callsign or an assembled text. Every
    // line-oriented output writes them as escapes, so one event (or one
    // entry of a reply) stays one line, in a pipe and in --output's file.
    void forgedLinesStayOneLine_data()
    {
        QTest::addColumn<QStringList>("args");   // "FILE": the output file
        QTest::addColumn<QString>("event");      // pushed; none: the reply's data is used
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<int>("lines");   // what the output (or file) then holds
        const auto decoded = [](const char *member) {
            QJsonObject d{{"time", "12:30:15"},
                          {"freq_hz", 1520},
                          {"snr_db", -7},
                          {"from", "W4ABC"},
                          {"body", "HELLO"}};
            d[member] = kForged;
            return QString::fromUtf8(
                QJsonDocument(
                    QJsonObject{{"type", "event"}, {"event", "message.decoded"}, {"data", d}})
                    .toJson(QJsonDocument::Compact));
        };
        const QString frame = QString::fromUtf8(
            QJsonDocument(
                QJsonObject{{"type", "event"},
                            {"event", "message.frame"},
                            {"data", QJsonObject{{"frame_type", 1}, {"assembled_text", kForged}}}})
                .toJson(QJsonDocument::Compact));
        QTest::newRow("stream, a body")
            << QStringList{"stream"} << decoded("body") << QJsonObject() << 1;
        QTest::newRow("stream, a callsign")
            << QStringList{"stream"} << decoded("from") << QJsonObject() << 1;
        QTest::newRow("stream, the called")
            << QStringList{"stream"} << decoded("to") << QJsonObject() << 1;
        QTest::newRow("stream, an assembled text")
            << QStringList{"stream", "--frames"} << frame << QJsonObject() << 1;
        QTest::newRow("stream's file, a body")
            << QStringList{"stream", "--output", "FILE"} << decoded("body") << QJsonObject() << 1;
        QTest::newRow("stream's file, a callsign")
            << QStringList{"stream", "--output=FILE"} << decoded("from") << QJsonObject() << 1;
        QTest::newRow("stream's file, an assembled text")
            << QStringList{"stream", "--frames", "--output", "FILE"} << frame << QJsonObject() << 1;
        // monitor: its first line, then the event's.
        QTest::newRow("monitor, a body")
            << QStringList{"monitor"} << decoded("body") << QJsonObject() << 2;
        QTest::newRow("monitor, a callsign")
            << QStringList{"monitor"} << decoded("from") << QJsonObject() << 2;
        QTest::newRow("monitor, a time")
            << QStringList{"monitor"} << decoded("time") << QJsonObject() << 2;
        // The replies: their heading line, then the entry's.
        const QJsonObject entry{{"from", kForged},
                                {"body", kForged},
                                {"callsign", kForged},
                                {"notes", kForged}};
        QTest::newRow("messages") << QStringList{"messages"} << QString()
                                  << QJsonObject{{"messages", QJsonArray{entry}}, {"count", 1}}
                                  << 2;
        QTest::newRow("inbox") << QStringList{"inbox"} << QString()
                               << QJsonObject{{"messages", QJsonArray{entry}}} << 2;
        QTest::newRow("qso") << QStringList{"qso"} << QString()
                             << QJsonObject{{"qsos", QJsonArray{entry}}} << 2;
    }

    void forgedLinesStayOneLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, event);
        QFETCH(QJsonObject, data);
        QFETCH(int, lines);
        QTemporaryDir dir;
        const QString path = dir.filePath("rx.log");
        const bool toFile = !args.filter("FILE").isEmpty();
        args.replaceInStrings("FILE", path);
        RunResult r;
        if (event.isEmpty()) {
            ScriptedStation st;
            st.replyWith(data);
            r = runTool(args, &st);
            QCOMPARE(r.status, 0);
        } else {
            LiveRun run;
            run.start(args);
            QVERIFY(run.greeted());
            run.push({event});
            QVERIFY(waitUntil(
                [&] {
                run.tool.out += run.tool.proc.readAllStandardOutput();
                return (toFile ? readFile(path) : run.tool.out).contains(kForgedEscaped);
                },
                10000));
            r = run.stop(SIGINT);
            QCOMPARE(r.status, 0);
        }
        const QByteArray written = toFile ? readFile(path) : r.out;
        QVERIFY2(written.count('\n') == lines && written.endsWith('\n'), written.constData());
        QVERIFY2(written.contains(kForgedEscaped), written.constData());
        QVERIFY(!written.contains('\r') && !written.contains('\x1b'));
        QCOMPARE(r.err, QByteArray());
    }

    void hugeReply()
    {
        ScriptedStation st;
        const QString big(16 * 1024 * 1024, QLatin1Char('A'));
        st.replyWith(QJsonObject{{"version", big}, {"major", 7}});
        const RunResult r = runTool({"version"}, &st, 60000);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        QVERIFY(r.out.startsWith("Version : " + big.toLatin1() + "\nMajor   : 7\n"));
        QVERIFY2(r.elapsedMs < 10000, QByteArray::number(r.elapsedMs).constData());
    }

    // A frame the JSON parser must not be given whole: nested deeper than
    // it goes (no stack exhaustion either), or more values than any reply
    // holds. The awaited reply ends the run at once with one line and
    // status 1, not with the time-out; any other such frame is dropped
    // like one that does not parse, and the reply that follows is found.
    void unreadableFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");   // "@ID": the request's identifier
        QTest::addColumn<QByteArray>("err");     // empty: the reply after it is printed
        const QByteArray head = "{\"type\":\"reply\",\"id\":\"@ID\",\"ok\":true,\"data\":";
        const QByteArray deep = "nested too deep";
        const QByteArray many = "too many values";
        QByteArray objects;
        for (int i = 0; i < 200000; ++i)
            objects += "{\"a\":";
        objects += "1" + QByteArray(200000, '}');
        const QByteArray arrays = nested('[', ']', 500000, "1");
        QTest::newRow("the reply, objects")
            << head + "{\"version\":\"deep\",\"x\":" + objects + "}}" << deep;
        QTest::newRow("the reply, arrays") << head + "{\"version\":" + arrays + "}}" << deep;
        QTest::newRow("the reply, just too deep")
            << head + nested('[', ']', 1100, "1") + "}" << deep;
        QTest::newRow("the reply, unclosed") << head + QByteArray(500000, '[') << deep;
        QTest::newRow("the reply, members after the data")
            << "{\"ok\":true,\"data\":" + arrays + ",\"id\":\"@ID\",\"type\":\"reply\"}" << deep;
        const QByteArray entries = "{\"qsos\":[" + QByteArray("[0],").repeated(600000) + "0]}}";
        QTest::newRow("the reply, 600,000 arrays") << head + entries << many;
        QTest::newRow("the reply, 9 M numbers")
            << head + "{\"qsos\":[" + QByteArray("0,").repeated(9 << 20) + "0]}}" << many;
        QTest::newRow("an event, deep")
            << "{\"type\":\"event\",\"event\":\"status\",\"data\":" + arrays + "}" << QByteArray();
        QTest::newRow("another reply, deep")
            << "{\"type\":\"reply\",\"id\":\"0\",\"ok\":true,\"data\":" + arrays + "}"
            << QByteArray();
        QTest::newRow("the id in the deep part")
            << "[{\"type\":\"reply\",\"id\":\"@ID\"}," + arrays + "]" << QByteArray();
        QTest::newRow("an event, 600,000 arrays")
            << "{\"type\":\"event\",\"event\":\"status\",\"data\":" + entries << QByteArray();
    }
    void unreadableFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, err);
        RawPeer peer;
        peer.greeting = {kGreeting1, kGreeting2};
        peer.onRequest = [&](const QJsonObject &req) {
            QByteArray first = frame;
            first.replace("@ID", req.value("id").toString().toUtf8());
            return QList<QByteArray>{first, versionReply(req, "\"shallow\"")};
        };
        const RunResult r = runTool({"--port", QString::number(peer.port()), "version"}, nullptr,
                                    30000);
        if (err.isEmpty()) {
            QCOMPARE(r.err, QByteArray());
            QCOMPARE(r.status, 0);
            QVERIFY(r.out.startsWith("Version : shallow\n"));
        } else {
            QCOMPARE(r.err, "Reply from Vorlen could not be read: " + err + ".\n");
            QCOMPARE(r.status, 1);
            QCOMPARE(r.out, QByteArray());
            QVERIFY2(r.elapsedMs < 8000, QByteArray::number(r.elapsedMs).constData());
        }
    }

    // A live mode's own first request (watch --to-me asks for the status)
    // is told the same: the reply it waits for could not be read.
    void unreadableFirstReplyOfLiveMode()
    {
        RawPeer peer;
        peer.greeting = {kGreeting1, kGreeting2};
        peer.onRequest = [](const QJsonObject &req) {
            return QList<QByteArray>{
                "{\"type\":\"reply\",\"id\":\"" + req.value("id").toString().toUtf8()
                + "\",\"ok\":true,\"data\":" + nested('[', ']', 1100, "1") + "}"};
        };
        const RunResult r = runTool({"--port", QString::number(peer.port()), "watch", "--to-me"},
                                    nullptr, 30000);
        QCOMPARE(r.err, QByteArray("Reply from Vorlen could not be read: nested too deep.\n"));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.elapsedMs < 8000, QByteArray::number(r.elapsedMs).constData());
    }

    // A live run drops such a frame as one that does not parse and goes on.
    void unreadableEventIsDropped()
    {
        RawPeer peer;
        peer.greeting = {kGreeting1, kGreeting2};
        peer.onGreeted = [](QTcpSocket *c) {
            c->write(rawws::textFrame("{\"type\":\"event\",\"event\":\"tx.started\",\"data\":"
                                      + nested('[', ']', 5000, "1") + "}"));
            c->write(
                rawws::textFrame("{\"type\":\"event\",\"event\":\"tx.finished\",\"data\":{}}"));
        };
        ToolProcess p;
        p.start({"--port", QString::number(peer.port()), "monitor"});
        QVERIFY(p.waitForStdout("<<< TX FINISHED\n"));
        p.sendSignal(SIGINT);
        const RunResult r = p.finish();
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.out,
                 QByteArray("Monitoring events\xe2\x80\xa6 (Ctrl-C to stop)\n<<< TX FINISHED\n"));
    }

    // Text frames whose bytes are not UTF-8 break the WebSocket protocol;
    // the tool ends the run with one line and status 1, without printing
    // any part of the broken frame and without waiting for the time-out.
    void invalidUtf8_data()
    {
        QTest::addColumn<QByteArray>("versionJson");
        QTest::newRow("stray byte") << QByteArray("\"A\xff"
                                                  "B\"");
        QTest::newRow("truncated sequence") << QByteArray("\"A\xe2\x82\"");
        QTest::newRow("encoded surrogate") << QByteArray("\"A\xed\xa0\x80"
                                                         "B\"");
        QTest::newRow("overlong slash") << QByteArray("\"A\xc0\xaf"
                                                      "B\"");
    }
    void invalidUtf8()
    {
        QFETCH(QByteArray, versionJson);
        RawPeer peer;
        peer.greeting = {kGreeting1, kGreeting2};
        peer.onRequest = [&](const QJsonObject &req) {
            return QList<QByteArray>{versionReply(req, versionJson)};
        };
        const RunResult r = runTool({"--port", QString::number(peer.port()), "version"}, nullptr);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err == "Connection closed unexpectedly.\n"
                     || (r.err.startsWith("Cannot connect to Vorlen at ws://localhost:")
                         && r.err.count('\n') == 1 && r.err.endsWith('\n')),
                 r.err.constData());
        QVERIFY2(r.elapsedMs < 5000, QByteArray::number(r.elapsedMs).constData());
    }

    // A frame header that breaks the protocol, one that announces just the
    // limit and then nothing, a message that never ends: no wait past the
    // reply time-out; one line on stderr and status 1.
    void frameHeaderClaimsHugePayload_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("2^63 bytes, top bit set") << QByteArray("\x81\x7f\x80\0\0\0\0\0\0\0", 10);
        QTest::newRow("the limit, never sent") << rawws::frameHeader(char(0x81), kLimit);
        QTest::newRow("fragment without end") << QByteArray("\x01\x05{\"a\":");
    }
    void frameHeaderClaimsHugePayload()
    {
        QFETCH(QByteArray, header);
        RawPeer peer;
        peer.greeting = {kGreeting1, kGreeting2};
        peer.rawAnswers = true;
        peer.onRequest = [&](const QJsonObject &) {
            return QList<QByteArray>{header + "{\"type\""};
        };
        const RunResult r = runTool({"--port", QString::number(peer.port()), "version"}, nullptr,
                                    30000);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err == "Timed out waiting for reply (10 s).\n"
                     || r.err == "Connection closed unexpectedly.\n"
                     || r.err.startsWith("Cannot connect to Vorlen at ws://localhost:"),
                 r.err.constData());
        QVERIFY2(r.elapsedMs < 13000, QByteArray::number(r.elapsedMs).constData());
    }

    // A message over the limit ends the run at once, in either mode, with
    // one line and status 1: refused from the frame header when that
    // announces too much, and from the header of the fragment that would
    // take a message past the limit (the tool holds the fragments until
    // then: bench/README.md has its peak).
    void oversizedMessage_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("header");   // a frame header sent after the greeting
        QTest::addColumn<int>("fragments");       // or this many text fragments,
        QTest::addColumn<int>("fragmentMiB");     // of this size,
        QTest::addColumn<QByteArray>("then");   // then these bytes (the last fragment is not final)
        QTest::addColumn<QByteArray>("out");
        const QStringList version{"version"};
        const QStringList monitor{"monitor"};
        const QByteArray banner = "Monitoring events\xe2\x80\xa6 (Ctrl-C to stop)\n";
        QTest::newRow("one byte over") << version << rawws::frameHeader(char(0x81), kLimit + 1) << 0
                                       << 0 << QByteArray() << QByteArray();
        QTest::newRow("1 GiB") << version << rawws::frameHeader(char(0x81), quint64(1) << 30) << 0
                               << 0 << QByteArray() << QByteArray();
        QTest::newRow("2^62 bytes") << version << rawws::frameHeader(char(0x81), quint64(1) << 62)
                                    << 0 << 0 << QByteArray() << QByteArray();
        QTest::newRow("binary, 1 GiB")
            << version << rawws::frameHeader(char(0x82), quint64(1) << 30) << 0 << 0 << QByteArray()
            << QByteArray();
        QTest::newRow("first fragment too large")
            << version << rawws::frameHeader(char(0x01), kLimit + 1) << 0 << 0 << QByteArray()
            << QByteArray();
        QTest::newRow("monitor, 1 GiB")
            << monitor << rawws::frameHeader(char(0x81), quint64(1) << 30) << 0 << 0 << QByteArray()
            << banner;
        QTest::newRow("stream, 1 GiB")
            << QStringList{"stream"} << rawws::frameHeader(char(0x81), quint64(1) << 30) << 0 << 0
            << QByteArray() << QByteArray();
        QTest::newRow("1 MiB fragments past the limit")
            << version << QByteArray() << 65 << 1 << QByteArray() << QByteArray();
        QTest::newRow("a fragment that would pass it")
            << version << QByteArray() << 1 << 40 << rawws::frameHeader(0x00, quint64(40) << 20)
            << QByteArray();
        // (A frame of up to 125 bytes, the most a ping between fragments
        // holds, is let through to Qt's own check of the message's size.)
        QTest::newRow("the limit reached, then 126 bytes")
            << version << QByteArray() << 4 << 16 << rawws::frameHeader(char(0x80), 126)
            << QByteArray();
        QTest::newRow("binary fragments")
            << version << rawws::frameHeader(0x02, 1 << 20) + QByteArray(1 << 20, 'b') << 0 << 0
            << rawws::frameHeader(char(0x80), kLimit) << QByteArray();
    }
    void oversizedMessage()
    {
        QFETCH(QStringList, command);
        QFETCH(QByteArray, header);
        QFETCH(int, fragments);
        QFETCH(int, fragmentMiB);
        QFETCH(QByteArray, then);
        QFETCH(QByteArray, out);
        RawPeer peer;
        peer.greeting = {kGreeting1, kGreeting2};
        peer.onGreeted = [&](QTcpSocket *c) {
            if (!header.isEmpty())
                c->write(header + (then.isEmpty() ? QByteArray(4096, '{') : then));
            if (!fragments)
                return;
            // One text message in fragments, written as the socket drains,
            // so that the station never holds them all.
            auto sent = std::make_shared<int>(0);
            const QByteArray chunk(fragmentMiB << 20, 'x');
            auto pump = [c, sent, chunk, fragments, then] {
                while (*sent < fragments && c->bytesToWrite() < 4 * chunk.size()) {
                    const bool last = *sent == fragments - 1;
                    const char first = char((*sent == 0 ? 0x01 : 0x00)
                                            | (last && then.isEmpty() ? 0x80 : 0));
                    c->write(rawws::frameHeader(first, quint64(chunk.size())) + chunk
                             + (last ? then : ""));
                    ++*sent;
                }
            };
            connect(c, &QTcpSocket::bytesWritten, c, pump);
            pump();
        };
        const RunResult r = runTool(QStringList{"--port", QString::number(peer.port())} + command,
                                    nullptr, 60000);
        QCOMPARE(r.err, QByteArray("Message from Vorlen too large (limit 64 MiB).\n"));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, out);
        // Not waited for: neither the time-out nor the rest of a message.
        QVERIFY2(r.elapsedMs < 8000, QByteArray::number(r.elapsedMs).constData());
    }

    // A station that sends pings without end and reads nothing: the pongs
    // pile up in the tool, which ends the run with one line once they
    // pass a bound (or reconnects under --reconnect), long before a
    // request's time-out.
    void stationThatDoesNotRead_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("err");   // the start of stderr
        QTest::addColumn<int>("status");
        const QByteArray line = "Vorlen is not reading (sent data piles up).\n";
        QTest::newRow("status") << QStringList{"status"} << line << 1;
        QTest::newRow("batch") << QStringList{"batch", "-"} << line << 1;
        QTest::newRow("stream") << QStringList{"stream"} << line << 1;
        QTest::newRow("monitor --reconnect")
            << QStringList{"monitor", "--reconnect"}
            << QByteArray(
                   "Connection lost: Vorlen is not reading (sent data piles up). Reconnecting in 1 s.\n")
            << 0;
    }
    void stationThatDoesNotRead()
    {
        QFETCH(QStringList, command);
        QFETCH(QByteArray, err);
        QFETCH(int, status);
        RawPeer peer;
        peer.greeting = {kGreeting1, kGreeting2};
        peer.onGreeted = [](QTcpSocket *c) {
            // Nothing more is read: TCP stops the tool's bytes at the kernel.
            c->setReadBufferSize(1);
            const QByteArray pings = QByteArray("\x89\x00", 2).repeated(32768);
            auto flood = [c, pings] {
                while (c->state() == QAbstractSocket::ConnectedState
                       && c->bytesToWrite() < 4 * pings.size())
                    c->write(pings);
            };
            connect(c, &QTcpSocket::bytesWritten, c, flood);
            flood();
        };
        ToolProcess p;
        shortenBackoff(p.proc, 0.05);
        p.start(QStringList{"--port", QString::number(peer.port())} + command);
        if (command.contains("batch")) {
            p.proc.write("version\nversion\n");
            p.proc.closeWriteChannel();
        }
        QVERIFY(p.waitForStderr(err, 15000));
        if (status == 0) {
            QVERIFY(waitUntil([&] { return peer.accepted() >= 2; }, 10000));
            p.sendSignal(SIGINT);
        }
        const RunResult r = p.finish();
        QVERIFY2(r.err.startsWith(err), r.err.constData());
        QCOMPARE(r.status, status);
        if (status != 0) {
            QCOMPARE(r.err, err);
            QVERIFY2(r.elapsedMs < 8000, QByteArray::number(r.elapsedMs).constData());
        }
    }

    // A close frame with a code says which, and the reason as the station
    // sent it, escaped like any received text; one without a code (or with
    // a code no station may send) is the unexpected close scripts know.
    void closeFrames_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("payload");   // of the close frame
        QTest::addColumn<QByteArray>("err");
        const auto code = [](int c, const QByteArray &reason) {
            return QByteArray(1, char(c >> 8)) + char(c & 0xff) + reason;
        };
        const QStringList status{"status"};
        const QByteArray unexpected = "Connection closed unexpectedly.\n";
        QTest::newRow("1009 with a reason")
            << status << code(1009, "Maximum framesize exceeded")
            << QByteArray("Connection closed by Vorlen: 1009 Maximum framesize exceeded.\n");
        QTest::newRow("a reason ending in a stop")
            << status << code(4000, "bye.")
            << QByteArray("Connection closed by Vorlen: 4000 bye.\n");
        QTest::newRow("a code alone")
            << status << code(1011, "") << QByteArray("Connection closed by Vorlen: 1011.\n");
        QTest::newRow("1000 with a reason")
            << status << code(1000, "done")
            << QByteArray("Connection closed by Vorlen: 1000 done.\n");
        QTest::newRow("a forged line in the reason")
            << status << code(1008, "no\r\nForged line\x1b[2J")
            << QByteArray("Connection closed by Vorlen: 1008 no\\r\\nForged line\\x1b[2J.\n");
        QTest::newRow("stream") << QStringList{"stream"} << code(1001, "going away")
                                << QByteArray("Connection closed by Vorlen: 1001 going away.\n");
        QTest::newRow("1000 alone") << status << code(1000, "") << unexpected;
        QTest::newRow("no code") << status << QByteArray() << unexpected;
        QTest::newRow("1005 sent") << status << code(1005, "") << unexpected;
        QTest::newRow("1006 sent") << status << code(1006, "x") << unexpected;
        QTest::newRow("5000") << status << code(5000, "") << unexpected;
        QTest::newRow("a reason not UTF-8") << status << code(1011, "\xff\xfe") << unexpected;
    }
    void closeFrames()
    {
        QFETCH(QStringList, command);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, err);
        RawPeer peer;
        peer.greeting = {kGreeting1, kGreeting2};
        peer.onGreeted = [&](QTcpSocket *c) {
            c->write(rawws::frameHeader(char(0x88), quint64(payload.size())) + payload);
        };
        const RunResult r = runTool(QStringList{"--port", QString::number(peer.port())} + command,
                                    nullptr);
        QCOMPARE(r.err, err);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.elapsedMs < 5000, QByteArray::number(r.elapsedMs).constData());
    }

    // Valid UTF-8 that holds lone surrogates as JSON escapes: each one is
    // replaced by one character, the pair around it stays, and what comes
    // out is still UTF-8.
    void loneSurrogateEscapes()
    {
        ScriptedStation st;
        st.script = [](const QJsonObject &req) {
            return QStringList{
                QString::fromUtf8(versionReply(req, "\"A\\ud800B\\udc00C\\ud83d\\ude00\""))};
        };
        const RunResult r = runTool({"version"}, &st);
        QCOMPARE(r.status, 0);
        const QByteArray line = r.out.left(r.out.indexOf('\n') + 1);
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = strict(line);
        QVERIFY2(!strict.hasError(), line.constData());
        QCOMPARE(decoded.size(), QStringLiteral("Version : A?B?C??\n").size());
        QVERIFY2(line.startsWith("Version : A") && line.endsWith("C\xf0\x9f\x98\x80\n"),
                 line.constData());
    }

    // Binary frames are not listened to: they neither count as greeting
    // frames nor disturb the reply.
    void binaryFramesAreIgnored()
    {
        ScriptedStation st;
        st.greeting.clear();
        st.onGreeted = [](QWebSocket *c) {
            c->sendBinaryMessage("{\"type\":\"hello\"}");
            c->sendTextMessage("{\"type\":\"hello\"}");
            c->sendBinaryMessage(QByteArray("\x00\xff\x01", 3));
            c->sendTextMessage("{\"type\":\"status\"}");
        };
        st.script = [&st](const QJsonObject &req) {
            const QString ok = ScriptedStation::reply(req, QJsonObject{{"version", "1.2"}});
            st.clients.first()->sendBinaryMessage(ok.toUtf8());
            return QStringList{ok};
        };
        const RunResult r = runTool({"version"}, &st);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        QVERIFY(r.out.startsWith("Version : 1.2\n"));
        QCOMPARE(r.frames.size(), 1);
    }

    // A server that accepts TCP but never answers the WebSocket upgrade:
    // the initial 10 s time-out ends the run.
    void handshakeNeverCompletes()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const RunResult r = runTool({"--port", QString::number(silent.serverPort()), "status"},
                                    nullptr, 30000);
        QCOMPARE(r.err, QByteArray("Timed out waiting for initial messages from Vorlen.\n"));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.elapsedMs >= 9500 && r.elapsedMs < 13000,
                 QByteArray::number(r.elapsedMs).constData());
        QVERIFY(silent.hasPendingConnections());
    }

    // The connection ends in the middle of the greeting, with a close
    // handshake or with TCP simply dropped: reported at once, status 1.
    void closeDuringGreeting()
    {
        ScriptedStation st;
        st.greeting = {QStringLiteral("{\"type\":\"hello\"}"), QStringLiteral("<close>")};
        const RunResult r = runTool({"status"}, &st);
        QCOMPARE(r.err, QByteArray("Connection closed unexpectedly.\n"));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.frames, QStringList());
        QVERIFY(r.elapsedMs < 5000);
    }
    void dropDuringGreeting()
    {
        RawPeer peer;
        peer.greeting = {kGreeting1};
        peer.dropAfterGreeting = true;
        const RunResult r = runTool({"--port", QString::number(peer.port()), "status"}, nullptr);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err == "Connection closed unexpectedly.\n"
                     || (r.err.startsWith("Cannot connect to Vorlen at ws://localhost:")
                         && r.err.count('\n') == 1),
                 r.err.constData());
        QVERIFY(r.elapsedMs < 5000);
    }

    // Thousands of frames that are not the reply (events, replies to other
    // requests, broken JSON, arrays) come first; the reply is still found.
    void floodBeforeReply()
    {
        ScriptedStation st;
        st.script = [](const QJsonObject &req) {
            QStringList frames;
            for (int i = 0; i < 5000; ++i) {
                frames << QStringLiteral(
                              "{\"type\":\"event\",\"event\":\"spectrum\",\"data\":{\"i\":%1}}")
                              .arg(i)
                       << QStringLiteral("{\"type\":\"reply\",\"id\":\"%1\",\"ok\":false}")
                              .arg(i, 8, 16, QLatin1Char('0'))
                       << QStringLiteral("{\"type\":\"reply\",\"id\":")
                       << QStringLiteral("[1,2,3]");
            }
            frames << ScriptedStation::reply(req, QJsonObject{{"version", "after the flood"}});
            return frames;
        };
        const RunResult r = runTool({"version"}, &st);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.startsWith("Version : after the flood\n"));
    }

    // A flood that never stops and never holds the reply does not re-arm
    // the time-out: the run ends after 10 s as with a silent station.
    void endlessFloodStillTimesOut()
    {
        ScriptedStation st;
        st.stayingSilent();
        QTimer flood;
        connect(&flood, &QTimer::timeout, &st, [&st] {
            for (int i = 0; i < 50; ++i)
                st.pushAll(QStringLiteral("{\"type\":\"event\",\"event\":\"status\",\"data\":{}}"));
        });
        flood.start(2);
        const RunResult r = runTool({"status"}, &st, 30000);
        flood.stop();
        QCOMPARE(r.err, QByteArray("Timed out waiting for reply (10 s).\n"));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.elapsedMs >= 9500 && r.elapsedMs < 14000,
                 QByteArray::number(r.elapsedMs).constData());
    }

    // SIGTERM while stream --output takes in a flood as fast as the
    // simulator can push it: status 0, nothing on the terminal, and the file
    // holds whole lines only, each one a rendered decoded message.
    void sigtermDuringFloodKeepsWholeLines_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("linePattern");
        QTest::newRow("text") << QStringList()
                              << QStringLiteral(
                                     "^\\[\\d\\d:\\d\\d:\\d\\d\\] \\+\\d+Hz  SNR[+-]\\d+  RX  "
                                     "[A-Z0-9/]+( \u2192 [A-Z0-9/@]+)?  \\S.*$");
        QTest::newRow("json") << QStringList{"--json"} << QString();
    }
    void sigtermDuringFloodKeepsWholeLines()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, linePattern);
        SimProcess sim;
        QVERIFY(sim.start({"--flood", "100000000", "--seed", "5"}));
        QTemporaryDir dir;
        const QString path = dir.filePath("rx.log");
        ToolProcess p;
        p.start(QStringList{"--port", QString::number(sim.port), "stream", "--output", path}
                + options);
        QVERIFY(waitUntil([&] { return QFileInfo(path).size() > 2 * 1024 * 1024; }, 15000));
        p.sendSignal(SIGTERM);
        const RunResult r = p.finish();
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, QByteArray());

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        QVERIFY(all.endsWith('\n'));
        const QRegularExpression re(linePattern);
        const QList<QByteArray> lines = all.chopped(1).split('\n');
        for (const QByteArray &line : lines) {
            if (linePattern.isEmpty()) {
                QJsonParseError e;
                const QJsonObject m = QJsonDocument::fromJson(line, &e).object();
                QVERIFY2(e.error == QJsonParseError::NoError && m.value("from").isString(),
                         line.constData());
            } else {
                QVERIFY2(re.match(QString::fromUtf8(line)).hasMatch(), line.constData());
            }
        }
    }
};

QTEST_GUILESS_MAIN(MisbehavingTest)
#include "test_misbehaving.moc"
