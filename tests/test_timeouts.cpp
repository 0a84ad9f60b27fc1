// The 10-second time-outs. Each takes ten seconds, so all cases run at the
// same time, each against its own station, and are checked afterwards.

#include "support/runner.h"
#include "support/station.h"

#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <list>

namespace {

const QByteArray kGreetingTimeout = "Timed out waiting for initial messages from Vorlen.\n";
const QByteArray kReplyTimeout = "Timed out waiting for reply (10 s).\n";
const QString kHello = QStringLiteral("{\"type\":\"hello\"}");

struct Case {
    const char *name = "";
    QByteArray err;
    int requests = 0;   // frames the station should have received
    ScriptedStation station;
    ToolProcess tool;
};

// Frames that are not the reply, sent right after the request and again
// six seconds later: had they re-armed the timer, the run would take 16 s.
QStringList noise(const QJsonObject &req, ScriptedStation *st)
{
    const QString wrongId = QStringLiteral("{\"type\":\"reply\",\"id\":\"%1x\",\"ok\":true}")
                                .arg(req.value("id").toString());
    const QStringList frames{"{oops", "[]", R"({"type":"event","event":"x","data":{}})", wrongId};
    QTimer::singleShot(6000, st, [st, frames] {
        for (const QString &f : frames)
            st->pushAll(f);
    });
    return frames;
}

}   // namespace

class TimeoutTest : public QObject {
    Q_OBJECT
private slots:
    void timeOuts();
};

void TimeoutTest::timeOuts()
{
    std::list<Case> cases;
    auto add = [&cases](const char *name, const QByteArray &err,
                        int requests) -> ScriptedStation & {
        Case &c = cases.emplace_back();
        c.name = name;
        c.err = err;
        c.requests = requests;
        return c.station;
    };
    add("no greeting frame", kGreetingTimeout, 0).greeting = {};
    add("one greeting frame", kGreetingTimeout, 0).greeting = {kHello};
    add("silent after the request", kReplyTimeout, 1).stayingSilent();
    ScriptedStation &noisy = add("only noise after the request", kReplyTimeout, 1);
    noisy.script = [&noisy](const QJsonObject &req) { return noise(req, &noisy); };

    // A TCP peer that accepts and never answers the WebSocket handshake.
    QTcpServer mute;
    QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
    ToolProcess muteTool;
    muteTool.start({"--host", "127.0.0.1", "--port", QString::number(mute.serverPort()), "status"});

    for (Case &c : cases)
        c.tool.start({"status"}, &c.station);

    for (Case &c : cases) {
        const RunResult r = c.tool.finish(20000);
        const QByteArray where = QByteArray(c.name) + ": " + r.err;
        QVERIFY2(!r.timedOut && !r.crashed, where);
        QVERIFY2(r.err == c.err, where);
        QVERIFY2(r.out.isEmpty(), where);
        QVERIFY2(r.status == 1, where);
        QVERIFY2(r.frames.size() == c.requests, where);
        QVERIFY2(r.elapsedMs >= 9500 && r.elapsedMs < 15000,
                 where + QByteArray::number(r.elapsedMs));
    }
    const RunResult r = muteTool.finish(20000);
    QCOMPARE(r.err, kGreetingTimeout);
    QCOMPARE(r.status, 1);
}

QTEST_GUILESS_MAIN(TimeoutTest)
#include "test_timeouts.moc"
