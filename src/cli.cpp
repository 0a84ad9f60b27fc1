/*
 * Turns argv into either a command to run or an exit with a status and text, and prints nothing
 * itself. Leading global options go into args; the next word is checked for --version, --help and
 * unknown options, then looked up as a family whose grammar reads the rest.
 */
#include "cli.h"

#include "numbers.h"

namespace {

const char kHelpHint[] = "Run 'darv-tool --help' for usage.\n";

ParseResult exitWith(int status)
{
    ParseResult r;
    r.status = status;
    return r;
}

} // namespace

ParseResult parseCommandLine(const ArgList &argv, Args &args)
{
    const int n = int(argv.size());
    int i = 1;

    // Global options, only before the command word. "--host"/"--port" as
    // the last word is not an option: it reaches the checks below.
    QByteArray value;
    while (i < n) {
        if (takeOption(argv, i, "--host", &value)) {
            args.host = word(value);
        } else if (takeOption(argv, i, "--port", &value)) {
            ParseResult r = exitWith(1);
            if (!takeInt(value, "darv-tool: --port", &args.port, &r.stderrText))
                return r;
        } else {
            break;
        }
    }
    // A missing command asks for the usage text as --help does, but counts as a failure: status 1
    // instead of 0.
    if (i >= n) {
        ParseResult r = exitWith(1);
        r.usage = true;
        return r;
    }

    const QByteArray &a = argv[i];
    if (a == "--version") {
        ParseResult r = exitWith(0);
        r.stdoutText = "darv-tool 0.6.2-ALPHA\n";
        return r;
    }
    if (a == "--help" || a == "-h") {
        ParseResult r = exitWith(0);
        r.usage = true;
        return r;
    }
    if (a.isEmpty() || a.startsWith('-')) {
        ParseResult r = exitWith(1);
        r.stderrText = "darv-tool: unknown option: " + a + '\n' + kHelpHint;
        return r;
    }

    const Family *family = findFamily(word(a));
    if (!family) {
        ParseResult r = exitWith(1);
        r.stderrText = "darv-tool: unknown command '" + a + "'\n" + kHelpHint;
        return r;
    }
    // The result stays a failure until the grammar accepts the words. On a refusal it carries the
    // grammar's message, and args keeps the global options already read.
    ParseResult r = exitWith(1);
    if (!family->parse(argv, i + 1, args, &r.stderrText))
        return r;
    r.outcome = ParseResult::Run;
    r.status = 0;
    r.family = family;
    return r;
}
