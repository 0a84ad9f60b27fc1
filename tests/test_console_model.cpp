// What the console shows, in-process: the frame count of a burst through
// its events (frames queued meanwhile, events without a queue size), the
// mark of a message to our callsign and the last caller it makes, the texts
// of reply and cq, and the status line cut to the terminal's width.
#include "events/console.h"

#include <QJsonArray>
#include <QtTest>

class ConsoleModelTest : public QObject {
    Q_OBJECT
private slots:
    void burstCount_data();
    void burstCount();
    void directedAndCaller();
    void statusLine();
};

namespace {

QJsonObject ownStatus()
{
    return {{"callsign", "W1AW"},
            {"grid", "FN31"},
            {"frequency_khz", 7074},
            {"tx_enabled", false},
            {"tx_queue_size", 2}};
}

}   // namespace

// Each row: the events ("started 3" is tx.started with queue_size 3; a
// name alone has none) and the TX lines they print.
void ConsoleModelTest::burstCount_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("one frame") << QStringList{"started 1", "finished 0"}
                               << QByteArray(">>> TX 1/1 STARTED\n<<< TX 1/1 FINISHED\n");
    QTest::newRow("two, then another burst")
        << QStringList{"started 2", "finished 1", "started 1", "finished 0", "started 1"}
        << QByteArray(">>> TX 1/2 STARTED\n<<< TX 1/2 FINISHED\n>>> TX 2/2 STARTED\n"
                      "<<< TX 2/2 FINISHED\n>>> TX 1/1 STARTED\n");
    QTest::newRow("queued meanwhile")
        << QStringList{"started 2", "queued 3", "finished 2", "started 2"}
        << QByteArray(">>> TX 1/2 STARTED\nTX queued: 3 frame(s)\n<<< TX 1/3 FINISHED\n"
                      ">>> TX 2/3 STARTED\n");
    QTest::newRow("no queue sizes")
        << QStringList{"started", "finished", "started", "finished"}
        << QByteArray(">>> TX 1/1 STARTED\n<<< TX 1/1 FINISHED\n>>> TX 1/1 STARTED\n"
                      "<<< TX 1/1 FINISHED\n");
    QTest::newRow("cleared in the middle")
        << QStringList{"started 3", "finished 0", "started 1"}
        << QByteArray(">>> TX 1/3 STARTED\n<<< TX 1/3 FINISHED\n>>> TX 1/1 STARTED\n");
}

void ConsoleModelTest::burstCount()
{
    QFETCH(QStringList, events);
    QFETCH(QByteArray, lines);
    ConsoleModel model(ConsoleModel::Mark::Bold);
    QByteArray shown;
    for (const QString &e : events) {
        const QStringList parts = e.split(' ');
        QJsonObject data;
        if (parts.size() > 1)
            data.insert("queue_size", parts[1].toInt());
        shown += model.eventLines("tx." + parts[0], data);
    }
    QCOMPARE(shown, lines);
}

// A message to our callsign (any case) is marked, bold or with "> ", and
// its sender is the one reply answers; one to another station is not.
// Before a status there is no callsign: nothing is to us, cq has no text.
void ConsoleModelTest::directedAndCaller()
{
    const QJsonObject toUs{{"time", "12:00:01"}, {"freq_hz", 1500}, {"snr_db", -7},
                           {"from", "K1ABC"},    {"to", "w1aw"},    {"body", "W1AW K1ABC FN42"}};
    QJsonObject toOther = toUs;
    toOther.insert("to", "EA2JV");
    toOther.insert("from", "DL3PPS");
    const QByteArray line = "[12:00:01] +1500Hz  SNR-7  K1ABC \u2192 w1aw  W1AW K1ABC FN42";

    ConsoleModel bold(ConsoleModel::Mark::Bold);
    QCOMPARE(bold.eventLines("message.decoded", toUs), line + '\n');   // no status yet
    QCOMPARE(bold.cqText(), QString());
    QCOMPARE(bold.replyText("599"), QString());
    bold.takeStatus(ownStatus());
    QCOMPARE(bold.eventLines("message.decoded", toUs), "\x1b[1m" + line + "\x1b[0m\n");
    QCOMPARE(bold.eventLines("message.decoded", toOther).left(2), QByteArray("[1"));
    QCOMPARE(bold.lastCaller(), QString("K1ABC"));
    QCOMPARE(bold.replyText("599 TU"), QString("K1ABC 599 TU"));
    QCOMPARE(bold.cqText(), QString("CQ CQ CQ DE W1AW FN31"));

    ConsoleModel arrow(ConsoleModel::Mark::Arrow);
    arrow.takeStatus(ownStatus());
    QCOMPARE(arrow.eventLines("message.decoded", toUs), "> " + line + '\n');
    QVERIFY(arrow.eventLines("message.decoded", toOther).startsWith("  [12:00:01]"));
    // Events without a line of their own show nothing; a status event is taken.
    QCOMPARE(arrow.eventLines("spectrum", {{"bins", QJsonArray{1, 2}}}), QByteArray());
    QCOMPARE(arrow.eventLines("status", {{"callsign", "K2BB"}}), QByteArray());
    QCOMPARE(arrow.cqText(), QString("CQ CQ CQ DE K2BB"));
}

// Every field, those not known left out, and the line cut to the width.
void ConsoleModelTest::statusLine()
{
    ConsoleModel model(ConsoleModel::Mark::Bold);
    QCOMPARE(model.statusLine("ws://localhost:2102", "21:04", 200),
             QByteArray("ws://localhost:2102  last caller -  21:04 UTC"));
    model.takeStatus(ownStatus());
    model.eventLines("message.decoded", {{"from", "K1ABC"}, {"to", "W1AW"}});
    const QByteArray full =
        "ws://localhost:2102  W1AW FN31  7074.000 kHz 40m  TX off  queue 2  last caller K1ABC  21:04 UTC";
    QCOMPARE(model.statusLine("ws://localhost:2102", "21:04", 200), full);
    QCOMPARE(model.statusLine("ws://localhost:2102", "21:04", 30), full.left(30));
    QCOMPARE(model.statusLine("ws://localhost:2102", QString(), 0, false),
             QByteArray(
                 "ws://localhost:2102  W1AW FN31  7074.000 kHz 40m  TX off  last caller K1ABC"));
    // Outside every band: the frequency alone.
    model.eventLines("radio.connected", {{"freq_khz", 5000}, {"mode", "USB"}});
    QVERIFY(model.statusLine("s", "21:04", 200).contains("  5000.000 kHz  TX off"));
}

QTEST_GUILESS_MAIN(ConsoleModelTest)
#include "test_console_model.moc"
