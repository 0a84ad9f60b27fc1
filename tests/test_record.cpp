// darv-tool record end to end: its command line and the databases it
// refuses before any contact; the rows it writes from the station's status,
// its message log and its decoded messages, with the dial followed on a
// retune; no doubles across a reconnection; the database locked for long
// and the disk full while it runs (nothing lost); kill -9 in a flood (the
// file intact, every row printed in it); darv-sim with --seed, and flooding
// (its log read in the flood, each flood's messages once).

#include "support/heard.h"
#include "support/live.h"
#include "support/pgserver.h"
#include "support/runner.h"
#include "support/sim.h"
#include "support/station.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// A connection of the test's own to an SQLite file.
class Db {
public:
    explicit Db(const QString &path) : name(QStringLiteral("test-%1").arg(++serial))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Db()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }

    // Each row of `sql` as its values joined by '|' (NULL as "-").
    QStringList rows(const QString &sql) const
    {
        QSqlQuery q(db());
        QStringList out;
        if (!q.exec(sql))
            return {"error: " + q.lastError().text()};
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i)
                cells << (q.value(i).isNull() ? QStringLiteral("-") : q.value(i).toString());
            out << cells.join('|');
        }
        return out;
    }
    qint64 count() const { return rows("SELECT count(*) FROM receptions").value(0).toLongLong(); }
    bool exec(const QString &sql) const
    {
        QSqlQuery q(db());
        return q.exec(sql);
    }

private:
    static inline int serial = 0;
    QString name;
};

QStringList jsonLines(const QByteArray &out)
{
    QStringList lines;
    for (const QByteArray &l : out.split('\n')) {
        if (!l.isEmpty())
            lines << QString::fromUtf8(l);
    }
    return lines;
}

// The calls of record --json's lines, in order.
QStringList callsOf(const QByteArray &out)
{
    QStringList calls;
    for (const QString &l : jsonLines(out))
        calls << QJsonDocument::fromJson(l.toUtf8()).object().value("call").toString();
    return calls;
}

void testEnv(QProcess &proc, const QList<std::pair<QString, QString>> &vars)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DARV_TOOL_TEST_BACKOFF_SCALE", "0.01");
    for (const auto &[k, v] : vars)
        env.insert(k, v);
    proc.setProcessEnvironment(env);
}

}   // namespace

class RecordTest : public QObject {
    Q_OBJECT
private slots:
    void refusedBeforeContact_data();
    void refusedBeforeContact();
    void databaseRefusedBeforeContact_data();
    void databaseRefusedBeforeContact();
    void rowsFromStatusLogAndEvents();
    void rowsWaitForTheStatus_data();
    void rowsWaitForTheStatus();
    void reconnectAddsNoDoubles();
    void lockedForLong();
    void pastTheBound();
    void fullDisk();
    void killedInAFlood();
    void againstTheSimulator();
    void floodedSimulator();
    void twoStations();
    void twoSimulators_data();
    void twoSimulators();
    void postgresRestarted();

    void initTestCase();
    void cleanupTestCase();

private:
    // A configuration folder whose file names two stations, a and b, at
    // these ports; the environment of a run that reads it.
    void profiles(QProcess &proc, quint16 a, quint16 b);
    QTemporaryDir dir;
    PgServer pg;
    bool pgUp = false;
    QString pgWhy;
};

void RecordTest::initTestCase()
{
    QVERIFY(dir.isValid());
    pgUp = pg.start(&pgWhy);
    if (!pgUp && !PgServer::binDir().isEmpty())
        QFAIL(qPrintable("PostgreSQL is installed but did not start: " + pgWhy));
}

void RecordTest::cleanupTestCase()
{
    pg.stop();
}

void RecordTest::profiles(QProcess &proc, quint16 a, quint16 b)
{
    const QString cfg = dir.filePath("cfg/darv-tool");
    QVERIFY(QDir().mkpath(cfg));
    QVERIFY(writeFile(cfg + "/config",
                      "[station a]\nhost = 127.0.0.1\nport = " + QByteArray::number(a)
                          + "\n[station b]\nhost = 127.0.0.1\nport = " + QByteArray::number(b)
                          + "\n",
                      kOwnerOnly));
    testEnv(proc, {{"XDG_CONFIG_HOME", dir.filePath("cfg")}});
}

