// monitor end to end: the built tool against a scripted station that
// pushes events; each run is ended by a signal or by the station.

#include "support/live.h"
#include "support/runtable.h"

#include <QtTest>

#include <csignal>

namespace {

// Checks the exact bytes that a monitor run writes to standard output and standard error. Rows in
// the _data slots pair command-line words and pushed frames with the expected texts, and the slot
// of the same name plays one row through its own LiveRun. A run that pushes frames first waits for
// the banner or for the end of the greeting, because a frame arriving earlier would count as
// greeting and print nothing. Expected text is cumulative: it starts with the banner, if there is
// one, and grows with each event up to the final stop.
const QByteArray kBanner = "Monitoring events\xe2\x80\xa6 (Ctrl-C to stop)\n";

// The caller passes the filter as the tool echoes it, already lower-cased and with several words
// joined by ", "; nothing is converted here. The escaped bytes are the UTF-8 form of the ellipsis.
QByteArray filterBanner(const char *filter)
{
    return "Monitoring events (filter: " + QByteArray(filter) + ")\xe2\x80\xa6 (Ctrl-C to stop)\n";
}

// kDecoded (support/live.h) as monitor prints it.
const QByteArray kDecodedLine = "[12:30:15] +1520Hz  SNR-7  W4ABC \xe2\x86\x92 W5XYZ  HELLO\n";

}   // namespace

// QtTest runs a slot once per row of its _data partner, or once if it has none. Each call builds
// its own run, so rows share no state and may be added or reordered freely.
class MonitorTest : public QObject {
    Q_OBJECT
private slots:
    void grammar_data()
    {
        // The columns must exist before the first newRow(), and each row then streams its values
        // in column order: the arguments, then the complaint.
        addRejectedColumns();
        // A --filter at the end of the line gets the same message as an option nobody knows, not
        // one about a missing value.
        QTest::newRow("filter without value") << QStringList{"monitor", "--filter"}
                                              << QByteArray("monitor: unknown option: --filter\n");
        QTest::newRow("stream option") << QStringList{"monitor", "--frames"}
                                       << QByteArray("monitor: unknown option: --frames\n");
        // --filter takes one word, so "tx" is used up and the complaint names "extra".
        QTest::newRow("word after filter") << QStringList{"monitor", "--filter", "tx", "extra"}
                                           << QByteArray("monitor: unknown option: extra\n");
        QTest::newRow("case matters") << QStringList{"monitor", "--Filter", "tx"}
                                      << QByteArray("monitor: unknown option: --Filter\n");
        // The empty word is still reported, which leaves the message ending in a space after the
        // colon.
        QTest::newRow("empty word")
            << QStringList{"monitor", ""} << QByteArray("monitor: unknown option: \n");
        QTest::newRow("--date with --json")
            << QStringList{"monitor", "--json", "--date"}
            << QByteArray(
                   "monitor: --date is for text lines: a JSON line keeps the message's own time\n");
    }
    // No arguments are passed, so the helper reads the current row itself, through the columns
    // that addRejectedColumns() set up.
    void grammar() { verifyRejectedRun(); }

