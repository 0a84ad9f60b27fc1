// The run drivers in this process, against a fake session (no connection,
// no station, no event loop, so no clock): the PTT guard's stages, the
// batch's read-ahead while it reconnects, and send --wait-sent's
// accounting of frames. Each test plays the station's side by hand: it
// answers the requests the driver asked, pushes events, loses the
// connection, greets again, and checks what the driver asked, printed and
// ended with. The end-to-end tests (test_ptt_guard, test_batch,
// test_send_wait) run the same paths in the built program.

#include "cli/cli.h"
#include "commands/families.h"
#include "quitsignals.h"
#include "run/run.h"
#include "run/runstatus.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

// The session as the drivers see it, with the station played by the test.
class FakeSession : public Session {
public:
    struct Asked {
        QString method;
        QJsonObject params;
    };

    explicit FakeSession(RunStatus &status) : status(status) {}

    void ask(const QString &method, const QJsonObject &params, ReplyHandler onReply) override
    {
        if (!ready())
            ++faults;   // one request at a time, on a greeted connection
        asked.append({method, params});
        awaited = std::move(onReply);
    }
    bool ready() const override { return connected && !awaited && !status.finished(); }
    bool awaitingReply() const override { return bool(awaited); }
    const QByteArray &missingReplyLine() const override { return missing; }
    void dropReply() override
    {
        awaited = nullptr;
        status.oweReply(false);
    }
    void reconnectLater(const Connection::Loss &) override
    {
        connected = false;
        ++reconnects;
    }
    void followEvents() override {}
    QByteArray shownStation() const override { return "ws://localhost:2102"; }

    // The station's side.
    void greet(Run &run)
    {
        connected = true;
        run.greeted();
    }
    QString lastMethod() const { return asked.isEmpty() ? QString() : asked.last().method; }
    // The reply to the request in flight.
    void reply(bool ok, const QJsonObject &data = {}, const QString &error = {})
    {
        QJsonObject obj{{"type", "reply"}, {"id", "00000000"}, {"ok", ok}, {"data", data}};
        if (!ok)
            obj.insert("error", error);
        take()(&obj);
    }
    // No reply within the time limit.
    void timeOut()
    {
        missing = "Timed out waiting for reply (10 s).";
        take()(nullptr);
    }
    // The connection is lost: what was in flight will not be answered.
    void lose(Run &run, bool retryable = true)
    {
        connected = false;
        run.lost(Connection::Loss{"Connection to Vorlen closed.", retryable});
    }

    QList<Asked> asked;
    int reconnects = 0;
    bool connected = false;
    // Requests asked while not ready, replies given with none awaited:
    // counted here, since the test's output is captured while they happen.
    int faults = 0;

private:
    ReplyHandler take()
    {
        if (!awaited) {
            ++faults;
            return [](const QJsonObject *) {};
        }
        ReplyHandler h = std::move(awaited);
        awaited = nullptr;
        return h;
    }

    RunStatus &status;
    ReplyHandler awaited;
    QByteArray missing;
};

// What the driver's calls wrote on standard output and standard error.
class Captured {
public:
    Captured()
    {
        outFile.open();
        errFile.open();
    }
    template <typename F>
    void operator()(F call)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int savedOut = dup(STDOUT_FILENO);
        const int savedErr = dup(STDERR_FILENO);
        dup2(outFile.handle(), STDOUT_FILENO);
        dup2(errFile.handle(), STDERR_FILENO);
        call();
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut, STDOUT_FILENO);
        dup2(savedErr, STDERR_FILENO);
        close(savedOut);
        close(savedErr);
    }
    QByteArray out() const { return read(outFile); }
    QByteArray err() const { return read(errFile); }

private:
    static QByteArray read(const QTemporaryFile &f)
    {
        QFile file(f.fileName());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    QTemporaryFile outFile;
    QTemporaryFile errFile;
};

// One run: the command line parsed as darv-tool parses it, a status whose
// end is recorded, the fake session and the driver of the command's row.
struct Rig {
    explicit Rig(const QList<QByteArray> &words)
    {
        QList<QByteArray> argv{"darv-tool"};
        argv += words;
        const ParseResult parsed = parseCommandLine(argv, args);
        if (parsed.outcome != ParseResult::Run)
            qFatal("not a command to run: %s", parsed.stderrText.constData());
        family = parsed.family;
        run = makeRun(RunContext{args, *family, session, status});
    }

    Args args;
    const Family *family = nullptr;
    std::optional<int> ended;   // the status the run ended with
    RunStatus status{[this](int s) { ended = s; }};
    FakeSession session{status};
    std::unique_ptr<Run> run;
    Captured io;
};

