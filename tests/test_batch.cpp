// batch: many command lines over one connection. Each line must print what
// the same command prints as a single run, byte for byte on the same
// streams; failing lines go on, a lost connection or lost output ends the
// batch, and the input is read as it comes.

#include "support/runner.h"
#include "support/runtable.h"
#include "support/station.h"
#include "support/tmux.h"
#include "term/batchinput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// One reply for every request: enough for each family to print something
// of its own.
QJsonObject genericData()
{
    // This one message fills the "messages" array below, so commands that print a list have one
    // row to format.
    const QJsonObject message{{"time", "12:30:15"}, {"freq_hz", 1520}, {"snr_db", -7},
                              {"from", "W4ABC"},    {"to", "W5XYZ"},   {"body", "HELLO"}};
    // Later tests hard-code text made from these values: "queue_size" 3 gives "Queued, 3 frame(s)
    // now in queue", "version" and "major" give the first two lines of kVersionOut. Fields left
    // out count as well, since they print as 0 or as nothing. Adding or changing a key here can
    // therefore break expected output far below.
    return {{"callsign", "W5XYZ"},
            {"grid", "DM79AA"},
            {"submode", 1},
            {"submode_name", "fast"},
            {"frequency_khz", 14078},
            {"radio_connected", true},
            {"radio_freq_khz", 14078.5},
            {"radio_mode", "USB"},
            {"tx_queue_size", 2},
            {"version", "2.4.1"},
            {"major", 2},
            {"input", QJsonArray{"mic"}},
            {"output", QJsonArray{"speaker"}},
            {"messages", QJsonArray{message}},
            {"queue", QJsonArray{QJsonObject{{"submode", 1},
                                             {"frame_type", 1},
                                             {"payload", "W5XYZ: W4ABC HELLO"}}}},
            {"bands", QJsonArray{QJsonObject{{"name", "20m"}, {"freqKhz", 14078}}}},
            {"sfi", 150},
            {"qsos", QJsonArray{QJsonObject{{"call", "W4ABC"}}}},
            {"adif", "<eoh>\n<call:5>W4ABC<eor>\n"},
            {"id", "7"},
            {"queue_size", 3},
            {"bins", QJsonArray{1, 5, 2}},
            {"hz_per_bin", 3.125}};
}

// Answers every request with genericData(), except the ones for `failing`,
// which are refused.
void scriptStation(ScriptedStation &st, const QString &failing = QStringLiteral("inbox.delete"))
{
    // `failing` is captured by value because the script is called long after scriptStation() has
    // returned and its parameter is gone.
    st.script = [failing](const QJsonObject &req) {
        if (req.value("cmd").toString() == failing)
            return QStringList{
                // The text names id 99 whichever command is refused, so it only reads true for
                // "inbox delete 99", the line the tests use with it.
                ScriptedStation::reply(req, {}, false, "no inbox message with id 99")};
        return QStringList{ScriptedStation::reply(req, genericData())};
    };
}

// A single run's standard error as a batch line prints it: each line names
// the batch line, "line N: " in front or after a "darv-tool: ".
QByteArray namedLines(const QByteArray &err, int number)
{
    const QByteArray name = "line " + QByteArray::number(number) + ": ";
    QByteArray named;
    // Splitting text that ends in a line break gives an empty last element. Skipping empty
    // elements keeps that from turning into a bare "line N: ".
    for (const QByteArray &line : err.split('\n')) {
        if (line.isEmpty())
            continue;
        // 11 is the length of "darv-tool: " with its blank. The two must change together.
        named += line.startsWith("darv-tool: ") ? "darv-tool: " + name + line.mid(11) : name + line;
        named += '\n';
    }
    // Empty input gives empty output, so a single run that prints no error adds nothing to the
    // expected standard error.
    return named;
}

// A file with `text` in a temporary directory that lives as long as the test.
QString writeFile(QTemporaryDir &dir, const QByteArray &text, const char *name = "batch.txt")
{
    // Two calls with the same `dir` and the default name write the same file, the second replacing
    // the first.
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    // The write happens inside the condition, and a short write ends the whole test program, so no
    // test goes on with half an input. The file is flushed and closed when `f` goes out of scope,
    // before the caller can hand the path to the tool.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Runs "batch FILE" with `input` as FILE.
RunResult runBatchFile(const QByteArray &input, ScriptedStation &st,
                       const QStringList &globals = {})
{
    // The directory is removed when this function returns, so it has to stay a local of the
    // function that runs the tool. Returning only the path from a helper would leave the tool
    // without its file.
    QTemporaryDir dir;
    // `globals` go before "batch", the only place where the tool takes them: the same options
    // inside a batch line are refused.
    return runTool(globals + QStringList{"batch", writeFile(dir, input)}, &st);
}

// What "version" prints for genericData(), which sends only "version" and "major": the missing
// minor and patch numbers print as 0 and the missing release as nothing. Most tests use it as the
// mark of a "version" line that ran, and count its copies in the output.
const QByteArray kVersionOut =
    "Version : 2.4.1\nMajor   : 2\nMinor   : 0\nPatch   : 0\nRelease : \n";

}   // namespace

