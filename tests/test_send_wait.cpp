// send --wait-sent: the run ends once the message's frames are on the air.
// Against a scripted station where the order of the events is the point
// (frames ahead of ours, an aborted frame, a queue that shrinks), and
// against darv-sim, which transmits for real: several frames, TX disabled,
// a clear from another client, the station gone, the time-outs. In a batch
// the line is over once its frames are.

#include "support/live.h"
#include "support/runtable.h"
#include "support/sim.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QByteArray kDisabled = "Transmission disabled before the message was sent.\n";
const QByteArray kCleared = "TX queue cleared before the message was sent.\n";

// The methods of the requests received, in order.
QStringList methods(const QStringList &frames)
{
    QStringList m;
    for (const QString &f : frames)
        m.append(QJsonDocument::fromJson(f.toUtf8()).object().value("cmd").toString());
    return m;
}

// A station that answers tx.send with `before`, the reply `sendReply`
// (JSON members) and `after`; config.get with `config`; and the n-th
// tx.queue.get with a queue of listings[n] entries (the last one repeats).
struct WaitStation {
    ScriptedStation station;
    int listed = 0;

    WaitStation(const QStringList &before, const QString &sendReply, const QStringList &after,
                const QString &config, const QList<int> &listings)
    {
        station.script = [=](const QJsonObject &request) {
            const QString cmd = request.value("cmd").toString();
            const QString id = request.value("id").toString();
            auto reply = [&](const QString &members) {
                return j(QStringLiteral("{'type':'reply','id':'%1',").arg(id).toUtf8()
                         + members.toUtf8() + "}");
            };
            if (cmd == QLatin1String("tx.send"))
                return before + QStringList{reply(sendReply)} + after;
            if (cmd == QLatin1String("config.get"))
                return QStringList{reply(config)};
            QStringList entries;
            const int n = listings.value(qMin(listed, int(listings.size()) - 1));
            ++listed;
            for (int i = 0; i < n; ++i)
                entries.append(QStringLiteral("{'submode':0,'frame_type':0,'payload':'P'}"));
            return QStringList{reply("'ok':true,'data':{'queue':[" + entries.join(',') + "]}")};
        };
    }
};

const char kEnabled[] = "'ok':true,'data':{'txEnabled':true,'callsign':'N0CALL'}";

// A text of `frames` of the simulator's frames (20 characters each, the
// first holding "N0CALL: ").
QString textOf(int frames)
{
    return QString(frames * 20 - 8, QLatin1Char('x'));
}

// The simulator's TX queue now.
int simQueued(quint16 port)
{
    SimClient c;
    if (!c.open(port))
        return -1;
    return int(c.call(QStringLiteral("tx.queue.get"))
                   .value("data")
                   .toObject()
                   .value("queue")
                   .toArray()
                   .size());
}

void setWaitScale(QProcess &proc, double scale)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DARV_TOOL_TEST_WAIT_SCALE"), QString::number(scale));
    proc.setProcessEnvironment(env);
}

}   // namespace

class SendWaitTest : public QObject {
    Q_OBJECT
private slots:
    // The station's events in a chosen order. When `push` is not empty,
    // the run must still be waiting, with only the queued line printed,
    // once the station has listed its queue; then `push` is sent.
    void accounting_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("sendReply");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QList<int>>("listings");
        QTest::addColumn<QStringList>("push");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("requests");

        const QStringList text{"send", "CQ", "--wait-sent"};
        const QString q1 = j("'ok':true,'data':{'queue_size':1}");
        const QString q3 = j("'ok':true,'data':{'queue_size':3}");
        const QString enabled = j(kEnabled);
        const QString finished = ev("tx.finished", "{'payload':'P','queue_size':0}");
        const QString started = ev("tx.started", "{'payload':'P'}");
        const QByteArray queued1 = "Queued, 1 frame(s) now in queue\n";
        const QByteArray queued3 = "Queued, 3 frame(s) now in queue\n";
        const QStringList all{"tx.send", "config.get", "tx.queue.get"};
        const QStringList untilConfig{"tx.send", "config.get"};

