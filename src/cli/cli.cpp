#include "cli/cli.h"

#include "commands/globals.h"

#include "numbers.h"
#include "version.h"

#include <iterator>

namespace {

const char kHelpHint[] = "Run 'darv-tool --help' for usage.\n";

ParseResult exitWith(int status)
{
    ParseResult r;
    r.status = status;
    return r;
}

// The options that stand alone in place of the command word (parseCommand
// reads them; "-h" is --help's short form).
const HelpOption kStandAloneOptions[] = {
    {"--version", nullptr, "Show version and exit"},
    {"--help", nullptr, "Show this help"},
};

// The message for a global option on a batch line: it goes before the
// word that started the batch, "batch" or "shell".
QByteArray misplacedInBatch(const Args &args, const QByteArray &where, const char *option)
{
    return "darv-tool: " + where + ": " + option + " is a global option: give it before '"
         + (args.shell ? "shell" : "batch") + "'\n";
}

// "help [COMMAND]": the usage text, or the command's help ("help --help"
// is help's own).
ParseResult help(const ArgList &argv, int pos)
{
    ParseResult r = exitWith(0);
    if (pos >= argv.size()) {
        r.stdoutText = usageText();
        return r;
    }
    const Command *command = isHelpWord(argv[pos]) ? findCommand(QStringLiteral("help"))
                                                   : findCommand(word(argv[pos]));
    if (!command) {
        r.status = 1;
        r.stderrText = "darv-tool: help: unknown command '" + argv[pos] + "'\n";
        return r;
    }
    r.stdoutText = commandHelp(*command);
    return r;
}

// A command line refused, as `family` says it: its status (check's is
// 3), and its own text on standard output, if it has one.
void refusedFor(const Family &family, ParseResult &r)
{
    r.status = family.badLineStatus;
    if (family.badLineText) {
        r.stdoutText = family.badLineText(r.stderrText);
        r.stderrText.clear();
    }
}

// The family of the command word after the global options from argv[i]
// on (skipped without reading their values), or null: whose refusal a
// bad global option is.
const Family *familyAfterGlobalOptions(const ArgList &argv, int i)
{
    QByteArray value;
    while (i < argv.size()) {
        bool skipped = false;
        for (const GlobalOption &o : globalOptions()) {
            const char *name = o.help.name;
            if (o.help.value ? takeOption(argv, i, name, &value) : takeFlag(argv, i, name)) {
                skipped = true;
                break;
            }
        }
        if (!skipped)
            break;
    }
    return i < argv.size() ? findFamily(word(argv[i])) : nullptr;
}

// Everything from the command word argv[i] on. `batchLine` names the batch
// line that argv is ("line 3"), or is empty for the command line.
ParseResult parseCommand(const ArgList &argv, int i, Args &args, const QByteArray &batchLine);

// "COMMAND ... --help": the command's help, whatever the other words are,
// and nothing is run.
ParseResult helpAsked(const Command &command)
{
    ParseResult r = exitWith(0);
    r.stdoutText = commandHelp(command);
    return r;
}

}   // namespace

bool isHelpWord(const QByteArray &w)
{
    return w == "--help" || w == "-h";
}

const Command *helpAskedFor(const ArgList &argv, int i)
{
    const Command *command = findCommand(word(argv[i]));
    if (!command || !command->family)
        return nullptr;   // help reads its own words
    for (int k = i + 1; k < argv.size() && argv[k] != "--"; ++k) {
        if (isHelpWord(argv[k]))
            return command;
    }
    return nullptr;
}

QList<HelpOption> standAloneOptionHelp()
{
    return QList<HelpOption>(std::begin(kStandAloneOptions), std::end(kStandAloneOptions));
}

bool parseFamilyWords(const Family &family, const ArgList &argv, int pos, Args &args,
                      QByteArray *err)
{
    int end = pos;
    if (!family.parse(argv, pos, args, &end, err))
        return false;
    for (int i = end; i < argv.size(); ++i) {
        if (const char *name = globalOptionWord(argv[i])) {
            *err += "darv-tool: " + QByteArray(name) + " must come before the command word\n";
            return false;
        }
    }
    return true;
}