// Qt Test runs each private slot as a test, and a slot named like another with _data added fills
// the table whose rows the other one runs over. The tests keep no members: each makes its own
// station and tool process, so they can run alone or in any order.
class BatchTest : public QObject {
    Q_OBJECT
private slots:
    void everyFamilyPrintsWhatItsSingleRunPrints_data();
    void everyFamilyPrintsWhatItsSingleRunPrints();
    void wordsAreSplitAsTheShellSplitsThem_data();
    void wordsAreSplitAsTheShellSplitsThem();
    void splitLine_data();
    void splitLine();
    void refusedLinesFailAndTheBatchGoesOn();
    void jsonLinesPairWithTheInput();
    void longLinesFailAndTheBatchGoesOn_data();
    void longLinesFailAndTheBatchGoesOn();
    void skippedLinesSendNothing_data();
    void skippedLinesSendNothing();
    void replyTimeOutFailsItsLineOnly();
    void lostConnectionEndsTheBatch_data();
    void lostConnectionEndsTheBatch();
    void lostOutputEndsTheBatch();
    void inputFromPipeFileOrArgument_data();
    void inputFromPipeFileOrArgument();
    void linesAreReadAsTheyCome();
    void signalsEndTheBatch_data();
    void signalsEndTheBatch();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void promptOnlyOnATerminal();
};

void BatchTest::everyFamilyPrintsWhatItsSingleRunPrints_data()
{
    QTest::addColumn<QStringList>(
        "globals");   // before "batch", and before each single run's command
    // The row name is only a label; the test finds out from `globals` itself whether it has to
    // expect envelopes.
    QTest::newRow("plain") << QStringList();
    QTest::newRow("--json") << QStringList{"--json"};
}

// The one JSON line batch --json prints for a line numbered `number`
// whose single run gave `single`: its data on success (text of the tool's
// own as {"text"}), else the first line of its standard error without the
// tool's "darv-tool: " and a reply's "Error: ".
QByteArray envelopeOf(const RunResult &single, int number)
{
    // QJsonObject keeps its keys sorted, so the compact form is always "data" or "error", then
    // "line", then "ok". The literal envelopes in the tests rely on that order.
    QJsonObject e{{"line", number}, {"ok", single.status == 0}};
    if (single.status == 0) {
        const QJsonDocument doc = QJsonDocument::fromJson(single.out);
        // "--version" prints plain text even under --json. It does not parse as a JSON object, so
        // the whole text, line break included, becomes {"text": ...}.
        e.insert("data", doc.isObject() ? doc.object()
                                        : QJsonObject{{"text", QString::fromUtf8(single.out)}});
    } else {
        QByteArray why = single.err.left(single.err.indexOf('\n'));
        // The prefixes are tried once each and in this order, so "darv-tool: Error: x" would lose
        // both and end as "x". The line's number needs no place in the text, as "line" carries it.
        for (const char *prefix : {"darv-tool: ", "Error: "}) {
            if (why.startsWith(prefix))
                why.remove(0, qstrlen(prefix));
        }
        e.insert("error", QString::fromUtf8(why));
    }
    return QJsonDocument(e).toJson(QJsonDocument::Compact) + '\n';
}

