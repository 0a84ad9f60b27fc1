// darv-tool heard end to end: its command line, the requests it sends (the
// status, the message log page by page), its JSON rows and its table at the
// end against the scripted station; against darv-sim, its rows checked
// against distances computed here; reconnection.

#include "support/greatcircle.h"
#include "support/heard.h"
#include "support/live.h"
#include "support/runner.h"
#include "support/sim.h"
#include "support/station.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>

namespace {

const QByteArray kTsvHeader =
    "call\tgrid\tkm\tbearing\tcount\tsnr\tbest_snr\toffset_hz\tfirst\tlast\n";

QByteArray lines(const QList<QByteArray> &l)
{
    QByteArray out;
    for (const QByteArray &x : l)
        out += x + '\n';
    return out;
}

// The JSON row darv-tool prints, written out.
QByteArray row(const char *call, const char *grid, const char *km, const char *bearing, int count,
               int snr, int best, int offset, const char *first, const char *last)
{
    auto text = [](const char *v) { return v ? "\"" + QByteArray(v) + "\"" : QByteArray("null"); };
    return "{\"bearing\":" + QByteArray(bearing ? bearing : "null")
         + ",\"best_snr\":" + QByteArray::number(best) + ",\"call\":\"" + call
         + "\",\"count\":" + QByteArray::number(count) + ",\"first\":\"2026-12-21T10:" + first
         + ":00Z\",\"grid\":" + text(grid) + ",\"km\":" + QByteArray(km ? km : "null")
         + ",\"last\":\"2026-12-21T10:" + last + ":00Z\",\"offset_hz\":"
         + QByteArray::number(offset) + ",\"snr\":" + QByteArray::number(snr) + "}";
}

}   // namespace

class HeardTest : public QObject {
    Q_OBJECT
private slots:
    void refusedBeforeContact_data();
    void refusedBeforeContact();
    void notOnABatchLine();
    void requestsAndRows_data();
    void requestsAndRows();
    void logInPages();
    void endlessLog_data();
    void endlessLog();
    void namesTooLongAreSkipped();
    void tableAtTheEnd_data();
    void tableAtTheEnd();
    void datedTableAtTheEnd();
    void reconnectCountsOnce();
    void againstTheSimulator();
};

void HeardTest::refusedBeforeContact_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("err");
    const QByteArray notLoc =
        "heard: --grid: not a locator (4, 6 or 8 characters, as FN42, FN42ab or FN42ab12): ";
    QTest::newRow("grid too short") << QStringList{"--grid", "FN4"} << notLoc + "'FN4'\n";
    QTest::newRow("grid of 5") << QStringList{"--grid=FN42a"} << notLoc + "'FN42a'\n";
    QTest::newRow("grid field beyond R") << QStringList{"--grid", "SN42"} << notLoc + "'SN42'\n";
    QTest::newRow("grid with a blank") << QStringList{"--grid", "FN42 "} << notLoc + "'FN42 '\n";
    QTest::newRow("grid empty") << QStringList{"--grid="} << notLoc + "''\n";
    QTest::newRow("grid field only") << QStringList{"--grid", "FN"} << notLoc + "'FN'\n";
    QTest::newRow("bad grid after good options")
        << QStringList{"--json", "--count", "3", "--grid", "ZZ99"} << notLoc + "'ZZ99'\n";
    QTest::newRow("grid without its value")
        << QStringList{"--grid"} << QByteArray("heard: unknown option: --grid\n");
    QTest::newRow("date with json")
        << QStringList{"--json", "--date"}
        << QByteArray(
               "heard: --date is for text lines: a JSON line keeps the message's own time\n");
    QTest::newRow("count 0") << QStringList{"--count", "0"}
                             << QByteArray("heard: --count: must be 1 or more: '0'\n");
    QTest::newRow("wait text") << QStringList{"--wait=soon"}
                               << QByteArray("heard: --wait: not a duration: 'soon'\n");
    QTest::newRow("idle time-out 0")
        << QStringList{"--idle-timeout", "0"}
        << QByteArray("heard: --idle-timeout: must be above 0 and at most 86400 seconds: '0'\n");
    QTest::newRow("another mode's option")
        << QStringList{"--filter", "x"} << QByteArray("heard: unknown option: --filter\n");
    QTest::newRow("a stray word") << QStringList{"FN42"}
                                  << QByteArray("heard: unknown option: FN42\n");
}

void HeardTest::refusedBeforeContact()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);
    ScriptedStation st;
    const RunResult r = runTool(QStringList{"heard"} + args, &st);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.status, 1);
    QCOMPARE(st.connections, 0);
}

