// DarvTool's batch path and the batch command's row: many command lines
// over one connection. Once the greeting is over, each line of the input
// is split into words, parsed as a command line and run on the open
// connection through the request path; its reply (or its failure) prints
// exactly what the same command prints as a single run. A failing line
// fails the batch (status 1) but the next line runs; a lost connection or
// lost standard output ends it. The next line is read only once the
// previous one is done, so the input streams through.

#include "darvtool.h"

#include "batchinput.h"
#include "cli.h"
#include "commands/families.h"
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// batch [FILE|-]
bool parseBatch(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos >= argv.size())
        return true;
    if (pos + 1 < argv.size()) {
        *err += "batch: unexpected argument '" + argv[pos + 1] + "'\n";
        return false;
    }
    // "-" is standard input; no other word that looks like an option is
    // taken for a file name.
    if (argv[pos].startsWith('-') && argv[pos] != "-") {
        *err += "batch: unknown option: " + argv[pos] + '\n';
        return false;
    }
    args.batchFile = argv[pos];
    *end = pos + 1;
    return true;
}

} // namespace

const Family kBatch = {"batch", Family::Kind::Batch, parseBatch, nullptr, nullptr, nullptr};

bool DarvTool::openBatchInput()
{
    QByteArray error;
    batchInput = BatchInput::open(args.batchFile, &error);
    if (!batchInput) {
        writeAll(stderr, error);
        finish(1);
        return false;
    }
    batchArgs = args;
    batchInput->setOnReadable([this] { runBatch(); });
    return true;
}

void DarvTool::runBatch()
{
    // A line that fails before anything is sent comes back here through
    // requestDone: the loop below goes on with the next one instead.
    if (inBatchLoop)
        return;
    inBatchLoop = true;
    while (state == State::Ready) {
        if (stdoutLost) {
            // The reader of standard output has gone; it never comes back.
            finish(1);
            break;
        }
        if (batchInput->isTerminal() && !prompted) {
            writeAll(stderr, "darv> ");
            prompted = true;
        }
        QByteArray line;
        const BatchInput::Next next = batchInput->next(&line);
        if (next == BatchInput::Next::Waiting)
            break;   // runBatch is called again when there is input
        if (next == BatchInput::Next::Failed) {
            std::fprintf(stderr, "darv-tool: cannot read batch input: %s\n", std::strerror(errno));
            finish(1);
            break;
        }
        if (next == BatchInput::Next::End) {
            if (prompted)
                writeAll(stderr, "\n");   // the shell's prompt starts on a line of its own
            prompted = false;
            finish(exitCode);
            break;
        }
        prompted = false;
        runBatchLine(line);
    }
    inBatchLoop = false;
}

void DarvTool::runBatchLine(const QByteArray &line)
{
    ArgList words;
    const SplitResult split = batchInput->lastLineTooLong() ? SplitResult::TooLong : splitLine(line, &words);
    const QByteArray where = "line " + QByteArray::number(batchInput->lineNumber());
    if (split != SplitResult::Ok) {
        writeAll(stderr, "darv-tool: " + where + ": " + splitError(split) + '\n');
        exitCode = 1;
        oweReply(false);   // a signal now ends the batch with its status so far
        return;
    }
    if (words.isEmpty())
        return;   // a blank line or a comment
    args = batchArgs;
    const ParseResult parsed = parseBatchLine(words, where, args);
    if (parsed.outcome == ParseResult::Exit) {
        const bool written = (!parsed.usage || writeAll(stdout, QByteArray(kUsageText)))
            && writeAll(stdout, parsed.stdoutText);
        writeAll(stderr, parsed.stderrText);
        if (!written) {
            reportWriteError();
            stdoutLost = true;
        }
        if (parsed.status != 0 || !written)
            exitCode = 1;
        oweReply(false);
        return;
    }
    family = parsed.family;
    startRequest();
}