// Every family once (and lines that fail in each way a single run can
// fail): the batch's stdout, stderr and requests are those of the single
// runs, one after another; the global options hold for every line. Under
// --json, stdout is one envelope per command line, numbered by its line,
// around what the single run printed.
void BatchTest::everyFamilyPrintsWhatItsSingleRunPrints()
{
    QFETCH(QStringList, globals);
    const bool json = globals.contains("--json");
    struct Line {
        QByteArray text;    // as written in the batch
        QStringList args;   // the same command as a single run's words
    };
    // The text and the words are written out separately, so the splitting of the batch is checked
    // against words nobody has split. The order matters: "inbox delete 99" is the 25th entry and
    // "bogus" the 27th, and the checks below name their line numbers. A new entry before them
    // shifts both. The closing "status" shows that the batch still works after the failures.
    const QList<Line> lines = {
        {"status", {"status"}},
        {"version", {"version"}},
        {"audio devices", {"audio", "devices"}},
        {"audio restart", {"audio", "restart"}},
        {"config get", {"config", "get"}},
        {"config set callsign=W5XYZ 'grid=DM 79' power=2.5",
         {"config", "set", "callsign=W5XYZ", "grid=DM 79", "power=2.5"}},
        {"radio get", {"radio", "get"}},
        {"radio connect --model 3073 --port /dev/ttyUSB0 --baud=9600",
         {"radio", "connect", "--model", "3073", "--port", "/dev/ttyUSB0", "--baud=9600"}},
        {"radio freq 14078.5", {"radio", "freq", "14078.5"}},
        {"radio ptt maybe", {"radio", "ptt", "maybe"}},   // a grammar error
        {"radio power", {"radio", "power"}},
        {"messages --limit 2 --offset=4", {"messages", "--limit", "2", "--offset=4"}},
        {"messages clear", {"messages", "clear"}},
        {"spectrum", {"spectrum"}},
        {"send \"W4ABC HELLO\" --submode fast", {"send", "W4ABC HELLO", "--submode", "fast"}},
        {"tx snr w4abc", {"tx", "snr", "w4abc"}},
        {"tx queue", {"tx", "queue"}},
        {"tx disable", {"tx", "disable"}},
        {"bands", {"bands"}},
        {"bands set 20m 14078", {"bands", "set", "20m", "14078"}},
        {"solar", {"solar"}},
        {"qso --limit 10", {"qso", "--limit", "10"}},
        {"qso adif", {"qso", "adif"}},
        {"inbox", {"inbox"}},
        {"inbox delete 99", {"inbox", "delete", "99"}},   // an "Error:" reply
        {"inbox store W4ABC 'QSL RCVD'", {"inbox", "store", "W4ABC", "QSL RCVD"}},
        {"bogus", {"bogus"}},                                       // an unknown command
        {"messages --limit abc", {"messages", "--limit", "abc"}},   // a bad number
        {"--version", {"--version"}},
        {"status", {"status"}},
    };

    // The single runs and the batch talk to the same station with the same script, so a difference
    // between them can only come from the tool.
    ScriptedStation st;
    scriptStation(st);
    QByteArray out, err, input;
    QStringList frames;
    int number = 1;   // each line is followed by a comment and a blank line
    for (const Line &line : lines) {
        // Each entry is a process and a connection of its own here. Their output, errors and
        // frames are strung together in order as what the one batch must produce.
        const RunResult single = runTool(globals + line.args, &st);
        QVERIFY(!single.crashed && !single.timedOut);
        out += json ? envelopeOf(single, number) : single.out;
        err += namedLines(single.err, number);
        number += 3;
        frames += maskedIds(single.frames);
        input += line.text + "\n# between the lines\n\n";
    }
    // These checks look at the expected text, not at the batch. They make sure that the single
    // runs really failed, or printed plain text, where they should; otherwise two equally wrong
    // results would compare as equal.
    QVERIFY(err.contains("Error: no inbox message with id 99\n"));
    if (json) {
        QVERIFY(out.contains(R"({"error":"no inbox message with id 99","line":73,"ok":false})"));
        QVERIFY(out.contains(R"({"error":"unknown command 'bogus'","line":79,"ok":false})"));
        QVERIFY(out.contains(R"({"data":{"text":"darv-tool )"));
    }

    // The single runs above have already connected to this station, so only the increase tells how
    // many connections the batch makes.
    const int connectionsBefore = st.connections;
    const RunResult batch = runBatchFile(input, st, globals);
    QVERIFY(!batch.crashed && !batch.timedOut);
    QCOMPARE(batch.err, err);
    QCOMPARE(batch.out, out);
    QCOMPARE(maskedIds(batch.frames), frames);
    // One failed line is enough for status 1, though the last line succeeds.
    QCOMPARE(batch.status, 1);
    QCOMPARE(st.connections - connectionsBefore, 1);
}

// Through `send`, whose first word is the message text as it is.
void BatchTest::wordsAreSplitAsTheShellSplitsThem_data()
{
    // Each expectation is the "data" of the one request that the line must send, so it shows the
    // words after splitting and after option parsing, with JSON's own escapes on top.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("data");   // the request's "data", compact JSON
    QTest::newRow("single quotes keep blanks and backslashes")
        << QByteArray(R"(send 'W4ABC  HI \ THERE')") << R"({"text":"W4ABC  HI \\ THERE"})";
    // \n and \' are no escapes inside double quotes, so both keep their backslash. JSON then
    // doubles it, which is why the expected text has \\n and \\'.
    QTest::newRow("double quotes: backslash escapes \\ \" $ `, nothing else")
        << QByteArray(R"(send "say \"hi\" \\ \$ \` \n \'")")
        << R"({"text":"say \"hi\" \\ $ ` \\n \\'"})";
    QTest::newRow("backslash outside quotes")
        << QByteArray(R"(send a\ b\'c\"d\\e\#)") << R"({"text":"a b'c\"d\\e#"})";
    // The first word is made of three parts, "73 # de", '#' and a#b. No # in it starts a comment,
    // since each is quoted or follows other text of the word. The last # follows a blank and does,
    // and the quote left open behind it is no error.
    QTest::newRow("# inside quotes or a word, and a comment")
        << QByteArray(R"(send "73 # de"'#'a#b --submode fast # a comment 'open)")
        << R"({"submode":"fast","text":"73 # de#a#b"})";
    // The parts are W4, 'AB ', C, "D E" and F. Only blanks outside quotes end a word, so they join
    // to "W4AB CD EF".
    QTest::newRow("adjacent parts are one word")
        << QByteArray(R"(send W4'AB 'C"D E"F)") << R"({"text":"W4AB CD EF"})";
    QTest::newRow("tabs and runs of blanks separate")
        << QByteArray("\t send \t 'x'\t\t--submode   fast  ") << R"({"submode":"fast","text":"x"})";
    // The quotes make a word even with nothing between them, so `send` gets an empty text rather
    // than a missing argument.
    QTest::newRow("an empty quoted word") << QByteArray("send ''") << R"({"text":""})";
    // A shell would end the command at the bare ; or | here. In a batch these are ordinary
    // characters of the word.
    QTest::newRow("no expansion of any kind")
        << QByteArray("send $HOME*~;|>&$(id)`id`") << R"({"text":"$HOME*~;|>&$(id)`id`"})";
    QTest::newRow("UTF-8") << QByteArray("send 'Grüße 73'") << R"({"text":"Grüße 73"})";
}

void BatchTest::wordsAreSplitAsTheShellSplitsThem()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, data);
    ScriptedStation st;
    // No script is set, as the request is what counts here. Status 0 shows that the station's
    // reply without one is enough for `send` to succeed.
    const RunResult r = runBatchFile(line + '\n', st);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QCOMPARE(maskedIds(r.frames), QStringList{requestFrame("tx.send", data.toUtf8().constData())});
}

