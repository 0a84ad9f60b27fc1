// The driver of batch and the shell (their rows: commands/batch.cpp): many
// command lines over one connection. Once the greeting is over, each line
// of the input is split into words, parsed as a command line of its own
// and run on the open connection through the request path (request.h); its reply (or its failure)
// prints exactly what the same command prints as a single run; a
// send --wait-sent line is over once its frames are on the air, or its
// wait has failed (run/sendwait.h), as its single run is. A failing
// line fails the batch (status 1) but the next line runs; lost standard
// output ends it, and so does a lost connection, unless --reconnect: then
// the line in flight fails (it is never sent again, since it may have
// acted), the tool reconnects with the live modes' back-off and the next
// line runs on the new connection. The next line is read only once the
// previous one is done, so the input streams through; while reconnecting,
// one line is read ahead, so that the end of the input ends the batch
// without waiting for a station that may not come back, and a line that
// sends nothing (help, quit, a comment, a refused line) runs at once.
//
// Under --json a program reads the batch's standard output: each line that
// holds a command prints exactly one JSON line there, whatever became of
// it, numbered by its line in the input (blank and comment lines count and
// print nothing):
//   {"data":{...},"line":N,"ok":true}     its reply's data
//   {"error":"...","line":N,"ok":false}   why it failed
// The error is the reply's "error" text, or else the line the text mode
// prints on standard error, without its "darv-tool: " and "line N: ". A
// line that succeeds with text of the tool's own (--version, help) has
// that text as {"text":"..."}. Standard error is the same as without --json.
//
// Standard input on a terminal is read through the line editor
// (term/lineeditor.h): history, Tab completion from the command table, and
// quit/exit; a lost connection is taken up again there as under
// --reconnect. The shell (cli/shell.cpp) is such a batch, with the station in
// its prompt, where Ctrl-C clears the line being typed or stops waiting for
// a reply; batch ends at Ctrl-C.
//
// The console is such a shell that also follows the station's events: the
// decoded messages and the TX lines are written above the line being typed
// (LineEditor::printAbove), and a status line is kept at the bottom of the
// terminal (term/statusbar.h; a plain line above the prompt when it
// changes, on a dumb terminal). What they show is events/console.h's. The
// status is asked for (status.get) once greeted and after each line that
// sent a request, between lines, and taken from "status" events. Its own
// words: reply TEXT and cq, each sent as the line "send -- TEXT" would be.

#include "run/run.h"

#include "args.h"
#include "cli/cli.h"
#include "cli/shell.h"
#include "cli/words.h"
#include "commands/families.h"
#include "events/console.h"
#include "jsonread.h"
#include "output.h"
#include "run/request.h"
#include "run/runstatus.h"
#include "run/sendwait.h"
#include "term/batchinput.h"
#include "term/lineeditor.h"
#include "term/statusbar.h"

#include <QDateTime>

#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// What help says of the shell's own words.
const char kReplyHelp[] = "reply TEXT: send \"CALL TEXT\" to the last station that called us\n"
                          "  (its message was directed to our callsign)\n";
const char kCqHelp[] =
    "cq: send \"CQ CQ CQ DE MYCALL MYGRID\", the callsign and grid from the status\n";
const char kQuitHelp[] = "quit, exit: end the shell, with status 0, or 1 when a line failed\n"
                         "  (Ctrl-D on an empty line does the same)\n";

// The console's Tab: the shell's words, and its own reply and cq.
QStringList consoleOffers(const ArgList &before)
{
    QStringList offers = shellOffers(before);
    if (before.isEmpty())
        offers << QStringLiteral("reply") << QStringLiteral("cq");
    return offers;
}

