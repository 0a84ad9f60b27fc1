// libFuzzer target: arbitrary command lines and frames through the tool's
// own frame handling (greeting count, reply matching, every family's reply
// rendering through the command table, monitor, stream, waterfall and
// heard rendering), and
// the terminal escaping of server texts: standard output is a terminal
// (terminal_capture.h), and nothing the tool writes there may hold a
// control character from the server.
//
// An input is lines: the first holds the command words (separated by
// blanks); every further line is one text frame from the server, the first
// two being the greeting. "@ID" in a frame stands for the request's
// identifier, so that mutated replies still match. The first line also
// goes through batch mode's word splitting and line grammar, as it is.

#include "cli/cli.h"
#include "commands/families.h"
#include "commands/family.h"
#include "events/screen.h"
#include "jsonread.h"
#include "link/connection.h"
#include "output.h"
#include "run/darvtool.h"
#include "term/batchinput.h"
#include "terminal_capture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// The fuzzer's own standard error: libFuzzer's -close_fd_mask=2 silences
// the tool's, and a finding must still say what it was.
FILE *diagnostics = stderr;
QByteArray currentCommand;

// What went wrong, the input's command words and the bytes around offset
// `at` of the output.
void report(const char *what, const QByteArray &bytes, qsizetype at)
{
    const qsizetype from = qMax<qsizetype>(0, at - 512);
    std::fprintf(diagnostics, "%s, input's command line: %s\n", what,
                 currentCommand.toHex(' ').constData());
    std::fprintf(diagnostics, "output bytes %lld-%lld of %lld:\n%s\n", (long long)from,
                 (long long)qMin(bytes.size(), at + 512), (long long)bytes.size(),
                 bytes.mid(from, 1024).toHex(' ').constData());
    std::fflush(diagnostics);
}

// Control characters that must never reach a terminal from a server text:
// anything below a blank but tab, line feed and a CR LF line break (the
// renderers' own, and the ADIF export's shape), DEL, the C1 controls
// (UTF-8 C2 80..C2 9F) and the bidirectional ones.
void requireTerminalSafe(const QByteArray &bytes, const char *what)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = quint8(bytes[i]);
        const bool crlf = b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
        const bool c0 = b < 0x20 && b != '\t' && b != '\n' && !crlf;
        const bool c1 = b == 0xc2 && i + 1 < bytes.size() && quint8(bytes[i + 1]) >= 0x80
                     && quint8(bytes[i + 1]) <= 0x9f;
        // The bidirectional controls U+202A-U+202E and U+2066-U+2069.
        const bool bidi = b == 0xe2 && i + 2 < bytes.size()
                       && ((quint8(bytes[i + 1]) == 0x80 && quint8(bytes[i + 2]) >= 0xaa
                            && quint8(bytes[i + 2]) <= 0xae)
                           || (quint8(bytes[i + 1]) == 0x81 && quint8(bytes[i + 2]) >= 0xa6
                               && quint8(bytes[i + 2]) <= 0xa9));
        if (c0 || b == 0x7f || c1 || bidi) {
            report((QByteArray("control byte in ") + what).constData(), bytes, i);
            std::abort();
        }
    }
}

// A screen is drawn with escape sequences of its own: CSI sequences
// (ESC [, parameters, a final byte) and CAN. What is left once they are
// taken out must be as safe as any other output: an OSC, a bell, a lone
// ESC or a C1 control can only have come from the server.
void requireOwnSequencesOnly(const QByteArray &bytes, const char *what)
{
    QByteArray rest;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = quint8(bytes[i]);
        if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            qsizetype j = i + 2;
            while (j < bytes.size() && quint8(bytes[j]) >= 0x20 && quint8(bytes[j]) <= 0x3f)
                ++j;
            if (j < bytes.size() && quint8(bytes[j]) >= 0x40 && quint8(bytes[j]) <= 0x7e) {
                i = j;
                continue;
            }
        }
        if (b != 0x18)
            rest += char(b);
    }
    requireTerminalSafe(rest, what);
}

// A live mode's screen: once it took the terminal, it gave it back.
QByteArray screenOutput()
{
    const QByteArray enter(TerminalScreen::kEnterSequence);
    const QByteArray leave(TerminalScreen::kLeaveSequence);
    const QByteArray out = takeTerminalOutput();
    if (out.contains(enter) && !out.endsWith(leave)) {
        report("the screen was not given back", out, out.size());
        std::abort();
    }
    return out;
}

QString outputPath()
{
    static const QString path = QDir::temp().filePath(
        QStringLiteral("darv-fuzz-%1.out").arg(QCoreApplication::applicationPid()));
    return path;
}

}   // namespace

