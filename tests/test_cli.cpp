// The command line: global options, the command-position checks and the
// usage text. Rejected command lines must not contact anything, so every
// end-to-end row runs with a station listening on the port it names.

#include "cli/cli.h"
#include "support/runner.h"
#include "support/station.h"
#include "term/batchinput.h"

#include <QFile>
#include <QtTest>

namespace {

// Ends the messages for an unknown option or command. Errors about a value or a misplaced option,
// such as "--port: not a number", come without it.
const QByteArray kHint = "Run 'darv-tool --help' for usage.\n";

// If the file cannot be read, its replacement text makes the usage comparisons fail with a message
// that names the cause.
QByteArray golden()
{
    QFile f(QStringLiteral(DARV_TESTS_DIR "/usage.golden"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("usage.golden is missing");
}

// Replaces PORT wherever it occurs in a word, so "--port=PORT", "PORTx" and "--port= +PORT" work
// too. The match is case-sensitive, which leaves "--port" alone. The list is taken by value
// because replaceInStrings changes it in place.
QStringList withPort(QStringList args, quint16 port)
{
    return args.replaceInStrings(QStringLiteral("PORT"), QString::number(port));
}

// Puts the program name first, as in argv, since parseCommandLine expects its words in that form.
ArgList argList(const QList<QByteArray> &words)
{
    return ArgList{"darv-tool"} + words;
}

}   // namespace

// rejectedOrAnswered, accepted and helpOfEachCommand run the real tool against a listening
// station; globalOptions calls the parser in this process, to see values that a connection would
// not show.
class CliTest : public QObject {
    Q_OBJECT
private slots:
    void rejectedOrAnswered_data();
    void rejectedOrAnswered();
    void accepted_data();
    void accepted();
    void globalOptions_data();
    void globalOptions();
    void helpOfEachCommand_data();
    void helpOfEachCommand();
};

// Command lines that end before the run phase: exact stdout, stderr and
// status, and no connection.
void CliTest::rejectedOrAnswered_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");
    const QByteArray usage = golden();
    const QByteArray version = "darv-tool " DARV_PROJECT_VERSION "-ALPHA\n";
    const QByteArray none;
    // The word is repeated in the message exactly as given, even when it is empty.
    auto unknownOption = [](const QByteArray &w) {
        return "darv-tool: unknown option: " + w + '\n' + kHint;
    };

    // A missing command prints the same usage text to standard output as --help does; only the
    // exit status, 1 against 0, tells the two apart.
    QTest::newRow("no arguments") << QStringList() << usage << none << 1;
    QTest::newRow("only global options")
        << QStringList{"--port", "PORT", "--host", "h"} << usage << none << 1;
    QTest::newRow("--help") << QStringList{"--port", "PORT", "--help"} << usage << none << 0;
    QTest::newRow("-h") << QStringList{"--port", "PORT", "-h"} << usage << none << 0;
    // --help ends the scan where it stands, so the status command after it is not run.
    QTest::newRow("--help before a command")
        << QStringList{"--port=PORT", "--help", "status"} << usage << none << 0;
    QTest::newRow("--version") << QStringList{"--port", "PORT", "--version"} << version << none
                               << 0;
    QTest::newRow("--host h --version")
        << QStringList{"--port", "PORT", "--host", "h", "--version"} << version << none << 0;
    QTest::newRow("--version before a command")
        << QStringList{"--port", "PORT", "--version", "status"} << version << none << 0;
    // An option that is the last word has no value to take, and is then reported as unknown, not
    // as incomplete.
    QTest::newRow("--host last") << QStringList{"--port", "PORT", "--host"} << none
                                 << unknownOption("--host") << 1;
    QTest::newRow("--port last") << QStringList{"--port", "PORT", "--port"} << none
                                 << unknownOption("--port") << 1;
    // A name has to match whole and in the same case, with '=' as the only thing that may follow
    // it: --hostname=x and --hostx do not count as --host.
    QTest::newRow("--hostname=x") << QStringList{"--port", "PORT", "--hostname=x", "status"} << none
                                  << unknownOption("--hostname=x") << 1;
    QTest::newRow("--Host (case)") << QStringList{"--port", "PORT", "--Host", "x", "status"} << none
                                   << unknownOption("--Host") << 1;
    QTest::newRow("--host without =") << QStringList{"--port", "PORT", "--hostx", "status"} << none
                                      << unknownOption("--hostx") << 1;
    QTest::newRow("empty argument")
        << QStringList{"--port", "PORT", "", "status"} << none << unknownOption("") << 1;
    QTest::newRow("dash alone") << QStringList{"--port", "PORT", "-"} << none << unknownOption("-")
                                << 1;
    // A double dash does not end the options here; it is an unknown option like any other.
    QTest::newRow("double dash") << QStringList{"--port", "PORT", "--", "status"} << none
                                 << unknownOption("--") << 1;
    QTest::newRow("-v") << QStringList{"--port", "PORT", "-v"} << none << unknownOption("-v") << 1;
    QTest::newRow("STATUS (case)") << QStringList{"--port", "PORT", "STATUS"} << none
                                   << "darv-tool: unknown command 'STATUS'\n" + kHint << 1;
    QTest::newRow("unknown word") << QStringList{"--port", "PORT", "stat", "us"} << none
                                  << "darv-tool: unknown command 'stat'\n" + kHint << 1;
    // The word goes in as a character and must come back as its two UTF-8 bytes, c3 a4.
    QTest::newRow("UTF-8 word") << QStringList{"--port", "PORT", "st\u00e4tus"} << none
                                << "darv-tool: unknown command 'st\xc3\xa4tus'\n" + kHint << 1;
    QTest::newRow("--port with no digits")
        << QStringList{"--port", "abc", "status"} << none
        << QByteArray("darv-tool: --port: not a number: 'abc'\n") << 1;
    // Words after a command are otherwise ignored here, as accepted() shows with "status --version
    // x", but a global option such as --port is refused, since it would have no effect there.
    QTest::newRow("global option after the command word")
        << QStringList{"--port", "PORT", "status", "--port", "1"} << none
        << QByteArray("darv-tool: --port must come before the command word\n") << 1;
    // help: the usage text, or one command's help; never a connection.
    const QByteArray helpTail = "Global options (darv-tool --help) go before the command word.\n";
    QTest::newRow("help") << QStringList{"--port", "PORT", "help"} << usage << none << 0;
    // After help and its command the rest is ignored, even a --port that "status --port 1" would
    // be rejected for.
    QTest::newRow("help status, extra words ignored")
        << QStringList{"--port", "PORT", "help", "status", "now", "--port", "1"}
        << "Usage:\n"
           "  status                              Show current status\n"
           "\n"
           "Example:\n"
           "  darv-tool status\n"
           "\n" + helpTail
        << none << 0;
    QTest::newRow("help send: options and their values")
        << QStringList{"--port", "PORT", "help", "send"}
        << "Usage:\n"
           "  send \"text\" [--submode NAME]        Transmit a message\n"
           "                                      Submodes: normal fast turbo slow ultra\n"
           "  send \"text\" --wait-sent [--submode NAME]\n"
           "                                      Transmit, exit once it is on the air\n"
           "\n"
           "Options:\n"
           "  --submode NAME  Transmit in this submode (else the station chooses)\n"
           "  --wait-sent     Exit once the message's frames are on the air\n"
           "\n"
           "Values:\n"
           "  --submode NAME: normal fast turbo slow ultra\n"
           "\n"
           "Example:\n"
           "  darv-tool send \"W4ABC HELLO\" --submode fast\n"
           "\n" + helpTail
        << none << 0;
    QTest::newRow("help help")
        << QStringList{"--port", "PORT", "help", "help"}
        << "Usage:\n"
           "  help [COMMAND]                      Show the forms and options of a command\n"
           "\n"
           "Example:\n"
           "  darv-tool help monitor\n"
           "\n" + helpTail
        << none << 0;
    auto unknownHelp = [](const QByteArray &w) {
        return "darv-tool: help: unknown command '" + w + "'\n";
    };
    QTest::newRow("help of an unknown command")
        << QStringList{"--port", "PORT", "help", "nope"} << none << unknownHelp("nope") << 1;
    // help looks its word up with the same regard for case as the command position does.
    QTest::newRow("help STATUS (case)")
        << QStringList{"--port", "PORT", "help", "STATUS"} << none << unknownHelp("STATUS") << 1;
    QTest::newRow("help --port") << QStringList{"--port", "PORT", "help", "--port", "1"} << none
                                 << unknownHelp("--port") << 1;
    QTest::newRow("help of an empty word")
        << QStringList{"--port", "PORT", "help", ""} << none << unknownHelp("") << 1;
    // Each --port value is checked as it is read, so a later good one does not make up for it.
    // Compare "last --port wins" in accepted_data, where the earlier value is a valid number.
    QTest::newRow("bad --port even when a later one is good")
        << QStringList{"--port", "x", "--port", "PORT", "status"} << none
        << QByteArray("darv-tool: --port: not a number: 'x'\n") << 1;
}

// The station is listening on the port the row names, so a connection count of 0 shows that the
// tool stopped by itself and did not merely fail to connect.
void CliTest::rejectedOrAnswered()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    ScriptedStation st;
    const RunResult r = runTool(withPort(args, st.port()));
    // Standard error is compared first: when a row fails, its message usually tells why the other
    // two differ.
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, status);
    QCOMPARE(st.connections, 0);
}

