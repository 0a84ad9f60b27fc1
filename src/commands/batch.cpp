// The rows of batch and shell: many command lines over one connection,
// from a file or standard input, and the shell, which is batch on a
// terminal. Their driver is run/batch.cpp.

#include "commands/families.h"
#include "commands/globals.h"

#include <unistd.h>

namespace {

// batch [--reconnect] [FILE|-]
bool parseBatch(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    bool haveFile = false;
    for (int i = pos; i < argv.size(); ++i) {
        const QByteArray &w = argv[i];
        if (w == "--reconnect") {
            args.reconnect = true;
            continue;
        }
        if (stopsAtGlobalOption(argv, i, end))
            return true;   // refused by the command line as misplaced
        if (haveFile) {
            *err += "batch: unexpected argument '" + w + "'\n";
            return false;
        }
        // "-" is standard input; no other word that looks like an option is
        // taken for a file name.
        if (w.startsWith('-') && w != "-") {
            *err += "batch: unknown option: " + w + '\n';
            return false;
        }
        args.batchFile = w;
        haveFile = true;
    }
    *end = int(argv.size());
    return true;
}

// shell: no words of its own. It reads standard input, and a lost
// connection is taken up again as --reconnect does (with its idle watch).
bool parseShell(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos < argv.size()) {
        *err += "shell: unexpected argument '" + argv[pos] + "'\n";
        return false;
    }
    args.shell = true;
    args.reconnect = true;
    *end = pos;
    return true;
}

// console: the shell with the station's traffic and status on the same
// terminal; nothing else makes sense of it, so a pipe or a file is refused.
bool parseConsole(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos < argv.size()) {
        *err += "console: unexpected argument '" + argv[pos] + "'\n";
        return false;
    }
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO) || !::isatty(STDERR_FILENO)) {
        *err += "console: standard input and output are not a terminal"
                " (batch reads commands from a pipe or a file)\n";
        return false;
    }
    args.shell = true;
    args.console = true;
    args.reconnect = true;
    *end = pos;
    return true;
}

}   // namespace

const Family kBatch = {"batch", Family::Kind::Batch, parseBatch, nullptr, nullptr, nullptr};
const Family kShell = {"shell", Family::Kind::Batch, parseShell, nullptr, nullptr, nullptr};
const Family kConsole = {"console", Family::Kind::Batch, parseConsole, nullptr, nullptr, nullptr};
