// stream end to end: decoded messages and frames as text or JSON lines, on
// standard output or appended to a file, against a scripted station.

#include "support/live.h"
#include "support/runtable.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {

// kDecoded (support/live.h) as stream prints it.
const QByteArray kDecodedLine = "[12:30:15] +1520Hz  SNR-7  RX  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n";
// kFrame and kFrameLine are a pair and must change together. The values show three rules of the
// text form: frame_type 1 prints as [FIRST], the SNR of 3 gets an explicit plus sign, and the
// assembled text stands after the type. An event with no usable data prints [MID] instead, as a
// row of lines_data shows.
const char kFrame[] =
    "{'time':'12:30:15','freq_hz':1520,'snr_db':3,'frame_type':1,'assembled_text':'HEL'}";
const QByteArray kFrameLine = "[12:30:15] +1520Hz  SNR+3  [FIRST]  HEL\n";

// The file's bytes; a file that cannot be read is never "the same" as an
// expected text, not even an empty one.
QByteArray fileText(const QString &path)
{
    return QFile::exists(path) ? readFile(path) : QByteArray("<cannot read>");
}

// Polls for up to 10 s, because the tool writes the file from another process. The comparison
// covers the whole content, so a doubled or unexpected line fails just as a missing one does.
bool fileIs(const QString &path, const QByteArray &content)
{
    return waitUntil([&] { return fileText(path) == content; }, 10000);
}

}   // namespace

// QtTest runs the private slots as tests, and a slot named X_data supplies the rows for X. Most
// tests follow one path: start the tool through a LiveRun, wait until it is greeted, push scripted
// frames, compare what came out, then stop the run and check its status. checkCannotOpen stands
// under plain `private`, so it is a shared helper and is not run as a test.
class StreamTest : public QObject {
    Q_OBJECT
private slots:
    void grammar_data()
    {
        addRejectedColumns();
        // An option that lacks its value is reported with the same words as one that does not
        // exist. An empty value is different: `--output=` is accepted and means standard output,
        // as a row of lines_data shows.
        QTest::newRow("output without value") << QStringList{"stream", "--output"}
                                              << QByteArray("stream: unknown option: --output\n");
        QTest::newRow("monitor option") << QStringList{"stream", "--json", "--filter", "x"}
                                        << QByteArray("stream: unknown option: --filter\n");
        QTest::newRow("flag with a value") << QStringList{"stream", "--frames=1"}
                                           << QByteArray("stream: unknown option: --frames=1\n");
        QTest::newRow("case matters")
            << QStringList{"stream", "--JSON"} << QByteArray("stream: unknown option: --JSON\n");
        // The word after --output is taken as its value, so f is the file name and g is the first
        // word left over. The message therefore names g.
        QTest::newRow("stray word") << QStringList{"stream", "--output", "f", "g"}
                                    << QByteArray("stream: unknown option: g\n");
        // One text serves both rows below: the clash must be found whether --json stands after the
        // mode or before it as a global option.
        const QByteArray dateJson =
            "stream: --date is for text lines: a JSON line keeps the message's own time\n";
        QTest::newRow("--date with --json")
            << QStringList{"stream", "--date", "--json"} << dateJson;
        QTest::newRow("--date with the global --json")
            << QStringList{"--json", "stream", "--date"} << dateJson;
        QTest::newRow("--date with a value") << QStringList{"stream", "--date=utc"}
                                             << QByteArray("stream: unknown option: --date=utc\n");
    }
    void grammar() { verifyRejectedRun(); }

    // The lines on standard output for what the station pushes; the last
    // frame of each row prints, so frames that print nothing are seen to.
    void lines_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QByteArray>("out");