    // The banner comes once the greeting is complete; nothing is sent,
    // and Ctrl-C ends the run quietly with status 0.
    void banner_data()
    {
        // QFETCH looks a column up by name and type, so these names and types must agree with the
        // variables in banner().
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("no filter") << QStringList{"monitor"} << kBanner << QByteArray();
        QTest::newRow("filter lower-cased")
            << QStringList{"monitor", "--filter", "TX"} << filterBanner("tx") << QByteArray();
        QTest::newRow("one-word form")
            << QStringList{"monitor", "--filter=Radio."} << filterBanner("radio.") << QByteArray();
        // Both spellings of the option may be mixed; the words add up in the order given, here "a,
        // tx".
        QTest::newRow("several filters") << QStringList{"monitor", "--filter", "a", "--filter=TX"}
                                         << filterBanner("a, tx") << QByteArray();
        // An empty filter counts as no filter, so the plain banner is expected rather than one
        // with an empty filter in brackets.
        QTest::newRow("empty filter")
            << QStringList{"monitor", "--filter", ""} << kBanner << QByteArray();
        QTest::newRow("empty one-word filter")
            << QStringList{"monitor", "--filter="} << kBanner << QByteArray();
        // One empty word matches every event and so cancels "tx"; the banner then names no filter
        // at all.
        QTest::newRow("an empty one among several")
            << QStringList{"monitor", "--filter=tx", "--filter", ""} << kBanner << QByteArray();
        // Lower-casing covers non-ASCII letters: bytes c3 84 become c3 a4 in the banner, while the
        // warning keeps the word as typed. The literals are split because a hex escape takes in
        // every hex digit that follows, and "b" and "B" are hex digits.
        QTest::newRow("non-ASCII filter") << QStringList{"monitor", "--filter", "\u00c4B"}
                                          << filterBanner("\xc3\xa4"
                                                          "b")
                                          << QByteArray("monitor: warning: --filter '\xc3\x84"
                                                        "B' matches no event that monitor knows\n");
    }
    void banner()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, err);
        LiveRun run;
        run.start(args);
        QVERIFY(run.outputIs(expected, err));
        // The same two texts are passed again, so a stop that added anything to either stream
        // would fail.
        run.verifyQuietStop(expected, err);
    }

    // A filter word that can show nothing is warned about, one line each,
    // before the station is contacted; the run goes on all the same, since
    // a station may push events the tool does not know.
    void filterWarnings_data()
    {
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QString>("event");   // pushed, and shown; empty: none
        // Both helpers quote the word as it was typed; unlike the banner, a warning does not
        // lower-case it.
        auto unknown = [](const char *w) {
            return "monitor: warning: --filter '" + QByteArray(w)
                 + "' matches no event that monitor knows\n";
        };
        auto silent = [](const char *w) {
            return "monitor: warning: --filter '" + QByteArray(w)
                 + "' matches only events that monitor never shows (status, spectrum)\n";
        };
        // The warning does not switch the filter off: "heartbeat" is still matched as a part of
        // "x.heartbeat", and that event is shown.
        QTest::newRow("no such event, which a station may push")
            << QStringList{"heartbeat"} << unknown("heartbeat") << "x.heartbeat";
        QTest::newRow("only status") << QStringList{"STATUS"} << silent("STATUS") << "";
        // "ctrum" occurs in "spectrum" and in no event that monitor shows, so matching by part of
        // a name still leads to this warning.
        QTest::newRow("only spectrum, in part") << QStringList{"ctrum"} << silent("ctrum") << "";
        QTest::newRow("one bad among good ones")
            << QStringList{"tx", "bogus", "radio"} << unknown("bogus") << "tx.started";
        // Warnings follow the order of the words, and each word gets the one that fits it:
        // "spectrum" is known but not shown, "x.y" is not known.
        QTest::newRow("two bad ones")
            << QStringList{"spectrum", "x.y"} << silent("spectrum") + unknown("x.y") << "x.y";
        // "s" also occurs in "status" and "spectrum", but one shown name such as "tx.started" is
        // enough to avoid a warning.
        QTest::newRow("a part of a shown name") << QStringList{"s"} << QByteArray() << "tx.started";
        // "ta" is found in both "status" and "tx.started"; the second one is shown, so nothing is
        // warned about.
        QTest::newRow("status and a shown one")
            << QStringList{"ta"} << QByteArray() << "tx.started";
        // With an empty word in the list everything is shown, so "bogus" can no longer hide
        // anything and gets no warning.
        QTest::newRow("an empty word shows all")
            << QStringList{"bogus", ""} << QByteArray() << "tx.started";
    }
    void filterWarnings()
    {
        QFETCH(QStringList, filters);
        QFETCH(QByteArray, err);
        QFETCH(QString, event);
        QStringList args{"monitor", "--json"};
        for (const QString &f : filters)
            args << "--filter" << f;
        LiveRun run;
        run.start(args);
        // No banner is expected with --json, so the end of the greeting is what tells the test
        // that it may push.
        QVERIFY(run.greeted());
        QByteArray out;
        // Rows without an event leave the expected output empty and check just the warnings and
        // the quiet stop.
        if (!event.isEmpty()) {
            run.push({ev(event.toUtf8().constData())});
            // With --json an event is one compact line with its keys in alphabetical order, hence
            // "event" before "type".
            out = "{\"event\":\"" + event.toUtf8() + "\",\"type\":\"event\"}\n";
        }
        QVERIFY2(run.outputIs(out, err), run.tool.out + "\n--\n" + run.tool.err);
        run.verifyQuietStop(out, err);

        // The warning comes before any contact: a station that cannot be
        // reached is reported after it.
        const RunResult r = runTool(QStringList{"--port", QString::number(closedPort())} + args);
        // Matching from the very start proves the order, and for rows without a warning it proves
        // that nothing precedes the connection error. The rest of the line is left open because it
        // goes on with the address.
        QVERIFY2(r.err.startsWith(err + "Cannot connect to Vorlen at "), r.err.constData());
        QCOMPARE(r.status, 1);
    }

    // What each pushed frame prints, ended by a frame that prints so that
    // a frame printing nothing is seen to print nothing.
    void events_data()
    {
        // Holds the filter words separated by "|"; events() turns each into its own --filter.
        // Empty means that no option is given.
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");

        const QString none;
        QTest::newRow("decoded") << none << QStringList{ev("message.decoded", kDecoded)}
                                 << kDecodedLine << QByteArray();
        QTest::newRow("decoded without data")
            << none << QStringList{ev("message.decoded")} << QByteArray("[] +0Hz  SNR+0  ?  \n")
            << QByteArray();
        // Data that is not an object is treated like missing data, so the line is the same as in
        // the row before.
        QTest::newRow("decoded with array data")
            << none << QStringList{ev("message.decoded", "[1]")}
            << QByteArray("[] +0Hz  SNR+0  ?  \n") << QByteArray();
        QTest::newRow("decoded, assembled text not used")
            << none << QStringList{ev("message.decoded", "{'from':'A','assembled_text':'S'}")}
            << QByteArray("[] +0Hz  SNR+0  A  \n") << QByteArray();
        // A queue size that is not a whole number counts as 0: 2.5 is neither cut to 2 nor rounded
        // to 3.
        QTest::newRow("tx events")
            << none
            << QStringList{ev("tx.started", "{}"), ev("tx.finished"),
                           ev("tx.queued", "{'queue_size':3}"), ev("tx.queued"),
                           ev("tx.queued", "{'queue_size':2.5}")}
            << QByteArray(">>> TX STARTED\n<<< TX FINISHED\nTX queued: 3 frame(s)\n"
                          "TX queued: 0 frame(s)\nTX queued: 0 frame(s)\n")
            << QByteArray();
        // A frequency must be a JSON number; the string '14078' gives the same dash as a missing
        // one. Six decimals are printed, and 7074.5078125, which binary floating point holds
        // exactly, lies halfway between two results and goes to the even digit, 7074.507812. A
        // missing mode leaves the space before it in place.
        QTest::newRow("radio")
            << none
            << QStringList{ev("radio.connected", "{'freq_khz':14078,'mode':'USB'}"),
                           ev("radio.connected", "{'freq_khz':'14078','mode':'USB'}"),
                           ev("radio.connected", "{'freq_khz':7074.25}"),
                           ev("radio.connected", "{'freq_khz':7074.5078125}"),
                           ev("radio.connected"),
                           ev("radio.disconnected")}
            << QByteArray("Radio connected: 14078.000000 kHz USB\n"
                          "Radio connected: \xe2\x80\x94 kHz USB\n"
                          "Radio connected: 7074.250000 kHz \n"
                          "Radio connected: 7074.507812 kHz \n"
                          "Radio connected: \xe2\x80\x94 kHz \n"
                          "Radio disconnected\n")
            << QByteArray();
        // The data is printed as compact JSON with sorted keys, so "callsign" comes before "grid"
        // although it was sent after it, and 1.0 is written as 1.
        QTest::newRow("config changed")
            << none
            << QStringList{ev("config.changed", "{'grid':'DM79','callsign':'W5XYZ','n':1.0}"),
                           ev("config.changed")}
            << QByteArray("Config changed: {\"callsign\":\"W5XYZ\",\"grid\":\"DM79\",\"n\":1}\n"
                          "Config changed: {}\n")
            << QByteArray();
        // Errors go to standard error, even with an empty message, and do not end the run: the
        // later tx.started still prints.
        QTest::newRow("error") << none
                               << QStringList{ev("error", "{'message':'rig gone'}"), ev("error"),
                                              ev("tx.started")}
                               << QByteArray(">>> TX STARTED\n")
                               << QByteArray("ERROR: rig gone\nERROR: \n");
        QTest::newRow("status and spectrum")
            << none << QStringList{ev("status", "{'a':1}"), ev("spectrum"), ev("tx.started")}
            << QByteArray(">>> TX STARTED\n") << QByteArray();
        // An event without a text form of its own is printed as the whole frame, not just its
        // data, with sorted keys and an empty line after it.
        QTest::newRow("unknown event as indented JSON")
            << none << QStringList{ev("message.frame", "{'frame_type':1,'assembled_text':'HEL'}")}
            << QByteArray("{\n"
                          "    \"data\": {\n"
                          "        \"assembled_text\": \"HEL\",\n"
                          "        \"frame_type\": 1\n"
                          "    },\n"
                          "    \"event\": \"message.frame\",\n"
                          "    \"type\": \"event\"\n"
                          "}\n\n")
            << QByteArray();
        // The upper-case name does not get the ">>> TX STARTED" form and falls back to JSON. An
        // empty array takes two lines in this layout.
        QTest::newRow("names match exactly")
            << none << QStringList{j("{'type':'event','event':'TX.STARTED','extra':[]}")}
            << QByteArray("{\n"
                          "    \"event\": \"TX.STARTED\",\n"
                          "    \"extra\": [\n"
                          "    ],\n"
                          "    \"type\": \"event\"\n"
                          "}\n\n")
            << QByteArray();
        // The type alone makes a frame an event; a name that is not a string is kept as it came
        // and printed as JSON.
        QTest::newRow("event without a name")
            << none << QStringList{j("{'type':'event','event':7}")}
            << QByteArray("{\n    \"event\": 7,\n    \"type\": \"event\"\n}\n\n") << QByteArray();
        // A frame counts if it is a JSON object whose type is exactly the string "event". Wrong
        // types, other JSON values, broken text and an empty frame are dropped without a word on
        // standard error, and the tx.finished after them shows that reading goes on.
        QTest::newRow("frames that are not events")
            << none
            << QStringList{j("{'type':'reply','event':'tx.started'}"),
                           j("{'event':'tx.started'}"),
                           j("{'type':'Event','event':'tx.started'}"),
                           j("{'type':1,'event':'tx.started'}"),
                           "[1,2]",
                           "42",
                           "\"event\"",
                           "not json",
                           "",
                           "{\"type\":\"event\"",
                           ev("tx.finished")}
            << QByteArray("<<< TX FINISHED\n") << QByteArray();
        // In a pipe too a server text stays within its line; a C1 control,
        // which no line reader breaks at, is kept there.
        QTest::newRow("server texts stay in their line in a pipe")
            << none
            << QStringList{ev("message.decoded",
                              "{'from':'A\\u001b[2J','body':'B\\u0000C\\r\\u009b'}"),
                           ev("error", "{'message':'\\u001b]0;x\\u0007\\nFORGED'}"),
                           ev("tx.started")}
            << bytes("[] +0Hz  SNR+0  A\\x1b[2J  B\\x00C\\r\xc2\x9b\n>>> TX STARTED\n")
            << QByteArray("ERROR: \\x1b]0;x\\x07\\nFORGED\n");

        // Shared by the filter rows below. It holds an error too, so the rows that do not select
        // it also prove that filtering covers standard error.
        const QStringList mix{ev("tx.started"),
                              ev("message.decoded", kDecoded),
                              ev("tx.queued", "{'queue_size':1}"),
                              ev("radio.connected"),
                              ev("error", "{'message':'m'}"),
                              ev("tx.finished")};
        QTest::newRow("filter tx")
            << "tx" << mix << QByteArray(">>> TX STARTED\nTX queued: 1 frame(s)\n<<< TX FINISHED\n")
            << QByteArray();
        QTest::newRow("filter is case-insensitive")
            << "tX" << mix << QByteArray(">>> TX STARTED\nTX queued: 1 frame(s)\n<<< TX FINISHED\n")
            << QByteArray();
        QTest::newRow("filter message.decoded")
            << "message.decoded"
            << (mix + QStringList{ev("message.frame"), ev("message.decoded", "{}")})
            << kDecodedLine + "[] +0Hz  SNR+0  ?  \n"
            << QByteArray();
        QTest::newRow("filter selects error")
            << "ERR" << mix << QByteArray() << QByteArray("ERROR: m\n");
        // Both hidden names contain "t" and pass the filter, yet being selected does not make them
        // print.
        QTest::newRow("filtered status and spectrum print nothing")
            << "t" << QStringList{ev("status"), ev("spectrum"), ev("tx.started")}
            << QByteArray(">>> TX STARTED\n") << QByteArray();
        QTest::newRow("several filters: any of them")
            << "tx.started|RADIO" << mix
            << QByteArray(">>> TX STARTED\nRadio connected: \xe2\x80\x94 kHz \n") << QByteArray();
        // Selecting ignores case but choosing the text form does not: "TX.Started" passes "tx.s"
        // and is then printed as JSON.
        QTest::newRow("filter on upper-case names")
            << "tx.s" << QStringList{ev("TX.Started"), ev("tx.started")}
            << QByteArray("{\n    \"event\": \"TX.Started\",\n    \"type\": \"event\"\n}\n\n"
                          ">>> TX STARTED\n")
            << QByteArray();
    }
    void events()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, frames);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        LiveRun run;
        QStringList args{"monitor"};
        // Skipping empty parts matters for an empty filter: otherwise the split would give one
        // empty word and the run would get an unwanted --filter "".
        const QStringList words = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);   // several
        for (const QString &w : words)
            args << "--filter" << w;
        run.start(args);
        // Rebuilds the banner from the same words: "tx.started|RADIO" becomes "tx.started, radio".
        const QByteArray head = filter.isEmpty()
                                  ? kBanner
                                  : filterBanner(
                                      words.join(QStringLiteral(", ")).toLower().toUtf8());
        QVERIFY(run.outputIs(head));
        run.push(frames);
        QVERIFY2(run.outputIs(head + out, err), run.tool.out + "\n--\n" + run.tool.err);
        run.verifyQuietStop(head + out, err);
    }

    // Each event reaches the reader at once, not when the run ends.
    void eachEventIsFlushed()
    {
        LiveRun run;
        run.start({"monitor"});
        QByteArray out = kBanner;
        QByteArray err;
        QVERIFY(run.outputIs(out));
        // An empty second value marks the step whose text belongs on standard error.
        const QList<QPair<QString, QByteArray>> steps{
            {ev("message.decoded", kDecoded), kDecodedLine},
            {ev("tx.started"), ">>> TX STARTED\n"},
            {ev("other"), "{\n    \"event\": \"other\",\n    \"type\": \"event\"\n}\n\n"},
            {ev("error", "{'message':'x'}"), QByteArray()},
            {ev("config.changed", "{'a':1}"), "Config changed: {\"a\":1}\n"},
        };
        // Each step is checked before the next frame is pushed, so output held back in a buffer
        // until more came or the run ended would fail at that step.
        for (const auto &[frame, line] : steps) {
            run.push({frame});
            if (line.isEmpty())
                err += "ERROR: x\n";
            out += line;
            QVERIFY2(run.outputIs(out, err), qPrintable(frame));
        }
        QCOMPARE(run.stop(SIGTERM).status, 0);
    }

    // The greeting is never rendered, even when it looks like events.
    void greetingIsNotRendered()
    {
        LiveRun run;
        // Has to be set before start(), as the station sends it on connecting. Rendered by
        // mistake, these frames would show up as a line on standard output and as "ERROR: g" on
        // standard error.
        run.station.greeting = QStringList{ev("tx.started"), ev("error", "{'message':'g'}")};
        run.start({"monitor"});
        QVERIFY(run.outputIs(kBanner));
        run.push({ev("tx.finished")});
        QVERIFY(run.outputIs(kBanner + "<<< TX FINISHED\n"));
        // The error stream is compared after the stop, so a late line from the greeting's error
        // frame would be caught as well.
        QCOMPARE(run.stop(SIGINT).err, QByteArray());
    }

    void endings_data()
    {
        QTest::addColumn<int>("signal");   // 0: the station closes the connection
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("SIGINT") << int(SIGINT) << 0 << QByteArray();
        QTest::newRow("SIGTERM") << int(SIGTERM) << 0 << QByteArray();
        QTest::newRow("station closes")
            << 0 << 1 << QByteArray("Connection closed unexpectedly.\n");
    }
    void endings()
    {
        QFETCH(int, signal);
        QFETCH(int, status);
        QFETCH(QByteArray, err);
        LiveRun run;
        run.start({"monitor"});
        QVERIFY(run.outputIs(kBanner));
        run.push({ev("tx.started")});
        QVERIFY(run.outputIs(kBanner + ">>> TX STARTED\n"));
        const RunResult r = run.stop(signal);
        // Checked before the status, so that a run which crashed or timed out fails here, whatever
        // status it reports.
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.status, status);
        QCOMPARE(r.out, kBanner + ">>> TX STARTED\n");
        QCOMPARE(r.err, err);
    }

    // A reader that closed the pipe (`monitor | head -3`) ends the run at
    // the next line, quietly with 0, or at the banner when it was gone
    // before; a full disk, which the banner already finds, with the reason
    // and status 1.
    void lostOutput_data()
    {
        QTest::addColumn<QString>("target");   // "pipe": the reader closes standard output
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QByteArray>("err");   // empty: status 0
        QTest::newRow("decoded line") << "pipe" << ev("message.decoded", kDecoded) << QByteArray();
        QTest::newRow("indented JSON") << "pipe" << ev("message.frame", "{}") << QByteArray();
        // The frame is empty in the banner rows because the run is over before any event could be
        // shown.
        QTest::newRow("banner, reader gone before") << "closed pipe" << QString() << QByteArray();
        // /dev/full is a Linux device that refuses every write with "No space left on device", so
        // no disk has to be filled.
        QTest::newRow("banner on a full disk")
            << "/dev/full" << QString()
            << QByteArray("darv-tool: cannot write output: No space left on device\n");
    }
    void lostOutput()
    {
        QFETCH(QString, target);
        QFETCH(QString, frame);
        QFETCH(QByteArray, err);
        // The status event prints nothing and therefore cannot reveal that the reader is gone; the
        // frame after it causes the write that does.
        verifyLostOutput({"monitor"}, target, {}, kBanner, {ev("status", "{}"), frame}, err);
    }

    void signalWhileOutputIsStalled() { verifyStalledRunEndsOnSignal({"monitor"}, SIGTERM); }

    // On a terminal, server texts are escaped so that they cannot drive it.
    void terminalGetsEscapedTexts()
    {
        PseudoTerminal tty;
        // Skipping reports the test as not run instead of failed on systems that offer no
        // pseudo-terminal.
        if (!tty.isOpen())
            QSKIP("no pseudo-terminal available");
        LiveRun run;
        // Must come before start(), since a process receives its standard streams when it is
        // launched.
        tty.attach(run.tool.proc);
        run.start({"monitor"});
        QVERIFY(tty.waitFor(kBanner));
        QVERIFY(run.greeted());
        // U+009B is the case that differs from a pipe: there its two UTF-8 bytes are kept, here it
        // becomes the visible text \x9b, because a terminal may take it as the start of a control
        // sequence. Indented JSON is escaped the same way.
        run.push({ev("message.decoded", "{'from':'A\\u001b[2J','body':'B\\u009bC'}"),
                  ev("radio.connected", "{'freq_khz':1,'mode':'\\u0007'}"),
                  ev("other", "{'t':'\\u009b'}"), ev("tx.finished")});
        // Events print in the order they were pushed, so once this last line has arrived the whole
        // text can be compared.
        QVERIFY(tty.waitFor("<<< TX FINISHED\n"));
        QCOMPARE(tty.read(), kBanner
                                 + "[] +0Hz  SNR+0  A\\x1b[2J  B\\x9bC\n"
                                   "Radio connected: 1.000000 kHz \\x07\n"
                                   "{\n    \"data\": {\n        \"t\": \"\\x9b\"\n    },\n"
                                   "    \"event\": \"other\",\n    \"type\": \"event\"\n}\n\n"
                                   "<<< TX FINISHED\n");
        QCOMPARE(run.stop(SIGINT).status, 0);
    }
};

// The guiless main needs no display. The moc output is included below because the Q_OBJECT class
// is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(MonitorTest)
#include "test_monitor.moc"
