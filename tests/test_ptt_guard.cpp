// radio ptt on --for: the transmitter keyed, held and unkeyed, against
// darv-sim, whose PTT state is read after each ending; and against a
// scripted station for the refusals and what goes over the wire.

#include "support/live.h"
#include "support/runtable.h"
#include "support/sim.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Whether the simulator's transmitter is keyed (its radio's "ptt").
bool keyed(quint16 port)
{
    SimClient c;
    return c.open(port)
        && c.call(QStringLiteral("radio.get")).value("data").toObject().value("ptt").toBool();
}

const QString kKey = requestFrame("radio.ptt.set", R"({"ptt":true})");
const QString kUnkey = requestFrame("radio.ptt.set", R"({"ptt":false})");

}   // namespace

class PttGuardTest : public QObject {
    Q_OBJECT
private slots:
    void grammar_data()
    {
        addRejectedColumns();
        auto row = [](const char *name, const QStringList &args, const char *err) {
            QTest::newRow(name) << (QStringList{"radio", "ptt"} + args) << QByteArray(err);
        };
        row("no seconds", {"on", "--for"},
            "radio ptt: --for needs SECONDS (at most 600): '--for'\n");
        row("empty seconds", {"on", "--for="}, "radio ptt --for: not a duration: ''\n");
        row("no number", {"on", "--for", "ten"}, "radio ptt --for: not a duration: 'ten'\n");
        row("zero", {"on", "--for", "0"},
            "radio ptt --for: must be above 0 and at most 600 seconds: '0'\n");
        row("negative", {"on", "--for=-5"},
            "radio ptt --for: must be above 0 and at most 600 seconds: '-5'\n");
        row("too long", {"on", "--for", "601"},
            "radio ptt --for: must be above 0 and at most 600 seconds: '601'\n");
        // The bound is on the seconds: 11 minutes is too long, though 11 is not.
        row("too long in minutes", {"on", "--for", "11m"},
            "radio ptt --for: must be above 0 and at most 600 seconds: '11m'\n");
        row("a unit it does not know", {"on", "--for", "2min"},
            "radio ptt --for: not a duration: '2min'\n");
        row("with off", {"off", "--for", "5"}, "radio ptt: --for goes with 'on'\n");
        row("after an ignored word", {"on", "now", "--for", "601"},
            "radio ptt --for: must be above 0 and at most 600 seconds: '601'\n");
        row("with off, after an ignored word", {"off", "now", "--for=5"},
            "radio ptt: --for goes with 'on'\n");
    }
    void grammar() { verifyRejectedRun(); }