QJsonObject frames(int n)
{
    QJsonArray queue;
    for (int i = 0; i < n; ++i)
        queue.append(QJsonObject{{"payload", "W5XYZ: HELLO"}});
    return {{"queue", queue}};
}

QJsonObject pushed(const char *name, const QJsonObject &data = {})
{
    return {{"type", "event"}, {"event", name}, {"data", data}};
}

const QJsonObject kKey{{"ptt", true}};
const QJsonObject kUnkey{{"ptt", false}};

}   // namespace

class DriversTest : public QObject {
    Q_OBJECT
private slots:
    void pttGuardStages_data();
    void pttGuardStages();
    void pttGuardReconnectsToUnkey();
    void batchReadsAheadWhileReconnecting_data();
    void batchReadsAheadWhileReconnecting();
    void sendWaitCountsFrames_data();
    void sendWaitCountsFrames();
    void checkEnds_data();
    void checkEnds();
};

// check: its three requests, then one line and the status of its verdict;
// lost, CRITICAL; a signal, UNKNOWN, and the quit status is 3 until the end.
void DriversTest::checkEnds_data()
{
    QTest::addColumn<QString>("script");   // a: answer ok, r: refuse, l: lose, s: SIGTERM
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("answered")
        << "aaa" << 2
        << QByteArray("DARV CRITICAL - audio stopped | last_decode=U;;;0 snr_avg=U queue=0;;;0\n");
    // CRITICAL is worse than UNKNOWN; the status's queue size stands in.
    QTest::newRow("queue refused")
        << "aar" << 2
        << QByteArray("DARV CRITICAL - audio stopped, tx.queue.get refused: busy | "
                      "last_decode=U;;;0 snr_avg=U queue=0;;;0\n");
    QTest::newRow("lost") << "al" << 2
                          << QByteArray("DARV CRITICAL - Connection to Vorlen closed\n");
    QTest::newRow("signal") << "as" << 3 << QByteArray("DARV UNKNOWN - interrupted (SIGTERM)\n");
}

void DriversTest::checkEnds()
{
    QFETCH(QString, script);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    Rig r({"check", "--require-audio"});
    QCOMPARE(quitStatus(), 3);   // owed from the start, as UNKNOWN
    r.io([&] { r.session.greet(*r.run); });
    for (const QChar c : script) {
        r.io([&] {
            switch (c.toLatin1()) {
            case 'a':
                r.session.reply(true, {});
                break;
            case 'r':
                r.session.reply(false, {}, "busy");
                break;
            case 'l':
                r.session.lose(*r.run);
                break;
            case 's':
                r.run->signalled(SIGTERM);
                break;
            }
        });
        if (!r.ended)
            QCOMPARE(quitStatus(), 3);
    }
    QCOMPARE(r.session.faults, 0);
    QCOMPARE(r.ended, std::optional<int>(status));
    QCOMPARE(quitStatus(), status);
    QCOMPARE(r.io.out(), out);
    QCOMPARE(r.io.err(), QByteArray());
    const QStringList methods{"status.get", "messages.get", "tx.queue.get"};
    for (int k = 0; k < r.session.asked.size(); ++k)
        QCOMPARE(r.session.asked[k].method, methods[k]);
}

// The guard keys, holds, and ends only once the unkey is confirmed; the
// quit status is 1 until then.
void DriversTest::pttGuardStages_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // k: key answered ok, K: key refused, T: key timed out, s: SIGINT,
    // u: unkey answered ok, U: unkey refused, V: unkey timed out.
    QTest::newRow("held, Ctrl-C, unkeyed") << "ksu" << 0 << QByteArray("OK\n") << QByteArray();
    QTest::newRow("signal while keying") << "sku" << 0 << QByteArray("OK\n") << QByteArray();
    QTest::newRow("key refused") << "K" << 1 << QByteArray() << QByteArray("Error: no rig\n");
    QTest::newRow("key timed out: unkeyed, still 1")
        << "Tu" << 1 << QByteArray() << QByteArray("Timed out waiting for reply (10 s).\n");
    QTest::newRow("unkey refused")
        << "ksU" << 1 << QByteArray("OK\n") << QByteArray("PTT may still be on: Error: no rig\n");
    QTest::newRow("unkey timed out")
        << "ksV" << 1 << QByteArray("OK\n")
        << QByteArray("PTT may still be on: Timed out waiting for reply (10 s).\n");
}