void BatchTest::splitLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<QByteArray>>("words");
    // The results go through the table as int, and the test casts what the function returns the
    // same way.
    const int ok = int(SplitResult::Ok);
    using W = QList<QByteArray>;
    QTest::newRow("nothing") << QByteArray() << ok << W{};
    QTest::newRow("blanks") << QByteArray(" \t ") << ok << W{};
    QTest::newRow("comment") << QByteArray("#x 'y") << ok << W{};
    QTest::newRow("comment after a word") << QByteArray("a #x") << ok << W{"a"};
    QTest::newRow("# within a word") << QByteArray("a#x") << ok << W{"a#x"};
    // The empty quotes have already begun a word, so the # is a character of it and starts no
    // comment.
    QTest::newRow("# after a quoted part") << QByteArray("''#x") << ok << W{"#x"};
    QTest::newRow("escaped #") << QByteArray("\\#x") << ok << W{"#x"};
    QTest::newRow("empty words") << QByteArray("'' \"\" a") << ok << W{"", "", "a"};
    QTest::newRow("backslash in single quotes") << QByteArray("'\\'") << ok << W{"\\"};
    QTest::newRow("backslash before other in double quotes")
        << QByteArray("\"\\a\"") << ok << W{"\\a"};
    QTest::newRow("escaped blank ends no word") << QByteArray("a\\ ") << ok << W{"a "};
    // A carriage return is not a blank for the splitter. The one of a CR LF line end must be taken
    // off before the line gets here, or the command would be "version\r" and unknown.
    QTest::newRow("carriage return is text") << QByteArray("a\r") << ok << W{"a\r"};
    QTest::newRow("open single quote")
        << QByteArray("a 'b") << int(SplitResult::OpenSingleQuote) << W{};
    // The second quote is escaped and belongs to the text, so the quoted part never ends.
    QTest::newRow("open double quote")
        << QByteArray("\"a\\\"") << int(SplitResult::OpenDoubleQuote) << W{};
    QTest::newRow("backslash at the end")
        << QByteArray("a\\") << int(SplitResult::TrailingBackslash) << W{};
    // These rows give the length explicitly, because a QByteArray made from a plain C string would
    // stop at the NUL and test nothing. The length counts the NUL: "send a\0b" is 8 bytes. It has
    // to be adjusted by hand when a text changes.
    const int nul = int(SplitResult::NulByte);
    QTest::newRow("NUL in a word") << QByteArray("send a\0b", 8) << nul << W{};
    QTest::newRow("NUL in single quotes") << QByteArray("send 'a\0b'", 10) << nul << W{};
    QTest::newRow("NUL in double quotes") << QByteArray("send \"a\0b\"", 10) << nul << W{};
    QTest::newRow("escaped NUL") << QByteArray("send \\\0", 7) << nul << W{};
    // Reading stops at the #, so a NUL behind it is no error.
    QTest::newRow("NUL in a comment") << QByteArray("send a # \0", 10) << ok << W{"send", "a"};
    // Both errors apply here, the open quote and the backslash with nothing after it. The open
    // quote is the one reported.
    QTest::newRow("backslash at the end in double quotes")
        << QByteArray("\"a\\") << int(SplitResult::OpenDoubleQuote) << W{};
}

void BatchTest::splitLine()
{
    QFETCH(QByteArray, line);
    QFETCH(int, result);
    QFETCH(QList<QByteArray>, words);
    ArgList got;
    // The leading :: is needed. Inside the class, plain splitLine means this test slot, which
    // takes no arguments.
    QCOMPARE(int(::splitLine(line, &got)), result);
    // After a refusal the content of `got` is not checked, so the empty word lists in the failing
    // rows promise nothing about it.
    if (result == int(SplitResult::Ok))
        QCOMPARE(got, words);
}

// Lines that cannot run are that line's error; the lines around them run.
void BatchTest::refusedLinesFailAndTheBatchGoesOn()
{
    ScriptedStation st;
    scriptStation(st);
    const char nulLine[] = "send \"W4ABC \0 HI\"\n";
    // sizeof counts the terminating NUL of the literal, which is taken off, while the one inside
    // the text is kept. Building the line from a plain char pointer would cut it at that inner
    // NUL.
    const QByteArray nul(nulLine, sizeof nulLine - 1);
    // Only the first line and the 14th, "version" between blanks, can run. "tx disable --port
    // 2102" and "version --timeout=3" are real commands with a global option behind them, and they
    // must be refused whole, not run without the option.
    const RunResult r = runBatchFile("version\n"
                                     "send 'open\n"
                                     "send \"open\n"
                                     "send open\\\n"
                                     "monitor\n"
                                     "stream --frames\n"
                                     "batch other.txt\n"
                                     "--port 2102 status\n"
                                     "--host=example.org status\n"
                                     "tx disable --port 2102\n"
                                     "--json status\n"
                                     "version --timeout=3\n"
                                         + nul + "  version  \n",
                                     st);
    QCOMPARE(r.err,
             QByteArray("darv-tool: line 2: unterminated single quote\n"
                        "darv-tool: line 3: unterminated double quote\n"
                        "darv-tool: line 4: backslash at the end of the line\n"
                        "darv-tool: line 5: monitor cannot run in a batch\n"
                        "darv-tool: line 6: stream cannot run in a batch\n"
                        "darv-tool: line 7: batch cannot run in a batch\n"
                        "darv-tool: line 8: --port is a global option: give it before 'batch'\n"
                        "darv-tool: line 9: --host is a global option: give it before 'batch'\n"
                        "darv-tool: line 10: --port is a global option: give it before 'batch'\n"
                        "darv-tool: line 11: --json is a global option: give it before 'batch'\n"
                        "darv-tool: line 12: --timeout is a global option: give it before 'batch'\n"
                        "darv-tool: line 13: a NUL byte in the line\n"));
    QCOMPARE(r.out, kVersionOut + kVersionOut);
    QCOMPARE(r.status, 1);
    // Two requests for fourteen lines: the refused ones fail before anything is sent.
    QCOMPARE(maskedIds(r.frames), QStringList(2, requestFrame("version.get")));
    // A refused line does not cost the connection, so the last line uses the one the first line
    // used.
    QCOMPARE(st.connections, 1);
}