    // A batch line is one request: a guard there would never unkey.
    void refusedInABatch()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("lines");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("status\nradio ptt on --for 5\n");
        f.close();
        ScriptedStation station;
        const RunResult r = runTool({"batch", path}, &station);
        QCOMPARE(r.err,
                 QByteArray("darv-tool: line 2: radio ptt on --for cannot run in a batch\n"));
        QCOMPARE(r.status, 1);
        QVERIFY(!r.frames.join(' ').contains("radio.ptt.set"));
    }

    // Ended by its time, by a signal or by a lost standard output, the
    // transmitter is unkeyed and the status is 0.
    void unkeys_data()
    {
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<int>("ending");   // a signal; 0: the time; -1: the reader of stdout goes
        QTest::newRow("time") << "1" << 0;
        QTest::newRow("Ctrl-C") << "60" << SIGINT;
        QTest::newRow("SIGTERM") << "60" << SIGTERM;
        QTest::newRow("SIGHUP") << "60" << SIGHUP;
        QTest::newRow("stdout lost") << "60" << -1;
    }
    void unkeys()
    {
        QFETCH(QString, seconds);
        QFETCH(int, ending);
        SimProcess sim;
        QVERIFY(sim.start());
        ToolProcess tool;
        ReaderPipe pipe;
        if (ending < 0)
            pipe.attach(tool.proc);
        QElapsedTimer clock;
        clock.start();
        tool.start({"--port", QString::number(sim.port), "radio", "ptt", "on", "--for", seconds});
        if (ending < 0)
            QVERIFY(pipe.waitFor("OK\n"));
        else
            QVERIFY(tool.waitForStdout("OK\n"));
        QVERIFY(keyed(sim.port));
        if (ending > 0)
            tool.sendSignal(ending);
        else if (ending < 0)
            pipe.closeReader();
        const RunResult r = tool.finish();
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        if (ending == 0)
            QVERIFY(clock.elapsed() >= 1000);
        else
            QVERIFY(clock.elapsed() < 30000);
        QVERIFY(!keyed(sim.port));
    }

    // "OK" lost on a full disk: the transmitter goes off at once, and the
    // run fails, as any command whose output could not be written.
    void unkeysOnAFullDisk()
    {
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full here");
        SimProcess sim;
        QVERIFY(sim.start());
        ToolProcess tool;
        tool.proc.setStandardOutputFile(QStringLiteral("/dev/full"));
        tool.start({"--port", QString::number(sim.port), "radio", "ptt", "on", "--for", "60"});
        const RunResult r = tool.finish();
        QCOMPARE(r.err, QByteArray("darv-tool: cannot write output: No space left on device\n"));
        QCOMPARE(r.status, 1);
        QVERIFY(r.elapsedMs < 30000);
        QVERIFY(!keyed(sim.port));
    }

    // A station that restarts while the transmitter is keyed: the guard
    // connects again and sends the unkey to the new one.
    void unkeysAfterARestart()
    {
        auto sim = std::make_unique<SimProcess>();
        QVERIFY(sim->start());
        const quint16 port = sim->port;
        ToolProcess tool;
        shortenBackoff(tool.proc, 0.1);
        tool.start({"--port", QString::number(port), "radio", "ptt", "on", "--for", "60"});
        QVERIFY(tool.waitForStdout("OK\n"));
        QVERIFY(keyed(port));
        QCOMPARE(sim->stop(SIGKILL), -1);
        QVERIFY(tool.waitForStderr("Connection lost: "));
        sim = std::make_unique<SimProcess>();
        QVERIFY(sim->start({"--verbose", "--port", QString::number(port)}));
        const RunResult r = tool.finish();
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.startsWith("Connection lost: "), r.err);
        QVERIFY(
            r.err.endsWith("Reconnected to ws://localhost:" + QByteArray::number(port) + ".\n"));
        QVERIFY(!keyed(port));
        QVERIFY(
            waitUntil([&] { return sim->proc.readAllStandardError().contains("radio.ptt.set"); },
                      5000));
    }

    // The connection drops before the key is answered: the transmitter
    // may be on. The run says it does not know, unkeys on the next
    // connection and ends with 1 (the key was never confirmed); a station
    // that stays away is the loud line.
    void dropBeforeTheKeysReply_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("the station comes back") << true;
        QTest::newRow("it does not") << false;
    }
    void dropBeforeTheKeysReply()
    {
        QFETCH(bool, comesBack);
        ScriptedStation station;
        int asked = 0;
        station.script = [&](const QJsonObject &req) {
            if (++asked == 1)
                return QStringList{QStringLiteral("<abort>")};
            return QStringList{ScriptedStation::reply(req, {})};
        };
        if (!comesBack) {
            connect(&station, &ScriptedStation::frameReceived, &station,
                    [&station] { station.stopListening(); });
        }
        ToolProcess tool;
        shortenBackoff(tool.proc, 0.01);
        tool.start({"radio", "ptt", "on", "--for", "60"}, &station);
        const QByteArray unknown = "PTT state unknown: the station went away before answering\n";
        QVERIFY2(tool.waitForStderr(unknown), tool.err.constData());
        if (!comesBack) {
            QVERIFY(tool.waitForStderr("Connection lost: "));
            tool.sendSignal(SIGINT);
        }
        const RunResult r = tool.finish(30000);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith(unknown + "Connection lost: "), r.err.constData());
        if (comesBack) {
            QVERIFY2(r.err.endsWith("Reconnected to ws://localhost:"
                                    + QByteArray::number(station.port()) + ".\n"),
                     r.err.constData());
            QCOMPARE(maskedIds(r.frames), (QStringList{kKey, kUnkey}));
        } else {
            QVERIFY2(r.err.contains(
                         "\nPTT may still be on: the station could not be reached again ("),
                     r.err.constData());
            QCOMPARE(maskedIds(r.frames), QStringList{kKey});
        }
    }

    // What goes over the wire, and the loud line when the unkey fails.
    void wire_data()
    {
        QTest::addColumn<QStringList>("words");    // after "radio ptt"
        QTest::addColumn<QString>("unkeyReply");   // JSON text of the reply's members
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("status");
        QTest::newRow("unkeyed") << QStringList{"on", "--for=0.2"} << R"("ok":true)" << QByteArray()
                                 << 0;
        QTest::newRow("refused") << QStringList{"on", "--for=0.2"}
                                 << R"("ok":false,"error":"rig gone")"
                                 << QByteArray("PTT may still be on: Error: rig gone\n") << 1;
        // The words after on are ignored, but not a --for among them.
        QTest::newRow("after ignored words") << QStringList{"on", "now", "please", "--for", "0.2"}
                                             << R"("ok":true)" << QByteArray() << 0;
    }
    void wire()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, unkeyReply);
        QFETCH(QByteArray, err);
        QFETCH(int, status);
        ScriptedStation station;
        station.script = [&](const QJsonObject &request) {
            const bool on = request.value("data").toObject().value("ptt").toBool();
            const QString members = on ? QStringLiteral(R"("ok":true)") : unkeyReply;
            return QStringList{QStringLiteral(R"({"type":"reply","id":"%1",%2})")
                                   .arg(request.value("id").toString(), members)};
        };
        const RunResult r = runTool(QStringList{"radio", "ptt"} + words, &station);
        QCOMPARE(r.out, QByteArray("OK\n"));
        QCOMPARE(r.err, err);
        QCOMPARE(r.status, status);
        QCOMPARE(maskedIds(r.frames), (QStringList{kKey, kUnkey}));
    }

    // Keying refused: nothing to unkey, status 1.
    void keyRefused()
    {
        ScriptedStation station;
        station.replyWith({}, false, QStringLiteral("radio not connected"));
        const RunResult r = runTool({"radio", "ptt", "on", "--for", "5"}, &station);
        QCOMPARE(r.err, QByteArray("Error: radio not connected\n"));
        QCOMPARE(r.status, 1);
        QCOMPARE(maskedIds(r.frames), QStringList{kKey});
    }

    // A station that does not come back, and a user who stops waiting for
    // it: the loud line.
    void stationGone()
    {
        ScriptedStation station;
        ToolProcess tool;
        shortenBackoff(tool.proc, 0.01);
        tool.start({"radio", "ptt", "on", "--for", "60"}, &station);
        QVERIFY(tool.waitForStdout("OK\n"));
        station.stopListening();
        station.abortAll();
        QVERIFY(tool.waitForStderr("Connection lost: "));
        tool.sendSignal(SIGINT);
        const RunResult r = tool.finish(60000);
        QVERIFY2(r.status == 1, r.err);
        const QByteArray last = r.err.mid(r.err.lastIndexOf('\n', r.err.size() - 2) + 1);
        // The last loss: the greeted connection's, or an attempt after it.
        const QByteArray gone = "PTT may still be on: the station could not be reached again (";
        QVERIFY2(last == gone + "The remote host closed the connection)\n"
                     || (last.startsWith(gone + "Cannot connect to Vorlen at ")
                         && last.endsWith(")\n")),
                 r.err);
    }
};

QTEST_GUILESS_MAIN(PttGuardTest)
#include "test_ptt_guard.moc"
