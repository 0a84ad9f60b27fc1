// The start-up and shut-down paths: the WebSocket is built without TLS
// backends and the process ends without tearing Qt down, and neither may
// show. No framework message may reach standard error, and everything the
// run printed must be out when the process is gone.
#include "support/runner.h"
#include "support/station.h"

#include <QJsonArray>
#include <QtTest>

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void stderrHoldsOnlyTheToolsOwnLines_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("status");
        QTest::newRow("ok reply") << true << QByteArray() << 0;
        QTest::newRow("failed reply") << false << QByteArray("Error: radio busy\n") << 1;
    }
    void stderrHoldsOnlyTheToolsOwnLines()
    {
        QFETCH(bool, ok);
        QFETCH(QByteArray, err);
        QFETCH(int, status);
        ScriptedStation st;
        st.replyWith(QJsonObject{{"callsign", "W5XYZ"}}, ok, QStringLiteral("radio busy"));
        const RunResult r = runTool({"status"}, &st);
        QCOMPARE(r.err, err);
        QCOMPARE(r.status, status);
        QCOMPARE(r.out.startsWith("Callsign   : W5XYZ\n"), ok);
    }

    void refusedConnectionIsOneLine()
    {
        const QString port = QString::number(closedPort());
        const RunResult r = runTool({"--port", port, "status"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("Cannot connect to Vorlen at ws://localhost:" + port.toUtf8()
                                  + " \xe2\x80\x94 "),
                 r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(r.err.endsWith('\n'));
        QVERIFY(r.out.isEmpty());
    }

    // A long reply is written out whole although the process skips Qt's
    // teardown on its way out.
    void longOutputIsWrittenWhole()
    {
        QJsonArray names;
        for (int i = 0; i < 20000; ++i)
            names.append(QStringLiteral("device %1").arg(i));
        ScriptedStation st;
        st.replyWith(QJsonObject{{"input", names}, {"output", QJsonArray()}});
        const RunResult r = runTool({"audio", "devices"}, &st);
        QCOMPARE(r.status, 0);
        QVERIFY(r.err.isEmpty());
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 20000 + 3);   // two headings, the names, the final empty piece
        QCOMPARE(lines.at(20000), QByteArray("  device 19999"));
        QCOMPARE(lines.at(20001), QByteArray("Output devices:"));
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "test_startup.moc"