// Under --json every command line has its envelope, in input order, also
// those that fail before anything is sent or whose reply never comes;
// stderr is what it is without --json.
void BatchTest::jsonLinesPairWithTheInput()
{
    ScriptedStation st;
    // "status" runs into its time-out while the "version" lines around it are answered, which puts
    // a line failing after its request next to lines failing before one.
    st.script = [](const QJsonObject &req) {
        if (req.value("cmd").toString() == "status.get")
            return QStringList();   // never answered
        return QStringList{ScriptedStation::reply(req, genericData())};
    };
    // Under --json, "version" prints the data of its reply as it came, so the station's own object
    // is what the envelope must hold.
    const QByteArray data = QJsonDocument(genericData()).toJson(QJsonDocument::Compact);
    const RunResult r = runBatchFile("version\n\n# a comment\nsend 'open\n  monitor\n"
                                     "status\n"
                                         + QByteArray(kMaxBatchLineBytes + 1, 'x')
                                         + "\nradio freq 14,078\n--json version\nversion",
                                     st, {"--json", "--timeout", "1"});
    // The "\n" stands in literals of its own because in a raw string it would be a backslash and
    // an n. The error texts are those of standard error below without "darv-tool: " and without
    // the line number.
    QCOMPARE(
        r.out,
        "{\"data\":" + data
            + ",\"line\":1,\"ok\":true}\n"
              R"({"error":"unterminated single quote","line":4,"ok":false})"
              "\n"
              R"({"error":"monitor cannot run in a batch","line":5,"ok":false})"
              "\n"
              R"({"error":"Timed out waiting for reply (1 s).","line":6,"ok":false})"
              "\n"
              R"({"error":"longer than 1 MiB","line":7,"ok":false})"
              "\n"
              R"({"error":"radio freq: not a frequency in kHz: '14,078'","line":8,"ok":false})"
              "\n"
              R"({"error":"--json is a global option: give it before 'batch'","line":9,"ok":false})"
              "\n"
              "{\"data\":"
            + data + ",\"line\":10,\"ok\":true}\n");
    QCOMPARE(r.err,
             QByteArray("darv-tool: line 4: unterminated single quote\n"
                        "darv-tool: line 5: monitor cannot run in a batch\n"
                        "line 6: Timed out waiting for reply (1 s).\n"
                        "darv-tool: line 7: longer than 1 MiB\n"
                        "line 8: radio freq: not a frequency in kHz: '14,078'\n"
                        "darv-tool: line 9: --json is a global option: give it before 'batch'\n"));
    QCOMPARE(r.status, 1);
    QCOMPARE(r.frames.size(), 3);
}

// A line longer than 1 MiB is that line's error and the next line runs;
// one of exactly 1 MiB (its line break not counted) still runs. From a file
// and from a pipe, which are read in different ways.
void BatchTest::longLinesFailAndTheBatchGoesOn_data()
{
    // The limit comes from the program's own constant, but the messages say "1 MiB" in words, so a
    // new limit needs new texts here too.
    const qsizetype mib = kMaxBatchLineBytes;
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QStringList>("frames");
    const QString version = requestFrame("version.get");
    const QByteArray tooLong = "darv-tool: line 2: longer than 1 MiB\n";
    // The # and the x's make 1 MiB + 1 bytes. The line is a comment and would do nothing, yet it
    // fails: the length is judged before the content.
    QTest::newRow("one byte over") << "version\n#" + QByteArray(mib, 'x') + "\nversion\n"
                                   << tooLong << QStringList{version, version};
    QTest::newRow("one byte over, CR LF")
        << "version\r\n#" + QByteArray(mib, 'x') + "\r\nversion\r\n"
        << tooLong << QStringList{version, version};
    QTest::newRow("exactly 1 MiB") << "version\n#" + QByteArray(mib - 1, 'x') + "\nversion\n"
                                   << QByteArray() << QStringList{version, version};
    // With its carriage return the line has 1 MiB + 1 bytes before the line feed. It runs because
    // both characters of the break are left out of the count.
    QTest::newRow("exactly 1 MiB, CR LF")
        << "version\r\n#" + QByteArray(mib - 1, 'x') + "\r\nversion" << QByteArray()
        << QStringList{version, version};
    // 5 bytes for "send " and 2 for the quotes, so that the whole line, not the text, is exactly 1
    // MiB. One more x in the row after next takes it over the limit.
    const QByteArray text(mib - 5 - 2, 'x');
    QTest::newRow("a send line of exactly 1 MiB")
        << "version\nsend '" + text + "'\n"
        << QByteArray()
        << QStringList{version, requestFrame("tx.send", "{\"text\":\"" + text + "\"}")};
    QTest::newRow("a send line one byte over")
        << "version\nsend '" + text + "x'\nversion" << tooLong << QStringList{version, version};
    // The input ends inside the long line. It still gets its error, though no line break ever
    // completes it.
    QTest::newRow("the last line, without a break")
        << "version\n" + QByteArray(3 * mib, 'x') << tooLong << QStringList{version};
    QTest::newRow("an open quote and a NUL in it")
        << "version\nsend '\0" + QByteArray(2 * mib, 'x') + "\nversion\n"
        << tooLong << QStringList{version, version};
    // Each long line gets one error under its own number, however far over the limit it is. Had
    // the rest of a line been taken for a new one, there would be more errors and higher numbers.
    QTest::newRow("long lines in a row") << "version\n" + QByteArray(2 * mib, 'a') + "\n"
                                                + QByteArray(5 * mib, 'b') + "\n\nversion\n"
                                         << tooLong + "darv-tool: line 3: longer than 1 MiB\n"
                                         << QStringList{version, version};
}