// Command lines that reach the station named by the last --port.
void CliTest::accepted_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("plain") << QStringList{"--port", "PORT", "status"};
    QTest::newRow("trailing words ignored")
        << QStringList{"--port", "PORT", "status", "--version", "x"};
    // Port 1 is valid but is not the station's, so the one connection that accepted() expects
    // proves that the later value was used.
    QTest::newRow("last --port wins") << QStringList{"--port=1", "--port", "PORT", "status"};
    QTest::newRow("last --port= wins") << QStringList{"--port", "1", "--port=PORT", "status"};
    // Digits followed by other text are read up to the first character that is not a digit; only a
    // value without digits, such as 'abc', is an error.
    QTest::newRow("port with trailing text") << QStringList{"--port", "PORTx", "status"};
    // The '=' form keeps the space in the value; the number is still read after the space and the
    // plus sign.
    QTest::newRow("port with leading space and sign") << QStringList{"--port= +PORT", "status"};
    QTest::newRow("both host forms")
        << QStringList{"--host", "x", "--host=127.0.0.1", "--port", "PORT", "status"};
}

void CliTest::accepted()
{
    QFETCH(QStringList, args);
    ScriptedStation st;
    const RunResult r = runTool(withPort(args, st.port()));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    // Exactly one connection with one request: the words after the command must not cause a second
    // one, and a stray --version must not replace the command.
    QCOMPARE(st.connections, 1);
    QCOMPARE(st.received.size(), 1);
    // Only the start of the frame is compared, enough to identify the method without fixing the
    // fields that follow.
    QVERIFY(st.received.first().startsWith(QLatin1String("{\"cmd\":\"status.get\"")));
}

