// Unattended live runs end to end: --reconnect (the back-off, the lines it
// prints, the output that survives the lost connections) and
// --idle-timeout (pings on a quiet link, a dead link found), against
// scripted stations that come and go on one port, and against darv-sim
// killed and started again.

#include "events/format.h"
#include "support/live.h"
#include "support/runtable.h"
#include "support/sim.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

int lineCount(const QByteArray &text)
{
    return int(text.count('\n'));
}

// A decoded message whose body names it, and the line stream prints for it.
QString decoded(const QByteArray &body)
{
    return ev("message.decoded", ("{'time':'12:30:15','freq_hz':1520,'snr_db':-7,'from':'W4ABC',"
                                  "'to':'W5XYZ','body':'"
                                  + body + "'}")
                                     .constData());
}
QByteArray decodedLine(const QByteArray &body, bool tagged = true)
{
    return "[12:30:15] +1520Hz  SNR-7  " + QByteArray(tagged ? "RX  " : "")
         + "W4ABC \xe2\x86\x92 W5XYZ  " + body + '\n';
}

QByteArray lostLine(const QByteArray &reason, int delay)
{
    return "Connection lost: " + reason + " Reconnecting in " + QByteArray::number(delay) + " s.\n";
}

QByteArray reconnectedLine(quint16 port)
{
    return "Reconnected to ws://localhost:" + QByteArray::number(port) + ".\n";
}

const char kClosed[] = "Connection closed unexpectedly.";

// The delays that the "Reconnecting in N s." lines of `err` announce.
QList<int> announcedDelays(const QByteArray &err)
{
    static const QRegularExpression re(QStringLiteral("Reconnecting in (\\d+) s\\.\\n"));
    QList<int> delays;
    for (auto it = re.globalMatch(QString::fromUtf8(err)); it.hasNext();)
        delays.append(it.next().captured(1).toInt());
    return delays;
}

}   // namespace

class ReconnectTest : public QObject {
    Q_OBJECT
private slots:
    void grammar_data()
    {
        addRejectedColumns();
        for (const char *mode : {"monitor", "stream"}) {
            const QByteArray m(mode);
            const QByteArray range =
                m + ": --idle-timeout: must be above 0 and at most 86400 seconds: '";
            auto row = [&](const char *name, const QStringList &words, const QByteArray &err) {
                QTest::newRow((m + ' ' + name).constData()) << QStringList{mode} + words << err;
            };
            row("idle without value", {"--reconnect", "--idle-timeout"},
                m + ": unknown option: --idle-timeout\n");
            row("idle not a number", {"--idle-timeout", "soon"},
                m + ": --idle-timeout: not a duration: 'soon'\n");
            row("idle empty", {"--idle-timeout="}, m + ": --idle-timeout: not a duration: ''\n");
            row("idle inf", {"--idle-timeout", "inf"},
                m + ": --idle-timeout: not a duration: 'inf'\n");
            row("idle hex", {"--idle-timeout", "0x10"},
                m + ": --idle-timeout: not a duration: '0x10'\n");
            row("idle zero", {"--idle-timeout=0"}, range + "0'\n");
            row("idle negative", {"--idle-timeout", "-5"}, range + "-5'\n");
            row("idle over a day", {"--idle-timeout", "86400.5"}, range + "86400.5'\n");
            row("idle out of range", {"--idle-timeout", "1e999"},
                m + ": --idle-timeout: number out of range: '1e999'\n");
            row("reconnect with a value", {"--reconnect=yes"},
                m + ": unknown option: --reconnect=yes\n");
            row("case matters", {"--Reconnect"}, m + ": unknown option: --Reconnect\n");
        }
        const QByteArray retryRange = "darv-tool: --retry: must be 1 or more: '";
        QTest::newRow("retry zero") << QStringList{"--retry", "0", "status"} << retryRange + "0'\n";
        QTest::newRow("retry negative")
            << QStringList{"--retry=-2", "status"} << retryRange + "-2'\n";
        QTest::newRow("retry not a number")
            << QStringList{"--retry", "often", "status"}
            << QByteArray("darv-tool: --retry: not a number: 'often'\n");
        QTest::newRow("retry after the command word")
            << QStringList{"status", "--retry", "3"}
            << QByteArray("darv-tool: --retry must come before the command word\n");
        QTest::newRow("a global option") << QStringList{"--reconnect", "stream"}
                                         << QByteArray("darv-tool: unknown option: --reconnect\n"
                                                       "Run 'darv-tool --help' for usage.\n");
    }
    void grammar() { verifyRejectedRun(); }