void BatchTest::longLinesFailAndTheBatchGoesOn()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, err);
    QFETCH(QStringList, frames);
    // The same expectations hold for both ways of reading, so each row runs twice with a fresh
    // station and process.
    for (const bool pipe : {false, true}) {
        ScriptedStation st;
        scriptStation(st);
        QTemporaryDir dir;
        ToolProcess p;
        p.start(pipe ? QStringList{"batch"} : QStringList{"batch", writeFile(dir, input)}, &st);
        if (pipe) {
            p.proc.write(input);
            // Qt closes the channel only after it has written everything queued, so none of the
            // input is lost. Without the close the batch would wait for more lines and not end.
            p.proc.closeWriteChannel();
        }
        const RunResult r = p.finish();
        QCOMPARE(r.err, err);
        // The output is only searched for whole "version" answers, one for each such request. What
        // `send` prints is not compared here.
        QCOMPARE(r.out.count(kVersionOut), frames.count(requestFrame("version.get")));
        QCOMPARE(r.status, err.isEmpty() ? 0 : 1);
        QCOMPARE(maskedIds(r.frames), frames);
    }
}

void BatchTest::skippedLinesSendNothing_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("no input at all") << QByteArray();
    // Comment lines may be indented with blanks or tabs, and an open quote behind the # is not an
    // error.
    QTest::newRow("blank and comment lines")
        << QByteArray("\n   \n\t\n#\n# status\n   # status\n\t#status\n#'open\n\n");
    QTest::newRow("a comment without a line break") << QByteArray("# status");
}

void BatchTest::skippedLinesSendNothing()
{
    QFETCH(QByteArray, input);
    ScriptedStation st;
    const RunResult r = runBatchFile(input, st);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.status, 0);
    QCOMPARE(r.frames, QStringList());
    QCOMPARE(st.connections, 1);   // one connection and greeting, whatever the input
}

// The first request is never answered: its line times out after the
// --timeout given before "batch" and the next line runs, with a time-out
// of its own; the late reply to the first, which comes with the second's,
// is passed over.
void BatchTest::replyTimeOutFailsItsLineOnly()
{
    ScriptedStation st;
    // Kept outside the script and captured by reference, because it must last from one request to
    // the next. While it is empty, no request has come yet.
    QJsonObject first;
    st.script = [&first](const QJsonObject &req) {
        if (first.isEmpty()) {
            first = req;
            return QStringList();
        }
        // This reply carries the id of the first request and goes out ahead of the right one. A
        // tool that took the next reply without looking at its id would print "version" from the
        // data of "LATE".
        const QJsonObject late{{"type", "reply"},
                               {"id", first.value("id")},
                               {"ok", true},
                               {"data", QJsonObject{{"callsign", "LATE"}}}};
        return QStringList{QString::fromUtf8(QJsonDocument(late).toJson(QJsonDocument::Compact)),
                           ScriptedStation::reply(req, genericData())};
    };
    const RunResult r = runBatchFile("status\nversion\n", st, {"--timeout", "1.5"});
    QCOMPARE(r.err, QByteArray("line 1: Timed out waiting for reply (1.5 s).\n"));
    // Only the second line prints. Neither a result for the first nor anything from its late reply
    // may show up.
    QCOMPARE(r.out, kVersionOut);
    QCOMPARE(r.status, 1);
    QCOMPARE(r.frames.size(), 2);
}

void BatchTest::lostConnectionEndsTheBatch_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("err");   // its beginning
    // The script returns these words in place of a reply, and the connection ends instead of a
    // message being sent. The second error is given only up to its reason, so the test compares
    // just the beginning.
    QTest::newRow("closed") << "<close>" << QByteArray("Connection closed unexpectedly.\n");
    QTest::newRow("dropped") << "<abort>" << QByteArray("Connection to Vorlen lost: ");
}

void BatchTest::lostConnectionEndsTheBatch()
{
    QFETCH(QString, how);
    QFETCH(QByteArray, err);
    ScriptedStation st;
    int requests = 0;
    st.script = [&requests, how](const QJsonObject &req) {
        // The first request is answered, so the connection is lost in the middle of a batch that
        // has already printed something.
        if (++requests == 2)
            return QStringList{how};
        return QStringList{ScriptedStation::reply(req, genericData())};
    };
    const RunResult r = runBatchFile("version\nstatus\nversion\nversion\n", st);
    QVERIFY2(r.err.startsWith(err), r.err.constData());
    // Exactly one line of error, and it starts without "line N: ": the loss ends the whole batch
    // and is not reported for each line that could not run.
    QCOMPARE(r.err.count('\n'), 1);
    QCOMPARE(r.out, kVersionOut);
    QCOMPARE(r.status, 1);
    QCOMPARE(r.frames.size(), 2);   // the lines after the lost one are not run
}

// Standard output that cannot be written ends the batch after its first
// reply: the rest is not sent to a station whose answers nobody can read.
void BatchTest::lostOutputEndsTheBatch()
{
    ScriptedStation st;
    scriptStation(st);
    QTemporaryDir dir;
    ToolProcess p;
    // On Linux every write to /dev/full fails with "No space left on device". The redirection has
    // to be set before the process starts.
    p.proc.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start({"batch", writeFile(dir, "version\nstatus\nversion\n")}, &st);
    const RunResult r = p.finish();
    QCOMPARE(r.err, QByteArray("darv-tool: cannot write output: No space left on device\n"));
    QCOMPARE(r.status, 1);
    // Only "version" was sent. The failed write must be noticed right after that reply; found at
    // the end of the program, it would come after "status" and the second "version" had gone out.
    QCOMPARE(r.frames.size(), 1);
}

