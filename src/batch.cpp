// The batch command's row and its driver: many command lines over one
// connection. Once the greeting is over, each line of the input is split
// into words, parsed as a command line of its own and run on the open
// connection through the tool's request path; its reply (or its failure)
// prints exactly what the same command prints as a single run. A failing
// line fails the batch (status 1) but the next line runs; a lost
// connection or lost standard output ends it. The next line is read only
// once the previous one is done, so the input streams through.

#include "darvtool.h"
#include "run.h"

#include "batchinput.h"
#include "cli.h"
#include "commands/families.h"
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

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

namespace {

class BatchRun : public Run {
public:
    using Run::Run;

    ~BatchRun() override
    {
        // Ended (Ctrl-C) at the prompt: the shell's prompt starts on a line
        // of its own, as after the end of input. Written directly: after a
        // signal, writeAll ends the run before it prints anything more.
        if (prompted) {
            const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
            (void)written;
        }
    }

    bool begin() override
    {
        // A batch's input is opened first: one that cannot be read contacts nothing.
        QByteArray error;
        input = BatchInput::open(tool.args().batchFile, &error);
        if (!input) {
            writeAll(stderr, error);
            tool.finish(1);
            return false;
        }
        input->setOnReadable([this] { runLines(); });
        return true;
    }

    void greeted() override { runLines(); }
    void requestDone() override { runLines(); }

    void outputLost() override
    {
        // The reader of standard output has gone; it never comes back: the
        // batch ends before its next line.
        reportWriteError();
        tool.fail();
        outputGone = true;
    }

private:
    // Runs lines while the tool is ready for one and input is there; stops
    // at a line whose request went out (its requestDone comes back here).
    void runLines();
    // False when nothing was sent: the line is over.
    bool runLine(const QByteArray &text);

    // One line of the batch as a command line: its words read into a
    // value of its own, starting from the batch's global options.
    struct Line {
        Args args;
        const Family *family = nullptr;
    };

    std::unique_ptr<BatchInput> input;
    Line line;                 // the line whose request is in flight
    bool prompted = false;     // "darv> " is shown for the line being read
    bool outputGone = false;   // standard output could not be written
};

void BatchRun::runLines()
{
    while (tool.ready()) {
        if (outputGone) {
            tool.finish(1);
            return;
        }
        if (input->isTerminal() && !prompted) {
            writeAll(stderr, "darv> ");
            prompted = true;
        }
        QByteArray text;
        const BatchInput::Next next = input->next(&text);
        if (next == BatchInput::Next::Waiting)
            return;   // runLines is called again when there is input
        if (next == BatchInput::Next::Failed) {
            std::fprintf(stderr, "darv-tool: cannot read batch input: %s\n", std::strerror(errno));
            tool.finish(1);
            return;
        }
        if (next == BatchInput::Next::End) {
            if (prompted)
                writeAll(stderr, "\n");   // the shell's prompt starts on a line of its own
            prompted = false;
            tool.finish(tool.status());
            return;
        }
        prompted = false;
        if (runLine(text))
            return;
    }
}

bool BatchRun::runLine(const QByteArray &text)
{
    ArgList words;
    const SplitResult split =
        input->lastLineTooLong() ? SplitResult::TooLong : splitLine(text, &words);
    const QByteArray where = "line " + QByteArray::number(input->lineNumber());
    if (split != SplitResult::Ok) {
        writeAll(stderr, "darv-tool: " + where + ": " + splitError(split) + '\n');
        tool.fail();
        tool.oweReply(false);   // a signal now ends the batch with its status so far
        return false;
    }
    if (words.isEmpty())
        return false;   // a blank line or a comment
    line.args = tool.args();
    const ParseResult parsed = parseBatchLine(words, where, line.args);
    if (parsed.outcome == ParseResult::Exit) {
        const bool written = (!parsed.usage || writeAll(stdout, QByteArray(kUsageText)))
            && writeAll(stdout, parsed.stdoutText);
        writeAll(stderr, parsed.stderrText);
        if (!written)
            outputLost();
        if (parsed.status != 0)
            tool.fail();
        tool.oweReply(false);
        return false;
    }
    line.family = parsed.family;
    return tool.startRequest(*line.family, line.args);
}

} // namespace

std::unique_ptr<Run> makeBatchRun(DarvTool &tool)
{
    return std::make_unique<BatchRun>(tool);
}
