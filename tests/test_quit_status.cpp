// The status SIGINT/SIGTERM end a run with follows the run to its end: a
// signal that comes once the reply has been printed (or the run has
// otherwise ended), before the process is gone, leaves the run's status as
// it is. The tool runs in this process, so that the quit status can be
// read at the moment that window opens; the signals themselves, at every
// stage of a run, are in test_connection.cpp.

#include "commands/families.h"
#include "quitsignals.h"
#include "run/darvtool.h"
#include "support/runner.h"
#include "support/station.h"

#include <QtTest>

class QuitStatusTest : public QObject {
    Q_OBJECT
private slots:
    void afterTheEnd_data();
    void afterTheEnd();
};

void QuitStatusTest::afterTheEnd_data()
{
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("status");
    QTest::newRow("request, reply ok") << false << true << 0;
    QTest::newRow("request, reply failed") << false << false << 1;
    QTest::newRow("live, connection closed") << true << true << 1;
}

void QuitStatusTest::afterTheEnd()
{
    QFETCH(bool, live);
    QFETCH(bool, ok);
    QFETCH(int, status);
    ScriptedStation st;
    st.replyWith(QJsonObject{{"adif", ""}}, ok, "refused in a test");
    if (live)
        st.greeting.append(QStringLiteral("<close>"));
    Args args;
    args.port = st.port();
    args.subcommand = QStringLiteral("adif");   // an empty export prints nothing
    DarvTool tool(args, live ? kStream : kQso, nullptr);
    // A request run owes its reply from the outset; a live run owes nothing.
    QCOMPARE(quitStatus(), live ? 0 : 1);
    tool.start();
    // The run's end lets the connection go.
    QVERIFY(waitUntil([&] { return st.connections == 1 && st.clients.isEmpty(); }, 10000));
    QCOMPARE(st.received.size(), live ? 0 : 1);
    QCOMPARE(quitStatus(), status);
}

QTEST_GUILESS_MAIN(QuitStatusTest)
#include "test_quit_status.moc"
