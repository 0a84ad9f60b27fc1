// A live run lasts for days and the server may send faster than the tool
// can write (a flood, a slow disk). What waits must then stay in the
// kernel, where TCP slows the server down, and not pile up in the process.
#include "support/runner.h"
#include "support/sim.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The resident size of a process in KiB, from /proc (0 once it is gone).
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

}   // namespace

class StreamMemoryTest : public QObject {
    Q_OBJECT
private slots:
    void floodDoesNotPileUp_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("text into a file") << QStringList{"--output"};
        QTest::newRow("json into a file") << QStringList{"--json", "--output"};
    }
    void floodDoesNotPileUp()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer's quarantine makes the resident size meaningless");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)   // clang's spelling of the same
        QSKIP("AddressSanitizer's quarantine makes the resident size meaningless");
#endif
#endif
        QFETCH(QStringList, options);
        const int events = 300000;
        SimProcess sim;
        QVERIFY(sim.start({"--flood", QString::number(events)}));
        QTemporaryDir dir;
        const QString path = dir.filePath("rx.log");
        ToolProcess p;
        p.start(QStringList{"--port", QString::number(sim.port), "stream"} + options
                + QStringList{path});

        // The size once the stream runs, and the largest seen until the end.
        QVERIFY(waitUntil([&] { return QFileInfo(path).size() > 1024 * 1024; }, 15000));
        const qint64 pid = p.proc.processId();
        const qint64 settled = residentKiB(pid);
        qint64 largest = settled;
        waitUntil(
            [&] {
            largest = qMax(largest, residentKiB(pid));
            return p.proc.state() == QProcess::NotRunning;
            },
            60000);
        const RunResult r = p.finish();
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QByteArray("Connection closed unexpectedly.\n"));
        QVERIFY2(largest - settled < 4096,
                 qPrintable(QStringLiteral("grew from %1 to %2 KiB").arg(settled).arg(largest)));

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().count('\n'), events);
    }
};

QTEST_GUILESS_MAIN(StreamMemoryTest)
#include "test_stream_memory.moc"