class BatchRun : public Run {
public:
    explicit BatchRun(const RunContext &context)
        : Run(context),
          wait(session, [this](bool sent, const QByteArray &why) { waitEnded(sent, why); })
    {
    }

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
        input = BatchInput::open(args.batchFile, &error);
        if (!input) {
            writeAll(stderr, error);
            status.finish(1);
            return false;
        }
        input->setOnReadable([this] { runLines(); });
        const QByteArray &file = args.batchFile;
        if (input->isTerminal() && (file.isEmpty() || file == "-"))
            input->edit(
                LineEditor::open(shellHistoryPath(), args.console ? consoleOffers : shellOffers));
        promptText = args.shell ? shellPrompt(session.shownStation(), args.endpoint) : "darv> ";
        // On a terminal the prompt comes at once, not once the station has
        // greeted (a silent one takes the whole --timeout to be given up).
        if (input->editor())
            QTimer::singleShot(0, &later, [this] { runLines(); });
        if (args.console)
            startConsole();
        return true;
    }

    void greeted() override
    {
        reconnecting = false;
        if (model) {
            session.followEvents();
            askStatus();
            return;
        }
        runLines();
    }

    void lost(const Connection::Loss &loss) override
    {
        // A send --wait-sent that waits for its frames is a line in flight.
        const bool inFlight = (session.awaitingReply() && !statusAsked) || wait.active();
        wait.stop();
        if (statusAsked) {
            statusAsked = false;
            session.dropReply();
        }
        if ((!args.reconnect && !input->editor()) || !loss.retryable) {
            if (inFlight)
                report(false, {}, loss.line);
            Run::lost(loss);
            return;
        }
        if (inFlight) {
            // The line in flight fails: the "Connection lost" line is its message.
            session.dropReply();
            status.fail();
            report(false, {}, loss.line);
        }
        reconnecting = true;
        session.reconnectLater(loss);
        runLines();   // the end of the input is noticed while the tool reconnects
    }
    void signalled(int signo) override
    {
        LineEditor *editor = input->editor();
        if (editor && signo == SIGINT && !args.shell && editor->prompting()) {
            // Ctrl-C on the line being typed ends batch (the shell clears the line).
            editor->cancelLine(false);
            prompted = false;
        }
        // A send --wait-sent line's message stays queued: said, as its
        // single run says it.
        const bool queued = wait.active();
        if (!editor || signo != SIGINT || !args.shell) {
            if (queued)
                sayStillQueued();
            Run::signalled(signo);
            return;
        }
        // Answered here: the run goes on, and its output with it.
        status.takeQuitSignal();
        if (editor->prompting()) {
            editor->cancelLine(true);
            return;
        }
        if (statusAsked) {
            // Between two lines: no line is in flight.
            statusAsked = false;
            session.dropReply();
            runLines();
            return;
        }
        // A line entered: its reply is awaited, its frames are, or it
        // waits for the connection. It has failed; a late reply is dropped.
        wait.stop();
        session.dropReply();
        holding = false;
        held.clear();
        QByteArray line = interruptedLine();
        if (queued)
            line.replace("Interrupted.\n", kStillQueuedLine);
        writeAll(stderr, line);
        status.fail();
        report(false, {}, "Interrupted.");
        runLines();
    }

    void notice(const QByteArray &text) override
    {
        if (input->editor())
            input->editor()->printAbove(text + '\n');
        else
            Run::notice(text);
    }

    void streamEvent(const QJsonObject &obj) override
    {
        wait.event(obj);
        if (!model || readText(obj, QLatin1String("type")) != QLatin1String("event"))
            return;
        const QByteArray lines = model->eventLines(readText(obj, QLatin1String("event")),
                                                   readObject(obj, QLatin1String("data")));
        if (!lines.isEmpty())
            above(lines);
        showStatus();
    }

    void outputLost() override
    {
        // The reader of standard output has gone; it never comes back: the
        // batch ends before its next line.
        reportWriteError();
        status.fail();
        outputGone = true;
    }