void BatchTest::inputFromPipeFileOrArgument_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stdinFrom");   // "pipe", "file", or "" (the file is an argument)
    QTest::addColumn<QByteArray>("lineEnd");
    // "FILE" stands for a path that is known only once the test has made its temporary file.
    QTest::newRow("FILE") << QStringList{"batch", "FILE"} << "" << QByteArray("\n");
    QTest::newRow("standard input, a pipe") << QStringList{"batch"} << "pipe" << QByteArray("\n");
    QTest::newRow("- , a pipe") << QStringList{"batch", "-"} << "pipe" << QByteArray("\n");
    QTest::newRow("standard input, a file") << QStringList{"batch"} << "file" << QByteArray("\n");
    QTest::newRow("- , a file") << QStringList{"batch", "-"} << "file" << QByteArray("\n");
    // Written on a system whose lines end in CR LF.
    QTest::newRow("FILE, CR LF") << QStringList{"batch", "FILE"} << "" << QByteArray("\r\n");
    QTest::newRow("a pipe, CR LF") << QStringList{"batch"} << "pipe" << QByteArray("\r\n");
}

void BatchTest::inputFromPipeFileOrArgument()
{
    QFETCH(QStringList, args);
    QFETCH(QString, stdinFrom);
    QFETCH(QByteArray, lineEnd);
    ScriptedStation st;
    scriptStation(st);
    // The last line has no line break: it still runs.
    const QByteArray input = "version" + lineEnd + "#" + lineEnd + "inbox delete 99" + lineEnd
                           + "version" + (lineEnd.startsWith('\r') ? "\r" : "");
    QTemporaryDir dir;
    const QString file = writeFile(dir, input);
    // Replaces "FILE" wherever it occurs in an argument. The rows that read standard input have
    // none and stay as they are.
    args.replaceInStrings("FILE", file);
    ToolProcess p;
    // A redirection works only when set before the start, while the pipe below can be written only
    // after it.
    if (stdinFrom == QLatin1String("file"))
        p.proc.setStandardInputFile(file);
    p.start(args, &st);
    if (stdinFrom == QLatin1String("pipe")) {
        p.proc.write(input);
        p.proc.closeWriteChannel();
    }
    const RunResult r = p.finish();
    QCOMPARE(r.err, QByteArray("line 3: Error: no inbox message with id 99\n"));
    QCOMPARE(r.out, kVersionOut + kVersionOut);
    QCOMPARE(r.status, 1);
    QCOMPARE(maskedIds(r.frames),
             (QStringList{requestFrame("version.get"), requestFrame("inbox.delete", R"({"id":99})"),
                          requestFrame("version.get")}));
}

// From a pipe, each line runs as soon as it has arrived, while the writer
// still holds the pipe open: the batch does not wait for its end.
void BatchTest::linesAreReadAsTheyCome()
{
    ScriptedStation st;
    scriptStation(st);
    ToolProcess p;
    p.start({"batch"}, &st);
    p.proc.write("version\n");
    // Seeing the request while the pipe is open proves that the line was read. Only the wait for
    // the output shows that the answer was also written out at once and not held in a buffer until
    // the end.
    QVERIFY(waitUntil([&] { return st.received.size() == 1; }, 10000));
    QVERIFY(p.waitForStdout(kVersionOut));
    // Half a line is not a line yet.
    p.proc.write("sta");
    // Nothing can signal that a request was not sent, so the test gives a wrong one 300 ms to
    // arrive. qWait() keeps the event loop running, without which the station would not receive
    // it.
    QTest::qWait(300);
    QCOMPARE(st.received.size(), 1);
    p.proc.write("tus\n");
    // The two halves must have become one "status" and not two unknown commands.
    QVERIFY(p.waitForStdout("WS clients : "));
    QCOMPARE(st.received.size(), 2);
    p.proc.write("version\n");
    // The text spans the end of one answer and the start of the next, so it shows their order too.
    // The 0 comes from a field that genericData() does not send.
    QVERIFY(p.waitForStdout("WS clients : 0\n" + kVersionOut));
    p.proc.closeWriteChannel();
    const RunResult r = p.finish();
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.frames.size(), 3);
}

void BatchTest::signalsEndTheBatch_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<QByteArray>("line");   // written to the batch's standard input
    QTest::addColumn<bool>("answered");     // the station answers it
    QTest::addColumn<int>("status");
    // The status tells how the work stood when the signal came: 0 when every line so far
    // succeeded, 1 when one had failed or a request was still waiting for its reply.
    QTest::newRow("SIGINT, waiting for input") << SIGINT << QByteArray("version\n") << true << 0;
    QTest::newRow("SIGTERM, waiting for input") << SIGTERM << QByteArray("version\n") << true << 0;
    // The station would answer, but this line is refused before it sends anything.
    QTest::newRow("SIGINT, waiting after a failed line")
        << SIGINT << QByteArray("bogus\n") << true << 1;
    QTest::newRow("SIGINT, a request in flight") << SIGINT << QByteArray("version\n") << false << 1;
    QTest::newRow("SIGTERM, a request in flight")
        << SIGTERM << QByteArray("version\n") << false << 1;
}

void BatchTest::signalsEndTheBatch()
{
    QFETCH(int, sig);
    QFETCH(QByteArray, line);
    QFETCH(bool, answered);
    QFETCH(int, status);
    ScriptedStation st;
    if (answered)
        scriptStation(st);
    else
        st.stayingSilent();
    ToolProcess p;
    p.start({"batch"}, &st);
    p.proc.write(line);
    // Each case waits for proof that the tool has reached the state to be tested. A signal sent
    // too early could hit it while it is still starting or connecting, and the status would mean
    // something else.
    if (line == "bogus\n")
        QVERIFY(p.waitForStderr("unknown command"));
    else if (answered)
        QVERIFY(p.waitForStdout("Release"));
    else
        QVERIFY(waitUntil([&] { return st.received.size() == 1; }, 10000));
    p.sendSignal(sig);
    const RunResult r = p.finish();
    QVERIFY(!r.timedOut && !r.crashed);
    QCOMPARE(r.status, status);
    // The answer printed before the signal must be there in full and nothing after it; with a
    // request in flight, nothing is printed at all.
    QCOMPARE(r.out, answered && line == "version\n" ? kVersionOut : QByteArray());
}