        // Without --frames the message.frame prints nothing, so the same four events give one line
        // or two depending on the options. With --frames the frame's line comes first, in the
        // order of arrival.
        const QStringList mixed{ev("tx.started"), ev("message.frame", kFrame), ev("status", "{}"),
                                ev("message.decoded", kDecoded)};
        QTest::newRow("text") << QStringList() << mixed << kDecodedLine;
        QTest::newRow("empty output name is stdout")
            << QStringList{"--output="} << mixed << kDecodedLine;
        QTest::newRow("frames") << QStringList{"--frames"} << mixed << kFrameLine + kDecodedLine;
        QTest::newRow("json")
            << QStringList{"--json"} << mixed
            << QByteArray("{\"body\":\"HELLO\",\"freq_hz\":1520,\"from\":\"W4ABC\",\"snr_db\":-7,"
                          "\"time\":\"12:30:15\",\"to\":\"W5XYZ\"}\n");
        QTest::newRow("json and frames")
            << QStringList{"--json", "--frames"} << mixed
            << QByteArray(
                   "{\"assembled_text\":\"HEL\",\"frame_type\":1,\"freq_hz\":1520,\"snr_db\":3,"
                   "\"time\":\"12:30:15\"}\n"
                   "{\"body\":\"HELLO\",\"freq_hz\":1520,\"from\":\"W4ABC\",\"snr_db\":-7,"
                   "\"time\":\"12:30:15\",\"to\":\"W5XYZ\"}\n");
        QTest::newRow("json is written anew")
            << QStringList{"--json"}
            << QStringList{j("{ 'type' : 'event', 'event':'message.decoded', 'data': "
                             "{'z':1.0, 'a':'\\u00e9\\n', 'n':3000000000, 'o':{}} }")}
            << QByteArray("{\"a\":\"\xc3\xa9\\n\",\"n\":3000000000,\"o\":{},\"z\":1}\n");
        // Data that is missing, null or not an object counts as an empty object, and the event
        // still prints. The time is then empty, the numbers are 0, an unknown sender is `?` and a
        // frame without a type is [MID]. The spaces before the newline belong to the line: they
        // separate the empty text that follows.
        QTest::newRow("events without data")
            << QStringList{"--frames"}
            << QStringList{ev("message.decoded"), ev("message.frame", "'text'"),
                           ev("message.decoded", "null")}
            << QByteArray(
                   "[] +0Hz  SNR+0  RX  ?  \n[] +0Hz  SNR+0  [MID]  \n[] +0Hz  SNR+0  RX  ?  \n");
        QTest::newRow("json of events without data")
            << QStringList{"--json", "--frames"}
            << QStringList{ev("message.decoded"), ev("message.frame", "[1]")}
            << QByteArray("{}\n{}\n");
        // The first nine entries must print nothing: a wrong, absent or differently cased type,
        // JSON that is not an object, broken JSON, an empty frame, and an event name in the wrong
        // case. The last entry is a real event, and its line shows that the run survived the
        // others.
        QTest::newRow("frames that are not events")
            << QStringList{"--frames"}
            << QStringList{j("{'type':'reply','event':'message.decoded'}"),
                           j("{'event':'message.decoded'}"),
                           j("{'type':'EVENT','event':'message.decoded'}"),
                           "[{}]",
                           "3",
                           "null",
                           "{",
                           "",
                           ev("Message.Decoded", "{}"),
                           ev("message.frame", kFrame)}
            << kFrameLine;
        QTest::newRow("server texts stay in their line in a pipe")
            << QStringList()
            << QStringList{ev("message.decoded",
                              "{'from':'A\\u001b[2J','body':'B\\u0000C\\r\\u009b'}")}
            << bytes("[] +0Hz  SNR+0  RX  A\\x1b[2J  B\\x00C\\r\xc2\x9b\n");
    }
    // The tool is started with the row's options and gets the frames once it has been greeted. The
    // same expected text is used twice, first while the run is alive and then for the stop, so
    // output that appears late is not overlooked.
    void lines()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, frames);
        QFETCH(QByteArray, out);
        LiveRun run;
        run.start(QStringList{"stream"} + options);
        QVERIFY(run.greeted());
        run.push(frames);
        QVERIFY2(run.outputIs(out), run.tool.out + "\n--\n" + run.tool.err);
        run.verifyQuietStop(out);
    }

    // --date, in both modes that print bracketed times: the brackets hold
    // the UTC date and time of arrival, the rest of each line is as without
    // it, and the lines without brackets are unchanged. DATE stands for the
    // stamp, which must lie within the run.
    void dateOfArrival_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("frames");
        // The expected output, with DATE wherever a stamp goes. A stamp belongs to an entry, not
        // to a physical line: in the monitor row the station.new event prints as indented JSON
        // over several lines, with one stamp before its opening brace and a blank line at the end.
        QTest::addColumn<QByteArray>("out");
        const QByteArray rest = " +1520Hz  SNR-7  RX  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n";
        QTest::newRow("stream") << QStringList{"stream", "--date"}
                                << QStringList{ev("message.decoded", kDecoded)} << "[DATE]" + rest;
        QTest::newRow("stream --frames, a message without time")
            << QStringList{"stream", "--frames", "--date"}
            << QStringList{ev("message.frame", kFrame), ev("message.decoded", "{}")}
            << QByteArray("[DATE] +1520Hz  SNR+3  [FIRST]  HEL\n[DATE] +0Hz  SNR+0  RX  ?  \n");
        // Every line kind of monitor: the stamp in place of a message's time,
        // in front of every other line, the banner too.
        QTest::newRow("monitor")
            << QStringList{"monitor", "--date", "--filter", "e"}
            << QStringList{ev("tx.started"),
                           ev("message.decoded", kDecoded),
                           ev("tx.finished"),
                           ev("tx.queued", R"({"queue_size":2})"),
                           ev("radio.connected", R"({"freq_khz":14078,"mode":"USB"})"),
                           ev("radio.disconnected"),
                           ev("config.changed", R"({"grid":"FN42"})"),
                           ev("station.new", R"({"x":1})")}
            << QByteArray("[DATE] Monitoring events (filter: e)\xe2\x80\xa6 (Ctrl-C to stop)\n"
                          "[DATE] >>> TX STARTED\n"
                          "[DATE] +1520Hz  SNR-7  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n"
                          "[DATE] <<< TX FINISHED\n"
                          "[DATE] TX queued: 2 frame(s)\n"
                          "[DATE] Radio connected: 14078.000000 kHz USB\n"
                          "[DATE] Radio disconnected\n"
                          "[DATE] Config changed: {\"grid\":\"FN42\"}\n"
                          "[DATE] {\n"
                          "    \"data\": {\n"
                          "        \"x\": 1\n"
                          "    },\n"
                          "    \"event\": \"station.new\",\n"
                          "    \"type\": \"event\"\n"
                          "}\n"
                          "\n");
        QTest::newRow("watch") << QStringList{"watch",     "--call", "W4*",
                                              "--my-grid", "FN42",   "--date"}
                               << QStringList{ev("message.decoded", kDecoded)}
                               << QByteArray(
                                      "[DATE] +1520Hz  SNR-7  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n");
    }
    void dateOfArrival()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, frames);
        QFETCH(QByteArray, out);
        // The expected text becomes a pattern. It has to be escaped before DATE is replaced:
        // escaping leaves the letters of DATE alone, but would turn a group that is already in
        // place into literal characters. `[DATE] +1520Hz` thus becomes an escaped bracket, a
        // capture group for the stamp, an escaped bracket and the escaped rest.
        const QString pattern = QRegularExpression::escape(QString::fromUtf8(out))
                                    .replace(QStringLiteral("DATE"),
                                             QStringLiteral(
                                                 "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)"));
        // Anchored at both ends, so that output which is still incomplete does not match and the
        // wait below goes on. \z, unlike $, does not tolerate an additional newline at the end.
        const QRegularExpression whole(QStringLiteral("\\A") + pattern + QStringLiteral("\\z"));
        LiveRun run;
        run.start(args);
        QVERIFY(run.greeted());
        // The stamps read in order as texts do.
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        // Read before the push, so that no stamp of a pushed event can be earlier. The format has
        // fixed widths with leading zeros, from year down to second, which makes comparing strings
        // the same as comparing times. Both sides are cut to whole seconds, so a stamp within the
        // same second compares as equal and passes.
        const QString before = QDateTime::currentDateTimeUtc().toString(format);
        run.push(frames);
        QVERIFY(waitUntil(
            [&] {
            // Reading takes the bytes out of the process buffer, so they must be collected in
            // tool.out. An output that arrives in several pieces would otherwise never match as a
            // whole.
            run.tool.out += run.tool.proc.readAllStandardOutput();
            return whole.match(QString::fromUtf8(run.tool.out)).hasMatch();
            },
            10000));
        const QString after = QDateTime::currentDateTimeUtc().toString(format);
        const QRegularExpressionMatch m = whole.match(QString::fromUtf8(run.tool.out));
        // Group 0 is the whole match, so the stamps start at 1. The number of groups follows from
        // the row: one for "stream", nine for "monitor", with its banner and eight events.
        for (int i = 1; i <= m.lastCapturedIndex(); ++i)
            QVERIFY2(m.captured(i) >= before && m.captured(i) <= after, qPrintable(m.captured(i)));
        const RunResult r = run.stop(SIGINT);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
    }

    // Each line reaches the pipe as soon as its event arrived.
    void eachLineIsFlushed_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("text") << QStringList{"--frames"};
        QTest::newRow("json") << QStringList{"--frames", "--json"};
    }
    void eachLineIsFlushed()
    {
        QFETCH(QStringList, options);
        LiveRun run;
        run.start(QStringList{"stream"} + options);
        QVERIFY(run.greeted());
        QByteArray out;
        // The next event is sent after the line of the previous one has been seen. If the tool
        // held lines back in a buffer, the first round would already time out. Even numbers send a
        // decoded message and odd ones a frame, so both kinds are tested, and the number in the
        // time field makes the lines distinguishable.
        for (int i = 0; i < 5; ++i) {
            const QByteArray n = QByteArray::number(i);
            run.push({ev(i % 2 ? "message.frame" : "message.decoded", "{'time':'" + n + "'}")});
            out += options.contains("--json") ? "{\"time\":\"" + n + "\"}\n"
                 : i % 2                      ? "[" + n + "] +0Hz  SNR+0  [MID]  \n"
                                              : "[" + n + "] +0Hz  SNR+0  RX  ?  \n";
            QVERIFY2(run.outputIs(out), run.tool.out.constData());
        }
        QCOMPARE(run.stop(SIGINT).status, 0);
    }

    // --output appends to the file, flushes each line at once, keeps
    // standard output empty, and holds every line however the run ends.
    void outputFile_data()
    {
        QTest::addColumn<bool>("oneWord");
        QTest::addColumn<int>("signal");   // 0: the station closes the connection
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("SIGINT") << false << int(SIGINT) << 0 << QByteArray();
        QTest::newRow("SIGTERM, --output=FILE") << true << int(SIGTERM) << 0 << QByteArray();
        // The run ends with an error here, yet the file must hold the same lines as after a
        // signal.
        QTest::newRow("station closes")
            << false << 0 << 1 << QByteArray("Connection closed unexpectedly.\n");
    }
    void outputFile()
    {
        QFETCH(bool, oneWord);
        QFETCH(int, signal);
        QFETCH(int, status);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        // The space and the non-ASCII letter check that the name reaches the file system intact,
        // both as a word of its own and behind `--output=`.
        const QString path = dir.filePath("rx \xc3\xa9.log");
        QByteArray content = "earlier run\n";
        {
            // The block closes the file before the tool starts, which also writes out QFile's
            // buffer. Without it the earlier line could be missing when the tool appends.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        LiveRun run;
        run.start(QStringList{"stream", "--frames"}
                  + (oneWord ? QStringList{"--output=" + path} : QStringList{"--output", path}));
        QVERIFY(run.greeted());
        // Each step is an event and the line it adds to the file; an empty line marks an event
        // that must add nothing. The pairs are worked through in order, and `content` grows along
        // with the file.
        const QList<QPair<QString, QByteArray>> steps{
            {ev("message.decoded", kDecoded), kDecodedLine},
            {ev("message.frame", kFrame), kFrameLine},
            {ev("tx.started"), QByteArray()},
            // The file gets server texts unchanged, control characters too.
            {ev("message.decoded", "{'body':'\\u001b[31m\\u00e9\\u0000'}"),
             bytes("[] +0Hz  SNR+0  RX  ?  \\x1b[31m\xc3\xa9\\x00\n")},
        };
        for (const auto &[frame, line] : steps) {
            run.push({frame});
            // There is nothing to wait for after such an event. If it did write something, the
            // next step would notice, because that step compares the whole file.
            if (line.isEmpty())
                continue;
            content += line;
            // Checked while the run is still going, so a line that reached the file only when the
            // tool exits would fail here.
            QVERIFY2(fileIs(path, content), fileText(path).constData());
        }
        const RunResult r = run.stop(signal);
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.status, status);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, err);
        // Compared once more after the end, since closing down must neither cut the file nor add
        // to it.
        QCOMPARE(fileText(path), content);
    }

    // monitor and watch take --output as stream does: their lines (the
    // banner too) go into the file, appended; standard output stays empty;
    // monitor's error events stay on standard error.
    void outputFileOfOtherModes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("monitor")
            << QStringList{"monitor", "--filter", "e"}
            << QStringList{ev("tx.started"), ev("error", "{'message':'rig busy'}"),
                           ev("message.decoded", "{'body':'\\u001b[31m'}")}
            << QByteArray(
                   "Monitoring events (filter: e)\xe2\x80\xa6 (Ctrl-C to stop)\n>>> TX STARTED\n"
                   "[] +0Hz  SNR+0  ?  \\x1b[31m\n")
            << QByteArray("ERROR: rig busy\n");
        QTest::newRow("monitor --json")
            << QStringList{"monitor", "--json", "--filter", "tx"} << QStringList{ev("tx.started")}
            << QByteArray(R"({"event":"tx.started","type":"event"})"
                          "\n")
            << QByteArray();
        // The second message comes from K1X, which W4* does not match, so the file gets the first
        // one alone.
        QTest::newRow("watch")
            << QStringList{"watch", "--call", "W4*", "--my-grid", "FN42"}
            << QStringList{ev("message.decoded", kDecoded), ev("message.decoded", "{'from':'K1X'}")}
            << QByteArray("[12:30:15] +1520Hz  SNR-7  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n")
            << QByteArray();
    }
    void outputFileOfOtherModes()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, frames);
        QFETCH(QByteArray, lines);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        const QString path = dir.filePath("events.log");
        // Text from before the run shows that these modes append too, instead of emptying the
        // file.
        QVERIFY(writeFile(path, "earlier\n", kOwnerOnly));
        LiveRun run;
        run.start(args + QStringList{"--output", path});
        QVERIFY(run.greeted());
        run.push(frames);
        QVERIFY2(fileIs(path, "earlier\n" + lines), fileText(path).constData());
        const RunResult r = run.stop(SIGINT);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, err);
    }

    // No file exists at the path beforehand: the tool has to create it, and the first line must
    // then stand at its very beginning.
    void outputFileCreated()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("new.jsonl");
        LiveRun run;
        run.start({"stream", "--json", "--output", path});
        QVERIFY(run.greeted());
        run.push({ev("message.decoded", "{'a':1}")});
        QVERIFY(fileIs(path, "{\"a\":1}\n"));
        QCOMPARE(run.stop(SIGINT).status, 0);
    }

    // A device as the output file: appending must not try to seek on it
    // (Qt warns about that on standard error).
    void outputToDevice()
    {
        LiveRun run;
        // /dev/stdout leads back to the tool's own standard output, here a pipe, so the lines can
        // be read as in `lines` although they take the way of an output file. A pipe cannot seek.
        run.start({"stream", "--output", "/dev/stdout"});
        QVERIFY(run.greeted());
        run.push({ev("message.decoded", kDecoded)});
        QVERIFY(run.outputIs(kDecodedLine));
        run.verifyQuietStop(kDecodedLine);
    }

    void badOutputFile_data()
    {
        QTest::addColumn<QString>("name");   // inside a fresh directory; "." is the directory
        QTest::newRow("missing directory") << "missing/rx.log";
        QTest::newRow("a directory") << ".";
        QTest::newRow("a file as directory") << "plain/rx.log";
    }
    void badOutputFile()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QFile plain(dir.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // "." is turned into the directory's own path, because the error message is compared with
        // the exact path that was passed.
        const QString path = name == "." ? dir.path() : dir.filePath(name);
        checkCannotOpen(path, {});
    }

    // A reconnecting run checks its file at the start, before any station
    // is up (none is here), and says why it cannot create it.
    void badOutputFileWhileReconnecting_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("why");
        // Three modes with two kinds of bad path give six rows. The reason is the system's text
        // for the failed open, so it differs between the kinds but not between the modes.
        for (const char *mode : {"stream", "monitor", "watch"}) {
            QTest::addRow("%s, missing directory", mode)
                << mode << "missing/rx.log" << QByteArray("No such file or directory");
            QTest::addRow("%s, a directory", mode) << mode << "." << QByteArray("Is a directory");
        }
    }
    void badOutputFileWhileReconnecting()
    {
        QFETCH(QString, mode);
        QFETCH(QString, name);
        QFETCH(QByteArray, why);
        QTemporaryDir dir;
        const QString path = name == "." ? dir.path() : dir.filePath(name);
        QStringList args{"--port", QString::number(closedPort()), mode, "--reconnect", "--output",
                         path};
        // watch gets a selection and the station's grid as well, as in its other rows; the other
        // two modes are started without them.
        if (mode == "watch")
            args << "--to-me"
                 << "--my-grid"
                 << "FN42";
        const RunResult r = runTool(args);
        // With --reconnect the system's reason follows the path. checkCannotOpen, for runs without
        // it, expects the message to end after the path.
        QCOMPARE(r.err, "Cannot open output file: " + path.toUtf8() + ": " + why + '\n');
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.status, 1);
    }

    // Tests run as root, whom file modes do not stop: the tool then runs
    // as nobody, for whom the root-owned read-only file is closed.
    void outputFileWithoutPermission()
    {
        QTemporaryDir dir;
        // A QTemporaryDir is open to its owner alone. Others need to read and enter it here, or
        // nobody would already be stopped at the directory and the mode of the file would not be
        // tested.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner
                                                      | QFile::ExeOwner | QFile::ReadOther
                                                      | QFile::ExeOther));
        const QString path = dir.filePath("readonly.log");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep\n");
        }
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        std::function<void()> asNobody;
        if (::geteuid() == 0)
            asNobody = [] {
                // The group has to change first: once setuid has given up root, setgid to another
                // group is refused. This runs in the child between fork and exec, so a failure
                // leaves through _exit, which skips the exit handlers inherited from the test.
                // Status 99 then fails the check for status 1.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(99);
            };
        // Without root, asNobody is empty and the tool runs as the current user, for whom mode
        // 0444 already forbids writing.
        checkCannotOpen(path, asNobody);
        QCOMPARE(fileText(path), QByteArray("keep\n"));
    }

    // On a terminal, server texts are escaped so that they cannot drive
    // it; the output file still gets them unchanged.
    void terminal_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("text") << QStringList()
                              << QByteArray("[] +0Hz  SNR+0  RX  A\\x1b[2J  B\\x9bC\\x00\n");
        QTest::newRow("json") << QStringList{
            "--json"} << QByteArray("{\"body\":\"B\\x9bC\\u0000\",\"from\":\"A\\u001b[2J\"}\n");
    }
    void terminal()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, shown);
        PseudoTerminal tty;
        if (!tty.isOpen())
            QSKIP("no pseudo-terminal available");
        LiveRun run;
        // The terminal must be attached before the start, since a process gets its standard
        // streams when it is launched.
        tty.attach(run.tool.proc);
        run.start(QStringList{"stream"} + options);
        QVERIFY(run.greeted());
        run.push({ev("message.decoded", "{'from':'A\\u001b[2J','body':'B\\u009bC\\u0000'}")});
        QVERIFY2(tty.waitFor(shown), tty.read().constData());
        QCOMPARE(tty.read(), shown);
        QCOMPARE(run.stop(SIGINT).status, 0);
    }

    void terminalWithOutputFile()
    {
        PseudoTerminal tty;
        if (!tty.isOpen())
            QSKIP("no pseudo-terminal available");
        QTemporaryDir dir;
        const QString path = dir.filePath("rx.log");
        LiveRun run;
        tty.attach(run.tool.proc);
        run.start({"stream", "--output", path});
        QVERIFY(run.greeted());
        run.push({ev("message.decoded", "{'body':'\\u001b[2J\\u009b'}")});
        // ESC is written to the file as the four characters \x1b, while U+009B goes in as its
        // UTF-8 bytes C2 9B. On the terminal, the rows of `terminal` expect U+009B to be escaped
        // too.
        QVERIFY(fileIs(path, "[] +0Hz  SNR+0  RX  ?  \\x1b[2J\xc2\x9b\n"));
        QCOMPARE(run.stop(SIGINT).status, 0);
        // Standard output is a terminal in this run, but with --output it must stay empty.
        QCOMPARE(tty.read(), QByteArray());
    }

    // Output that can no longer be written ends the run. A reader that
    // closed the pipe (`stream | head -1`) has read what it wanted: the run
    // ends quietly with 0 at the next line, so that `set -o pipefail` holds.
    // A full disk would leave holes in the record: the reason, status 1.
    void lostOutput_data()
    {
        QTest::addColumn<QString>("target");   // "pipe": the reader closes standard output
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("err");   // empty: status 0
        // /dev/full is a Linux device on which writes fail with "No space left on device", so a
        // full disk can be tested without filling one. It serves once as standard output and once
        // as the output file, and both must give the same message.
        const QByteArray full = "darv-tool: cannot write output: No space left on device\n";
        QTest::newRow("reader gone") << "pipe" << QStringList() << QByteArray();
        QTest::newRow("json, reader gone") << "pipe" << QStringList{"--json"} << QByteArray();
        QTest::newRow("stdout full") << "/dev/full" << QStringList{"--frames"} << full;
        QTest::newRow("output file full") << "" << QStringList{"--output", "/dev/full"} << full;
    }
    void lostOutput()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, err);
        // The "reader gone" rows run without --frames, so the message.frame prints nothing there.
        // The decoded message behind it supplies the next line, the one whose write finds the pipe
        // closed.
        verifyLostOutput(QStringList{"stream"} + options, target, {ev("message.decoded", kDecoded)},
                         "\n", {ev("message.frame", kFrame), ev("message.decoded", kDecoded)}, err);
    }

    // A reader that stopped reading fills the pipe and blocks the tool's
    // write; SIGINT and SIGTERM must still end the run, quietly, with 0.
    void signalWhileOutputIsStalled_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("signal");
        // The two rows pair each output form with a different signal, so both forms and both
        // signals are covered without running all four combinations.
        QTest::newRow("text, SIGTERM") << QStringList() << int(SIGTERM);
        QTest::newRow("json, SIGINT") << QStringList{"--json"} << int(SIGINT);
    }
    void signalWhileOutputIsStalled()
    {
        QFETCH(QStringList, options);
        QFETCH(int, signal);
        verifyStalledRunEndsOnSignal(QStringList{"stream"} + options, signal);
    }

private:
    // Starts stream on a path it cannot open and expects it to end by itself with status 1, one
    // line on standard error and nothing on standard output. childSetup runs in the child before
    // the tool does; an empty function means no setup.
    void checkCannotOpen(const QString &path, const std::function<void()> &childSetup)
    {
        LiveRun run;
        if (childSetup)
            run.tool.proc.setChildProcessModifier(childSetup);
        // The station sends a message right at the greeting. Standard output must stay empty
        // nevertheless: a line that cannot go to the file must not appear there instead.
        run.station.onGreeted = [](QWebSocket *c) {
            c->sendTextMessage(ev("message.decoded", "{}"));
        };
        run.start({"stream", "--output", path});
        const RunResult r = run.tool.finish();
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.err, "Cannot open output file: " + path.toUtf8() + '\n');
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.frames, QStringList());
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The .moc file has to
// be included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(StreamTest)
#include "test_stream.moc"