private:
    // The request of the line in flight is over.
    void requestDone(const Outcome &done)
    {
        if (done.outputLost)
            outputGone = true;
        if (done.ok && line.args.waitSent && !outputGone) {
            // The line is over once its frames are on the air (waitEnded).
            sentData = done.data;
            status.oweReply(true);
            wait.start(line.args, done.data);
            return;
        }
        report(done.ok, done.data, done.error);
        if (model && askStatus())
            return;   // the next line once the status is in
        runLines();
    }

    // A send --wait-sent line's frames went out, or not, as its single run
    // would tell; then the next line.
    void waitEnded(bool sent, const QByteArray &why)
    {
        if (sent) {
            if (!args.json && !writeAll(stdout, kSentLine))
                outputLost();
        } else {
            writeAll(stderr, namingLine(why + '\n', failureName()));
            status.fail();
        }
        status.oweReply(false);
        report(sent, sentData, why);
        if (model && askStatus())
            return;
        runLines();
    }

    // The console's traffic, status line and clock.
    void startConsole()
    {
        const char *noColor = std::getenv("NO_COLOR");
        const char *term = std::getenv("TERM");
        const bool plain = (noColor && *noColor) || !term || !*term || !std::strcmp(term, "dumb");
        model = std::make_unique<ConsoleModel>(plain ? ConsoleModel::Mark::Arrow
                                                     : ConsoleModel::Mark::Bold);
        if (StatusBar::usable()) {
            bar = std::make_unique<StatusBar>([this] { showStatus(); });
            if (input->editor())
                input->editor()->onStopAndContinue([this] { bar->release(); },
                                                   [this] { bar->retake(); });
        }
        showStatus();
        // The time in the status line is to the minute: a look every few
        // seconds, a redraw when it changed.
        clock.setInterval(5000);
        QObject::connect(&clock, &QTimer::timeout, [this] { showStatus(); });
        clock.start();
    }

    // Lines of the console's own above the prompt (or where output goes
    // while a line runs).
    void above(const QByteArray &lines)
    {
        if (input->editor())
            input->editor()->printAbove(lines);
        else
            writeAll(stderr, lines);
    }

    void showStatus()
    {
        if (!model)
            return;
        const QByteArray station = session.shownStation();
        if (bar) {
            const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm"));
            bar->show(model->statusLine(station, now, bar->columns()));
            return;
        }
        // A plain line, when what it says changed (the time and the queue aside).
        const QByteArray line = model->statusLine(station, QString(), 0, false);
        if (line != plainStatus && model->hasStatus()) {
            plainStatus = line;
            above("-- " + line + '\n');
        }
    }

    // Asks for the station's status when a request may be sent; true
    // when it was (runLines follows its reply).
    bool askStatus()
    {
        if (!session.ready())
            return false;
        statusAsked = true;
        session.ask(QStringLiteral("status.get"), QJsonObject(), [this](const QJsonObject *reply) {
            statusAsked = false;
            if (reply && reply->value(QLatin1String("ok")).toBool())
                model->takeStatus(readObject(*reply, QLatin1String("data")));
            showStatus();
            runLines();
        });
        return true;
    }

    // reply TEXT and cq as the send line they stand for; false (after
    // saying why) when there is none.
    bool consoleWords(ArgList *words, const QByteArray &where)
    {
        const QByteArray word = words->first();
        QString text;
        QByteArray why;
        if (word == "reply") {
            QStringList rest;
            for (int i = 1; i < words->size(); ++i)
                rest.append(QString::fromUtf8(words->at(i)));
            if (rest.isEmpty())
                why = "reply requires a message text argument";
            else if (model->lastCaller().isEmpty())
                why = "reply: no station has called " + model->callsign().toUtf8() + " yet";
            else
                text = model->replyText(rest.join(QLatin1Char(' ')));
        } else {
            if (words->size() > 1)
                why = "cq: unexpected argument '" + words->at(1) + "'";
            else if (model->cqText().isEmpty())
                why = "cq: the station's callsign is not known yet (no status)";
            else
                text = model->cqText();
        }
        if (!why.isEmpty()) {
            writeAll(stderr, "darv-tool: " + where + ": " + why + '\n');
            report(false, {}, why);
            status.fail();
            return false;
        }
        if (word == "reply"
            && !writeAll(stdout, "Replying to " + terminalSafe(model->lastCaller()) + '\n'))
            outputLost();
        *words = ArgList{"send", "--", text.toUtf8()};
        return true;
    }

    // Runs lines while the tool is ready for one and input is there; stops
    // at a line whose request went out (its requestDone comes back here).
    void runLines();
    // False when nothing was sent: the line is over.
    bool runLine(const QByteArray &text);
    // Whether the line would send a request. One that does not (a blank or
    // comment line, quit, help, a line refused before it is sent) runs at
    // once, also while the tool reconnects.
    bool needsStation(const QByteArray &text) const;
    bool isQuit(const ArgList &words) const
    {
        return input->editor() && words.size() == 1 && (words[0] == "quit" || words[0] == "exit");
    }
    // What a text batch's failure lines on standard error begin with: the
    // number of the line that failed ("line 3"), as its --json envelope
    // gives it. The shell's need none: they follow the line typed.
    QByteArray failureName() const
    {
        return args.shell ? QByteArray() : "line " + QByteArray::number(lineNumber);
    }
    // --json: the line's one JSON line on standard output, its data or
    // its error (a line of stderr text: the tool's prefixes are dropped).
    void report(bool ok, const QJsonObject &data, const QByteArray &error);

    // One line of the batch as a command line: its words read into a
    // value of its own, starting from the batch's global options.
    struct Line {
        Args args;
        const Family *family = nullptr;
    };

    std::unique_ptr<BatchInput> input;
    QByteArray held;   // a line read while reconnecting, run once greeted
    bool holding = false;
    bool reconnecting = false;             // lost, a new connection not greeted yet
    Line line;                             // the line whose request is in flight
    SendWait wait;                         // its frames, for a send --wait-sent
    QJsonObject sentData;                  // its tx.send reply's data
    int lineNumber = 0;                    // its number in the input
    QByteArray promptText;                 // shown before each line read from a terminal
    bool prompted = false;                 // the prompt is shown for the line being read
    bool outputGone = false;               // standard output could not be written
    QObject later;                         // for calls made from the event loop
    std::unique_ptr<ConsoleModel> model;   // the console's; null for batch and the shell
    std::unique_ptr<StatusBar> bar;        // the console's status row, on a terminal that keeps one
    QByteArray plainStatus;                // the plain status line shown last
    QTimer clock;
    bool statusAsked = false;   // the console's status.get is in flight
};