    // A close, a drop without a close, and a station not up at the start,
    // each followed by a new station on the same port: the run goes on, and
    // what was received before and after is all there, once, in order.
    void reconnects_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("loss");   // close, abort, refused
        for (const char *mode : {"stream", "monitor"}) {
            for (const char *loss : {"close", "abort", "refused"})
                QTest::newRow((QByteArray(mode) + ' ' + loss).constData()) << mode << loss;
        }
    }
    void reconnects()
    {
        QFETCH(QString, mode);
        QFETCH(QString, loss);
        QTemporaryDir dir;
        const QString path = dir.filePath("rx.log");
        const bool toFile = mode == "stream";
        QStringList args{mode, "--reconnect"};
        if (toFile)
            args << "--output" << path;
        const QByteArray banner = toFile ? QByteArray()
                                         : QByteArray(
                                             "Monitoring events\xe2\x80\xa6 (Ctrl-C to stop)\n");
        auto lines = [&](ToolProcess &tool) {
            if (toFile)
                return readFile(path);
            tool.out += tool.proc.readAllStandardOutput();
            return tool.out.mid(banner.size());
        };

        auto first = std::make_unique<ScriptedStation>();
        const quint16 port = first->port();
        ToolProcess tool;
        QByteArray before;
        if (loss == "refused") {
            first.reset();   // nothing listens on the port when the run starts
            tool.start(QStringList{"--port", QString::number(port)} + args);
        } else {
            tool.start(args, first.get());
            QVERIFY(waitUntil([&] { return !first->clients.isEmpty(); }, 10000));
            first->pushAll(decoded("BEFORE-1"));
            first->pushAll(decoded("BEFORE-2"));
            before = decodedLine("BEFORE-1", toFile) + decodedLine("BEFORE-2", toFile);
            QVERIFY(waitUntil([&] { return lines(tool) == before; }, 10000));
            first->stopListening();
            if (loss == "close")
                first->closeAll();
            else
                first->abortAll();
        }
        // The run announces its first attempt in a second; the new station
        // is up long before that.
        QVERIFY(tool.waitForStderr("Reconnecting in 1 s.\n"));
        ScriptedStation second(nullptr, QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(tool.waitForStderr(reconnectedLine(port)));
        QVERIFY(waitUntil([&] { return !second.clients.isEmpty(); }, 10000));
        second.pushAll(decoded("AFTER-1"));
        second.pushAll(decoded("AFTER-2"));
        const QByteArray all = before + decodedLine("AFTER-1", toFile)
                             + decodedLine("AFTER-2", toFile);
        QVERIFY(waitUntil([&] { return lines(tool) == all; }, 10000));

        tool.sendSignal(SIGTERM);
        const RunResult r = tool.finish();
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.status, 0);
        QCOMPARE(lines(tool), all);
        if (!toFile)
            QVERIFY(r.out.startsWith(banner));   // the banner once, at the first greeting
        else
            QCOMPARE(r.out, QByteArray());
        QCOMPARE(second.received, QStringList());   // a live run sends nothing
        const QList<QByteArray> err = r.err.split('\n');
        QCOMPARE(err.size(), 3);
        QCOMPARE(err[1] + '\n', reconnectedLine(port));
        if (loss == "close") {
            QCOMPARE(err[0] + '\n', lostLine(kClosed, 1));
        } else {
            // A drop is a close or a socket error, as the socket reports it;
            // a refusal is a socket error.
            const QByteArray cannot = "Connection lost: Cannot connect to Vorlen at ws://localhost:"
                                    + QByteArray::number(port) + " \xe2\x80\x94 ";
            QVERIFY2(err[0].startsWith(cannot)
                         || (loss == "abort" && err[0] + '\n' == lostLine(kClosed, 1)),
                     err[0].constData());
            QVERIFY2(err[0].endsWith(". Reconnecting in 1 s."), err[0].constData());
        }
    }

    // --retry N: a station that is not up yet is tried again, 1, 2, 4 ... s
    // apart, up to N times, each with one line; the request goes out once,
    // on the connection that came up. A request run and a batch alike.
    void retryReachesALateStation_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::addColumn<int>(
            "upAfter");   // the station is up after this many retry lines; 0: never
        QTest::newRow("request, up after the first retry") << false << 1;
        QTest::newRow("request, up after the second retry") << false << 2;
        QTest::newRow("request, never up") << false << 0;
        QTest::newRow("batch, up after the first retry") << true << 1;
    }
    void retryReachesALateStation()
    {
        QFETCH(bool, batch);
        QFETCH(int, upAfter);
        const quint16 port = closedPort();
        QTemporaryDir dir;
        const QString file = dir.filePath("batch.txt");
        QVERIFY(writeFile(file, "version\n", kOwnerOnly));
        ToolProcess tool;
        if (upAfter != 1)
            shortenBackoff(tool.proc, 0.25);   // the station has half a second to come up
        tool.start(QStringList{"--port", QString::number(port), "--retry", "3"}
                   + (batch ? QStringList{"batch", file} : QStringList{"version"}));
        const QByteArray cannot = "Cannot connect to Vorlen at ws://localhost:"
                                + QByteArray::number(port) + " \xe2\x80\x94 ";
        std::unique_ptr<ScriptedStation> station;
        if (upAfter > 0) {
            QVERIFY(tool.waitForStderr(" s (attempt " + QByteArray::number(upAfter) + " of 3).\n"));
            station = std::make_unique<ScriptedStation>(nullptr,
                                                        QHostAddress(QHostAddress::LocalHost),
                                                        port);
        }
        const RunResult r = tool.finish();
        QVERIFY(!r.crashed && !r.timedOut);
        const QList<QByteArray> err = r.err.split('\n');
        const int retries = upAfter > 0 ? upAfter : 3;
        QCOMPARE(err.size(), retries + (upAfter > 0 ? 1 : 2));
        for (int k = 1; k <= retries; ++k) {
            const QByteArray &line = err[k - 1];
            QVERIFY2(line.startsWith(cannot), line.constData());
            QVERIFY2(line.endsWith("; retrying in " + QByteArray::number(1 << (k - 1))
                                   + " s (attempt " + QByteArray::number(k) + " of 3)."),
                     line.constData());
        }
        if (upAfter > 0) {
            QCOMPARE(r.status, 0);
            QVERIFY(
                r.out.startsWith("Version : "));   // no "Reconnected": it is the first connection
            QCOMPARE(station->connections, 1);
            QCOMPARE(station->received.size(), 1);
        } else {
            QCOMPARE(r.status, 1);
            QVERIFY2(err[3].startsWith(cannot) && !err[3].contains("retrying"), err[3].constData());
        }
    }

    // A request that went out is never sent again: a connection lost while
    // its reply is awaited ends the run, whatever --retry says.
    void retryNeverSendsARequestTwice()
    {
        ScriptedStation st;
        st.script = [](const QJsonObject &) { return QStringList{"<close>"}; };
        ToolProcess tool;
        shortenBackoff(tool.proc, 0.05);
        tool.start({"--retry", "3", "tx", "disable"}, &st);
        const RunResult r = tool.finish();
        QCOMPARE(r.err, QByteArray("Connection closed unexpectedly.\n"));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.frames.size(), 1);
        QCOMPARE(st.connections, 1);
    }

    // batch --reconnect: the line in flight when the connection is lost
    // fails, with the "Connection lost" line, and is never sent again; the
    // next line runs on the new connection. Under --json the failed line
    // has its envelope.
    void batchReconnectFailsTheLineInFlight_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("--json") << true;
    }
    void batchReconnectFailsTheLineInFlight()
    {
        QFETCH(bool, json);
        ScriptedStation st;
        const QJsonObject version{{"version", "2.4.1"}, {"major", 2}};
        st.script = [&](const QJsonObject &req) {
            if (req.value("cmd").toString() == "config.set")   // tx disable
                return QStringList{"<close>"};   // it may have acted: never sent again
            return QStringList{ScriptedStation::reply(req, version)};
        };
        QTemporaryDir dir;
        const QString file = dir.filePath("batch.txt");
        QVERIFY(writeFile(file, "version\ntx disable\n\nversion\n", kOwnerOnly));
        ToolProcess tool;
        shortenBackoff(tool.proc, 0.05);
        tool.start((json ? QStringList{"--json"} : QStringList())
                       + QStringList{"batch", "--reconnect", file},
                   &st);
        const RunResult r = tool.finish();
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.err, lostLine(kClosed, 1) + reconnectedLine(st.port()));
        const QByteArray text =
            "Version : 2.4.1\nMajor   : 2\nMinor   : 0\nPatch   : 0\nRelease : \n";
        const QByteArray data = R"({"data":{"major":2,"version":"2.4.1"},"line":)";
        QCOMPARE(r.out,
                 json ? data
                            + "1,\"ok\":true}\n"
                              R"({"error":"Connection closed unexpectedly.","line":2,"ok":false})"
                              "\n"
                            + data + "4,\"ok\":true}\n"
                      : text + text);
        QCOMPARE(r.status, 1);
        QCOMPARE(st.connections, 2);
        QStringList cmds;
        for (const QString &f : r.frames)
            cmds << QJsonDocument::fromJson(f.toUtf8()).object().value("cmd").toString();
        QCOMPARE(cmds, (QStringList{"version.get", "config.set", "version.get"}));
    }

    // batch --reconnect reading a pipe while darv-sim is killed and started
    // again on its port: a line written while the tool reconnects waits for
    // the new connection and runs there; the end of the input while no
    // station is up ends the batch at once, with the status of its lines.
    void batchReconnectSurvivesSimulatorRestart()
    {
        auto sim = std::make_unique<SimProcess>();
        QVERIFY(sim->start({"--traffic", "0"}));
        const quint16 port = sim->port;
        ToolProcess tool;
        shortenBackoff(tool.proc, 0.2);
        tool.start({"--port", QString::number(port), "batch", "--reconnect"});
        tool.proc.write("version\n");
        QVERIFY(tool.waitForStdout("Release"));
        QCOMPARE(sim->stop(SIGKILL), -1);
        QVERIFY(tool.waitForStderr("Connection lost: "));
        tool.proc.write("# waits for the station\n\nradio get\n");
        QTest::qWait(1500);   // several attempts, all refused
        tool.out += tool.proc.readAllStandardOutput();
        QVERIFY(!tool.out.contains("Connected : "));
        sim = std::make_unique<SimProcess>();
        QVERIFY(sim->start({"--traffic", "0", "--port", QString::number(port)}));
        QVERIFY(tool.waitForStderr(reconnectedLine(port)));
        QVERIFY(tool.waitForStdout("Connected : "));
        // Gone again, and the input ends while the tool waits to reconnect
        // (each failed attempt has its "Connection lost" line).
        const qsizetype losses = tool.err.count("Connection lost: ");
        QCOMPARE(sim->stop(SIGKILL), -1);
        QVERIFY(waitUntil(
            [&] {
            tool.err += tool.proc.readAllStandardError();
            return tool.err.count("Connection lost: ") > losses;
            },
            20000));
        tool.proc.closeWriteChannel();
        const RunResult r = tool.finish(5000);
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.status, 0);   // no line failed
        QCOMPARE(r.err.count("Reconnected to"), 1);
        QCOMPARE(r.err.count('\n'), r.err.count("Connection lost: ") + 1);
        QCOMPARE(r.out.count("Release"), 1);
        QCOMPARE(r.out.count("Connected : "), 1);
    }

    // batch --reconnect while no station is up: a line that sends nothing
    // (help, a comment, a blank line, a refused line) runs at once and the
    // end of the input ends the batch; only a request waits for a station.
    void batchReconnectRunsLinesThatSendNothing()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("batch.txt");
        QVERIFY(
            writeFile(file, "help status\n# a comment\n\nbogus\nradio freq 14,078\n", kOwnerOnly));
        ToolProcess tool;
        tool.start(
            {"--port", QString::number(closedPort()), "--json", "batch", "--reconnect", file});
        const RunResult r = tool.finish(5000);
        QVERIFY2(!r.crashed && !r.timedOut, r.err.constData());
        QCOMPARE(r.status, 1);
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 4);
        const QByteArray help = "{\"data\":{\"text\":\"Usage:\\n  status ";
        QVERIFY2(lines[0].startsWith(help) && lines[0].endsWith("\"line\":1,\"ok\":true}"),
                 lines[0].constData());
        QCOMPARE(lines[1],
                 QByteArray("{\"error\":\"unknown command 'bogus'\",\"line\":4,\"ok\":false}"));
        QCOMPARE(lines[2], QByteArray("{\"error\":\"radio freq: not a frequency in kHz: '14,078'\","
                                      "\"line\":5,\"ok\":false}"));
        QVERIFY2(r.err.startsWith("Connection lost: Cannot connect"), r.err.constData());
        QVERIFY2(r.err.endsWith("radio freq: not a frequency in kHz: '14,078'\n"),
                 r.err.constData());
    }

    // --count counts the events of the whole run, over its connections.
    void countSpansConnections()
    {
        auto first = std::make_unique<ScriptedStation>();
        const quint16 port = first->port();
        ToolProcess tool;
        tool.start({"stream", "--reconnect", "--count", "3"}, first.get());
        QVERIFY(waitUntil([&] { return !first->clients.isEmpty(); }, 10000));
        first->pushAll(decoded("ONE"));
        first->pushAll(decoded("TWO"));
        QVERIFY(tool.waitForStdout(decodedLine("TWO")));
        first->stopListening();
        first->closeAll();
        QVERIFY(tool.waitForStderr("Reconnecting in 1 s.\n"));
        ScriptedStation second(nullptr, QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(tool.waitForStderr(reconnectedLine(port)));
        QVERIFY(waitUntil([&] { return !second.clients.isEmpty(); }, 10000));
        second.pushAll(decoded("THREE"));
        second.pushAll(decoded("FOUR"));
        const RunResult r = tool.finish();
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, decodedLine("ONE") + decodedLine("TWO") + decodedLine("THREE"));
        QCOMPARE(r.err, lostLine(kClosed, 1) + reconnectedLine(port));
    }

    // A URL that no attempt can ever open ends even a reconnecting run.
    void unusableUrlEndsRun_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("port")
            << QStringList{"--port", "99999", "stream", "--reconnect"}
            << QByteArray("Cannot connect to Vorlen at ws://localhost:99999 \xe2\x80\x94 ");
        QTest::newRow("host") << QStringList{"--host", "a b", "monitor", "--reconnect"}
                              << QByteArray(
                                     "Cannot connect to Vorlen at ws://a b:2102 \xe2\x80\x94 ");
    }
    void unusableUrlEndsRun()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        const RunResult r = runTool(args);
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith(err) && r.err.count('\n') == 1, r.err.constData());
    }

    // The delays grow 1, 2, 4, 8, 16, 30 and stay at 30; a connection that
    // was greeted starts them again from 1.
    void backoff()
    {
        const quint16 port = closedPort();
        ToolProcess tool;
        shortenBackoff(tool.proc, 0.01);
        tool.start({"--port", QString::number(port), "stream", "--reconnect"});
        QVERIFY(waitUntil(
            [&] {
            tool.err += tool.proc.readAllStandardError();
            return announcedDelays(tool.err).size() >= 8
                || tool.proc.state() == QProcess::NotRunning;
            },
            20000));
        ScriptedStation station(nullptr, QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(tool.waitForStderr(reconnectedLine(port)));
        const QList<int> delays = announcedDelays(tool.err);
        QVERIFY(delays.size() >= 8);
        for (int i = 0; i < delays.size(); ++i)
            QCOMPARE(delays[i], (QList<int>{1, 2, 4, 8, 16, 30}).value(i, 30));
        const QByteArray refused = "Connection lost: Cannot connect to Vorlen at ws://localhost:"
                                 + QByteArray::number(port) + " \xe2\x80\x94 ";
        const QList<QByteArray> err = tool.err.split('\n');
        for (int i = 0; i < delays.size(); ++i)
            QVERIFY2(err[i].startsWith(refused), err[i].constData());

        const int seen = int(tool.err.size());
        QVERIFY(waitUntil([&] { return !station.clients.isEmpty(); }, 10000));
        station.closeAll();
        QVERIFY(waitUntil(
            [&] {
            tool.err += tool.proc.readAllStandardError();
            return tool.err.count(reconnectedLine(port)) == 2;
            },
            10000));
        QCOMPARE(tool.err.mid(seen), lostLine(kClosed, 1) + reconnectedLine(port));

        tool.sendSignal(SIGTERM);
        const RunResult r = tool.finish();
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray());
    }

    // A reconnecting run's --wait counts from its start, so it bounds a
    // run whose station never answers: that run captured nothing (1).
    void waitBoundsRunThatNeverConnects_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("stream --wait") << QStringList{"stream", "--reconnect", "--wait", "1.5"};
        QTest::newRow("monitor --count --wait")
            << QStringList{"monitor", "--reconnect", "--count", "1", "--wait=1.5"};
    }
    void waitBoundsRunThatNeverConnects()
    {
        QFETCH(QStringList, args);
        const quint16 port = closedPort();
        ToolProcess tool;
        QElapsedTimer clock;
        clock.start();
        tool.start(QStringList{"--port", QString::number(port)} + args);
        const RunResult r = tool.finish();
        QVERIFY(!r.crashed && !r.timedOut);
        QVERIFY2(clock.elapsed() >= 1400 && clock.elapsed() < 6000,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith("Connection lost: Cannot connect to Vorlen at ws://localhost:"),
                 r.err.constData());
        QVERIFY2(r.err.endsWith("\nTimed out waiting for initial messages from Vorlen.\n"),
                 r.err.constData());
    }

    // A signal ends a reconnecting run at once with status 0, whatever it
    // is waiting for: the next attempt, or a handshake that never comes.
    void signalWhileReconnecting_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("handshake");
        QTest::newRow("SIGTERM in the back-off") << int(SIGTERM) << false;
        QTest::newRow("SIGINT in the back-off") << int(SIGINT) << false;
        QTest::newRow("SIGTERM in a handshake") << int(SIGTERM) << true;
    }
    void signalWhileReconnecting()
    {
        QFETCH(int, sig);
        QFETCH(bool, handshake);
        QTemporaryDir dir;
        const QString path = dir.filePath("rx.log");
        ScriptedStation station;
        const quint16 port = station.port();
        ToolProcess tool;
        tool.start({"stream", "--reconnect", "--output", path}, &station);
        QVERIFY(waitUntil([&] { return !station.clients.isEmpty(); }, 10000));
        station.pushAll(decoded("KEPT"));
        QVERIFY(waitUntil([&] { return readFile(path) == decodedLine("KEPT"); }, 10000));
        station.stopListening();
        station.closeAll();
        QVERIFY(tool.waitForStderr(lostLine(kClosed, 1)));
        // Something that takes the connection and never answers it.
        QTcpServer mute;
        if (handshake) {
            QVERIFY(mute.listen(QHostAddress::LocalHost, port));
            QVERIFY(waitUntil([&] { return mute.hasPendingConnections(); }, 10000));
        }
        tool.sendSignal(sig);
        const RunResult r = tool.finish(5000);
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, lostLine(kClosed, 1));
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(readFile(path), decodedLine("KEPT"));
    }

    // A quiet station is not a dead one: the tool pings it, its pongs keep
    // the run going well past the idle time-out, and events still arrive.
    void pongsKeepQuietRunAlive_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("idle time-out") << QStringList{"stream", "--idle-timeout", "1.2"};
        QTest::newRow("with reconnect")
            << QStringList{"stream", "--reconnect", "--idle-timeout=1.2"};
    }
    void pongsKeepQuietRunAlive()
    {
        QFETCH(QStringList, args);
        LiveRun run;
        run.start(args);
        QVERIFY(run.greeted());
        QTest::qWait(4000);   // over three idle time-outs without an event
        QCOMPARE(run.tool.proc.state(), QProcess::Running);
        run.push({decoded("STILL-HERE")});
        QVERIFY(run.outputIs(decodedLine("STILL-HERE")));
        QCOMPARE(run.station.connections, 1);
        const RunResult r = run.stop(SIGINT);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.frames, QStringList());   // pings are control frames, no text
    }

    // A run held up by its own output (a reader that stopped reading) could
    // neither read nor ping meanwhile: that is no silence of the station.
    // Once it can listen again, the link gets a full idle time-out. Rows:
    // held up amid a flood, and by the last event before a quiet spell
    // (the pipe holds all lines but that one).
    void heldUpRunIsNotDead_data()
    {
        QTest::addColumn<bool>("flood");
        QTest::newRow("amid a flood") << true;
        QTest::newRow("by the last event") << false;
    }
    void heldUpRunIsNotDead()
    {
        QFETCH(bool, flood);
        LiveRun run;
        ReaderPipe pipe;   // not read for a while
        pipe.attach(run.tool.proc);
        run.start({"stream", "--idle-timeout", "0.6"});
        QVERIFY(run.greeted());
        const QByteArray pad(200, 'x');
        auto body = [&](int i) { return "M" + QByteArray::number(10000 + i) + '-' + pad; };
        const int lineBytes = int(decodedLine(body(0)).size());
        QVERIFY(pipe.capacity() > 0);
        const int events = flood ? 2000 : pipe.capacity() / lineBytes + 1;
        for (int i = 0; i < events; ++i)
            run.push({decoded(body(i))});
        QTest::qWait(3000);   // five idle time-outs, blocked in a write
        QVERIFY(pipe.waitFor(decodedLine(body(events - 1))));
        QTest::qWait(1200);   // two more, listening: the pongs keep it
        run.tool.err += run.tool.proc.readAllStandardError();
        QVERIFY2(run.tool.proc.state() == QProcess::Running, run.tool.err.constData());
        run.push({decoded(body(events))});
        QVERIFY(pipe.waitFor(decodedLine(body(events))));
        const RunResult r = run.stop(SIGINT);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
    }

    // A station that has stopped (SIGSTOP: the kernel still takes the
    // connection's bytes, nothing answers) is found dead once the idle
    // time-out has passed without a frame or a pong.
    void stoppedStationFoundDead_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("status");
        QTest::newRow("run ends") << QStringList{"--idle-timeout", "1.5"}
                                  << QByteArray("No data from Vorlen for 1.5 s.\n") << 1;
        QTest::newRow("run reconnects") << QStringList{"--idle-timeout", "1.5", "--reconnect"}
                                        << lostLine("No data from Vorlen for 1.5 s.", 1) << 0;
    }
    void stoppedStationFoundDead()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, err);
        QFETCH(int, status);
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        ToolProcess tool;
        tool.start(QStringList{"--port", QString::number(sim.port), "monitor"} + options);
        QVERIFY(tool.waitForStdout("Monitoring events"));
        ::kill(pid_t(sim.proc.processId()), SIGSTOP);
        QElapsedTimer stopped;
        stopped.start();
        QVERIFY(waitUntil(
            [&] {
            tool.err += tool.proc.readAllStandardError();
            return tool.err.contains('\n') || tool.proc.state() == QProcess::NotRunning;
            },
            20000));
        const qint64 foundAfter = stopped.elapsed();
        ::kill(pid_t(sim.proc.processId()), SIGCONT);
        // Found within the time-out, give or take a loaded machine; and not
        // while the station still answered.
        QVERIFY2(foundAfter < 1500 + 5000, QByteArray::number(foundAfter).constData());
        if (status == 0) {
            // The station runs again: the run is back on it.
            QVERIFY(tool.waitForStderr(reconnectedLine(sim.port)));
            tool.sendSignal(SIGTERM);
            err += reconnectedLine(sim.port);
        }
        const RunResult r = tool.finish();
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.err, err);
        QCOMPARE(r.status, status);
    }

    // Logging for days: stream --reconnect --output F while darv-sim is
    // killed and started again on the same port, twice. Every message the
    // simulator sent while the tool was connected is in the file, in order,
    // once. A watching client connected before the tool sees what each
    // simulator sent; the tool's lines of each simulator must be an unbroken
    // run of those, up to the kill.
    void survivesSimulatorRestarts()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("rx.log");
        const QStringList simArgs{"--traffic", "900"};   // 15 messages a second
        std::unique_ptr<SimProcess> sim = std::make_unique<SimProcess>();
        QVERIFY(sim->start(simArgs));
        const quint16 port = sim->port;
        QList<std::shared_ptr<SimClient>> watchers;
        auto watch = [&] {
            auto w = std::make_shared<SimClient>();
            if (!w->open(port))
                return false;
            watchers.append(w);
            return true;
        };
        QVERIFY(watch());
        ToolProcess tool;
        tool.start({"--port", QString::number(port), "stream", "--reconnect", "--output", path});
        for (int round = 0; round < 3; ++round) {
            // Ten from this simulator, and room for the two that may reach
            // the tool before its watcher has joined (checked below).
            const int had = lineCount(readFile(path));
            QVERIFY2(waitUntil([&] { return lineCount(readFile(path)) >= had + 12; }, 20000),
                     "no traffic reaches the file");
            if (round == 2)
                break;
            QCOMPARE(sim->stop(SIGKILL), -1);   // a crash, as the tool sees it
            sim = std::make_unique<SimProcess>();
            QVERIFY(sim->start(simArgs + QStringList{"--port", QString::number(port)}));
            QCOMPARE(sim->port, port);
            QVERIFY(watch());
            QVERIFY(waitUntil(
                [&] {
                tool.err += tool.proc.readAllStandardError();
                return tool.err.count("Reconnected to") == round + 1;
                },
                20000));
        }
        tool.sendSignal(SIGTERM);
        const RunResult r = tool.finish();
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray());

        // Each kill is announced and followed by its reconnection (a slow
        // start of the simulator may cost an attempt or two).
        const QList<QByteArray> err = r.err.trimmed().split('\n');
        QCOMPARE(r.err.count("Reconnected to"), 2);
        for (const QByteArray &line : err)
            QVERIFY2(line.startsWith("Connection lost: ") || line + '\n' == reconnectedLine(port),
                     line.constData());

        // The file against what each simulator sent. A message written to the
        // tool just before a kill may not have reached the watcher, and the
        // other way round: at most two apart at each kill.
        const QByteArray text = readFile(path);
        QVERIFY(text.endsWith('\n'));
        const QList<QByteArray> fileLines = text.left(text.size() - 1).split('\n');
        QList<QList<QByteArray>> sent;
        for (const auto &w : watchers) {
            sent.append(QList<QByteArray>());
            for (const QJsonObject &e : w->events) {
                if (e.value("event").toString() == "message.decoded")
                    sent.last().append(streamMessageLine(e.value("data").toObject()).toUtf8());
            }
        }
        int at = 0;
        for (int k = 0; k < sent.size(); ++k) {
            const QString which = QStringLiteral("simulator %1: ").arg(k + 1);
            const int start = int(sent[k].indexOf(fileLines.value(at)));
            QVERIFY2(start >= 0,
                     qPrintable(which + "its first line in the file is not one it sent"));
            int i = start;
            while (at < fileLines.size() && i < sent[k].size() && fileLines[at] == sent[k][i]) {
                ++at;
                ++i;
            }
            QVERIFY2(i - start >= 10, qPrintable(which + QString::number(i - start) + " lines"));
            if (k + 1 == sent.size())
                break;
            QVERIFY2(sent[k].size() - i <= 2, qPrintable(which + QString::number(sent[k].size() - i)
                                                         + " sent, not in the file"));
            for (int extra = 0; at < fileLines.size() && !sent[k + 1].contains(fileLines[at]);
                 ++extra) {
                QVERIFY2(extra < 2 && !sent[k].contains(fileLines[at]),
                         qPrintable(which
                                    + "a line out of order or written twice: " + fileLines[at]));
                ++at;
            }
        }
        QCOMPARE(at, fileLines.size());
    }
};

QTEST_GUILESS_MAIN(ReconnectTest)
#include "test_reconnect.moc"
