// watch's hook runner with small hook scripts: what a hook is given, a
// hook that hangs, one that fails, and a flood against the bounds.

#include "events/hooks.h"

#include "support/runner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// A hook script in `dir`.
QString script(const QTemporaryDir &dir, const char *name, const QByteArray &body)
{
    return writeScript(dir.filePath(QLatin1String(name)), body);
}

HookCall call(const QString &from, const QByteArray &input = "{}\n")
{
    return {from, input, {{QStringLiteral("DARV_FROM"), from}}};
}

// Whether the process is gone (or a zombie nobody has reaped yet).
bool gone(const QByteArray &pid)
{
    const QByteArray stat = readFile(
        QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed())));
    return stat.isEmpty() || stat.contains(") Z ");
}

struct Lines {
    QList<QByteArray> lines;
    std::function<void(const QByteArray &)> say()
    {
        return [this](const QByteArray &line) { lines.append(line); };
    }
};

}   // namespace

class HooksTest : public QObject {
    Q_OBJECT
private slots:
    // The hook is run directly: its words reach it as they are, shell
    // syntax and all; its stdin is the line, its environment the tool's
    // with the match's variables added. A hook that succeeds prints nothing.
    void hookIsGivenItsInput()
    {
        QTemporaryDir dir;
        const QString hook = script(
            dir, "record",
            "cat > \"$1/in\"\n"
            "printf '%s|%s|%s|%s\\n' \"$DARV_FROM\" \"${DARV_KM-unset}\" \"$DARV_TEXT\" \"$WATCH_MARK\" > \"$1/env\"\n"
            "shift; printf '<%s>\\n' \"$@\" > \"$DIR/args\"\n");
        qputenv("WATCH_MARK", "kept");
        Lines said;
        HookRunner runner({hook, dir.path(), "a b", "$(touch x)", "*", ";", ""}, 5000, said.say());
        bool idle = false;
        runner.whenIdle = [&] { idle = true; };
        HookCall c = call(QStringLiteral("K1ABC"), "{\"body\":\"CQ 'x' $HOME\"}\n");
        c.env.append({QStringLiteral("DARV_TEXT"), QStringLiteral("CQ 'x' $HOME \u2192")});
        c.env.append({QStringLiteral("DARV_KM"), QString()});
        c.env.append({QStringLiteral("DIR"), dir.path()});
        runner.fire(c);
        QVERIFY(waitUntil([&] { return idle; }, 10000));
        QVERIFY(runner.idle());
        QCOMPARE(said.lines, QList<QByteArray>());
        QCOMPARE(readFile(dir.filePath("in")), QByteArray("{\"body\":\"CQ 'x' $HOME\"}\n"));
        QCOMPARE(readFile(dir.filePath("env")),
                 QByteArray("K1ABC||CQ 'x' $HOME \xe2\x86\x92|kept\n"));
        QCOMPARE(readFile(dir.filePath("args")), QByteArray("<a b>\n<$(touch x)>\n<*>\n<;>\n<>\n"));
        QVERIFY(!QFile::exists(dir.filePath("x")));
    }