void BatchRun::runLines()
{
    while (!status.finished()) {
        if (outputGone) {
            status.finish(1);
            return;
        }
        // A line is read when the tool can run it, or, while it
        // reconnects (and, on a terminal, while it connects at all), one
        // line ahead: the end of the input ends the batch then, and a line
        // waits for the new connection.
        const bool readAhead = (reconnecting || input->editor()) && !holding
                            && !session.awaitingReply();
        if ((!session.ready() && !readAhead) || wait.active())
            return;
        if (!holding) {
            if (input->isTerminal() && !prompted) {
                input->prompt(promptText);
                prompted = true;
            }
            const BatchInput::Next next = input->next(&held);
            if (next == BatchInput::Next::Waiting)
                return;   // runLines is called again when there is input
            if (next == BatchInput::Next::Failed) {
                std::fprintf(stderr, "darv-tool: cannot read batch input: %s\n",
                             std::strerror(errno));
                status.finish(1);
                return;
            }
            if (next == BatchInput::Next::End) {
                if (prompted)
                    writeAll(stderr, "\n");   // the shell's prompt starts on a line of its own
                prompted = false;
                status.finish(status.status());
                return;
            }
            prompted = false;
            holding = true;
        }
        if (wait.active() || (!session.ready() && needsStation(held)))
            return;   // greeted calls runLines again
        holding = false;
        const QByteArray text = std::move(held);
        held.clear();
        if (runLine(text))
            return;
    }
}

