// stream --output where the file is not simply there: a FIFO that no
// reader has opened, a disk that fills up, and a file that logrotate moves,
// deletes or cuts short while the stream runs.

#include "support/live.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// The event for line i, and the line --json writes for it.
QString numbered(int i, int width = 0)
{
    const QByteArray body = QByteArray::number(i) + ':' + QByteArray(width, 'x');
    return ev("message.decoded", "{'body':'" + body + "'}");
}
QByteArray numberedLine(int i, int width = 0)
{
    return "{\"body\":\"" + QByteArray::number(i) + ':' + QByteArray(width, 'x') + "\"}\n";
}
QByteArray numberedLines(int from, int to)
{
    QByteArray lines;
    for (int i = from; i < to; ++i)
        lines += numberedLine(i);
    return lines;
}

// Opens a reader on the FIFO at `path`, the --output of the greeted run
// `run`, pushes numbered(1) and waits until the reader has that line; the
// reader's descriptor, or -1.
int readFirstLine(LiveRun &run, const QString &path)
{
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (reader < 0)
        return -1;
    run.push({numbered(1)});
    QByteArray got;
    const bool read = waitUntil(
        [&] {
        char buf[256];
        const ssize_t n = ::read(reader, buf, sizeof buf);
        if (n > 0)
            got.append(buf, n);
        return got == numberedLine(1);
        },
        10000);
    if (!read) {
        ::close(reader);
        return -1;
    }
    return reader;
}

// A small tmpfs of its own, unmounted again at the end.
class SmallDisk {
public:
    explicit SmallDisk(const QString &dir) : dir(QFile::encodeName(dir))
    {
        mounted = ::mount("tmpfs", this->dir.constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(dir.constData(), MNT_DETACH);
    }
    bool mounted = false;

private:
    QByteArray dir;
};

}   // namespace

