// darv-tool heard on a terminal: the table in a real terminal (tmux), its
// sort keys, a resize, the keys that end it and the terminal given back on
// every ending; and how often it redraws under a flood of messages.

#include "support/heard.h"
#include "support/live.h"
#include "support/runner.h"
#include "support/tmux.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>

namespace {

// The calls of the table's rows on the screen, top to bottom: the first
// word of every line under the column headings.
QStringList rowCalls(const QByteArray &screen)
{
    QStringList calls;
    const QList<QByteArray> all = screen.split('\n');
    bool below = false;
    for (const QByteArray &line : all) {
        if (below && !line.trimmed().isEmpty())
            calls << QString::fromUtf8(line.split(' ').first());
        below = below || line.startsWith("CALL ");
    }
    return calls;
}

// heard in a 100 x 20 pane against the station of these tests. Own
// locator FN42; the log: FAR (JO65, heard three times, SNR -20), NEAR
// (FN42ab, +5, twice), NONE (no locator, -3).
void startOnTerminal(HeardStation &hs, Tmux &tmux)
{
    hs.log = {msg("FAR", 1, "JO65", -20),  msg("NEAR", 2, "FN42ab", 5), msg("FAR", 3, nullptr, -20),
              msg("NONE", 4, nullptr, -3), msg("FAR", 5, nullptr, -20), msg("NEAR", 6, nullptr, 5)};
    tmux.run({"--port", QString::number(hs.st.port()), "heard"}, {}, 100, 20);
}

// The terminal is as a shell left it: the normal screen, the cursor shown,
// line wrapping on, and its settings (echo, line mode) as before.
void verifyTerminalGivenBack(const Tmux &tmux, const QByteArray &screen)
{
    QCOMPARE(tmux.display("#{alternate_on} #{cursor_flag} #{wrap_flag}"), QByteArray("0 1 1"));
    QVERIFY2(screen.contains("STTY=same"), screen.constData());
    QVERIFY2(!screen.contains("CALL "), screen.constData());
    const QByteArray withAttributes = tmux.capture(true);
    QVERIFY2(!withAttributes.contains('\x1b'), withAttributes.toHex(' ').constData());
}

}   // namespace

class HeardScreenTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!Tmux::available())
            QFAIL("tmux is missing (scripts/deps.sh installs it)");
    }

    // The table, each sort key, a new message, a narrower terminal, q.
    void sortKeysResizeAndQuit()
    {
        HeardStation hs;
        Tmux tmux;
        startOnTerminal(hs, tmux);
        QByteArray text;
        QVERIFY2(tmux.waitFor("3 stations heard, by last heard - from FN42", &text),
                 text.constData());
        QVERIFY2(text.contains("sort: l s d c n   quit: q"), text.constData());
        QCOMPARE(rowCalls(text), QStringList({"NEAR", "FAR", "NONE"}));
        QVERIFY2(text.contains(
                     "FAR  JO65       5904   45     3  -20  -20   1005 10:01:00 10:05:00"),
                 text.constData());
        const struct {
            const char *key;
            const char *name;
            QStringList order;
        } keys[] = {
            {"s", "SNR", {"NEAR", "NONE", "FAR"}},
            {"d", "distance", {"NEAR", "FAR", "NONE"}},
            {"c", "callsign", {"FAR", "NEAR", "NONE"}},
            {"n", "count", {"FAR", "NEAR", "NONE"}},
            {"x", "count", {"FAR", "NEAR", "NONE"}},   // not a key: nothing changes
            {"l", "last heard", {"NEAR", "FAR", "NONE"}},
        };
        for (const auto &k : keys) {
            tmux.keys({"-l", k.key});
            QVERIFY2(tmux.waitFor("by " + QByteArray(k.name) + " - ", &text), text.constData());
            QCOMPARE(rowCalls(text), k.order);
        }
        // An arrow key (ESC [ D) is no d.
        tmux.keys({"Left"});
        QTest::qWait(400);
        QVERIFY2(tmux.capture().contains("by last heard - "), tmux.capture().constData());
        // A new station comes in at the top.
        hs.st.pushAll(decodedEvent(msg("NEW", 7, "DM79", 1)));
        QVERIFY2(tmux.waitFor("4 stations heard", &text), text.constData());
        QCOMPARE(rowCalls(text).first(), QStringLiteral("NEW"));
        // Narrower: every line cut to the new width, the table drawn again.
        tmux.resize(40, 12);
        QVERIFY2(tmux.waitFor(
                     [](const QByteArray &t) {
            return t.startsWith("4 stations heard, by last heard - from\n");
                     },
                     &text),
                 text.constData());
        for (const QByteArray &line : text.split('\n'))
            QVERIFY2(QString::fromUtf8(line).size() < 40, line.constData());
        QCOMPARE(rowCalls(text), QStringList({"NEW", "NEAR", "FAR", "NONE"}));
        tmux.keys({"-l", "q"});
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.startsWith("EXIT=0\nSTTY=same"), screen.constData());
        verifyTerminalGivenBack(tmux, screen);
    }

    // Every ending gives the terminal back before anything is printed.
    void endingsGiveTheTerminalBack_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QByteArray>("shown");   // what the pane shows after the run
        QTest::newRow("q") << "q" << QByteArray("EXIT=0");
        QTest::newRow("Ctrl-C") << "C-c" << QByteArray("EXIT=0");
        QTest::newRow("SIGTERM") << "SIGTERM" << QByteArray("EXIT=0");
        QTest::newRow("connection closed")
            << "close" << QByteArray("Connection closed unexpectedly.\nEXIT=1");
    }
    void endingsGiveTheTerminalBack()
    {
        QFETCH(QString, ending);
        QFETCH(QByteArray, shown);
        HeardStation hs;
        Tmux tmux;
        startOnTerminal(hs, tmux);
        QByteArray text;
        QVERIFY2(tmux.waitFor("3 stations heard", &text), text.constData());
        if (ending == "SIGTERM") {
            const qint64 pid = tmux.childPid();
            QVERIFY(pid > 0);
            ::kill(pid_t(pid), SIGTERM);
        } else if (ending == "close") {
            hs.st.closeAll();
        } else {
            tmux.keys(ending == "q" ? QStringList{"-l", "q"} : QStringList{ending});
        }
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.startsWith(shown + "\nSTTY=same"), screen.constData());
        verifyTerminalGivenBack(tmux, screen);
    }

    // A flood of messages costs at most 4 frames a second.
    void redrawsAtMostFourTimesASecond()
    {
        HeardStation hs;
        PseudoTerminal pty;
        QVERIFY(pty.isOpen());
        ToolProcess tool;
        pty.attach(tool.proc);
        tool.start({"heard"}, &hs.st);
        QVERIFY(waitUntil([&] { return hs.st.received.size() == 2; }, 10000));
        QVERIFY(pty.waitFor("0 stations heard"));
        const int before = int(pty.read().count("\x1b[?2026h"));
        QElapsedTimer took;
        took.start();
        // 2 s of messages, one every 10 ms, each from a new station.
        for (int i = 0; i < 200; ++i) {
            hs.st.pushAll(decodedEvent(msg(qPrintable(QStringLiteral("K%1").arg(i)), i % 60)));
            QTest::qWait(10);
        }
        QVERIFY(pty.waitFor("200 stations heard"));
        const int frames = int(pty.read().count("\x1b[?2026h")) - before;
        const double seconds = double(took.elapsed()) / 1000;
        QVERIFY2(frames >= 3 && frames <= 4 * seconds + 2,
                 qPrintable(QStringLiteral("%1 frames in %2 s").arg(frames).arg(seconds)));
        tool.sendSignal(SIGINT);
        QCOMPARE(tool.finish().status, 0);
    }
};

QTEST_MAIN(HeardScreenTest)
#include "test_heard_screen.moc"