bool BatchRun::runLine(const QByteArray &text)
{
    ArgList words;
    const SplitResult split = input->lastLineTooLong() ? SplitResult::TooLong
                                                       : splitLine(text, &words);
    lineNumber = input->lineNumber();
    const QByteArray where = "line " + QByteArray::number(lineNumber);
    if (split != SplitResult::Ok) {
        writeAll(stderr, "darv-tool: " + where + ": " + splitError(split) + '\n');
        report(false, {}, splitError(split));
        status.fail();   // a signal now ends the batch with its status so far
        return false;
    }
    if (words.isEmpty())
        return false;   // a blank line or a comment
    if (isQuit(words)) {
        status.finish(status.status());
        return true;
    }
    if (model && (words[0] == "reply" || words[0] == "cq") && !consoleWords(&words, where))
        return false;
    const bool shellHelp = args.shell && words.size() == 1 && words[0] == "help";
    const bool helpOf = words.size() == 2 && words[0] == "help";
    const bool consoleHelp = model && helpOf && (words[1] == "reply" || words[1] == "cq");
    if (shellHelp || consoleHelp
        || (input->editor() && helpOf && (words[1] == "quit" || words[1] == "exit"))) {
        // Words of the shell's own, not commands: help tells what they do,
        // and help alone what runs in the shell.
        const QByteArray text = shellHelp   ? shellHelpText(args.console)
                              : consoleHelp ? QByteArray(words[1] == "cq" ? kCqHelp : kReplyHelp)
                                            : QByteArray(kQuitHelp);
        if (args.json)
            report(true, {{QStringLiteral("text"), QString::fromUtf8(text)}}, {});
        else if (!writeAll(stdout, text))
            outputLost();
        return false;
    }
    if (input->editor() && (words[0] == "quit" || words[0] == "exit")) {
        const QByteArray why = words[0] + " takes no words";
        writeAll(stderr, "darv-tool: " + where + ": " + why + '\n');
        report(false, {}, why);
        status.fail();
        return false;
    }
    line.args = args;
    const ParseResult parsed = parseBatchLine(words, where, line.args);
    if (parsed.outcome == ParseResult::Exit) {
        const QByteArray &text = parsed.stdoutText;
        bool written = true;
        if (args.json)
            report(parsed.status == 0, {{QStringLiteral("text"), QString::fromUtf8(text)}},
                   parsed.stderrText);
        else
            written = writeAll(stdout, text);
        writeAll(stderr, namingLine(parsed.stderrText, failureName()));
        if (!written)
            outputLost();
        if (parsed.status != 0)
            status.fail();
        return false;
    }
    line.family = parsed.family;
    // Each reply's --json data goes into its line's envelope (report).
    RequestOptions options;
    options.printJsonData = false;
    options.batchLine = failureName();
    QByteArray refusal;
    if (sendRequest(
            session, status, *line.family, line.args, options,
            [this](const Outcome &done) { requestDone(done); }, &refusal))
        return true;
    report(false, {}, refusal);
    return false;
}

bool BatchRun::needsStation(const QByteArray &text) const
{
    ArgList words;
    if (input->lastLineTooLong() || splitLine(text, &words) != SplitResult::Ok || words.isEmpty()
        || isQuit(words))
        return false;
    if (model && (words[0] == "reply" || words[0] == "cq"))
        return true;
    Args lineArgs = args;
    return parseBatchLine(words, "line", lineArgs).outcome == ParseResult::Run;
}

void BatchRun::report(bool ok, const QJsonObject &data, const QByteArray &error)
{
    if (!args.json || outputGone)
        return;
    QJsonObject envelope{{QStringLiteral("line"), lineNumber}, {QStringLiteral("ok"), ok}};
    if (ok) {
        envelope.insert(QStringLiteral("data"), data);
    } else {
        QByteArray why = firstLine(error);
        for (const QByteArray &prefix :
             {QByteArray("darv-tool: "), "line " + QByteArray::number(lineNumber) + ": "}) {
            if (why.startsWith(prefix))
                why.remove(0, prefix.size());
        }
        envelope.insert(QStringLiteral("error"), QString::fromUtf8(why));
    }
    // Members in key order, as the writer puts them: data/error, line, ok;
    // written as a single run's --json line.
    if (!writeAll(stdout, Out(stdoutIsTerminal()).jsonLineForStdout(envelope)))
        outputLost();
}

}   // namespace

std::unique_ptr<Run> makeBatchRun(const RunContext &context)
{
    return std::make_unique<BatchRun>(context);
}