// What the scan stores, for values that cannot be checked by connecting.
void CliTest::globalOptions_data()
{
    QTest::addColumn<QList<QByteArray>>("words");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("defaults") << QList<QByteArray>{"status"} << "localhost" << 2102;
    // --host takes the next word as it is, even one that looks like an option. "--port" becomes
    // the host, the port keeps its default and "status" is the command.
    QTest::newRow("--host takes a dash word")
        << QList<QByteArray>{"--host", "--port", "status"} << "--port" << 2102;
    QTest::newRow("--host= empty") << QList<QByteArray>{"--host=", "status"} << "" << 2102;
    // The value begins after the first '=', so "--host==x" gives "=x".
    QTest::newRow("--host= keeps a second =")
        << QList<QByteArray>{"--host==x", "status"} << "=x" << 2102;
    QTest::newRow("--host UTF-8") << QList<QByteArray>{"--host", "h\xc3\xb6st", "status"}
                                  << "h\u00f6st" << 2102;
    // Both spellings set the same value, and the later one wins: 2104.
    QTest::newRow("--port=2103 --port 2104")
        << QList<QByteArray>{"--port=2103", "--port", "2104", "status"} << "localhost" << 2104;
}

// Parses without running anything, so hosts that do not exist can be used.
void CliTest::globalOptions()
{
    QFETCH(QList<QByteArray>, words);
    QFETCH(QString, host);
    QFETCH(int, port);
    Args args;
    const ParseResult r = parseCommandLine(argList(words), args);
    QCOMPARE(r.outcome, ParseResult::Run);
    QCOMPARE(r.stderrText, QByteArray());
    QCOMPARE(args.host, host);
    QCOMPARE(args.port, port);
    // Must come before the next line, which follows the pointer; a failed QVERIFY leaves the test.
    QVERIFY(r.family);
    QCOMPARE(QByteArray(r.family->word), QByteArray("status"));
}

