// A "--help" or "-h" after the command word asks for that command's help,
// wherever it stands: the help is printed, with status 0, and nothing is
// contacted. Before this, the grammars ignored such a word or took it as a
// value: "send --help" queued the text "--help", "radio ptt on -h" keyed
// the transmitter. A "--" ends the words looked at. Every command of the
// table is covered, so a new one is too.

#include "cli/cli.h"
#include "cli/words.h"
#include "support/runner.h"
#include "support/runtable.h"
#include "support/station.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The words of a command's example, which the table gives for every
// command: a valid command line that acts.
ArgList exampleWords(const Command &c)
{
    ArgList words;
    if (splitLine(c.help.example, &words) != SplitResult::Ok || words.isEmpty())
        qFatal("the example of %s does not split", c.word);
    return words;
}

QStringList strings(const ArgList &words)
{
    QStringList list;
    for (const QByteArray &w : words)
        list.append(QString::fromUtf8(w));
    return list;
}

// Every command with a run of its own (help answers itself) x the two
// words x first, middle and last place among the example's words.
void addHelpRows()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("help");
    for (const Command &c : commandTable()) {
        if (!c.family)
            continue;
        const ArgList example = exampleWords(c);
        const QByteArray help = commandHelp(c);
        for (const char *h : {"--help", "-h"}) {
            const int last = int(example.size());
            for (const auto &[place, at] :
                 {std::pair{"first", 1}, {"middle", (last + 1) / 2}, {"last", last}}) {
                ArgList words = example;
                words.insert(at, h);
                QTest::addRow("%s %s %s", c.word, h, place) << strings(words) << help;
            }
        }
    }
}

}   // namespace

class HelpWordsTest : public QObject {
    Q_OBJECT
private slots:
    void helpInsteadOfTheRun_data() { addHelpRows(); }
    void helpInsteadOfTheRun();
    void batchLinesPrintTheHelp();
    void endOfWords_data();
    void endOfWords() { verifyRun(); }
    void helpOfHelp();
    void shellHelp();
};

void HelpWordsTest::helpInsteadOfTheRun()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, help);
    ScriptedStation station;
    const RunResult r = runTool(args, &station);
    QVERIFY(!r.crashed && !r.timedOut);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, help);
    QCOMPARE(r.status, 0);
    QCOMPARE(station.connections, 0);
    QCOMPARE(station.received, QStringList());
}

// The same lines in a batch (the shell's lines go the same way): each
// prints its command's help, and the station gets no request at all.
void HelpWordsTest::batchLinesPrintTheHelp()
{
    QByteArray input;
    QByteArray expected;
    for (const Command &c : commandTable()) {
        if (!c.family)
            continue;
        for (const char *line : {"%1 --help", "%1 -h last", "%1 x -h y"}) {
            const QByteArray example = c.help.example;
            const int space = example.indexOf(' ');
            // "-h last": after the example's words; the others after the word.
            QByteArray text = QString::fromLatin1(line)
                                  .arg(QString::fromUtf8(space < 0 ? example : example.left(space)))
                                  .toUtf8();
            if (text.endsWith(" last"))
                text = example + " -h";
            input += text + '\n';
            expected += commandHelp(c);
        }
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("lines"));
    QVERIFY(writeFile(file, input, kOwnerOnly));
    ScriptedStation station;
    const RunResult r = runTool({"batch", file}, &station);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, expected);
    QCOMPARE(r.status, 0);
    QCOMPARE(station.received, QStringList());
}

// After "--" the words are the command's: the text "--help" goes on the air
// when asked for that way, and a hook's own -h is left to it.
void HelpWordsTest::endOfWords_data()
{
    addRunColumns();
    addRun("send -- --help", {"send", "--", "--help"}, R"({"ok":true,"data":{"queue_size":1}})",
           requestFrame("tx.send", R"({"text":"--help"})"), "Queued, 1 frame(s) now in queue\n");
    addRun("send -- -h --submode fast", {"send", "--", "-h", "--submode", "fast"},
           R"({"ok":true,"data":{"queue_size":1}})",
           requestFrame("tx.send", R"({"submode":"fast","text":"-h"})"),
           "Queued, 1 frame(s) now in queue\n");
    // "--" alone is a text, as it always was.
    addRun("send --", {"send", "--"}, R"({"ok":true,"data":{"queue_size":1}})",
           requestFrame("tx.send", R"({"text":"--"})"), "Queued, 1 frame(s) now in queue\n");
    addRun("inbox send TO -- -h", {"inbox", "send", "W4ABC", "--", "-h"}, kOk,
           requestFrame("inbox.send", R"({"body":"--","to":"W4ABC"})"), "OK\n");
}

// help reads its own words: "help -h" is help's help, "help send -h" send's.
void HelpWordsTest::helpOfHelp()
{
    ScriptedStation station;
    const RunResult own = runTool({"help", "-h"}, &station);
    QCOMPARE(own.out, commandHelp(*findCommand(QStringLiteral("help"))));
    QCOMPARE(own.status, 0);
    const RunResult send = runTool({"help", "send", "--help"}, &station);
    QCOMPARE(send.out, commandHelp(*findCommand(QStringLiteral("send"))));
    QCOMPARE(send.status, 0);
    QCOMPARE(station.connections, 0);
}

// The shell's help lists what runs there: every request command, help and
// its own quit and exit; not the live modes, batch, shell or stations, which
// it refuses, nor the global options or "darv-tool ..." examples. help
// COMMAND is as on the command line; a batch's help stays the usage text.
void HelpWordsTest::shellHelp()
{
    ScriptedStation station;
    QProcess shell;
    shell.start(toolPath(), {"--port", QString::number(station.port()), "shell"});
    QVERIFY(shell.waitForStarted());
    shell.write("help\nhelp watch\n");
    shell.closeWriteChannel();
    QVERIFY(waitUntil([&] { return shell.state() == QProcess::NotRunning; }, 20000));
    const QByteArray out = shell.readAllStandardOutput();
    QCOMPARE(shell.exitCode(), 0);
    const int split = out.indexOf("Usage:\n");
    QVERIFY(split > 0);
    const QByteArray help = out.left(split);
    QCOMPARE(out.mid(split), commandHelp(*findCommand(QStringLiteral("watch"))));
    QVERIFY(help.startsWith("Commands:\n"));
    auto listed = [&](const char *word) {
        const QByteArray entry = "\n  " + QByteArray(word);
        return help.contains(entry + ' ') || help.contains(entry + '\n');
    };
    for (const Command &c : commandTable()) {
        const bool runs = !c.family || c.family->kind == Family::Kind::Request;
        QVERIFY2(listed(c.word) == runs, c.word);
    }
    QVERIFY(help.contains("\n  quit, exit "));
    QVERIFY(!help.contains("--for"));
    QVERIFY(!help.contains("darv-tool"));
    QVERIFY(!help.contains("--host"));
    QVERIFY(!help.contains("Options:"));
    QCOMPARE(station.received, QStringList());
}

QTEST_GUILESS_MAIN(HelpWordsTest)
#include "test_help_words.moc"