void HeardTest::notOnABatchLine()
{
    ScriptedStation st;
    QTemporaryDir dir;
    QFile file(dir.filePath("lines"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("heard --json\n");
    file.close();
    const RunResult r = runTool({"batch", file.fileName()}, &st);
    QCOMPARE(r.err, QByteArray("darv-tool: line 1: heard cannot run in a batch\n"));
    QCOMPARE(r.status, 1);
    QCOMPARE(r.frames, QStringList());
}

// heard --json against the scripted station: what it asks, what it prints
// for the log (a row per station, oldest first, once the log is read) and
// for each message pushed after, what it says on standard error. --count
// ends each run (log rows and pushed rows alike).
void HeardTest::requestsAndRows_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QJsonValue>("status");   // not an object: the status request fails
    QTest::addColumn<bool>("logFails");
    QTest::addColumn<int>("when");   // the message comes after the log (0), while it is
                                     // read (1), before the status (2)
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    const QJsonValue fn42 = QJsonObject{{"grid", "FN42"}};
    const QStringList both{"status.get", "messages.get {\"limit\":500,\"offset\":0}"};
    // The log: A twice (JO65, then no locator, SNR 3 then -5), B once (DM79).
    // Pushed: B again from JN58td.
    const QByteArray aLog = row("A", "JO65", "5904.4", "44.8", 2, -5, 3, 1002, "01", "02");
    const QByteArray bLog = row("B", "DM79", "2853.4", "274.9", 1, 0, 0, 1003, "03", "03");
    const QByteArray bLive = row("B", "JN58td", "6171.7", "53.4", 2, 7, 7, 1004, "03", "04");
    // The pushed message alone, and B's row once the log is read after it.
    const QByteArray bFirst = row("B", "JN58td", "6171.7", "53.4", 1, 7, 7, 1004, "04", "04");
    const QByteArray bThen = row("B", "JN58td", "6171.7", "53.4", 2, 7, 7, 1004, "03", "04");
    QTest::newRow("status, then the log, then each message")
        << QStringList{"--json", "--count", "3"} << fn42 << false << 0 << both
        << lines({aLog, bLog, bLive}) << QByteArray();
    QTest::newRow("the global --json too") << QStringList{"--count=3"} << fn42 << false << 0 << both
                                           << lines({aLog, bLog, bLive}) << QByteArray();
    QTest::newRow("--count ends inside the log's rows")
        << QStringList{"--json", "--count", "1"} << fn42 << false << 0 << both << lines({aLog})
        << QByteArray();
    QTest::newRow("a message while the log is read: its row first, the log's older rows after")
        << QStringList{"--json", "--count", "3"} << fn42 << false << 1 << both
        << lines({bFirst, aLog, bThen}) << QByteArray();
    QTest::newRow("a message before the status: its row again once the own locator is known")
        << QStringList{"--json", "--count", "4"} << fn42 << false << 2 << both
        << lines({row("B", "JN58td", nullptr, nullptr, 1, 7, 7, 1004, "04", "04"), bFirst, aLog,
                  bThen})
        << QByteArray();
    QTest::newRow("--grid: no status asked, distances from it")
        << QStringList{"--json", "--count", "3", "--grid", "dm79"} << fn42 << false << 0
        << QStringList{"messages.get {\"limit\":500,\"offset\":0}"}
        << lines({row("A", "JO65", "7938.9", "31.8", 2, -5, 3, 1002, "01", "02"),
                  row("B", "DM79", "0", "0", 1, 0, 0, 1003, "03", "03"),
                  row("B", "JN58td", "8443.4", "37.9", 2, 7, 7, 1004, "03", "04")})
        << QByteArray();
    const QByteArray noDist = " no distances (--grid LOC gives one)\n";
    QTest::newRow("a status locator that is none: no distances, said once")
        << QStringList{"--json", "--count", "3"} << QJsonValue(QJsonObject{{"grid", "XX99"}})
        << false << 0 << both
        << lines({row("A", "JO65", nullptr, nullptr, 2, -5, 3, 1002, "01", "02"),
                  row("B", "DM79", nullptr, nullptr, 1, 0, 0, 1003, "03", "03"),
                  row("B", "JN58td", nullptr, nullptr, 2, 7, 7, 1004, "03", "04")})
        << "heard: the station's locator 'XX99' is not one:" + noDist;
    QTest::newRow("a status locator with a line feed: it stays in its line")
        << QStringList{"--json", "--count", "1"} << QJsonValue(QJsonObject{{"grid", "FN42\nX"}})
        << false << 0 << both
        << lines({row("A", "JO65", nullptr, nullptr, 2, -5, 3, 1002, "01", "02")})
        << "heard: the station's locator 'FN42\\nX' is not one:" + noDist;
    QTest::newRow("a status without a locator")
        << QStringList{"--json", "--count", "1"} << QJsonValue(QJsonObject{{"callsign", "N0CALL"}})
        << false << 0 << both
        << lines({row("A", "JO65", nullptr, nullptr, 2, -5, 3, 1002, "01", "02")})
        << "heard: the station has no locator of its own:" + noDist;
    QTest::newRow("a status that fails")
        << QStringList{"--json", "--count", "1"} << QJsonValue() << false << 0 << both
        << lines({row("A", "JO65", nullptr, nullptr, 2, -5, 3, 1002, "01", "02")})
        << "heard: no status from the station (Error: radio busy):" + noDist;
    QTest::newRow("a log that fails: the messages after it all the same")
        << QStringList{"--json", "--count", "1"} << fn42 << true << 0 << both << lines({bFirst})
        << QByteArray("heard: the message log could not be read (Error: log locked)\n");
}

void HeardTest::requestsAndRows()
{
    QFETCH(QStringList, args);
    QFETCH(QJsonValue, status);
    QFETCH(bool, logFails);
    QFETCH(int, when);
    QFETCH(QStringList, requests);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    HeardStation hs;
    hs.status = status;
    hs.logFails = logFails;
    hs.log = {msg("A", 1, "JO65", 3), msg("A", 2, nullptr, -5, "SNR -5"), msg("B", 3, "DM79")};
    // The pushed message is newer than the log.
    QStringList *push[] = {&hs.afterLog, &hs.beforeLog, &hs.beforeStatus};
    *push[when] << decodedEvent(msg("B", 4, "JN58td", 7));
    const bool globalJson = !args.contains("--json");
    const RunResult r = runTool((globalJson ? QStringList{"--json", "heard"} : QStringList{"heard"})
                                    + args,
                                &hs.st);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, 0);
    QCOMPARE(hs.requests(), requests);
}

