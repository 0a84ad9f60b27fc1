// record while its PostgreSQL server dies: standard error holds the tool's
// own lines only, none of the SQL driver's (the prepared statements of the
// lost connection cannot be freed on the server, which Qt reports as
// warnings) nor libpq's (the server's last warning), through the retries
// and the end of the run with the server still down, also when nothing
// was written after it died.

#include "support/heard.h"
#include "support/pgserver.h"
#include "support/runner.h"
#include "support/station.h"

#include <QRegularExpression>
#include <QtTest>

#include <csignal>

class RecordDbGoneTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void serverDiesMidRun_data();
    void serverDiesMidRun();

private:
    PgServer pg;
    bool pgUp = false;
    QString pgWhy;
};

void RecordDbGoneTest::initTestCase()
{
    pgUp = pg.start(&pgWhy);
    if (!pgUp && !PgServer::binDir().isEmpty())
        QFAIL(qPrintable("PostgreSQL is installed but did not start: " + pgWhy));
}

void RecordDbGoneTest::cleanupTestCase()
{
    pg.stop();
}

void RecordDbGoneTest::serverDiesMidRun_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("rowsAfter");   // rows decoded while it is down
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("crash, the run ends while it is down") << "immediate" << true << false;
    QTest::newRow("stopped, the run ends while it is down") << "fast" << true << false;
    QTest::newRow("crash and back") << "immediate" << true << true;
    QTest::newRow("crash, nothing more to write") << "immediate" << false << false;
    QTest::newRow("stopped, nothing more to write") << "fast" << false << false;
}

void RecordDbGoneTest::serverDiesMidRun()
{
    QFETCH(QString, mode);
    QFETCH(bool, rowsAfter);
    QFETCH(bool, comesBack);
    if (!pgUp)
        QSKIP(qPrintable("no PostgreSQL server: " + pgWhy));
    if (!pg.running()) {
        QString why;
        QVERIFY2(pg.start(&why), qPrintable(why));
    }
    QString why;
    QVERIFY2(pg.createDatabase("gone", &why), qPrintable(why));
    HeardStation hs;
    hs.log = {msg("A", 1), msg("B", 2)};
    ToolProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DARV_TOOL_TEST_BACKOFF_SCALE", "0.01");
    tool.proc.setProcessEnvironment(env);
    tool.start({"record", "--db", pg.url("gone"), "--json"}, &hs.st);
    QVERIFY(tool.waitForStdout("\"call\":\"B\""));
    QVERIFY(pg.stop(mode));
    if (!rowsAfter) {
        // The store learns nothing of it: the run ends as if it were there.
        QTest::qWait(300);
        tool.sendSignal(SIGTERM);
        const RunResult r = tool.finish();
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        return;
    }
    hs.st.pushAll(decodedEvent(msg("C", 3)));
    QVERIFY(tool.waitForStderr("keeping the rows in memory", 30000));
    // Several retries, each on a connection that is gone.
    QTest::qWait(300);
    hs.st.pushAll(decodedEvent(msg("D", 4)));
    if (comesBack) {
        QVERIFY2(pg.start(&why), qPrintable(why));
        QVERIFY(tool.waitForStderr("is back", 60000));
    }
    QTest::qWait(200);
    tool.sendSignal(SIGTERM);
    const RunResult r = tool.finish();
    const QList<QByteArray> lines = r.err.trimmed().split('\n');
    for (const QByteArray &line : lines)
        QVERIFY2(line.startsWith("record: "), r.err.constData());
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].endsWith("; keeping the rows in memory (at most 64 MiB) and trying again"),
             r.err.constData());
    if (comesBack) {
        QCOMPARE(r.status, 0);
        QVERIFY2(QRegularExpression("^record: the history database is back: 2 rows that waited are"
                                    " written$")
                     .match(QString::fromUtf8(lines[1]))
                     .hasMatch(),
                 r.err.constData());
    } else {
        QCOMPARE(r.status, 1);
        QVERIFY2(lines[1].startsWith("record: 2 rows were not written: postgresql://"),
                 r.err.constData());
    }
}

QTEST_MAIN(RecordDbGoneTest)
#include "test_record_dbgone.moc"
