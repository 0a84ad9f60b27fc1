#include "cli/cli.h"

#include "numbers.h"
#include "version.h"

#include <iterator>

namespace {

const char kHelpHint[] = "Run 'darv-tool --help' for usage.\n";

// The longest --timeout: a day.
constexpr double kMaxTimeoutSeconds = 24 * 60 * 60;

ParseResult exitWith(int status)
{
    ParseResult r;
    r.status = status;
    return r;
}

bool readHost(const QByteArray &value, Args &args, QByteArray *)
{
    args.host = word(value);
    args.hostGiven = true;
    return true;
}

bool readPort(const QByteArray &value, Args &args, QByteArray *err)
{
    args.portGiven = true;
    return takeInt(value, "darv-tool: --port", &args.port, err);
}

bool readStation(const QByteArray &value, Args &args, QByteArray *err)
{
    if (value.isEmpty()) {
        *err += "darv-tool: --station needs a station name\n";
        return false;
    }
    args.station = word(value);
    return true;
}

bool readUrl(const QByteArray &value, Args &args, QByteArray *err)
{
    if (value.isEmpty()) {
        *err += "darv-tool: --url needs a ws:// or wss:// URL\n";
        return false;
    }
    args.url = word(value);
    return true;
}

bool readCaCert(const QByteArray &value, Args &args, QByteArray *err)
{
    if (value.isEmpty()) {
        *err += "darv-tool: --cacert needs a file\n";
        return false;
    }
    args.caCert = word(value);
    return true;
}

bool readInsecure(const QByteArray &, Args &args, QByteArray *)
{
    args.insecure = true;
    return true;
}

bool readJson(const QByteArray &, Args &args, QByteArray *)
{
    args.json = true;
    return true;
}

bool readTimeout(const QByteArray &value, Args &args, QByteArray *err)
{
    args.timeoutGiven = true;
    return takeSeconds(value, "darv-tool: --timeout", kMaxTimeoutSeconds, &args.timeoutSeconds,
                       err);
}

bool readRetry(const QByteArray &value, Args &args, QByteArray *err)
{
    if (!takeInt(value, "darv-tool: --retry", &args.retry, err))
        return false;
    if (args.retry < 1) {
        *err += "darv-tool: --retry: must be 1 or more: '" + value + "'\n";
        return false;
    }
    return true;
}

// The global options, each "NAME VALUE" or "NAME=VALUE", or a flag "NAME".
// They are read only before the command word; after it, where the
// command's grammar leaves one unread, it is refused (parseFamilyWords).
// Every global option is a row here, so that both hold for it, and so that
// the usage text and the completions list it.
struct GlobalOption {
    HelpOption help;   // a flag when help.value is null
    // Stores the value (empty for a flag); false after writing why it is
    // refused to *err.
    bool (*read)(const QByteArray &value, Args &args, QByteArray *err);
};
const GlobalOption kGlobalOptions[] = {
    {{"--host", "HOST", "Vorlen host (default: localhost)"}, readHost},
    {{"--port", "PORT", "WebSocket port (default: 2102)"}, readPort},
    {{"--json", nullptr, "Print replies and events as JSON, one object a line"}, readJson},
    {{"--timeout", "SECONDS", "Time limit for the greeting and the reply (default: 10)"},
     readTimeout},
    {{"--retry", "N", "Try to connect up to N more times, 1, 2, 4 ... s apart"}, readRetry},
    {{"--station", "NAME", "Talk to the station profile NAME (darv-tool stations)"},
     readStation},
    {{"--url", "URL", "Talk to the station at this ws:// or wss:// URL"}, readUrl},
    {{"--cacert", "FILE", "wss://: trust the certificates in FILE"}, readCaCert},
    {{"--insecure", nullptr, "wss://: do not check the station's certificate"}, readInsecure},
};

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

// "help [COMMAND]": the usage text, or the command's help.
ParseResult help(const ArgList &argv, int pos)
{
    ParseResult r = exitWith(0);
    if (pos >= argv.size()) {
        r.stdoutText = usageText();
        return r;
    }
    const Command *command = findCommand(word(argv[pos]));
    if (!command) {
        r.status = 1;
        r.stderrText = "darv-tool: help: unknown command '" + argv[pos] + "'\n";
        return r;
    }
    r.stdoutText = commandHelp(*command);
    return r;
}

// Everything from the command word argv[i] on. `batchLine` names the batch
// line that argv is ("line 3"), or is empty for the command line.
ParseResult parseCommand(const ArgList &argv, int i, Args &args, const QByteArray &batchLine);

} // namespace

const char *globalOptionWord(const QByteArray &w)
{
    for (const GlobalOption &o : kGlobalOptions) {
        const char *name = o.help.name;
        const qsizetype len = qsizetype(qstrlen(name));
        if (w.startsWith(name) && (w.size() == len || w[len] == '='))
            return name;
    }
    return nullptr;
}

QList<HelpOption> globalOptionHelp()
{
    QList<HelpOption> options;
    for (const GlobalOption &o : kGlobalOptions)
        options.append(o.help);
    return options;
}

QList<HelpOption> standAloneOptionHelp()
{
    return QList<HelpOption>(std::begin(kStandAloneOptions), std::end(kStandAloneOptions));
}

bool stopsAtGlobalOption(const ArgList &argv, int k, int *end)
{
    if (!globalOptionWord(argv[k]))
        return false;
    *end = k;
    return true;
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
        for (const GlobalOption &o : kGlobalOptions) {
            const char *name = o.help.name;
            if (o.help.value ? takeOption(argv, i, name, &value) : takeFlag(argv, i, name)) {
                taken = &o;
                break;
            }
        }
        if (!taken)
            break;
        ParseResult r = exitWith(1);
        if (!taken->read(value, args, &r.stderrText))
            return r;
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
    const Family *family = findFamily(word(a));
    if (!family) {
        ParseResult r = exitWith(1);
        r.stderrText = "darv-tool: unknown command '" + a + "'\n" + kHelpHint;
        return r;
    }
    ParseResult r = exitWith(1);
    if (batchLine.isEmpty()) {
        if (!parseFamilyWords(*family, argv, i + 1, args, &r.stderrText))
            return r;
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

} // namespace