// A log longer than a page is read page by page, every entry once.
void HeardTest::logInPages()
{
    HeardStation hs;
    for (int i = 0; i < 1201; ++i)
        hs.log.append(msg(i % 2 ? "ODD" : "EVEN", i % 60, "JO65", i % 50 - 20));
    const RunResult r = runTool({"heard", "--json", "--count", "2"}, &hs.st);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QCOMPARE(hs.requests(), QStringList({"status.get", "messages.get {\"limit\":500,\"offset\":0}",
                                         "messages.get {\"limit\":500,\"offset\":500}",
                                         "messages.get {\"limit\":500,\"offset\":1000}"}));
    const QList<QByteArray> got = r.out.trimmed().split('\n');
    QCOMPARE(got.size(), 2);
    // Oldest first: EVEN was last heard at minute 58, ODD at 59.
    QVERIFY2(got[0].contains("\"call\":\"EVEN\",\"count\":601,"), got[0].constData());
    QVERIFY2(got[1].contains("\"call\":\"ODD\",\"count\":600,"), got[1].constData());
}

// A log that does not end when it should: read as far as its first page
// announced, never past 10,000 entries (one line when it is cut), and the
// run goes on. Five callsigns: --count 5 ends the run with the log's rows.
void HeardTest::endlessLog_data()
{
    QTest::addColumn<int>("firstCount");   // "count" of the first page
    QTest::addColumn<int>("growth");       // later pages: offset + this (0: firstCount again)
    QTest::addColumn<int>("pageSize");     // entries in every page, whatever is asked
    QTest::addColumn<int>("pages");        // pages asked for
    QTest::addColumn<int>("entries");      // entries counted in the rows
    QTest::addColumn<QByteArray>("err");
    const QByteArray cut = "heard: the message log was cut after 10000 entries\n";
    QTest::newRow("full pages for ever, the count at the top of an int")
        << 2147483647 << 0 << 500 << 20 << 10000 << cut;
    QTest::newRow("the count grows with every page: what the first page said")
        << 1200 << 1500 << 500 << 3 << 1500 << QByteArray();
    QTest::newRow("a page far longer than asked") << 12000 << 0 << 12000 << 1 << 10000 << cut;
}