void DriversTest::pttGuardStages()
{
    QFETCH(QString, script);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    Rig r({"radio", "ptt", "on", "--for", "600"});
    QCOMPARE(quitStatus(), 1);   // owed from the start
    r.io([&] { r.session.greet(*r.run); });
    QCOMPARE(r.session.asked.size(), 1);
    QCOMPARE(r.session.asked[0].params, kKey);
    for (const QChar c : script) {
        r.io([&] {
            switch (c.toLatin1()) {
            case 'k':
                r.session.reply(true);
                break;
            case 'K':
                r.session.reply(false, {}, "no rig");
                break;
            case 'T':
                r.session.timeOut();
                break;
            case 's':
                r.run->signalled(SIGINT);
                break;
            case 'u':
                r.session.reply(true);
                break;
            case 'U':
                r.session.reply(false, {}, "no rig");
                break;
            case 'V':
                r.session.timeOut();
                break;
            }
        });
        if (!r.ended)
            QCOMPARE(quitStatus(), 1);
    }
    QCOMPARE(r.session.faults, 0);
    QCOMPARE(r.ended, std::optional<int>(status));
    QCOMPARE(r.io.out(), out);
    QCOMPARE(r.io.err(), err);
    // An unkey follows every key that may have gone through.
    if (script != "K") {
        QCOMPARE(r.session.asked.size(), 2);
        QCOMPARE(r.session.asked[1].params, kUnkey);
    } else {
        QCOMPARE(r.session.asked.size(), 1);
    }
}

// Lost while keyed: the guard reconnects and unkeys on the new connection;
// Ctrl-C while the station is away gives up with "PTT may still be on".
void DriversTest::pttGuardReconnectsToUnkey()
{
    {
        Rig r({"radio", "ptt", "on", "--for", "600"});
        r.io([&] {
            r.session.greet(*r.run);
            r.session.reply(true);
            r.session.lose(*r.run);
        });
        QCOMPARE(r.session.reconnects, 1);
        QVERIFY(!r.ended);
        QCOMPARE(quitStatus(), 1);
        r.io([&] { r.session.greet(*r.run); });
        QCOMPARE(r.session.asked.size(), 2);
        QCOMPARE(r.session.asked[1].params, kUnkey);
        r.io([&] { r.session.reply(true); });
        QCOMPARE(r.session.faults, 0);
        QCOMPARE(r.ended, std::optional<int>(0));
        QCOMPARE(r.io.err(), QByteArray());
    }
    {
        Rig r({"radio", "ptt", "on", "--for", "600"});
        r.io([&] {
            r.session.greet(*r.run);
            r.session.reply(true);
            r.session.lose(*r.run);
            r.run->signalled(SIGINT);
        });
        QCOMPARE(r.session.faults, 0);
        QCOMPARE(r.ended, std::optional<int>(1));
        QCOMPARE(r.session.asked.size(), 1);
        QCOMPARE(r.io.err(), QByteArray("PTT may still be on: the station could not be reached "
                                        "again (Connection to Vorlen closed)\n"));
    }
}

// batch --reconnect: the line in flight when the connection is lost fails;
// while the tool reconnects one line is read ahead: one that needs the
// station waits for the new connection, one that sends nothing runs at
// once, and the end of the input ends the batch without waiting.
void DriversTest::batchReadsAheadWhileReconnecting_data()
{
    QTest::addColumn<QByteArray>("rest");        // the lines after the first ("status")
    QTest::addColumn<bool>("endsAtOnce");        // the batch ends while reconnecting
    QTest::addColumn<QByteArray>("jsonLines");   // --json: what standard output holds then
    QTest::newRow("end of input") << QByteArray() << true
                                  << QByteArray("{\"error\":\"Connection to Vorlen closed.\","
                                                "\"line\":1,\"ok\":false}\n");
    QTest::newRow("a line that sends nothing, then the end")
        << QByteArray("# note\nfrobnicate\n") << true
        << QByteArray("{\"error\":\"Connection to Vorlen closed.\",\"line\":1,\"ok\":false}\n"
                      "{\"error\":\"unknown command 'frobnicate'\",\"line\":3,\"ok\":false}\n");
    QTest::newRow("a request waits for the station")
        << QByteArray("radio freq 14078\n") << false
        << QByteArray("{\"error\":\"Connection to Vorlen closed.\",\"line\":1,\"ok\":false}\n");
}