namespace {

// The tool's connection, fed with the input's frames: no socket, and the
// handshake taken as done as soon as it is opened. What the tool sends is
// kept, for the request's identifier.
class FedConnection : public Connection {
public:
    FedConnection() : Connection(Options()) {}
    void open() override { handshakeDone(); }
    void send(const QByteArray &frame) override { sent = frame; }
    void feed(const QByteArray &frame) { receive(QString::fromUtf8(frame)); }
    QString requestId() const
    {
        return readText(QJsonDocument::fromJson(sent).object(), QLatin1String("id"));
    }

private:
    QByteArray sent;
};

// The reply as a terminal would get it: no control character from the
// server may come through unescaped.
void renderForTerminal(const Family &family, const Args &args, const QByteArray &frame)
{
    const QJsonObject obj = QJsonDocument::fromJson(frame).object();
    if (readText(obj, QLatin1String("type")) != QLatin1String("reply"))
        return;
    const Reply reply{obj, readFlag(obj, QLatin1String("ok")),
                      readObject(obj, QLatin1String("data"))};
    Out out(true, true);
    printOkOrError(family, args, reply, out);
    requireTerminalSafe(out.stdoutText, "stdout");
    requireTerminalSafe(out.stderrText, "stderr");
}

// The live modes that draw a screen of their own on the terminal.
bool drawsScreen(const Family &family, const Args &args)
{
    return &family == &kWaterfall || (&family == &kHeard && !args.json);
}

// A whole run of the tool on the frames.
void runTool(Args args, const Family &family, const QList<QByteArray> &frames)
{
    // Whatever file the input names, stream output goes to one scratch
    // file; a batch reads an empty input.
    if (!args.outputFile.isEmpty())
        args.outputFile = outputPath();
    if (family.kind == Family::Kind::Batch)
        args.batchFile = "/dev/null";
    // A watch hook is a program of the user's: whatever command the input
    // names, one that does nothing runs (its output would be its own, and
    // no input may run a program of its choosing).
    if (!args.watch.exec.isEmpty())
        args.watch.exec = QStringList{QStringLiteral("true")};
    const Args shown = args;
    auto *connection = new FedConnection;
    DarvTool tool(std::move(args), family, nullptr, connection);
    tool.start();
    for (const QByteArray &raw : frames) {
        if (tool.isFinished())
            break;
        QByteArray frame = raw;
        frame.replace("@ID", connection->requestId().toLatin1());
        // A reply to a command's request (a live mode's own requests,
        // heard's, are not printed as replies).
        if (tool.awaitingReply() && family.render)
            renderForTerminal(family, shown, frame);
        connection->feed(frame);
    }
    // A live mode that draws on a timer (the waterfall's redraws, 50 ms
    // after a change; heard's first frame at once) gets the time to draw
    // what it was given.
    if (drawsScreen(family, shown) && !tool.isFinished()) {
        QDeadlineTimer drawn(80);
        while (!drawn.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void fuzzTerminalSafe(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    requireTerminalSafe(terminalSafe(QString::fromUtf8(bytes)), "terminalSafe(UTF-8)");
    // The same bytes as UTF-16, lone surrogates and all.
    const QString units(reinterpret_cast<const QChar *>(data), qsizetype(size / 2));
    requireTerminalSafe(terminalSafe(units), "terminalSafe(UTF-16)");
}

// The words a user typed. Control characters, the bidirectional ones
// included, are taken out: what a user puts on the command line (the
// monitor filter is echoed in its banner) is theirs to show, not a text
// from the server.
ArgList commandLine(const QByteArray &line)
{
    QString typed = QString::fromUtf8(line);
    typed.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return c.category() == QChar::Other_Control || (u >= 0x202a && u <= 0x202e)
            || (u >= 0x2066 && u <= 0x2069);
    });
    ArgList argv{QByteArrayLiteral("darv-tool")};
    for (const QByteArray &w : typed.toUtf8().split(' ')) {
        if (!w.isEmpty())
            argv.append(w);
    }
    return argv;
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // Taken before libFuzzer closes standard error (-close_fd_mask=2).
    if (FILE *own = fdopen(dup(STDERR_FILENO), "w"))
        diagnostics = own;
    captureStdoutAsTerminal();
    // Registered after the path exists, so it runs before the path is destroyed.
    outputPath();
    std::atexit([] { QFile::remove(outputPath()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzTerminalSafe(data, size);
    QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\n');
    ArgList words;
    if (splitLine(lines.first(), &words) == SplitResult::Ok && !words.isEmpty()) {
        Args lineArgs;
        parseBatchLine(words, "line 1", lineArgs);
    }
    currentCommand = lines.first();
    Args args;
    const ParseResult parsed = parseCommandLine(commandLine(lines.takeFirst()), args);
    const bool screen = parsed.outcome == ParseResult::Run && drawsScreen(*parsed.family, args);
    if (parsed.outcome == ParseResult::Run && parsed.family->kind != Family::Kind::Local)
        runTool(std::move(args), *parsed.family, lines);
    // Let deferred deletions run; nothing else is pending without a loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QFile::resize(outputPath(), 0);
    // Replies, monitor and stream all saw a terminal on standard output;
    // the waterfall and heard drew on it.
    if (screen)
        requireOwnSequencesOnly(screenOutput(), "a live mode's screen");
    else
        requireTerminalSafe(takeTerminalOutput(), "the tool's standard output");
    return 0;
}