void HeardTest::endlessLog()
{
    QFETCH(int, firstCount);
    QFETCH(int, growth);
    QFETCH(int, pageSize);
    QFETCH(int, pages);
    QFETCH(int, entries);
    QFETCH(QByteArray, err);
    HeardStation hs;
    hs.st.script = [&](const QJsonObject &req) -> QStringList {
        if (req.value("cmd").toString() == "status.get")
            return {ScriptedStation::reply(req, hs.status.toObject())};
        const int offset = req.value("data").toObject().value("offset").toInt();
        QJsonArray page;
        for (int i = offset; i < offset + pageSize; ++i)
            page.append(msg(QByteArray("C" + QByteArray::number(i % 5)).constData(), i / 5 % 60));
        const int count = offset == 0 || growth == 0 ? firstCount : offset + growth;
        return {ScriptedStation::reply(req, {{"messages", page}, {"count", count}})};
    };
    const RunResult r = runTool({"heard", "--json", "--count", "5"}, &hs.st);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, 0);
    QStringList requests{"status.get"};
    for (int i = 0; i < pages; ++i)
        requests << QStringLiteral("messages.get {\"limit\":500,\"offset\":%1}").arg(i * 500);
    QCOMPARE(hs.requests(), requests);
    int counted = 0;
    for (const QByteArray &line : r.out.trimmed().split('\n'))
        counted += QJsonDocument::fromJson(line).object().value("count").toInt();
    QCOMPARE(counted, entries);
}

// A callsign, addressee or locator longer than any real one (over 32
// characters) is no callsign: the message is skipped, in the log and live,
// and the run says how many once, at its end.
void HeardTest::namesTooLongAreSkipped()
{
    HeardStation hs;
    const QByteArray longest(32, 'L');
    const QByteArray over(33, 'X');
    QJsonObject longTo = msg("B", 5);
    longTo.insert("to", QString::fromLatin1(over));
    hs.log = {msg(longest.constData(), 1), msg(over.constData(), 2)};
    hs.afterLog = {decodedEvent(longTo), decodedEvent(msg("B", 6, over.constData())),
                   decodedEvent(msg("B", 7))};
    const RunResult r = runTool({"heard", "--json", "--count", "2"}, &hs.st);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QByteArray("heard: 3 messages skipped: their callsign or locator is longer "
                               "than any real one\n"));
    QCOMPARE(r.out,
             lines({row(longest.constData(), nullptr, nullptr, nullptr, 1, 0, 0, 1001, "01", "01"),
                    row("B", nullptr, nullptr, nullptr, 1, 0, 0, 1007, "07", "07")}));
}

// Into a pipe without --json: nothing while it runs, the table once when it
// ends, however it ends.
void HeardTest::tableAtTheEnd_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("ending");   // a signal, or 0: the station closes the connection
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("--count") << QStringList{"--count", "3"} << -1 << 0 << QByteArray();
    QTest::newRow("--wait") << QStringList{"--wait", "1.5"} << -1 << 0 << QByteArray();
    QTest::newRow("Ctrl-C") << QStringList{} << int(SIGINT) << 0 << QByteArray();
    QTest::newRow("SIGTERM") << QStringList{} << int(SIGTERM) << 0 << QByteArray();
    QTest::newRow("connection closed")
        << QStringList{} << 0 << 1 << QByteArray("Connection closed unexpectedly.\n");
}

void HeardTest::tableAtTheEnd()
{
    QFETCH(QStringList, args);
    QFETCH(int, ending);
    QFETCH(int, status);
    QFETCH(QByteArray, err);
    HeardStation hs;
    hs.log = {msg("A", 1, "JO65", 3), msg("A\tB\nC", 2)};
    ToolProcess tool;
    tool.start(QStringList{"heard"} + args, &hs.st);
    QVERIFY(waitUntil([&] { return hs.requests().size() == 2; }, 10000));
    hs.st.pushAll(decodedEvent(msg("B", 4, "JN58td", 7)));
    QTest::qWait(300);
    // Nothing before the end.
    if (ending >= 0)
        QCOMPARE(tool.proc.bytesAvailable(), qint64(0));
    if (ending > 0)
        tool.sendSignal(ending);
    else if (ending == 0)
        hs.st.closeAll();
    const RunResult r = tool.finish();
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, status);
    QCOMPARE(
        r.out,
        kTsvHeader
            + "B\tJN58td\t6171.7\t53.4\t1\t7\t7\t1004\t2026-12-21T10:04:00Z\t2026-12-21T10:04:00Z\n"
              "A\\tB\\nC\t\t\t\t1\t0\t0\t1002\t2026-12-21T10:02:00Z\t2026-12-21T10:02:00Z\n"
              "A\tJO65\t5904.4\t44.8\t1\t3\t3\t1001\t2026-12-21T10:01:00Z\t2026-12-21T10:01:00Z\n");
}