ParseResult parseCommandLine(const ArgList &argv, Args &args)
{
    const int n = int(argv.size());
    int i = 1;

    // Global options, only before the command word. A valued one ("--host",
    // "--port", "--timeout") as the last word is not an option: it reaches
    // the checks below.
    QByteArray value;
    while (i < n) {
        const GlobalOption *taken = nullptr;
        for (const GlobalOption &o : globalOptions()) {
            const char *name = o.help.name;
            if (o.help.value ? takeOption(argv, i, name, &value) : takeFlag(argv, i, name)) {
                taken = &o;
                break;
            }
        }
        if (!taken)
            break;
        ParseResult r = exitWith(1);
        if (!taken->read(value, args, &r.stderrText)) {
            if (const Family *family = familyAfterGlobalOptions(argv, i))
                refusedFor(*family, r);
            return r;
        }
    }
    if (i >= n) {
        ParseResult r = exitWith(1);
        r.stdoutText = usageText();
        return r;
    }
    return parseCommand(argv, i, args, QByteArray());
}

ParseResult parseBatchLine(const ArgList &words, const QByteArray &where, Args &args)
{
    const QByteArray &first = words.at(0);
    if (const Command *command = helpAskedFor(words, 0))
        return helpAsked(*command);
    if (const char *option = globalOptionWord(first)) {
        ParseResult r = exitWith(1);
        r.stderrText = misplacedInBatch(args, where, option);
        return r;
    }
    const Family *family = findFamily(word(first));
    if (family && family->kind != Family::Kind::Request) {
        ParseResult r = exitWith(1);
        r.stderrText = "darv-tool: " + where + ": " + first + " cannot run in a batch\n";
        return r;
    }
    ParseResult r = parseCommand(words, 0, args, where);
    // A batch line is one request: a guarded PTT holds its own connection,
    // and keyed from a batch it would never be unkeyed.
    if (r.outcome == ParseResult::Run && args.pttForSeconds > 0) {
        r = exitWith(1);
        r.stderrText = "darv-tool: " + where + ": radio ptt on --for cannot run in a batch\n";
    }
    return r;
}

namespace {

ParseResult parseCommand(const ArgList &argv, int i, Args &args, const QByteArray &batchLine)
{
    const QByteArray &a = argv[i];
    if (a == "--version") {
        ParseResult r = exitWith(0);
        r.stdoutText = "darv-tool " DARV_VERSION_TEXT "\n";
        return r;
    }
    if (a == "--help" || a == "-h") {
        ParseResult r = exitWith(0);
        r.stdoutText = usageText();
        return r;
    }
    if (a.isEmpty() || a.startsWith('-')) {
        ParseResult r = exitWith(1);
        r.stderrText = "darv-tool: unknown option: " + a + '\n' + kHelpHint;
        return r;
    }

    // Words after COMMAND are ignored, as every grammar ignores those it
    // does not read.
    if (a == "help")
        return help(argv, i + 1);
    if (const Command *command = helpAskedFor(argv, i))
        return helpAsked(*command);
    const Family *family = findFamily(word(a));
    if (!family) {
        ParseResult r = exitWith(1);
        r.stderrText = "darv-tool: unknown command '" + a + "'\n" + kHelpHint;
        return r;
    }
    ParseResult r = exitWith(1);
    if (batchLine.isEmpty()) {
        if (!parseFamilyWords(*family, argv, i + 1, args, &r.stderrText)) {
            refusedFor(*family, r);
            return r;
        }
    } else {
        // On a batch line, a global option the grammar leaves unread has
        // no place at all.
        int end = i + 1;
        if (!family->parse(argv, i + 1, args, &end, &r.stderrText))
            return r;
        for (int k = end; k < argv.size(); ++k) {
            if (const char *option = globalOptionWord(argv[k])) {
                r.stderrText = misplacedInBatch(args, batchLine, option);
                return r;
            }
        }
    }
    r.outcome = ParseResult::Run;
    r.status = 0;
    r.family = family;
    return r;
}

}   // namespace