        // Two frames ahead of ours: the third tx.finished after the reply
        // is ours. One that finished before the reply is not counted.
        QTest::newRow("frames ahead")
            << text << QStringList{finished, ev("tx.queued", "{'queue_size':3}"), started} << q3
            << QStringList{finished, started, finished} << enabled << QList<int>{1}
            << QStringList{started, finished} << queued3 + "Transmitted\n"
            << QByteArray() << 0 << all;
        QTest::newRow("--json: the reply's data alone")
            << QStringList{"--json", "send", "CQ", "--wait-sent", "--submode", "fast"}
            << QStringList() << j("'ok':true,'data':{'frames':1,'queue_size':1}") << QStringList()
            << enabled << QList<int>{1} << QStringList{started, finished}
            << QByteArray("{\"frames\":1,\"queue_size\":1}\n") << QByteArray() << 0 << all;
        // A change of something else is no failure; a station that does
        // not tell its transmit enable leaves it to the events.
        QTest::newRow("another config change")
            << text << QStringList() << q1 << QStringList() << enabled << QList<int>{1}
            << QStringList{ev("config.changed", "{'txEnabled':true,'submode':'fast'}"), finished}
            << queued1 + "Transmitted\n"
            << QByteArray() << 0 << all;
        QTest::newRow("config refused")
            << text << QStringList() << q1 << QStringList() << j("'ok':false,'error':'no'")
            << QList<int>{1} << QStringList{finished} << queued1 + "Transmitted\n"
            << QByteArray() << 0 << all;

        QTest::newRow("aborted by a clear")
            << text << QStringList() << q3
            << QStringList{started, ev("tx.finished", "{'payload':'P','aborted':true}")} << enabled
            << QList<int>{3} << QStringList() << queued3 << kCleared << 1 << QStringList{"tx.send"};
        QTest::newRow("TX disabled at the reply")
            << text << QStringList() << q1 << QStringList()
            << j("'ok':true,'data':{'txEnabled':false}") << QList<int>{1} << QStringList()
            << queued1 << kDisabled << 1 << untilConfig;
        QTest::newRow("TX disabled while waiting")
            << text << QStringList() << q1 << QStringList() << enabled << QList<int>{1}
            << QStringList{ev("config.changed", "{'txEnabled':false}")} << queued1 << kDisabled << 1
            << all;
        // Cleared between frames, with no event: two frames owed, one listed.
        QTest::newRow("queue shorter than owed")
            << text << QStringList() << q3 << QStringList{finished} << enabled << QList<int>{1}
            << QStringList() << queued3 << kCleared << 1 << all;
        // Another message queued: the queue is listed again.
        QTest::newRow("cleared, seen after tx.queued")
            << text << QStringList() << q3 << QStringList{finished} << enabled << QList<int>{2, 1}
            << QStringList{ev("tx.queued", "{'queue_size':1}")} << queued3 << kCleared << 1
            << (all + QStringList{"tx.queue.get"});