void RecordTest::refusedBeforeContact_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("db URL without a database")
        << QStringList{"--db", "postgresql://127.0.0.1"}
        << QByteArray("record: --db: a PostgreSQL URL names its database:"
                      " postgresql://[USER@]HOST[:PORT]/DBNAME\n");
    QTest::newRow("db empty") << QStringList{"--db", ""}
                              << QByteArray("record: --db needs a database: a file, or"
                                            " postgresql://[USER@]HOST[:PORT]/DBNAME\n");
    QTest::newRow("count") << QStringList{"--count", "3"}
                           << QByteArray("record: unknown option: --count\n");
    QTest::newRow("wait text") << QStringList{"--wait=soon"}
                               << QByteArray("record: --wait: not a duration: 'soon'\n");
    QTest::newRow("station empty")
        << QStringList{"--station="} << QByteArray("record: --station needs a station name\n");
    QTest::newRow("station without its value")
        << QStringList{"--json", "--station"} << QByteArray("record: unknown option: --station\n");
    QTest::newRow("a word") << QStringList{"now"} << QByteArray("record: unknown option: now\n");
}

void RecordTest::refusedBeforeContact()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);
    const RunResult r = runTool(QStringList{"--port", QString::number(closedPort()), "record"}
                                + args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.status, 1);
}

void RecordTest::databaseRefusedBeforeContact_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");   // null: a folder
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("not a database")
        << "junk.db" << QByteArray("hello\n") << false << QByteArray("not an SQLite database");
    QTest::newRow("a folder") << "folder.db" << QByteArray() << false
                              << QByteArray("is a folder, not a database file");
    QTest::newRow("read-only") << "ro.db" << QByteArray("") << true
                               << QByteArray("is read-only: the history cannot be written");
}

// The history is opened before the station is contacted: a database that
// will not do ends the run at once, with one line.
void RecordTest::databaseRefusedBeforeContact()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, readOnly);
    QFETCH(QByteArray, err);
    const QString path = dir.filePath(name);
    if (content.isNull())
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(writeFile(path, content, readOnly ? QFile::ReadOwner : kOwnerOnly));
    HeardStation hs;
    const RunResult r = runTool({"record", "--db", path}, &hs.st);
    QCOMPARE(r.err, "record: " + path.toUtf8() + ": " + err + '\n');
    QCOMPARE(r.status, 1);
    QCOMPARE(hs.st.connections, 0);
}

// The dial from the status, then from a pushed status (a retune); the own
// locator for the distances; the log's rows and the live ones; a message
// heard again (the log's, pushed) and one without a sender add nothing.
void RecordTest::rowsFromStatusLogAndEvents()
{
    const QString path = dir.filePath("rows.db");
    HeardStation hs;
    hs.status = QJsonObject{{"grid", "FN42"}, {"frequency_khz", 14078}};
    hs.log = {msg("A", 1, "JO65", -3), msg("B", 2, nullptr, 5, "CQ DE B FN31pr")};
    QJsonObject noSender = msg("C", 4);
    noSender.remove("from");
    hs.afterLog = {decodedEvent(msg("C", 3, "IO91", 1)),
                   ev("status", "{'frequency_khz':7078.5,'grid':'FN42'}"),
                   decodedEvent(msg("D", 5)),
                   decodedEvent(msg("A", 1, "JO65", -3)),
                   decodedEvent(noSender),
                   ev("radio.connected", "{'freq_khz':3578}"),
                   decodedEvent(msg("E", 6))};
    ToolProcess tool;
    tool.start({"record", "--db", path, "--json"}, &hs.st);
    QVERIFY(tool.waitForStdout("\"call\":\"E\""));
    tool.sendSignal(SIGINT);
    const RunResult r = tool.finish();
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QCOMPARE(hs.requests(),
             QStringList({"status.get", "messages.get {\"limit\":500,\"offset\":0}"}));
    QCOMPARE(callsOf(r.out), QStringList({"A", "B", "C", "D", "E"}));
    const QString receiver = "localhost:" + QString::number(hs.st.port());
    QCOMPARE(jsonLines(r.out).value(0),
             "{\"band\":\"20m\",\"bearing\":44.8,\"call\":\"A\",\"dial_khz\":14078,"
             "\"grid\":\"JO65\",\"km\":5904.4,\"offset_hz\":1001,\"receiver\":\""
                 + receiver
                 + "\",\"rf_hz\":14079001,\"snr\":-3,\"submode\":null,\"text\":\"CQ\","
                   "\"time\":\"2026-12-21T10:01:00.000Z\",\"to\":null}");
    Db db(path);
    QCOMPARE(
        db.rows("SELECT receiver, t_ms, dial_khz, band, offset_hz, rf_hz, snr, call, grid,"
                " km, bearing, msg_text FROM receptions ORDER BY t_ms"),
        QStringList(
            {receiver + "|1797847260000|14078|20m|1001|14079001|-3|A|JO65|5904.4|44.8|CQ",
             receiver
                 + "|1797847320000|14078|20m|1002|14079002|5|B|FN31pr|164.9|239.3|CQ DE B FN31pr",
             receiver + "|1797847380000|14078|20m|1003|14079003|1|C|IO91|5193.9|53.5|CQ",
             receiver + "|1797847500000|7078.5|40m|1005|7079505|0|D|-|-|-|CQ",
             receiver + "|1797847560000|3578|80m|1006|3579006|0|E|-|-|-|CQ"}));
    QCOMPARE(db.rows("PRAGMA integrity_check"), QStringList{"ok"});
}