// --date: the table at the end begins each line with when it was written.
void HeardTest::datedTableAtTheEnd()
{
    HeardStation hs;
    hs.log = {msg("A", 1, "JO65", 3)};
    ToolProcess tool;
    tool.start({"heard", "--date"}, &hs.st);
    QVERIFY(waitUntil([&] { return hs.requests().size() == 2; }, 10000));
    const QByteArray before = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1();
    tool.sendSignal(SIGINT);
    const RunResult r = tool.finish();
    const QByteArray after = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1();
    QCOMPARE(r.status, 0);
    const QList<QByteArray> lines = r.out.split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0] + '\n', "date\t" + kTsvHeader);
    const QByteArray date = lines[1].left(lines[1].indexOf('\t'));
    QVERIFY2(date >= before && date <= after, date);
    QCOMPARE(
        lines[1].mid(date.size()),
        QByteArray(
            "\tA\tJO65\t5904.4\t44.8\t1\t3\t3\t1001\t2026-12-21T10:01:00Z\t2026-12-21T10:01:00Z"));
}

// With --reconnect the log is read again on the new connection; what was
// counted before is not counted again, what came meanwhile is.
void HeardTest::reconnectCountsOnce()
{
    HeardStation hs;
    hs.log = {msg("A", 1, "JO65"), msg("A", 2)};
    ToolProcess tool;
    shortenBackoff(tool.proc, 0.01);
    tool.start({"heard", "--json", "--reconnect"}, &hs.st);
    QVERIFY(waitUntil([&] { return hs.requests().size() == 2; }, 10000));
    hs.st.pushAll(decodedEvent(msg("A", 3)));
    QVERIFY(tool.waitForStdout("\"count\":3"));
    // The station goes away and comes back with two messages more in its
    // log, the one pushed included.
    hs.log.append(msg("A", 3));
    hs.log.append(msg("A", 4, nullptr, 9));
    hs.st.closeAll();
    QVERIFY(tool.waitForStdout("\"count\":4"));
    QTest::qWait(300);
    tool.sendSignal(SIGINT);
    const RunResult r = tool.finish();
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, lines({row("A", "JO65", "5904.4", "44.8", 2, 0, 0, 1002, "01", "02"),
                           row("A", "JO65", "5904.4", "44.8", 3, 0, 0, 1003, "01", "03"),
                           row("A", "JO65", "5904.4", "44.8", 4, 9, 9, 1004, "01", "04")}));
    QVERIFY2(r.err.startsWith(
                 "Connection lost: Connection closed unexpectedly. Reconnecting in 1 s.\n"),
             r.err.constData());
}

// Against darv-sim with its traffic: every row's distance and bearing is
// that computed here from the simulator's own locator and the row's, and
// every locator is one the simulator's log gave that station.
void HeardTest::againstTheSimulator()
{
    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "600", "--seed", "7"}));
    QTest::qWait(1500);   // a log to start from
    const RunResult r = runTool({"--port", QString::number(sim.port), "heard", "--json", "--wait",
                                 "2"},
                                nullptr, 20000);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    SimClient client;
    QVERIFY(client.open(sim.port));
    const QString own = client.call("status.get").value("data").toObject().value("grid").toString();
    QVERIFY(!own.isEmpty());
    const QJsonArray log = client.call("messages.get", {{"offset", 0}, {"limit", 1000}})
                               .value("data")
                               .toObject()
                               .value("messages")
                               .toArray();
    QHash<QString, QSet<QString>> gridsOf;
    for (const QJsonValue &m : log)
        gridsOf[m["from"].toString()].insert(m["grid"].toString());
    // Each station's latest row (one printed before the own locator was
    // known has no distance; its row is printed again once it is).
    QMap<QString, QByteArray> latest;
    for (const QByteArray &line : r.out.trimmed().split('\n'))
        latest[QJsonDocument::fromJson(line).object()["call"].toString()] = line;
    QVERIFY2(latest.size() >= 10, r.out.constData());
    for (const QByteArray &line : latest) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString call = o["call"].toString();
        const QString grid = o["grid"].toString();
        QVERIFY2(gridsOf.value(call).contains(grid), line.constData());
        double km = 0;
        double bearing = 0;
        sphere(centreOf(own), centreOf(grid), &km, &bearing);
        QVERIFY2(std::fabs(o["km"].toDouble() - km) <= 0.051, line.constData());
        const double off = std::fabs(o["bearing"].toDouble() - bearing);
        QVERIFY2(std::min(off, 360 - off) <= 0.051, line.constData());
    }
}

QTEST_MAIN(HeardTest)
#include "test_heard.moc"