        QTest::newRow("reply without queue size")
            << text << QStringList() << j("'ok':true,'data':{}") << QStringList() << enabled
            << QList<int>{1} << QStringList() << QByteArray("Queued, 0 frame(s) now in queue\n")
            << QByteArray(
                   "The reply gives no queue size: cannot wait for the message to be sent.\n")
            << 1 << QStringList{"tx.send"};
        QTest::newRow("send refused")
            << text << QStringList() << j("'ok':false,'error':'TX queue full'") << QStringList()
            << enabled << QList<int>{1} << QStringList() << QByteArray()
            << QByteArray("Error: TX queue full\n") << 1 << QStringList{"tx.send"};
    }
    void accounting()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, before);
        QFETCH(QString, sendReply);
        QFETCH(QStringList, after);
        QFETCH(QString, config);
        QFETCH(QList<int>, listings);
        QFETCH(QStringList, push);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, status);
        QFETCH(QStringList, requests);

        WaitStation s(before, sendReply, after, config, listings);
        ToolProcess tool;
        tool.start(args, &s.station);
        if (!push.isEmpty()) {
            QVERIFY(waitUntil([&] { return s.listed >= 1; }, 10000));
            QTest::qWait(200);
            QCOMPARE(tool.proc.state(), QProcess::Running);
            tool.out += tool.proc.readAllStandardOutput();
            QVERIFY2(!tool.out.contains("Transmitted"), tool.out);
            for (const QString &f : push)
                s.station.pushAll(f);
        }
        const RunResult r = tool.finish();
        QVERIFY(!r.timedOut);
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, err);
        QCOMPARE(r.status, status);
        // A run that ends at once may end before a request it sent meanwhile
        // has reached the station.
        const QStringList got = methods(s.station.received);
        QCOMPARE(got.mid(0, requests.size()), requests);
        QCOMPARE(got.count("tx.queue.get"), requests.count("tx.queue.get"));
        QCOMPARE(maskedId(s.station.received.first()),
                 requestFrame("tx.send", args.contains("fast") ? R"({"submode":"fast","text":"CQ"})"
                                                               : R"({"text":"CQ"})"));
    }

    // The limits of a wait with nothing happening: --timeout when given,
    // else the stall rule; and the queue listed again on its own. (The
    // poll interval and the stall limit are shortened for the test.)
    void limits_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QList<int>>("listings");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("minMs");

        const QStringList text{"send", "CQ", "--wait-sent"};
        QTest::newRow("stalled")
            << text << QList<int>{1}
            << QByteArray(
                   "Nothing transmitted for 600 s: stopped waiting for the message to be sent.\n")
            << 1000;
        // Given, --timeout is the limit and the stall rule is off (it
        // would end the wait after 1.2 s).
        QTest::newRow("--timeout")
            << (QStringList{"--timeout", "2.5"} + text) << QList<int>{1}
            << QByteArray("Timed out waiting for the message to be sent (2.5 s).\n") << 2500;
        QTest::newRow("cleared, seen by a later listing")
            << text << QList<int>{1, 1, 1, 0} << kCleared << 0;
    }
    void limits()
    {
        QFETCH(QStringList, args);
        QFETCH(QList<int>, listings);
        QFETCH(QByteArray, err);
        QFETCH(int, minMs);

        WaitStation s({}, j("'ok':true,'data':{'queue_size':1}"), {}, j(kEnabled), listings);
        ToolProcess tool;
        setWaitScale(tool.proc, 0.002);   // polls every 6 ms, stalls after 1.2 s
        tool.start(args, &s.station);
        const RunResult r = tool.finish();
        QCOMPARE(r.out, QByteArray("Queued, 1 frame(s) now in queue\n"));
        QCOMPARE(r.err, err);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.elapsedMs >= minMs, QByteArray::number(r.elapsedMs));
        if (listings.size() > 1)
            QCOMPARE(s.listed, int(listings.size()));
    }

    // A station that says a frame started, again and again, and never that
    // it finished: without --timeout the frame has three times its
    // submode's air time (turbo 6 s, slow 30 s, and the longest, ultra's
    // 60 s, for one it does not name), then the wait ends. (Shortened for
    // the test; the line says the real limit.)
    void frameThatNeverFinishes_data()
    {
        QTest::addColumn<QString>("frame");   // tx.started's data
        QTest::addColumn<QByteArray>("limit");
        QTest::newRow("turbo, by number") << "{'payload':'P','submode':2}" << QByteArray("18");
        QTest::newRow("slow, by name")
            << "{'payload':'P','submode_name':'slow'}" << QByteArray("90");
        QTest::newRow("not named") << "{'payload':'P'}" << QByteArray("180");
    }
    void frameThatNeverFinishes()
    {
        QFETCH(QString, frame);
        QFETCH(QByteArray, limit);
        WaitStation s({}, j("'ok':true,'data':{'queue_size':1}"), {}, j(kEnabled), {1});
        QTimer again;
        again.setInterval(20);
        QObject::connect(&again, &QTimer::timeout, &s.station,
                         [&] { s.station.pushAll(ev("tx.started", frame.toUtf8().constData())); });
        QObject::connect(&s.station, &ScriptedStation::frameReceived, &again,
                         [&](const QString &f) {
            if (f.contains("tx.queue.get") && !again.isActive())
                again.start();
        });
        ToolProcess tool;
        setWaitScale(tool.proc,
                     0.002);   // 18 s are 36 ms; 180 s, 0.36 s (a tx.started every 20 ms)
        tool.start({"send", "CQ", "--wait-sent"}, &s.station);
        const RunResult r = tool.finish();
        QCOMPARE(r.out, QByteArray("Queued, 1 frame(s) now in queue\n"));
        QCOMPARE(r.err,
                 "A frame on the air for " + limit
                     + " s without finishing: stopped waiting for the message to be sent.\n");
        QCOMPARE(r.status, 1);
    }

    // Against the simulator, which transmits each frame for its air time.
    void simulator_data()
    {
        QTest::addColumn<QString>("speed");        // darv-sim --speed
        QTest::addColumn<int>("frames");           // the message's
        QTest::addColumn<QString>("during");       // what happens once it is queued
        QTest::addColumn<QStringList>("global");   // options before the command
        QTest::addColumn<QByteArray>("err");       // all of it when it ends with "\n", else a part
        QTest::addColumn<int>("status");

        QTest::newRow("several frames") << "40" << 4 << "" << QStringList() << QByteArray() << 0;
        QTest::newRow("TX disabled")
            << "1" << 1 << "disabled before" << QStringList() << kDisabled << 1;
        QTest::newRow("disabled while on air")
            << "1" << 2 << "tx disable" << QStringList() << kDisabled << 1;
        QTest::newRow("cleared by another client")
            << "1" << 3 << "tx clear" << QStringList() << kCleared << 1;
        QTest::newRow("station killed") << "1" << 2 << "kill" << QStringList()
                                        << QByteArray("Connection to Vorlen lost: ") << 1;
        QTest::newRow("--timeout")
            << "1" << 2 << "" << QStringList{"--timeout", "1"}
            << QByteArray("Timed out waiting for the message to be sent (1 s).\n") << 1;
        // The message stays queued, and the line says so (checked below).
        QTest::newRow("Ctrl-C") << "1" << 2 << "SIGINT" << QStringList()
                                << QByteArray("Interrupted: the message is still queued; "
                                              "'darv-tool tx clear' removes it.\n")
                                << 1;
    }
    void simulator()
    {
        QFETCH(QString, speed);
        QFETCH(int, frames);
        QFETCH(QString, during);
        QFETCH(QStringList, global);
        QFETCH(QByteArray, err);
        QFETCH(int, status);

        auto sim = std::make_unique<SimProcess>();
        QVERIFY(sim->start({"--speed", speed, "--traffic", "0"}));
        const quint16 port = sim->port;
        SimClient other;
        QVERIFY(other.open(port));
        if (during == QLatin1String("disabled before"))
            QVERIFY(other.call("config.set", {{"txEnabled", false}}).value("ok").toBool());
        ToolProcess tool;
        tool.start(QStringList{"--port", QString::number(port)} + global
                   + QStringList{"send", textOf(frames), "--wait-sent"});
        const QByteArray queued = "Queued, " + QByteArray::number(frames)
                                + " frame(s) now in queue\n";
        QVERIFY(tool.waitForStdout(queued));
        if (during == QLatin1String("tx disable"))
            QVERIFY(other.call("config.set", {{"txEnabled", false}}).value("ok").toBool());
        else if (during == QLatin1String("tx clear"))
            QVERIFY(other.call("tx.queue.clear").value("ok").toBool());
        else if (during == QLatin1String("kill"))
            QCOMPARE(sim->stop(SIGKILL), -1);
        else if (during == QLatin1String("SIGINT"))
            tool.sendSignal(SIGINT);
        const RunResult r = tool.finish();
        QVERIFY(!r.timedOut);
        QCOMPARE(r.out, status == 0 ? queued + "Transmitted\n" : queued);
        if (err.endsWith('\n') || err.isEmpty())
            QCOMPARE(r.err, err);
        else
            QVERIFY2(r.err.contains(err) && r.err.count('\n') == 1 && r.err.endsWith('\n'), r.err);
        QCOMPARE(r.status, status);
        // Ended 0, the message has left the queue; the failures other than
        // the clear (and the loss) leave it there.
        if (status == 0)
            QCOMPARE(simQueued(port), 0);
        else if (during != QLatin1String("tx clear") && during != QLatin1String("kill"))
            QVERIFY(simQueued(port) > 0);
    }

    // In a batch the line is over once its frames are on the air (the
    // queue is empty for the next line), and a failed wait fails the line
    // and the batch, which goes on.
    void inABatch_data()
    {
        QTest::addColumn<bool>("json");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("text")
            << false
            << QByteArray(
                   "Queued, 3 frame(s) now in queue\nTransmitted\n0 frame(s) in TX queue\nOK\n"
                   "Queued, 1 frame(s) now in queue\n");
        QTest::newRow("--json")
            << true
            << QByteArray(
                   "{\"data\":{\"frames\":3,\"queue_size\":3},\"line\":1,\"ok\":true}\n"
                   "{\"data\":{\"queue\":[],\"transmitting\":false},\"line\":2,\"ok\":true}\n"
                   "{\"data\":{\"txEnabled\":false},\"line\":3,\"ok\":true}\n"
                   "{\"error\":\"Transmission disabled before the message was sent.\",\"line\":4,\"ok\":false}\n");
    }
    void inABatch()
    {
        QFETCH(bool, json);
        QFETCH(QByteArray, out);
        SimProcess sim;
        QVERIFY(sim.start({"--speed", "40", "--traffic", "0"}));
        QTemporaryDir dir;
        const QString path = dir.filePath("lines");
        QVERIFY(writeFile(path,
                          ("send " + textOf(3)
                           + " --wait-sent\ntx queue\ntx disable\nsend CQ --wait-sent\n")
                              .toUtf8(),
                          kOwnerOnly));
        QStringList args{"--port", QString::number(sim.port)};
        if (json)
            args << "--json";
        const RunResult r = runTool(args + QStringList{"batch", path});
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, "line 4: " + kDisabled);
        QCOMPARE(r.status, 1);
    }

    // batch --reconnect: a connection lost while a line waits for its
    // frames fails that line (it is not sent again: the frames may be on
    // the air) and the batch goes on with the next one on a new connection.
    void lostInABatch_data()
    {
        QTest::addColumn<bool>("json");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("text") << false
                              << QByteArray("Queued, 1 frame(s) now in queue\nVersion : 2.4.1\n"
                                            "Major   : 2\nMinor   : 0\nPatch   : 0\nRelease : \n");
        QTest::newRow("--json")
            << true
            << QByteArray(R"({"error":"Connection closed unexpectedly.","line":1,"ok":false})"
                          "\n"
                          R"({"data":{"major":2,"version":"2.4.1"},"line":2,"ok":true})"
                          "\n");
    }
    void lostInABatch()
    {
        QFETCH(bool, json);
        QFETCH(QByteArray, out);
        ScriptedStation st;
        // Closed once the queue is listed: no request of the line is in flight then.
        st.script = [&](const QJsonObject &request) {
            const QString cmd = request.value("cmd").toString();
            if (cmd == QLatin1String("tx.send"))
                return QStringList{ScriptedStation::reply(request, {{"queue_size", 1}})};
            if (cmd == QLatin1String("config.get"))
                return QStringList{ScriptedStation::reply(request, {{"txEnabled", true}})};
            if (cmd == QLatin1String("tx.queue.get"))
                return QStringList{ScriptedStation::reply(request,
                                                          {{"queue", QJsonArray{QJsonObject()}}}),
                                   "<close>"};
            return QStringList{
                ScriptedStation::reply(request, {{"version", "2.4.1"}, {"major", 2}})};
        };
        QTemporaryDir dir;
        const QString lines = dir.filePath("lines");
        QVERIFY(writeFile(lines, "send CQ --wait-sent\nversion\n", kOwnerOnly));
        ToolProcess tool;
        shortenBackoff(tool.proc, 0.05);
        tool.start((json ? QStringList{"--json"} : QStringList())
                       + QStringList{"batch", "--reconnect", lines},
                   &st);
        const RunResult r = tool.finish();
        QVERIFY(!r.timedOut);
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, "Connection lost: Connection closed unexpectedly. Reconnecting in 1 s.\n"
                        "Reconnected to ws://localhost:"
                            + QByteArray::number(st.port()) + ".\n");
        QCOMPARE(r.status, 1);
        QCOMPARE(methods(st.received).count("tx.send"), 1);
        QCOMPARE(methods(st.received).last(), QStringLiteral("version.get"));
    }
};

QTEST_GUILESS_MAIN(SendWaitTest)
#include "test_send_wait.moc"