void RecordTest::rowsWaitForTheStatus_data()
{
    QTest::addColumn<QString>("first");   // the first connection's status
    QTest::newRow("answered") << "answers";
    QTest::newRow("failed") << "fails";
    QTest::newRow("lost before it answers") << "never answers";
}

// Messages decoded before the station's status has answered, on the first
// connection and on a reconnection after a retune, wait for it: their rows
// have the dial, band, km and bearing it gives (not the last connection's).
// A status that fails, or a station lost before it answers, lets them go in
// as they are, none lost.
void RecordTest::rowsWaitForTheStatus()
{
    QFETCH(QString, first);
    const QString path = dir.filePath("held-" + first + ".db");
    HeardStation hs;
    if (first == "answers")
        hs.status = QJsonObject{{"grid", "FN42"}, {"frequency_khz", 14078}};
    else
        hs.status = QJsonValue();   // a failed status.get
    hs.beforeStatus = {decodedEvent(msg("A", 1, "JO65", -3)), decodedEvent(msg("B", 2))};
    const auto answer = hs.st.script;
    bool silent = first == "never answers";
    hs.st.script = [&](const QJsonObject &req) {
        if (silent && req.value("cmd").toString() == "status.get") {
            silent = false;
            return std::exchange(hs.beforeStatus, {});
        }
        return answer(req);
    };
    ToolProcess tool;
    testEnv(tool.proc, {});
    tool.start({"record", "--db", path, "--json"}, &hs.st);
    if (first == "never answers")
        QVERIFY(waitUntil([&] { return hs.requests().contains("status.get"); }, 10000));
    else
        QVERIFY(tool.waitForStdout("\"call\":\"B\""));
    if (first != "fails")
        hs.status = QJsonObject{{"grid", "FN42"}, {"frequency_khz", 7078.5}};
    hs.beforeStatus = {decodedEvent(msg("C", 3, "IO91", 1))};
    hs.st.closeAll();
    QVERIFY(tool.waitForStdout("\"call\":\"C\""));
    tool.sendSignal(SIGINT);
    const RunResult r = tool.finish();
    QCOMPARE(r.status, 0);
    QCOMPARE(callsOf(r.out), QStringList({"A", "B", "C"}));
    const QByteArray noStatus = "record: localhost:" + QByteArray::number(hs.st.port())
                              + ": no status from the station (Error: radio busy): no dial"
                                " frequency yet\n";
    QCOMPARE(r.err.count(noStatus), first == "fails" ? 2 : 0);
    const QString placedA = "A|14078|20m|14079001|FN42|5904.4|44.8";
    const QString placedB = "B|14078|20m|14079002|FN42|-|-";
    const QString placedC = "C|7078.5|40m|7079503|FN42|5193.9|53.5";
    const QString asIs = "|-|-|-|-|-|-";
    Db db(path);
    QCOMPARE(db.rows("SELECT call, dial_khz, band, rf_hz, my_grid, km, bearing FROM receptions"
                     " ORDER BY t_ms"),
             first == "answers" ? QStringList({placedA, placedB, placedC})
             : first == "fails" ? QStringList({"A" + asIs, "B" + asIs, "C" + asIs})
                                : QStringList({"A" + asIs, "B" + asIs, placedC}));
}