void DriversTest::batchReadsAheadWhileReconnecting()
{
    QFETCH(QByteArray, rest);
    QFETCH(bool, endsAtOnce);
    QFETCH(QByteArray, jsonLines);
    QTemporaryDir dir;
    const QString path = dir.filePath("lines");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("status\n" + rest);
    }
    Rig r({"--json", "batch", "--reconnect", path.toUtf8()});
    r.io([&] {
        QVERIFY(r.run->begin());
        r.session.greet(*r.run);
    });
    QCOMPARE(r.session.lastMethod(), QString("status.get"));
    QCOMPARE(quitStatus(), 1);   // its reply is owed
    r.io([&] { r.session.lose(*r.run); });
    QCOMPARE(r.session.reconnects, 1);
    QCOMPARE(r.session.asked.size(), 1);   // nothing is sent again
    QCOMPARE(r.session.faults, 0);
    QCOMPARE(r.io.out(), jsonLines);
    if (endsAtOnce) {
        QCOMPARE(r.ended, std::optional<int>(1));
        return;
    }
    QVERIFY(!r.ended);
    QCOMPARE(quitStatus(), 1);   // the batch has failed a line
    r.io([&] { r.session.greet(*r.run); });
    QCOMPARE(r.session.asked.size(), 2);
    QCOMPARE(r.session.asked[1].method, QString("radio.frequency.set"));
    r.io([&] { r.session.reply(true); });
    QCOMPARE(r.session.faults, 0);
    QCOMPARE(r.ended, std::optional<int>(1));
    QVERIFY(r.io.out().endsWith("{\"data\":{},\"line\":2,\"ok\":true}\n"));
}

// send --wait-sent: after "Queued", the message has gone once as many
// frames as the reply's queue_size have finished; an aborted frame, the
// transmitter switched off or a queue listing that lost frames ends the
// wait with 1.
void DriversTest::sendWaitCountsFrames_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("err");
    // f: tx.finished, a: tx.finished aborted, s: tx.started, q: tx.queued,
    // d: config.changed with transmit off, L: the queue listing answered
    // with 2 frames, l: with 1.
    QTest::newRow("three frames") << "sfsfsf" << 0 << QByteArray();
    QTest::newRow("two of three") << "sfsf" << -1 << QByteArray();
    QTest::newRow("aborted") << "sfa" << 1
                             << QByteArray("TX queue cleared before the message was sent.\n");
    QTest::newRow("transmit off") << "sfd" << 1
                                  << QByteArray("Transmission disabled before the message was "
                                                "sent.\n");
    QTest::newRow("listing holds what is owed") << "fqL" << -1 << QByteArray();
    QTest::newRow("listing lost frames") << "fqlf" << 1
                                         << QByteArray("TX queue cleared before the message was "
                                                       "sent.\n");
}

void DriversTest::sendWaitCountsFrames()
{
    QFETCH(QString, script);
    QFETCH(int, status);
    QFETCH(QByteArray, err);
    Rig r({"send", "HELLO", "--wait-sent"});
    r.io([&] { r.session.greet(*r.run); });
    QCOMPARE(r.session.lastMethod(), QString("tx.send"));
    r.io([&] { r.session.reply(true, {{"queue_size", 3}}); });
    QCOMPARE(r.io.out(), QByteArray("Queued, 3 frame(s) now in queue\n"));
    QCOMPARE(quitStatus(), 1);   // not on the air yet
    // Transmitting is on; the queue holds the three frames.
    QCOMPARE(r.session.lastMethod(), QString("config.get"));
    r.io([&] { r.session.reply(true, {{"txEnabled", true}}); });
    QCOMPARE(r.session.lastMethod(), QString("tx.queue.get"));
    r.io([&] { r.session.reply(true, frames(3)); });
    for (const QChar c : script) {
        r.io([&] {
            switch (c.toLatin1()) {
            case 'f':
                r.run->streamEvent(pushed("tx.finished"));
                break;
            case 'a':
                r.run->streamEvent(pushed("tx.finished", {{"aborted", true}}));
                break;
            case 's':
                r.run->streamEvent(pushed("tx.started"));
                break;
            case 'q':
                r.run->streamEvent(pushed("tx.queued"));
                break;
            case 'd':
                r.run->streamEvent(pushed("config.changed", {{"txEnabled", false}}));
                break;
            case 'L':
                r.session.reply(true, frames(2));
                break;
            case 'l':
                r.session.reply(true, frames(1));
                break;
            }
        });
        if (c == 'q')
            QCOMPARE(r.session.lastMethod(), QString("tx.queue.get"));
    }
    QCOMPARE(r.session.faults, 0);
    if (status < 0) {
        QVERIFY(!r.ended);
        QCOMPARE(quitStatus(), 1);
    } else {
        QCOMPARE(r.ended, std::optional<int>(status));
    }
    QCOMPARE(r.io.out(), QByteArray("Queued, 3 frame(s) now in queue\n")
                             + (status == 0 ? "Transmitted\n" : ""));
    QCOMPARE(r.io.err(), err);
}

QTEST_GUILESS_MAIN(DriversTest)
#include "test_drivers.moc"