void BatchTest::refusedBeforeConnecting_data()
{
    addRejectedColumns();
    QTest::newRow("two files") << QStringList{"batch", "a", "b"}
                               << QByteArray("batch: unexpected argument 'b'\n");
    // The three escapes are the UTF-8 bytes of a dash. A hex escape takes in every hex digit that
    // follows, so the blank after \x94 is also what ends it; a letter from a to f there would
    // change the byte.
    QTest::newRow("missing file")
        << QStringList{"batch", "/nonexistent/batch.txt"}
        << QByteArray(
               "Cannot open batch file: /nonexistent/batch.txt \xe2\x80\x94 No such file or directory\n");
    QTest::newRow("a directory") << QStringList{"batch", "/"}
                                 << QByteArray(
                                        "Cannot open batch file: / \xe2\x80\x94 Is a directory\n");
    QTest::newRow("an option") << QStringList{"batch", "--again"}
                               << QByteArray("batch: unknown option: --again\n");
    // --reconnect is accepted in this place, so the error is about the second file. It must not be
    // mistaken for the option's value.
    QTest::newRow("--reconnect and two files") << QStringList{"batch", "a", "--reconnect", "b"}
                                               << QByteArray("batch: unexpected argument 'b'\n");
    // The option takes no value, so the whole word is unknown.
    QTest::newRow("--reconnect with a value")
        << QStringList{"batch", "--reconnect=yes"}
        << QByteArray("batch: unknown option: --reconnect=yes\n");
}

void BatchTest::refusedBeforeConnecting()
{
    verifyRejectedRun();
}

// "darv> " on standard error before each line, when the input is a
// terminal; end of input (Ctrl-D) ends the session. A batch file read
// while standard input is a terminal shows none.
void BatchTest::promptOnlyOnATerminal()
{
    // A missing tmux fails the test rather than skipping it, so the terminal cases cannot go
    // unnoticed.
    if (QStandardPaths::findExecutable("tmux").isEmpty())
        QFAIL("tmux is missing (scripts/deps.sh installs it)");
    ScriptedStation st;
    scriptStation(st);
    // The tool is started inside tmux here and not through runTool() with the station, so it must
    // be told the station's port.
    const QStringList port{"--port", QString::number(st.port())};
    {
        Tmux tmux;
        tmux.run(port + QStringList{"batch"});
        QVERIFY2(tmux.waitFor("darv> ").contains("darv> "), tmux.pane().constData());
        // With -l, tmux types the text as it is; without it, words that name keys would be taken
        // as those keys. Enter is such a name and therefore goes in a call of its own.
        tmux.keys({"-l", "send 'HI THERE'"});
        tmux.keys({"Enter"});
        // Each step waits for the answer before it types on. Keys sent earlier would be echoed
        // into the middle of the output, and the screen compared below would differ from run to
        // run.
        QVERIFY2(tmux.waitFor("Queued").contains("Queued"), tmux.pane().constData());
        tmux.keys({"-l", "version"});
        tmux.keys({"Enter"});
        QVERIFY2(tmux.waitFor("Release").contains("Release"), tmux.pane().constData());
        tmux.keys({"C-d"});
        const QByteArray screen = tmux.screen();
        // The typed commands are on the screen because the terminal echoes them. After Ctrl-D the
        // tool ends the last prompt's line, so what follows starts on a new one.
        QVERIFY2(screen.contains("darv> send 'HI THERE'\nQueued, 3 frame(s) now in queue\n"
                                 "darv> version\n"
                                 + kVersionOut + "darv> \nEXIT=0\n"),
                 screen.constData());
    }
    {
        // Ctrl-C at the prompt ends the session; the shell's prompt starts
        // on a line of its own.
        Tmux tmux;
        tmux.run(port + QStringList{"batch"});
        QVERIFY2(tmux.waitFor("darv> ").contains("darv> "), tmux.pane().constData());
        // No Enter follows: Ctrl-C comes in the middle of a line, and the half-typed command must
        // not run.
        tmux.keys({"-l", "sta"});
        QVERIFY2(tmux.waitFor("darv> sta").contains("darv> sta"), tmux.pane().constData());
        tmux.keys({"C-c"});
        const QByteArray screen = tmux.screen();
        // The terminal echoes ^C behind the typed text. The status is 0 because no line had
        // failed.
        QVERIFY2(screen.contains("darv> sta^C\nEXIT=0\n"), screen.constData());
    }
    {
        // Declared before `tmux`, so it is destroyed after it and the file is there for as long as
        // the tool may read it.
        QTemporaryDir dir;
        Tmux tmux;
        tmux.run(port + QStringList{"batch", writeFile(dir, "version\n")});
        const QByteArray screen = tmux.screen();
        // The output must be the very first thing on the screen. A prompt, even one before the
        // first line, would stand in front of it.
        QVERIFY2(screen.startsWith(kVersionOut + "EXIT=0\n"), screen.constData());
    }
}

// Runs the tests with an event loop but without a display. The class is defined in a source file
// and not in a header, so the code moc makes for it has to be included at the end, after the class
// is complete.
QTEST_GUILESS_MAIN(BatchTest)
#include "test_batch.moc"