// The link goes down and comes back: the log is read again, and only the
// message heard meanwhile goes in.
void RecordTest::reconnectAddsNoDoubles()
{
    const QString path = dir.filePath("reconnect.db");
    HeardStation hs;
    hs.log = {msg("A", 1, "JO65"), msg("A", 2)};
    ToolProcess tool;
    testEnv(tool.proc, {});
    tool.start({"record", "--db", path, "--json"}, &hs.st);
    QVERIFY(waitUntil([&] { return hs.requests().size() == 2; }, 10000));
    hs.st.pushAll(decodedEvent(msg("B", 3)));
    QVERIFY(tool.waitForStdout("\"call\":\"B\""));
    hs.log.append(msg("B", 3));
    hs.log.append(msg("C", 4));
    hs.st.closeAll();
    QVERIFY(tool.waitForStdout("\"call\":\"C\""));
    tool.sendSignal(SIGTERM);
    const RunResult r = tool.finish();
    QCOMPARE(r.status, 0);
    QCOMPARE(callsOf(r.out), QStringList({"A", "A", "B", "C"}));
    QVERIFY2(r.err.startsWith(
                 "Connection lost: Connection closed unexpectedly. Reconnecting in 1 s.\n"
                 "Reconnected to ws://localhost:"),
             r.err.constData());
    QCOMPARE(hs.requests().count("status.get"), 2);
    Db db(path);
    QCOMPARE(db.count(), 4);
}

// Another writer holds the file past the busy time-out: the rows wait in
// memory, that is said once, and once more when they are in.
void RecordTest::lockedForLong()
{
    const QString path = dir.filePath("locked.db");
    HeardStation hs;
    hs.log = {msg("A", 1)};
    ToolProcess tool;
    testEnv(tool.proc, {});
    tool.start({"record", "--db", path, "--json"}, &hs.st);
    QVERIFY(tool.waitForStdout("\"call\":\"A\""));
    Db db(path);
    QVERIFY(db.exec("BEGIN EXCLUSIVE"));
    hs.st.pushAll(decodedEvent(msg("B", 2)));
    QVERIFY(tool.waitForStderr("keeping the rows in memory", 30000));
    hs.st.pushAll(decodedEvent(msg("C", 3)));
    hs.st.pushAll(decodedEvent(msg("D", 4)));
    QTest::qWait(200);
    QVERIFY(db.exec("COMMIT"));
    QVERIFY(tool.waitForStderr("is back", 30000));
    QVERIFY(tool.waitForStdout("\"call\":\"D\""));
    tool.sendSignal(SIGINT);
    const RunResult r = tool.finish();
    QCOMPARE(r.status, 0);
    QCOMPARE(callsOf(r.out), QStringList({"A", "B", "C", "D"}));
    const QList<QByteArray> err = r.err.trimmed().split('\n');
    QCOMPARE(err.size(), 2);
    QVERIFY2(err[0].startsWith("record: " + path.toUtf8() + ": "), err[0].constData());
    QVERIFY2(err[0].endsWith("; keeping the rows in memory (at most 64 MiB) and trying again"),
             err[0].constData());
    QCOMPARE(err[1],
             QByteArray("record: the history database is back: 3 rows that waited are written"));
    QCOMPARE(db.count(), 4);
}

// Rows that wait past the bound end the run with 1 and their number.
void RecordTest::pastTheBound()
{
    const QString path = dir.filePath("bound.db");
    HeardStation hs;
    ToolProcess tool;
    testEnv(tool.proc, {{"DARV_TOOL_TEST_RECORD_MAX_BYTES", "4000"}});
    tool.start({"record", "--db", path}, &hs.st);
    QVERIFY(waitUntil([&] { return hs.requests().size() == 2; }, 10000));
    Db db(path);
    QVERIFY(db.exec("BEGIN EXCLUSIVE"));
    for (int i = 0; i < 30; ++i)
        hs.st.pushAll(decodedEvent(msg("B", i)));
    const RunResult r = tool.finish(60000);
    QVERIFY(db.exec("COMMIT"));
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("; keeping the rows in memory"), r.err.constData());
    QRegularExpression last("\nrecord: (\\d+) rows were not written: the rows waiting for the"
                            " history database passed 4000 bytes\n$");
    const QRegularExpressionMatch m = last.match(QString::fromUtf8(r.err));
    QVERIFY2(m.hasMatch(), r.err.constData());
    QVERIFY(m.captured(1).toInt() > 1);
    QCOMPARE(db.count(), 0);
}

