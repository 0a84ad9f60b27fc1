/*
 * Runs the status command once against a scripted station and checks the whole round trip: the
 * request sent, the callsign line printed and exit status 0.
 */
#include "support/runner.h"
#include "support/station.h"

#include <QtTest>

class SmokeTest : public QObject {
    Q_OBJECT
private slots:
    void statusRoundTrip()
    {
        ScriptedStation st;
        st.replyWith(QJsonObject{{"callsign", "W5XYZ"}});
        const RunResult r = runTool({"status"}, &st);
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.startsWith("Callsign   : W5XYZ\n"));
        QCOMPARE(r.request().value("cmd").toString(), QStringLiteral("status.get"));
    }
};

QTEST_GUILESS_MAIN(SmokeTest)
#include "test_smoke.moc"