class StreamFileTest : public QObject {
    Q_OBJECT
private slots:
    // Opening a FIFO waits for a reader, outside the event loop; SIGINT
    // and SIGTERM still end the run then, quietly, with status 0.
    void signalWhileOpeningFifo_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void signalWhileOpeningFifo()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString fifo = dir.filePath("rx.fifo");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        LiveRun run;
        run.start({"stream", "--output", fifo});
        QVERIFY(run.greeted());
        QTest::qWait(300);   // the tool is in the open by now
        QCOMPARE(run.tool.proc.state(), QProcess::Running);
        const RunResult r = run.stop(signal);
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, QByteArray());
        QVERIFY2(r.elapsedMs < 10000, QByteArray::number(r.elapsedMs).constData());
    }

    // Once a reader comes, the stream goes on into the FIFO.
    void fifoWithReader()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("rx.fifo");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        LiveRun run;
        run.start({"stream", "--json", "--output", fifo});
        QVERIFY(run.greeted());
        QTest::qWait(200);
        const int reader = readFirstLine(run, fifo);
        QVERIFY(reader >= 0);
        ::close(reader);
        QCOMPARE(run.stop(SIGINT).status, 0);
    }

    // Only the reader of standard output ends a run quietly by going away:
    // an output file is the record the run keeps, so a FIFO whose reader
    // has gone ends it with the reason and status 1.
    void fifoReaderGone()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("rx.fifo");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        LiveRun run;
        run.start({"stream", "--json", "--output", fifo});
        QVERIFY(run.greeted());
        const int reader = readFirstLine(run, fifo);
        QVERIFY(reader >= 0);
        ::close(reader);
        run.push({numbered(2)});
        const RunResult r = run.tool.finish(10000);
        QCOMPARE(r.err, QByteArray("darv-tool: cannot write output: Broken pipe\n"));
        QCOMPARE(r.status, 1);
    }

    // A disk that fills up in the middle of a line: the run ends with the
    // reason and status 1, and the file is cut back to the end of its last
    // whole line, so that a later run appends after a whole line.
    void fullDiskLeavesWholeLines_data()
    {
        QTest::addColumn<int>("width");   // of each line's body; none divides a page
        QTest::newRow("1 KB lines") << 1000;
        QTest::newRow("lines longer than a page") << 5000;
    }
    void fullDiskLeavesWholeLines()
    {
        QFETCH(int, width);
        QTemporaryDir dir;
        SmallDisk disk(dir.path());
        if (!disk.mounted)
            QSKIP("cannot mount a tmpfs here (not root, or no mount permission)");
        const QString path = dir.filePath("rx.log");
        const QByteArray earlier = "earlier run\n";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(earlier);
        }
        LiveRun run;
        run.start({"stream", "--json", "--output", path});
        QVERIFY(run.greeted());
        const int lines = 2 * 64 * 1024 / width + 2;   // twice what fits
        for (int i = 0; i < lines; ++i)
            run.push({numbered(i, width)});
        const RunResult r = run.tool.finish(20000);
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.err, QByteArray("darv-tool: cannot write output: No space left on device\n"));
        QCOMPARE(r.status, 1);
        const QByteArray content = readFile(path);
        QVERIFY(content.startsWith(earlier));
        QVERIFY2(content.endsWith('\n'), content.right(80).constData());
        QByteArray expected = earlier;
        int whole = 0;
        while (expected.size() < content.size())
            expected += numberedLine(whole++, width);
        QCOMPARE(content, expected);
        QVERIFY(whole > 0 && whole < lines);
        // The disk was really full: the next line would not have fitted.
        QVERIFY(content.size() + numberedLine(whole, width).size() > 60 * 1024);
    }

    // Rotations while the stream runs. The lines of the first part are in
    // the file that was at the path then (moved away, copied or gone), and
    // every line after it is in the file at the path now. The path is
    // looked at once a second at most, so the second part begins a second
    // after the rotation.
    void rotation_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("moved, a new file created") << "move+create";
        QTest::newRow("moved, nothing created") << "move";
        QTest::newRow("deleted") << "delete";
        QTest::newRow("deleted, a new file created") << "delete+create";
        QTest::newRow("copied and truncated") << "copy+truncate";
    }
    void rotation()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString path = dir.filePath("rx.log");
        const QString rotated = path + ".1";
        LiveRun run;
        run.start({"stream", "--json", "--output", path});
        QVERIFY(run.greeted());
        for (int i = 0; i < 20; ++i)
            run.push({numbered(i)});
        QVERIFY(waitUntil([&] { return readFile(path) == numberedLines(0, 20); }, 10000));
        if (how.startsWith("move"))
            QVERIFY(QFile::rename(path, rotated));
        if (how.startsWith("delete"))
            QVERIFY(QFile::remove(path));
        if (how.endsWith("create")) {
            QFile created(path);
            QVERIFY(created.open(QIODevice::WriteOnly));
        }
        if (how == "copy+truncate") {
            QVERIFY(QFile::copy(path, rotated));
            QVERIFY(QFile::resize(path, 0));
        }
        QTest::qWait(1100);
        // The second part over a little more than a second, so that the
        // path is looked at again in the middle of it.
        int next = 20;
        QTimer pace;
        connect(&pace, &QTimer::timeout, &run.station, [&] {
            if (next < 60)
                run.push({numbered(next++)});
        });
        pace.start(30);
        QVERIFY2(waitUntil([&] { return readFile(path) == numberedLines(20, 60); }, 15000),
                 readFile(path).constData());
        pace.stop();
        if (how != "delete" && how != "delete+create")
            QCOMPARE(readFile(rotated), numberedLines(0, 20));
        const RunResult r = run.stop(SIGINT);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(readFile(path), numberedLines(20, 60));
    }

    // Moved away while lines keep coming: no line is lost on the way; the
    // old file holds the first ones and the new file at the path the rest.
    void rotationUnderWay()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("rx.log");
        const QString rotated = path + ".1";
        LiveRun run;
        run.start({"stream", "--json", "--output", path});
        QVERIFY(run.greeted());
        int next = 0;
        QTimer pace;
        connect(&pace, &QTimer::timeout, &run.station, [&] {
            if (next < 150)
                run.push({numbered(next++)});
        });
        pace.start(15);
        QVERIFY(waitUntil([&] { return next >= 30; }, 10000));
        QVERIFY(QFile::rename(path, rotated));
        {
            QFile created(path);
            QVERIFY(created.open(QIODevice::WriteOnly));
        }
        QVERIFY(waitUntil([&] { return readFile(path).endsWith(numberedLine(149)); }, 20000));
        const RunResult r = run.stop(SIGINT);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        const QByteArray before = readFile(rotated);
        const QByteArray after = readFile(path);
        QVERIFY(before.startsWith(numberedLines(0, 30)));
        QVERIFY(!after.isEmpty());
        QCOMPARE(before + after, numberedLines(0, 150));
    }

    // A path that can no longer be opened after a rotation (its directory
    // is gone) ends the run with the reason and status 1.
    void rotatedAwayForGood()
    {
        QTemporaryDir dir;
        const QString sub = dir.filePath("logs");
        QVERIFY(QDir().mkdir(sub));
        const QString path = sub + "/rx.log";
        LiveRun run;
        run.start({"stream", "--json", "--output", path});
        QVERIFY(run.greeted());
        run.push({numbered(0)});
        QVERIFY(waitUntil([&] { return readFile(path) == numberedLine(0); }, 10000));
        QVERIFY(QDir(sub).removeRecursively());
        QTest::qWait(1100);
        run.push({numbered(1)});
        const RunResult r = run.tool.finish(10000);
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.err, QByteArray("darv-tool: cannot write output: No such file or directory\n"));
        QCOMPARE(r.status, 1);
    }
};

QTEST_GUILESS_MAIN(StreamFileTest)
#include "test_stream_file.moc"