// A full disk: the rows wait until there is room again, and all go in.
void RecordTest::fullDisk()
{
    if (geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    const QString mnt = dir.filePath("small");
    QVERIFY(QDir().mkpath(mnt));
    if (mount("tmpfs", mnt.toLocal8Bit().constData(), "tmpfs", 0, "size=512k") != 0)
        QSKIP("cannot mount a tmpfs here");
    struct Unmount {
        QString at;
        ~Unmount() { umount2(at.toLocal8Bit().constData(), MNT_DETACH); }
    } unmount{mnt};
    const QString path = mnt + "/full.db";
    HeardStation hs;
    hs.log = {msg("A", 1)};
    ToolProcess tool;
    testEnv(tool.proc, {});
    tool.start({"record", "--db", path, "--json"}, &hs.st);
    QVERIFY(tool.waitForStdout("\"call\":\"A\""));
    // What is left of the disk, filled.
    {
        QFile filler(mnt + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    const QByteArray text(300, 'T');
    for (int i = 0; i < 200; ++i)
        hs.st.pushAll(decodedEvent(msg("B", i % 60, nullptr, i, text.constData())));
    QVERIFY(tool.waitForStderr("keeping the rows in memory", 30000));
    QVERIFY(QFile::remove(mnt + "/filler"));
    QVERIFY(tool.waitForStderr("is back", 30000));
    tool.sendSignal(SIGINT);
    const RunResult r = tool.finish();
    QCOMPARE(r.status, 0);
    Db db(path);
    QCOMPARE(db.count(), 61);
    QCOMPARE(jsonLines(r.out).size(), 61);
    QCOMPARE(db.rows("PRAGMA integrity_check"), QStringList{"ok"});
}

// kill -9 while the messages pour in: the file is whole, and every row
// printed (so committed) is in it.
void RecordTest::killedInAFlood()
{
    const QString path = dir.filePath("killed.db");
    HeardStation hs;
    ToolProcess tool;
    tool.start({"record", "--db", path, "--json"}, &hs.st);
    QVERIFY(waitUntil([&] { return hs.requests().size() == 2; }, 10000));
    int sent = 0;
    QVERIFY(waitUntil(
        [&] {
        for (int i = 0; i < 200; ++i, ++sent) {
            QJsonObject m = msg("F", 1, nullptr, 0, "FLOOD");
            m.insert("freq_hz", sent);
            hs.st.pushAll(decodedEvent(m));
        }
        tool.waitForStdout("\"offset_hz\":3000,", 10);
        return tool.out.count('\n') > 3000;
        },
        60000));
    tool.sendSignal(SIGKILL);
    const RunResult r = tool.finish();
    QVERIFY(r.crashed || r.status != 0);
    const QStringList printed = jsonLines(r.out.left(r.out.lastIndexOf('\n') + 1));
    Db db(path);
    QCOMPARE(db.rows("PRAGMA integrity_check"), QStringList{"ok"});
    QVERIFY2(db.count() >= printed.size(), qPrintable(QString::number(db.count())));
    QCOMPARE(db.rows("SELECT count(*) FROM receptions WHERE offset_hz < "
                     + QString::number(printed.size())),
             QStringList{QString::number(printed.size())});
}

// darv-sim with --seed and no traffic has a log of five messages: five
// rows, and a second run adds none.
void RecordTest::againstTheSimulator()
{
    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "0", "--seed", "7"}));
    const QString path = dir.filePath("sim.db");
    const QStringList args{"--port", QString::number(sim.port),
                           "record", "--db",
                           path,     "--json",
                           "--wait", "1"};
    const RunResult first = runTool(args);
    QCOMPARE(first.err, QByteArray());
    QCOMPARE(first.status, 0);
    QCOMPARE(jsonLines(first.out).size(), 5);
    const RunResult second = runTool(args);
    QCOMPARE(second.status, 0);
    QCOMPARE(second.out, QByteArray());
    SimClient client;
    QVERIFY(client.open(sim.port));
    const QJsonArray log = client.call("messages.get", {{"offset", 0}, {"limit", 100}})
                               .value("data")
                               .toObject()
                               .value("messages")
                               .toArray();
    QStringList logCalls;
    for (const QJsonValue &m : log)
        logCalls << m["from"].toString();
    Db db(path);
    QStringList stored = db.rows("SELECT call FROM receptions");
    logCalls.sort();
    stored.sort();
    QCOMPARE(stored, logCalls);
    QCOMPARE(db.rows("SELECT DISTINCT receiver, band FROM receptions"),
             QStringList{"localhost:" + QString::number(sim.port) + "|20m"});
}

