// darv-sim serves whoever reaches it: other machines when it listens on a
// LAN address, and any web page a browser on this machine shows. One client
// must not make it grow without end or keep it from serving the others, so
// each abuse here runs beside a well-behaved client that must still be
// served promptly.
#include "support/runner.h"
#include "support/sim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QWebSocket>
#include <QtTest>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// AddressSanitizer keeps freed memory in quarantine, so a resident size
// says nothing about what the simulator holds in a sanitizer build.
bool residentSizeMeaningful()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#endif
#endif
    return true;
}

QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QJsonObject dataOf(const QJsonObject &reply)
{
    return reply.value("data").toObject();
}

QByteArray requestFrame(const QString &id, const QString &method, const QJsonObject &data)
{
    const QJsonObject r{{"type", "cmd"}, {"id", id}, {"cmd", method}, {"data", data}};
    return RawClient::frame(1, QJsonDocument(r).toJson(QJsonDocument::Compact));
}

// Waits until a simulator with heavy traffic has a full message log of
// 1000 messages, so that every page of it is a large reply.
bool fullMessageLog(quint16 port)
{
    SimClient watch;
    if (!watch.open(port))
        return false;
    watch.keepEvents = false;
    return waitUntil(
        [&] {
        return dataOf(watch.call("messages.get", obj(R"({"limit":0})"))).value("count").toInt()
            >= 1000;
        },
        15000);
}

// Waits, serving events, until the simulator's peak resident size has grown
// by more than `limitKiB` over `baseKiB`; false when it did not in time.
bool grewBeyond(const SimProcess &sim, qint64 baseKiB, qint64 limitKiB, int timeoutMs)
{
    return waitUntil([&] { return sim.peakKiB() - baseKiB > limitKiB; }, timeoutMs);
}

}   // namespace

class SimLimitsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(shared.start({"--traffic", "0"})); }

    // A client that asks for large replies and never reads them gets them
    // one after another as it reads, while the simulator neither grows nor
    // stops serving the others.
    void unreadRepliesStopItsReading()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "60000"}));
        QVERIFY(fullMessageLog(sim.port));

        const qint64 before = sim.peakKiB();
        RawClient greedy;
        QVERIFY(greedy.open(sim.port, QByteArray(), 4096));
        const int requests = 400;   // ~250 KB a reply, 100 MB in all
        QByteArray frames;
        for (int i = 1; i <= requests; ++i)
            frames += requestFrame(QStringLiteral("r%1").arg(i), "messages.get",
                                   obj(R"({"limit":1000})"));
        QVERIFY(greedy.sendAll(frames));

        if (residentSizeMeaningful())
            QVERIFY2(!grewBeyond(sim, before, 16 * 1024, 3000),
                     qPrintable(QStringLiteral("grew by %1 KiB").arg(sim.peakKiB() - before)));
        QVERIFY(bystanderServed(sim.port));

        // Reading, it gets every reply, in order.
        int next = 1;
        int op = 0;
        QByteArray payload;
        while (next <= requests && greedy.readFrame(20000, &op, &payload))
            if (payload.endsWith(",\"ok\":true,\"type\":\"reply\"}")) {
                QVERIFY2(payload.endsWith(
                             QStringLiteral("\"id\":\"r%1\",\"ok\":true,\"type\":\"reply\"}")
                                 .arg(next)
                                 .toUtf8()),
                         payload.right(60).constData());
                ++next;
            }
        QCOMPARE(next, requests + 1);
        QVERIFY(bystanderServed(sim.port));
    }

    // Many clients within their own bounds still add up: past the budget
    // for all of them, those holding the most are closed ("not reading"),
    // while clients that hold little and a bystander are served all along.
    void outputBudget_data()
    {
        QTest::addColumn<bool>(
            "pings");   // the heavy clients flood pings; else they ask for big replies
        QTest::newRow("big replies never read") << false;
        QTest::newRow("ping floods") << true;
    }

    void outputBudget()
    {
        QFETCH(bool, pings);
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "60000", "--output-budget", "8", "--verbose"}));
        QVERIFY(fullMessageLog(sim.port));

        // Each heavy client alone stays within its own bound (about 1 MiB);
        // twelve of them pass the budget of 8 MiB.
        RawClient heavy[12];
        RawClient light[3];
        QByteArray big;
        for (int i = 1; i <= 30; ++i)
            big += requestFrame(QStringLiteral("b%1").arg(i), "messages.get",
                                obj(R"({"limit":1000})"));
        QByteArray ping;
        for (int i = 0; i < 100; ++i)
            ping += RawClient::frame(9, QByteArray(125, 'p'));
        for (RawClient &l : light) {
            QVERIFY(l.open(sim.port, QByteArray(), 4096));
            for (int i = 1; i <= 5; ++i)
                QVERIFY(l.sendAll(
                    requestFrame(QStringLiteral("s%1").arg(i), "status.get", QJsonObject())));
        }
        qint64 at[12] = {};
        for (RawClient &h : heavy) {
            QVERIFY(h.open(sim.port, QByteArray(), 4096));
            if (!pings)
                QVERIFY(h.sendAll(big));
        }
        QElapsedTimer t;
        t.start();
        QByteArray log;
        while (!log.contains(" closed: not reading\n")) {
            QVERIFY2(t.elapsed() < 20000, "no client was closed in 20 s");
            log += sim.proc.readAllStandardError();
            // (What the kernel buffers on both sides takes first: several
            // MiB a connection.)
            if (pings)
                for (int i = 0; i < 12; ++i)
                    for (qint64 n; (n = heavy[i].sendSome(ping, at[i])) > 0;)
                        at[i] = (at[i] + n) % ping.size();
            QElapsedTimer b;
            b.start();
            QVERIFY2(bystanderServed(sim.port, 2000), qPrintable(QString::number(b.elapsed())));
        }

        // Reading now, the clients closed find the close frame after what
        // was already in their sockets.
        bool ended[12] = {};
        int code[12] = {};
        QByteArray reason[12];
        waitUntil(
            [&] {
            for (int i = 0; i < 12; ++i)
                ended[i] = ended[i] || heavy[i].ended(&code[i], &reason[i]);
            return false;
            },
            2000);
        // Pongs, which the framework writes itself, cannot be taken back:
        // the close frame waits behind them, and a client that does not
        // read them within the close grace is dropped without it.
        int closed = 0;
        for (int i = 0; i < 12; ++i)
            if (ended[i]) {
                ++closed;
                if (pings && code[i] == 0)
                    continue;
                QCOMPARE(code[i], 1008);
                QCOMPARE(reason[i], QByteArray("not reading"));
            }
        QVERIFY2(closed >= 1, "no client was closed");
        for (RawClient &l : light) {
            int op = 0;
            QByteArray payload;
            int replies = 0;
            while (replies < 5 && l.readFrame(3000, &op, &payload)) {
                QVERIFY(op != 8);
                replies += payload.contains("\"type\":\"reply\"");
            }
            QCOMPARE(replies, 5);
        }
        QVERIFY(bystanderServed(sim.port, 2000));
    }

    // Oversized frames are refused from their header: nothing of the body
    // needs to arrive. The message limit holds across fragments.
    void oversizedFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("closeCode");   // 0: answered, still open
        const QByteArray kib(1024, 'x');
        QTest::newRow("2 GiB frame, header and 64 KiB")
            << RawClient::header(1, (quint64(2) << 30) - 2) + kib.repeated(64) << 1009;
        QTest::newRow("1 MiB + 1 frame, header and 1 KiB")
            << RawClient::header(1, kMiB + 1) + kib << 1009;
        QTest::newRow("binary frame over 1 MiB") << RawClient::header(2, 4 * kMiB) + kib << 1009;
        QTest::newRow("two fragments over 1 MiB together")
            << RawClient::frame(1, kib.repeated(600), false)
                   + RawClient::frame(0, kib.repeated(600))
            << 1009;
        QTest::newRow("exactly 1 MiB is read") << RawClient::frame(1, kib.repeated(1024)) << 0;
    }

    void oversizedFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, closeCode);
        RawClient big;
        QVERIFY(big.open(shared.port));
        QVERIFY(big.sendAll(bytes));
        int op = 0;
        QByteArray payload;
        int got = -1;
        QElapsedTimer t;
        t.start();
        while (got < 0 && t.elapsed() < 5000 && big.readFrame(5000, &op, &payload)) {
            if (op == 8)
                got = (uchar(payload[0]) << 8) | uchar(payload[1]);
            else if (payload.contains("\"type\":\"reply\""))
                got = 0;
        }
        QCOMPARE(got, closeCode);
        if (closeCode == 0)
            QVERIFY(payload.contains("\"error\":\"frame is not a JSON object\""));
        QVERIFY(bystanderServed(shared.port));
    }

    // A client is read a slice at a time, and a frame larger than the slice
    // is read whole: whatever the frames' sizes and however they fall across
    // the slices, every request is answered, in order, and every ping.
    void requestsOfEveryShapeAreRead_data()
    {
        QTest::addColumn<QList<int>>("sizes");   // the payload size of each request frame
        QTest::addColumn<int>("fragment");       // > 0: requests sent in fragments of this size
        QTest::addColumn<int>("pingsBetween");   // pings after each request
        QTest::newRow("300 small requests in one write") << QList<int>(300, 60) << 0 << 0;
        QTest::newRow("sizes around the slice")
            << QList<int>{1023, 1024, 1025, 1018, 1019, 2047, 2048, 2049, 60, 3000, 1030} << 0 << 0;
        QTest::newRow("one of 200 KiB between small ones")
            << QList<int>{60, 200 << 10, 60, 60} << 0 << 0;
        QTest::newRow("900 KiB in fragments of 100 KiB")
            << QList<int>{900 << 10, 60} << (100 << 10) << 0;
        QTest::newRow("small fragments") << QList<int>{5000, 60, 3000} << 700 << 0;
        QTest::newRow("pings between requests") << QList<int>(60, 1500) << 0 << 20;
    }

    void requestsOfEveryShapeAreRead()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(int, fragment);
        QFETCH(int, pingsBetween);
        RawClient c;
        QVERIFY(c.open(shared.port));
        QByteArray all;
        for (int i = 0; i < sizes.size(); ++i) {
            // {"type":"cmd","id":"rN","cmd":"status.get","data":{"pad":"xxx"}}, padded to its size.
            QByteArray r = QStringLiteral(
                               R"({"type":"cmd","id":"r%1","cmd":"status.get","data":{"pad":")")
                               .arg(i + 1)
                               .toUtf8();
            r += QByteArray(qMax(0, sizes[i] - int(r.size()) - 3), 'x') + "\"}}";
            if (fragment > 0 && r.size() > fragment) {
                for (qsizetype at = 0; at < r.size(); at += fragment)
                    all += RawClient::frame(at == 0 ? 1 : 0, r.mid(at, fragment),
                                            at + fragment >= r.size());
            } else {
                all += RawClient::frame(1, r);
            }
            for (int k = 0; k < pingsBetween; ++k)
                all += RawClient::frame(9, QByteArray(125, 'p'));
        }
        QVERIFY(c.sendAll(all, 20000));
        int next = 1;
        int pongs = 0;
        int op = 0;
        QByteArray payload;
        while ((next <= sizes.size() || pongs < sizes.size() * pingsBetween)
               && c.readFrame(20000, &op, &payload)) {
            QVERIFY(op != 8);
            if (op == 10) {
                ++pongs;
            } else if (payload.contains("\"type\":\"reply\"")) {
                QVERIFY2(payload.contains(QStringLiteral("\"id\":\"r%1\"").arg(next).toUtf8()),
                         payload.left(200).constData());
                ++next;
            }
        }
        QCOMPARE(next, sizes.size() + 1);
        QCOMPARE(pongs, sizes.size() * pingsBetween);
        QVERIFY(bystanderServed(shared.port));
    }

    // A client's frames must be masked: the first that is not ends the
    // connection with 1002, unanswered, however the frames before it were
    // cut (each length form, a byte at a time, behind the handshake).
    void unmaskedFramesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("withHead");   // sent in the handshake's write
        QTest::addColumn<QByteArray>("masked");     // then sent, and its replies read
        QTest::addColumn<bool>("byteByByte");
        QTest::addColumn<int>("replies");
        QTest::addColumn<QByteArray>("unmasked");   // then sent
        const QByteArray status = QJsonDocument(
                                      obj(R"({"type":"cmd","id":"u","cmd":"status.get"})"))
                                      .toJson(QJsonDocument::Compact);
        const QByteArray request = RawClient::frame(1, status);
        const QByteArray bad = RawClient::unmaskedFrame(1, status);
        QTest::newRow("a request") << QByteArray() << QByteArray() << false << 0 << bad;
        QTest::newRow("a ping") << QByteArray() << QByteArray() << false << 0
                                << RawClient::unmaskedFrame(9, "hi");
        QTest::newRow("behind the handshake") << bad << QByteArray() << false << 0 << QByteArray();
        QTest::newRow("after masked frames of each length form")
            << QByteArray()
            << request + RawClient::frame(2, QByteArray(200, 'b'))
                   + RawClient::frame(2, QByteArray(70000, 'b'))
            << false << 3 << bad;
        QTest::newRow("after a request sent a byte at a time")
            << QByteArray() << request << true << 1 << bad;
    }

    void unmaskedFramesAreRefused()
    {
        QFETCH(QByteArray, withHead);
        QFETCH(QByteArray, masked);
        QFETCH(bool, byteByByte);
        QFETCH(int, replies);
        QFETCH(QByteArray, unmasked);
        RawClient c;
        c.afterHead = withHead;
        QVERIFY(c.open(shared.port));
        QVERIFY(c.upgraded());
        int op = 0;
        QByteArray payload;
        if (withHead.isEmpty()) {
            QVERIFY(c.greeted());
            for (qsizetype i = 0; i < masked.size(); ++i)
                if (byteByByte) {
                    QVERIFY(c.sendAll(masked.mid(i, 1)));
                    QTest::qWait(2);
                }
            if (!byteByByte)
                QVERIFY(c.sendAll(masked));
            QElapsedTimer t;
            t.start();
            for (int got = 0; got < replies;) {
                QVERIFY(t.elapsed() < 5000 && c.readFrame(5000, &op, &payload));
                QVERIFY2(op != 8, payload.constData());
                got += payload.contains("\"type\":\"reply\"");
            }
            QVERIFY(c.sendAll(unmasked));
        }
        // Nothing but the greeting's status event comes before the close.
        do {
            QVERIFY(c.readFrame(5000, &op, &payload));
            QVERIFY2(op == 8 || (op == 1 && payload.contains("\"type\":\"event\"")),
                     payload.constData());
        } while (op != 8);
        QCOMPARE((uchar(payload[0]) << 8) | uchar(payload[1]), 1002);
        QCOMPARE(payload.mid(2), QByteArray("frames from a client must be masked"));
        QVERIFY(waitUntil([&] { return c.reset(); }, 2000));
        QVERIFY(bystanderServed(shared.port));
    }

    // Pings are answered by pongs; a client that floods pings without
    // reading the pongs is no longer read from.
    void pingFloodIsHeldBack()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        const qint64 before = sim.peakKiB();
        RawClient flood;
        QVERIFY(flood.open(sim.port, QByteArray(), 4096));
        QByteArray pings;
        for (int i = 0; i < 1000; ++i)
            pings += RawClient::frame(9, QByteArray(125, 'p'));
        qint64 taken = 0;
        qint64 at = 0;
        QElapsedTimer t;
        t.start();
        while (taken < 256 * kMiB && t.elapsed() < 3000) {
            const qint64 n = flood.sendSome(pings, at);
            QVERIFY(n >= 0);
            taken += n;
            at = (at + n) % pings.size();
            if (n == 0)
                QTest::qWait(1);
        }
        QVERIFY2(taken < 64 * kMiB,
                 qPrintable(QStringLiteral("%1 bytes of pings taken").arg(taken)));
        if (residentSizeMeaningful())
            QVERIFY2(sim.peakKiB() - before < 48 * 1024,
                     qPrintable(QStringLiteral("grew by %1 KiB").arg(sim.peakKiB() - before)));
        QVERIFY(bystanderServed(sim.port));
    }

    // Every text the station keeps has a length limit, refused with a clear
    // error; at the limit it is taken.
    void storedTextLimits_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QString>("error");   // empty: accepted
        const QString at256(256, 'A');
        const QString over256(257, 'A');
        QTest::newRow("inbox body at the limit")
            << "inbox.store" << QJsonObject{{"to", "W4ABC"}, {"body", QString(4096, 'b')}}
            << QString();
        QTest::newRow("inbox body over the limit")
            << "inbox.store" << QJsonObject{{"to", "W4ABC"}, {"body", QString(4097, 'b')}}
            << "parameter 'body' is too long: 4097 characters (at most 4096)";
        QTest::newRow("1 MB inbox body")
            << "inbox.store" << QJsonObject{{"to", "W4ABC"}, {"body", QString(1000000, 'b')}}
            << "parameter 'body' is too long: 1000000 characters (at most 4096)";
        QTest::newRow("inbox address over the limit")
            << "inbox.store" << QJsonObject{{"to", over256}, {"body", "HI"}}
            << "parameter 'to' is too long: 257 characters (at most 256)";
        QTest::newRow("inbox send body over the limit")
            << "inbox.send" << QJsonObject{{"to", "W4ABC"}, {"body", QString(5000, 'b')}}
            << "parameter 'body' is too long: 5000 characters (at most 4096)";
        QTest::newRow("callsign at the limit")
            << "config.set" << QJsonObject{{"callsign", at256}} << QString();
        QTest::newRow("callsign over the limit")
            << "config.set" << QJsonObject{{"callsign", over256}}
            << "parameter 'callsign' is too long: 257 characters (at most 256)";
        QTest::newRow("station info over the limit")
            << "config.set" << QJsonObject{{"station_info", QString(100000, 'i')}}
            << "parameter 'station_info' is too long: 100000 characters (at most 256)";
        QTest::newRow("band name over the limit")
            << "bands.set"
            << QJsonObject{{"bands", QJsonArray{QJsonObject{{"name", over256}, {"freqKhz", 7078}}}}}
            << "parameter 'name' is too long: 257 characters (at most 256)";
        QTest::newRow("rig port over the limit")
            << "radio.connect" << QJsonObject{{"port", over256}}
            << "parameter 'port' is too long: 257 characters (at most 256)";
    }

    void storedTextLimits()
    {
        QFETCH(QString, method);
        QFETCH(QJsonObject, data);
        QFETCH(QString, error);
        SimClient c;
        QVERIFY(c.open(shared.port));
        const QJsonObject r = c.call(method, data);
        QCOMPARE(r.value("ok").toBool(), error.isEmpty());
        QCOMPARE(r.value("error").toString(), error);
        QVERIFY(bystanderServed(shared.port));
    }

    // The inbox holds a bounded amount of text in all, so listing it stays quick.
    void inboxTotalIsBounded()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        const QJsonObject big{{"to", "W4ABC"}, {"body", QString(4096, 'b')}};
        QJsonObject r;
        int stored = 0;
        while ((r = c.call("inbox.store", big)).value("ok").toBool())
            QVERIFY(++stored <= 64);
        QCOMPARE(r.value("error").toString(),
                 QStringLiteral("inbox full (at most 262144 characters of message bodies)"));
        qsizetype total = 0;
        QJsonArray list = dataOf(c.call("inbox.get")).value("messages").toArray();
        for (const QJsonValue &m : std::as_const(list))
            total += m.toObject().value("body").toString().size();
        QVERIFY(total <= 262144 && total > 262144 - 4096);
        // Room made is room to store again.
        QVERIFY(c.call("inbox.delete",
                       QJsonObject{{"id", list.last().toObject().value("id").toString().toInt()}})
                    .value("ok")
                    .toBool());
        QVERIFY(c.call("inbox.store", big).value("ok").toBool());
        QVERIFY(bystanderServed(sim.port));
    }

    // A browser sends the page's origin; only pages from this machine may
    // connect. Programs send no Origin header.
    void origins_data()
    {
        QTest::addColumn<QByteArray>("origin");   // null: no Origin header
        QTest::addColumn<bool>("allowed");
        QTest::newRow("no header") << QByteArray() << true;
        QTest::newRow("empty") << QByteArray("") << true;
        QTest::newRow("localhost") << QByteArray("http://localhost") << true;
        QTest::newRow("localhost with port") << QByteArray("http://localhost:8080") << true;
        QTest::newRow("upper case") << QByteArray("HTTP://LOCALHOST:8080") << true;
        QTest::newRow("https 127.0.0.1") << QByteArray("https://127.0.0.1:3000") << true;
        QTest::newRow("127.0.0.0/8") << QByteArray("http://127.1.2.3") << true;
        QTest::newRow("IPv6 loopback") << QByteArray("http://[::1]:8000") << true;
        QTest::newRow("ws scheme") << QByteArray("ws://localhost:2102") << true;
        QTest::newRow("trailing slash") << QByteArray("http://localhost/") << true;
        QTest::newRow("web site") << QByteArray("https://evil.example") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("localhost as a subdomain")
            << QByteArray("http://localhost.evil.example") << false;
        QTest::newRow("loopback as a subdomain")
            << QByteArray("http://127.0.0.1.evil.example") << false;
        QTest::newRow("user part") << QByteArray("http://localhost@evil.example") << false;
        QTest::newRow("LAN address") << QByteArray("http://192.168.1.10") << false;
        QTest::newRow("any address") << QByteArray("http://0.0.0.0:2102") << false;
        QTest::newRow("path") << QByteArray("http://localhost/page.html") << false;
        QTest::newRow("file") << QByteArray("file://") << false;
        QTest::newRow("extension") << QByteArray("chrome-extension://abcdef") << false;
        QTest::newRow("not a URL") << QByteArray("localhost") << false;
    }

    void origins()
    {
        QFETCH(QByteArray, origin);
        QFETCH(bool, allowed);
        RawClient c;
        QVERIFY(c.open(shared.port, origin));
        if (allowed) {
            QVERIFY2(c.upgraded(), c.response.constData());
            QVERIFY(c.greeted());
        } else {
            QVERIFY2(c.response.startsWith("HTTP/1.1 403 "), c.response.constData());
            QVERIFY(waitUntil([&] { return c.reset(); }, 3000));
        }
        QVERIFY(bystanderServed(shared.port));
    }

    // With --max-clients clients served, a new client takes the place of
    // the one idle the longest (heard from least lately: a request, a pong,
    // its connection), which is closed with 1013 "try again later".
    void connectionCap()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--max-clients", "3"}));
        RawClient
            a;   // reads the close frame as it is (Qt 6.4's client takes 1013 for a protocol error)
        QVERIFY(a.open(sim.port));
        QVERIFY(a.greeted());
        SimClient b, c;
        QVERIFY(b.open(sim.port));
        QVERIFY(c.open(sim.port));
        QVERIFY(b.call("status.get").value("ok").toBool());
        QVERIFY(c.call("status.get").value("ok").toBool());

        SimClient d;
        QVERIFY(d.open(sim.port));
        QVERIFY(d.call("status.get").value("ok").toBool());
        int code = 0;
        QByteArray reason;
        QVERIFY(waitUntil([&] { return a.ended(&code, &reason); }, 5000));
        QCOMPARE(code, 1013);
        QCOMPARE(reason, QByteArray("try again later"));
        QVERIFY(
            waitUntil([&] { return dataOf(d.call("status.get")).value("ws_clients").toInt() == 3; },
                      5000));

        // The next goes the same way: b is now the one idle the longest.
        SimClient e;
        QVERIFY(e.open(sim.port));
        QVERIFY(waitUntil([&] { return b.closed; }, 5000));
        QVERIFY(!c.closed && !d.closed && !e.closed);
        QVERIFY(e.call("status.get").value("ok").toBool());
        QVERIFY(c.call("status.get").value("ok").toBool());
    }

    // Connections in their handshake have a cap of their own; when it is
    // reached and more wait, the one in its handshake the longest is
    // dropped, so a pile of unfinished handshakes does not keep out a client
    // that finishes its own (well before --handshake-timeout).
    void handshakeCap_data()
    {
        QTest::addColumn<QByteArray>("head");   // what the unfinished ones send
        QTest::newRow("send nothing") << QByteArray();
        QTest::newRow("half a request head") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }

    void handshakeCap()
    {
        QFETCH(QByteArray, head);
        SimProcess sim;
        QVERIFY(
            sim.start({"--traffic", "0", "--max-handshakes", "2", "--handshake-timeout", "60"}));
        RawClient mute[6];
        for (RawClient &m : mute) {
            QVERIFY(m.connectOnly(sim.port));
            QVERIFY(m.sendAll(head));
        }
        SimClient late;
        QVERIFY(late.open(sim.port));
        QVERIFY(late.call("status.get").value("ok").toBool());
        // The oldest were dropped for it, without an answer.
        QVERIFY(waitUntil([&] { return mute[0].reset(); }, 5000));
        int op = 0;
        QByteArray payload;
        QVERIFY(!mute[0].readFrame(0, &op, &payload));
        QCOMPARE(dataOf(late.call("status.get")).value("ws_clients").toInt(), 1);
    }

    // A client that answers no ping is closed after the idle time, and
    // dropped when it does not answer the close either; a client whose
    // WebSocket answers pings stays, though it sends nothing itself.
    void silentClientsAreClosed()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--idle-timeout", "2"}));
        SimClient quiet;
        QVERIFY(quiet.open(sim.port));
        RawClient silent;
        QVERIFY(silent.open(sim.port));
        QElapsedTimer t;
        t.start();
        int code = 0;
        QByteArray reason;
        QVERIFY(waitUntil([&] { return silent.ended(&code, &reason); }, 10000));
        QVERIFY2(t.elapsed() > 1500, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(code, 1001);
        QCOMPARE(reason, QByteArray("no answer to pings for 2 s"));
        QVERIFY(waitUntil([&] { return silent.reset(); }, 8000));
        QVERIFY(!quiet.closed);
        QCOMPARE(dataOf(quiet.call("status.get")).value("ws_clients").toInt(), 1);
        QVERIFY(bystanderServed(sim.port));
    }

    // Only a whole message or a pong counts as hearing from a client: bytes
    // of a frame that never ends, or pings of its own while it answers none
    // of the simulator's, do not keep it connected past the idle time.
    void activityIsWholeMessages_data()
    {
        QTest::addColumn<QByteArray>("first");        // sent once
        QTest::addColumn<QByteArray>("every300ms");   // then sent every 300 ms
        QTest::addColumn<bool>("closed");
        QTest::newRow("a byte of an unfinished frame")
            << RawClient::header(1, 1000) << QByteArray(1, 'x') << true;
        QTest::newRow("pings of its own") << QByteArray() << RawClient::frame(9, "hi") << true;
        QTest::newRow("a whole request")
            << QByteArray() << requestFrame("k", "status.get", QJsonObject()) << false;
    }

    void activityIsWholeMessages()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, every300ms);
        QFETCH(bool, closed);
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--idle-timeout", "2"}));
        RawClient c;
        QVERIFY(c.open(sim.port));
        QVERIFY(c.sendAll(first));
        QElapsedTimer t, sent;
        t.start();
        sent.start();
        int code = 0;
        QByteArray reason;
        const bool ended = waitUntil(
            [&] {
            if (sent.elapsed() >= 300) {
                c.sendAll(every300ms);
                sent.restart();
            }
            return c.ended(&code, &reason);
            },
            5000);
        QCOMPARE(ended, closed);
        if (closed) {
            QVERIFY2(t.elapsed() > 1500 && t.elapsed() < 4500,
                     qPrintable(QString::number(t.elapsed())));
            QCOMPARE(code, 1001);
            QCOMPARE(reason, QByteArray("no answer to pings for 2 s"));
        }
        QVERIFY(bystanderServed(sim.port));
    }

    // A connection that does not finish its handshake in time is dropped,
    // and its place goes to the next one; a client whose handshake is done
    // stays however long it lasts.
    void unfinishedHandshakesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("head");   // sent at once
        QTest::addColumn<bool>("trickle");      // then one byte more every 200 ms
        const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
        QTest::newRow("sends nothing") << QByteArray() << false;
        QTest::newRow("half a request head") << request << false;
        QTest::newRow("a byte of the head every 200 ms") << request << true;
    }

    void unfinishedHandshakesAreDropped()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, trickle);
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--max-clients", "2", "--handshake-timeout", "1"}));
        SimClient early;
        QVERIFY(early.open(sim.port));
        RawClient stalled[2];
        for (RawClient &r : stalled) {
            QVERIFY(r.connectOnly(sim.port));
            QVERIFY(r.sendAll(head));
        }
        QElapsedTimer t, sent;
        t.start();
        sent.start();
        // Both handshake places are taken: a late client gets one when the
        // oldest is dropped, the other stays until its time is up.
        SimClient late;
        late.socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(sim.port)));
        QVERIFY(waitUntil(
            [&] {
            if (trickle && sent.elapsed() >= 200) {
                for (RawClient &r : stalled)
                    r.sendAll("a");
                sent.restart();
            }
            return stalled[0].reset() && stalled[1].reset();
            },
            5000));
        QVERIFY2(t.elapsed() > 800, qPrintable(QString::number(t.elapsed())));
        QVERIFY(waitUntil([&] { return late.frames.size() >= 2 || late.closed; }, 3000));
        QVERIFY(!late.closed);
        QVERIFY(late.call("status.get").value("ok").toBool());
        QVERIFY(!early.closed);
        QCOMPARE(dataOf(early.call("status.get")).value("ws_clients").toInt(), 2);
    }

    // Serving thousands of clients needs as many file descriptors; the
    // simulator takes what the hard limit allows.
    void fileLimitRaised()
    {
        QProcess sim;
        sim.start("/bin/sh",
                  {"-c", "ulimit -Sn 256 && exec \"$0\" --port 0 --traffic 0", simPath()});
        QVERIFY(sim.waitForStarted(5000));
        QVERIFY(waitUntil([&] { return sim.canReadLine(); }, 5000));
        QFile limits(QStringLiteral("/proc/%1/limits").arg(sim.processId()));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        const QRegularExpressionMatch m = QRegularExpression("Max open files +(\\d+) +(\\d+)")
                                              .match(QString::fromLatin1(limits.readAll()));
        QVERIFY(m.hasMatch());
        QCOMPARE(m.captured(1), m.captured(2));
        sim.kill();
        sim.waitForFinished(3000);
    }

    // Method names and origins are the client's choice; the log shows them
    // escaped and cut, one line each.
    void verboseLogEscapes()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--verbose"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        QCOMPARE(c.call("evil\x1b]0;owned\x07\nclient 9 connected").value("ok"), QJsonValue(false));
        QCOMPARE(c.call(QString(200, 'm')).value("ok"), QJsonValue(false));
        RawClient page;
        QVERIFY(page.open(sim.port, "http://evil.example\x1b[2J"));
        QByteArray err;
        QVERIFY(waitUntil(
            [&] {
            err += sim.proc.readAllStandardError();
            return err.contains("handshake refused");
            },
            5000));
        QVERIFY2(err.contains(
                     "darv-sim: client 1: evil\\x1b]0;owned\\x07\\nclient 9 connected -> error\n"),
                 err.constData());
        QVERIFY(err.contains("darv-sim: client 1: " + QByteArray(80, 'm') + "... -> error\n"));
        QVERIFY(err.contains(
            "darv-sim: handshake refused: Origin 'http://evil.example\\x1b[2J' is not a "
            "page of this machine\n"));
        QVERIFY(!err.contains('\x1b'));
        QVERIFY(bystanderServed(sim.port));
    }

private:
    SimProcess shared;
};

QTEST_GUILESS_MAIN(SimLimitsTest)
#include "test_sim_limits.moc"