// `help WORD` for every command of the usage text: its Usage section is
// exactly that command's entries of the usage text, each option it lists
// is one the entries show and the other way round, and its example is a
// command line that runs.
void CliTest::helpOfEachCommand_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("entries");   // its lines of the usage text
    const QByteArray usage = golden();
    // 10 is the length of "Commands:\n", so `from` is the start of the first entry.
    const qsizetype from = usage.indexOf("Commands:\n") + 10;
    // The cut ends before the blank line in front of "Options:", which leaves the last entry
    // without its line feed; the loop adds one to every line.
    const QList<QByteArray> lines =
        usage.mid(from, usage.indexOf("\n\nOptions:") - from).split('\n');
    QByteArray command;
    QByteArray entries;
    // Does nothing while no command has been seen, which is the case at the first entry.
    auto addRow = [&] {
        if (!command.isEmpty())
            QTest::newRow(command.constData()) << command << entries;
    };
    for (const QByteArray &line : lines) {
        // The first word after the two-space indent: in "  status   ..." the next space is at 8,
        // and 8 - 2 gives the six letters.
        const QByteArray first = line.mid(2, line.indexOf(' ', 2) - 2);
        // A line opens a new command only if it is indented by exactly two spaces and its word
        // differs from the current one. Descriptions that continue on a deeper indent, and second
        // forms such as `send "text" --wait-sent`, therefore stay in the same row.
        if (line.startsWith("  ") && line.at(2) != ' ' && first != command) {
            addRow();
            command = first;
            entries.clear();
        }
        entries += line + '\n';
    }
    // The loop adds a row only when the next command begins, so the last command is added here.
    addRow();
}

void CliTest::helpOfEachCommand()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, entries);
    ScriptedStation st;
    const RunResult r = runTool({"--port", QString::number(st.port()), "help", command});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QCOMPARE(st.connections, 0);
    // The extra line feed is the blank line that closes the section, so a surplus entry would fail
    // as well as a missing one.
    QVERIFY2(r.out.startsWith("Usage:\n" + entries + '\n'), r.out.constData());

    // The options section, one "  --NAME [VALUE]  description" a line.
    QSet<QByteArray> listed;
    const qsizetype options = r.out.indexOf("\nOptions:\n");
    // A command without options, such as status, has no such section; `listed` then stays empty
    // and the reverse check below fails if its entries show an option in brackets.
    if (options >= 0) {
        const qsizetype end = r.out.indexOf("\n\n", options + 1);
        // 10 is the length of "\nOptions:\n"; the piece runs from the first option to just before
        // the blank line.
        for (const QByteArray &line : r.out.mid(options + 10, end - options - 10).split('\n')) {
            const QByteArray option = line.trimmed().split(' ').first();
            QVERIFY2(line.startsWith("  --"), line.constData());
            listed.insert(option);
            // Two spaces separate the option from its description: "--submode NAME  Transmit..."
            // gives "--submode NAME". The value's name must therefore match the usage text too,
            // not just the option's.
            const QByteArray synopsis = line.trimmed().left(line.trimmed().indexOf("  "));
            QVERIFY2(entries.contains(synopsis), synopsis.constData());
        }
    }
    // The other direction, for options in square brackets. One shown without them, like
    // --wait-sent in the second form of send, is checked by the loop above alone.
    static const QRegularExpression shown(QStringLiteral("\\[(--[a-z-]+)"));
    for (const QRegularExpressionMatch &m : shown.globalMatch(QString::fromUtf8(entries)))
        QVERIFY2(listed.contains(m.captured(1).toUtf8()), qPrintable(m.captured(1)));

    const qsizetype example = r.out.indexOf("\nExample:\n  darv-tool ");
    QVERIFY(example >= 0);
    // The offset of 21 ends just behind "darv-tool", so the piece begins with a space, which
    // splitLine has to skip for words.at(1) to be the command.
    const qsizetype start = example + 21;
    ArgList split;
    // An example may hold quoted text, such as "W4ABC HELLO", so it is not simply cut at spaces.
    QCOMPARE(splitLine(r.out.mid(start, r.out.indexOf('\n', start) - start), &split),
             SplitResult::Ok);
    const ArgList words = ArgList{"darv-tool"} + split;
    QCOMPARE(words.at(1), command);
    Args args;
    // The example is parsed, not run, so the one for send transmits nothing.
    const ParseResult parsed = parseCommandLine(words, args);
    // These two are refused while parsing, so their exact message is compared. help is answered by
    // the parser itself and ends with text and status 0; every other example must reach the run
    // phase.
    if (command == "waterfall")   // the ones that need a terminal, which a test has not
        QCOMPARE(parsed.stderrText,
                 QByteArray("waterfall: standard output is not a terminal"
                            " (monitor and stream write lines for pipes and files)\n"));
    else if (command == "console")
        QCOMPARE(parsed.stderrText,
                 QByteArray("console: standard input and output are not a terminal"
                            " (batch reads commands from a pipe or a file)\n"));
    else if (command == "help")
        QVERIFY(!parsed.stdoutText.isEmpty() && parsed.status == 0);
    else
        QVERIFY2(parsed.outcome == ParseResult::Run, parsed.stderrText.constData());
}

// The tests need an event loop for the station but no display, so this creates a QCoreApplication.
QTEST_GUILESS_MAIN(CliTest)
#include "test_cli.moc"