// darv-sim --flood: each connection gets the same messages as fast as it
// reads them and is closed after the last. The station's log (five messages
// heard before the flood) is read in the first flood, the status too, and
// the next floods add nothing: the history holds the flood's messages and
// the log's, each once, and the only lines on stderr are the closes at the
// floods' ends and the reconnections.
void RecordTest::floodedSimulator()
{
    // More than the socket buffers hold before the requests are read.
    constexpr int kFlood = 50000;
    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "0", "--seed", "3", "--idle-timeout", "0", "--flood",
                       QString::number(kFlood), "--flood-unique"}));
    const QString path = dir.filePath("flood.db");
    ToolProcess tool;
    testEnv(tool.proc, {});
    tool.start({"--port", QString::number(sim.port), "record", "--db", path});
    const QByteArray lost = "Connection lost: Connection closed unexpectedly. Reconnecting in 1 s.";
    const QByteArray back = "Reconnected to ws://localhost:" + QByteArray::number(sim.port) + '.';
    // The end of the first flood, of the second, and the third's start.
    QVERIFY(tool.waitForStderr(lost + '\n' + back + '\n' + lost + '\n' + back + '\n', 120000));
    tool.sendSignal(SIGTERM);
    const RunResult r = tool.finish();
    QCOMPARE(r.status, 0);
    for (const QByteArray &line : r.err.split('\n')) {
        QVERIFY2(
            line.isEmpty()
                || line == "Connection lost: Connection closed unexpectedly. Reconnecting in 1 s."
                || line == "Reconnected to ws://localhost:" + QByteArray::number(sim.port) + '.',
            r.err.constData());
    }
    Db db(path);
    QCOMPARE(db.count(), kFlood + 5);
    // The same reception twice would be one message with two keys.
    QCOMPARE(db.rows("SELECT count(DISTINCT json_extract(raw_json, '$.utc_iso') || ' '"
                     " || json_extract(raw_json, '$.from') || ' ' || json_extract(raw_json, "
                     "'$.freq_hz') || ' ' || json_extract(raw_json, '$.body')) FROM receptions"),
             QStringList{QString::number(kFlood + 5)});
    // The log's five, heard a minute apart, are older than the flood's
    // first round (a round: the same second for all its messages).
    QCOMPARE(db.rows("SELECT count(*) FROM receptions WHERE t_ms < (SELECT min(t_ms) FROM"
                     " (SELECT t_ms FROM receptions GROUP BY t_ms HAVING count(*) > 1))"),
             QStringList{"5"});
    // The messages that came before the status's reply in each flood waited
    // for it: every row has the dial.
    QCOMPARE(db.rows("SELECT count(*) FROM receptions WHERE dial_khz IS NULL OR band IS NULL"),
             QStringList{"0"});
}

// Two profiles from one process into one file: each row under its
// receiver's name, and each station's lines named.
void RecordTest::twoStations()
{
    const QString path = dir.filePath("two.db");
    HeardStation a;
    HeardStation b;
    a.log = {msg("A", 1)};
    b.log = {msg("B", 1), msg("B", 2)};
    ToolProcess tool;
    profiles(tool.proc, a.st.port(), b.st.port());
    tool.start({"record", "--station", "a", "--station=b", "--db", path, "--json"});
    QVERIFY(waitUntil([&] { return a.requests().size() == 2 && b.requests().size() == 2; }, 10000));
    a.st.pushAll(decodedEvent(msg("A", 2)));
    b.st.closeAll();
    QVERIFY(tool.waitForStderr("record: b: Reconnected to ws://127.0.0.1:"));
    b.st.pushAll(decodedEvent(msg("B", 3)));
    QVERIFY(tool.waitForStdout("\"call\":\"B\",\"dial_khz\":null,\"grid\":null,\"km\":null,"
                               "\"offset_hz\":1003"));
    QVERIFY(tool.waitForStdout("\"offset_hz\":1002,\"receiver\":\"a\""));
    tool.sendSignal(SIGINT);
    const RunResult r = tool.finish();
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err,
             "record: b: Connection lost: Connection closed unexpectedly. Reconnecting in 1 s.\n"
             "record: b: Reconnected to ws://127.0.0.1:"
                 + QByteArray::number(b.st.port()) + ".\n");
    QCOMPARE(jsonLines(r.out).size(), 5);
    Db db(path);
    QCOMPARE(db.rows("SELECT receiver, call, count(*) FROM receptions GROUP BY receiver, call"),
             QStringList({"a|A|2", "b|B|3"}));
}