    // A hook that fails, ends by a signal or does not start is one line,
    // and the next hook runs all the same.
    void failuresAreOneLine_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("status") << QByteArray("exit 3\n") << QByteArray("exited with status 3");
        QTest::newRow("signal") << QByteArray("kill -TERM $$\n") << QByteArray("ended by a signal");
        QTest::newRow("not runnable") << QByteArray() << QByteArray("could not start: ");
    }
    void failuresAreOneLine()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, line);
        QTemporaryDir dir;
        QString hook = script(dir, "fail", body);
        if (body.isEmpty())
            QFile::setPermissions(hook, QFileDevice::
                                            ReadOwner);   // gone to another state since the check
        Lines said;
        HookRunner runner({hook}, 5000, said.say());
        int idleTimes = 0;
        runner.whenIdle = [&] { ++idleTimes; };
        runner.fire(call(QStringLiteral("K1ABC")));
        QVERIFY(waitUntil([&] { return idleTimes == 1; }, 10000));
        runner.fire(call(QStringLiteral("W5XYZ")));
        QVERIFY(waitUntil([&] { return idleTimes == 2; }, 10000));
        QCOMPARE(said.lines.size(), 2);
        QCOMPARE(said.lines[0].left(said.lines[0].indexOf(line) + line.size()),
                 "watch: hook " + hook.toUtf8() + " for K1ABC " + line);
        QVERIFY(said.lines[1].startsWith("watch: hook " + hook.toUtf8() + " for W5XYZ " + line));
    }

    // A hook that hangs is killed at the time-out, with what it started;
    // the runner gone, a hook still running is killed without a line.
    void hangingHookIsKilled()
    {
        QTemporaryDir dir;
        const QString hook = script(dir, "hang", "sleep 60 & echo $! > \"$1/$DARV_FROM\"; wait\n");
        Lines said;
        QElapsedTimer clock;
        {
            HookRunner runner({hook, dir.path()}, 300, said.say());
            bool idle = false;
            runner.whenIdle = [&] { idle = true; };
            clock.start();
            runner.fire(call(QStringLiteral("K1ABC")));
            QVERIFY(clock.elapsed() < 250);   // the caller does not wait for it
            QVERIFY(waitUntil([&] { return idle; }, 10000));
            QVERIFY(clock.elapsed() >= 300);
            QCOMPARE(said.lines, QList<QByteArray>{"watch: hook " + hook.toUtf8()
                                                   + " for K1ABC killed after 0.3 s"});
            QVERIFY(waitUntil([&] { return gone(readFile(dir.filePath("K1ABC"))); }, 5000));

            runner.fire(call(QStringLiteral("W5XYZ")));
            QVERIFY(waitUntil([&] { return !readFile(dir.filePath("W5XYZ")).isEmpty(); }, 5000));
        }
        QCOMPARE(said.lines.size(), 1);
        QVERIFY(waitUntil([&] { return gone(readFile(dir.filePath("W5XYZ"))); }, 5000));
    }

    // A hook that leaves a child in the background and exits: the child
    // goes with the hook's process group as soon as the hook has ended.
    void backgroundChildGoesWithItsHook()
    {
        QTemporaryDir dir;
        const QString hook = script(dir, "leave", "sleep 60 & echo $! > \"$1/$DARV_FROM\"\n");
        Lines said;
        HookRunner runner({hook, dir.path()}, 20000, said.say());
        bool idle = false;
        runner.whenIdle = [&] { idle = true; };
        runner.fire(call(QStringLiteral("K1ABC")));
        QVERIFY(waitUntil([&] { return idle; }, 10000));
        QCOMPARE(said.lines, QList<QByteArray>());
        const QByteArray pid = readFile(dir.filePath("K1ABC"));
        QVERIFY(!pid.isEmpty());
        QVERIFY(waitUntil([&] { return gone(pid); }, 5000));
    }

    // The waiting matches hold 16 MiB at most: beyond that the oldest go,
    // with one warning, however few they are.
    void floodKeepsTheByteBound()
    {
        QTemporaryDir dir;
        const QString hook = script(dir, "gate",
                                    "echo \"$DARV_FROM\" >> \"$1/started\"\n"
                                    "while [ ! -e \"$1/go\" ]; do sleep 0.02; done\n");
        Lines said;
        HookRunner runner({hook, dir.path()}, 20000, said.say());
        bool idle = false;
        runner.whenIdle = [&] { idle = true; };
        // 3 MiB each: five wait (15 MiB), a sixth would not fit.
        const QByteArray input = "{\"body\":\"" + QByteArray(3 << 20, 'x') + "\"}\n";
        constexpr int kFired = HookRunner::kMaxRunning + 10;
        for (int i = 0; i < kFired; ++i)
            runner.fire(call(QStringLiteral("C%1").arg(i), input));
        QCOMPARE(runner.running(), HookRunner::kMaxRunning);
        QCOMPARE(runner.waiting(), 5);
        QCOMPARE(
            said.lines,
            QList<QByteArray>{
                "watch: the matches waiting for a hook hold 16 MiB; dropping the oldest while the queue is full"});
        QVERIFY(
            waitUntil([&] { return readFile(dir.filePath("started")).count('\n') == 4; }, 10000));
        QFile(dir.filePath("go")).open(QIODevice::WriteOnly);
        QVERIFY(waitUntil([&] { return idle; }, 30000));
        QStringList started =
            QString::fromLatin1(readFile(dir.filePath("started"))).split('\n', Qt::SkipEmptyParts);
        started.sort();
        QStringList expected{"C0", "C1", "C2", "C3", "C9", "C10", "C11", "C12", "C13"};
        expected.sort();
        QCOMPARE(started, expected);
        QCOMPARE(said.lines.size(), 1);
    }

    // 4 run, 64 wait; beyond that the oldest waiting match is dropped, with
    // one warning for the whole flood; the rest all run once the hooks
    // move again.
    void floodKeepsTheBounds()
    {
        QTemporaryDir dir;
        const QString hook = script(dir, "gate",
                                    "echo \"$DARV_FROM\" >> \"$1/started\"\n"
                                    "while [ ! -e \"$1/go\" ]; do sleep 0.02; done\n");
        Lines said;
        HookRunner runner({hook, dir.path()}, 20000, said.say());
        bool idle = false;
        runner.whenIdle = [&] { idle = true; };
        constexpr int kFired = HookRunner::kMaxRunning + HookRunner::kMaxWaiting + 10;
        for (int i = 0; i < kFired; ++i)
            runner.fire(call(QStringLiteral("C%1").arg(i)));
        QCOMPARE(runner.running(), HookRunner::kMaxRunning);
        QCOMPARE(runner.waiting(), HookRunner::kMaxWaiting);
        QCOMPARE(
            said.lines,
            QList<QByteArray>{
                "watch: 64 matches are waiting for a hook; dropping the oldest while the queue is full"});
        QVERIFY(
            waitUntil([&] { return readFile(dir.filePath("started")).count('\n') == 4; }, 10000));
        QFile(dir.filePath("go")).open(QIODevice::WriteOnly);
        QVERIFY(waitUntil([&] { return idle; }, 30000));
        QStringList started =
            QString::fromLatin1(readFile(dir.filePath("started"))).split('\n', Qt::SkipEmptyParts);
        started.sort();
        QStringList expected;
        for (int i = 0; i < kFired; ++i) {
            if (i < HookRunner::kMaxRunning || i >= kFired - HookRunner::kMaxWaiting)
                expected.append(QStringLiteral("C%1").arg(i));
        }
        expected.sort();
        QCOMPARE(started, expected);
        QCOMPARE(said.lines.size(), 1);
    }
};

QTEST_GUILESS_MAIN(HooksTest)
#include "test_hooks.moc"