void RecordTest::twoSimulators_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("into one SQLite file") << false;
    QTest::newRow("into one PostgreSQL database") << true;
}

// Two simulators with their own seeds, two profiles: five rows each, under
// the two receivers' names.
void RecordTest::twoSimulators()
{
    QFETCH(bool, postgres);
    if (postgres && !pgUp)
        QSKIP(qPrintable("no PostgreSQL server: " + pgWhy));
    SimProcess simA;
    SimProcess simB;
    QVERIFY(simA.start({"--traffic", "0", "--seed", "7"}));
    QVERIFY(simB.start({"--traffic", "0", "--seed", "8"}));
    QString db = dir.filePath("sims.db");
    if (postgres) {
        QString why;
        QVERIFY2(pg.createDatabase("club", &why), qPrintable(why));
        db = pg.url("club");
    }
    ToolProcess tool;
    profiles(tool.proc, simA.port, simB.port);
    tool.start({"record", "--station", "a", "--station", "b", "--db", db, "--wait", "1"});
    const RunResult r = tool.finish();
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    const QString sql = "SELECT receiver, count(*), count(DISTINCT call) > 1, min(band), max(band)"
                        " FROM receptions GROUP BY receiver ORDER BY receiver";
    QStringList rows;
    if (postgres) {
        QByteArray out;
        QString why;
        QVERIFY2(pg.psql("club", sql, &out, &why), qPrintable(why));
        rows = QString::fromUtf8(out).trimmed().split('\n');
    } else {
        rows = Db(db).rows(sql);
    }
    if (postgres)
        QCOMPARE(rows, QStringList({"a|5|t|20m|20m", "b|5|t|20m|20m"}));
    else
        QCOMPARE(rows, QStringList({"a|5|1|20m|20m", "b|5|1|20m|20m"}));
}

// The PostgreSQL server stops in the middle of a run and comes back:
// nothing is lost.
void RecordTest::postgresRestarted()
{
    if (!pgUp)
        QSKIP(qPrintable("no PostgreSQL server: " + pgWhy));
    QString why;
    QVERIFY2(pg.createDatabase("restarted", &why), qPrintable(why));
    HeardStation hs;
    hs.log = {msg("A", 1)};
    ToolProcess tool;
    testEnv(tool.proc, {});
    tool.start({"record", "--db", pg.url("restarted"), "--json"}, &hs.st);
    QVERIFY(tool.waitForStdout("\"call\":\"A\""));
    QVERIFY(pg.stop("fast"));
    hs.st.pushAll(decodedEvent(msg("B", 2)));
    hs.st.pushAll(decodedEvent(msg("C", 3)));
    QVERIFY(tool.waitForStderr("keeping the rows in memory", 30000));
    hs.st.pushAll(decodedEvent(msg("D", 4)));
    QVERIFY2(pg.start(&why), qPrintable(why));
    QVERIFY(tool.waitForStderr("is back", 60000));
    hs.st.pushAll(decodedEvent(msg("E", 5)));
    QVERIFY(tool.waitForStdout("\"call\":\"E\""));
    tool.sendSignal(SIGTERM);
    const RunResult r = tool.finish();
    QCOMPARE(r.status, 0);
    QCOMPARE(callsOf(r.out), QStringList({"A", "B", "C", "D", "E"}));
    // D waited too, unless the first write after the restart came before it.
    const QList<QByteArray> err = r.err.trimmed().split('\n');
    QCOMPARE(err.size(), 2);
    QVERIFY2(err[0].endsWith("; keeping the rows in memory (at most 64 MiB) and trying again"),
             err[0].constData());
    QVERIFY2(QRegularExpression(
                 "^record: the history database is back: [23] rows that waited are written$")
                 .match(QString::fromUtf8(err[1]))
                 .hasMatch(),
             err[1].constData());
    QByteArray out;
    QVERIFY2(pg.psql("restarted", "SELECT count(*) FROM receptions", &out, &why), qPrintable(why));
    QCOMPARE(out.trimmed(), QByteArray("5"));
}

QTEST_MAIN(RecordTest)
#include "test_record.moc"
