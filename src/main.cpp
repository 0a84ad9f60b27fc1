// darv-tool: a command-line client for the Vorlen station server.

#include "cli/cli.h"
#include "cli/logfilter.h"
#include "cli/stations.h"
#include "output.h"
#include "quitsignals.h"
#include "run/darvtool.h"
#include "version.h"

#include <QCoreApplication>
#include <QTimer>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

void qtMsgHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    const QByteArray line = frameworkMessageLine(type, msg);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    if (type == QtFatalMsg) {
        runRestoreHook();   // the terminal, when a live mode draws on it
        std::abort();
    }
}

// A standard stream that is closed at start would lend its number to the
// first descriptor opened later (the event loop's eventfd, the signal pipe),
// and output meant for it would land there: an error line written into the
// signal pipe ends the run as Ctrl-C does. Each closed one gets /dev/null,
// read-only, so its number stays taken and writing to it still fails, as
// writing to a closed stream does.
void holdClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", O_RDONLY);   // the lowest free number: fd
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define DARV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DARV_LEAK_CHECKED 1
#endif
#endif

// Once the tool is gone nothing is left to do but let Qt tear down its own
// globals (thread pool, caches, the application object), which has no
// effect outside the process and costs time and peak memory on every run
// (bench/README.md has the numbers). So the process ends here, after flushing what the C
// streams hold. Sanitizer builds return normally: the leak check runs at exit.
int endProcess(int status)
{
#ifdef DARV_LEAK_CHECKED
    return status;
#else
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
#endif
}

}   // namespace

int main(int argc, char *argv[])
{
    holdClosedStandardStreams();
    qInstallMessageHandler(qtMsgHandler);
    // The framework's own UNIX event dispatcher instead of the GLib one: the
    // tool watches a handful of descriptors and timers, for which the GLib
    // main context is only start-up time and memory (bench/README.md has
    // the numbers). Chosen before the application object exists; a value
    // the user set is left alone. Child processes inherit it, which does
    // them no harm.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    // QCoreApplication adopts the user's locale; replies are printed with
    // C printf formats and numbers are read as C does, whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(QStringLiteral("darv-tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DARV_VERSION_TEXT));

    Args args;
    ParseResult parsed;
    {
        ArgList argList;
        argList.reserve(argc);
        for (int i = 0; i < argc; ++i)
            argList.append(QByteArray(argv[i]));
        parsed = parseCommandLine(argList, args);
    }
    const bool written = writeAll(stdout, parsed.stdoutText);
    writeAll(stderr, parsed.stderrText);
    if (!written) {
        reportWriteError();
        return 1;
    }
    if (parsed.outcome == ParseResult::Exit)
        return parsed.status;
    if (parsed.family->kind == Family::Kind::Local) {
        Out out(stdoutIsTerminal(), stderrIsTerminal());
        const int status = parsed.family->runLocal(args, out);
        // A family that wrote its output itself (history) has reported its
        // own failure: nothing left to write is no second one.
        const bool ok = out.stdoutText.isEmpty() || writeAll(stdout, out.stdoutText);
        writeAll(stderr, out.stderrText);
        if (!ok)
            reportWriteError();
        return ok ? status : 1;
    }
    {
        // The station: the command line, the station profiles, the defaults.
        QByteArray err;
        if (!resolveStation(args, &err)) {
            writeAll(stderr, err);
            return 1;
        }
        QByteArray warning;
        if (!prepareLink(args, &err, &warning)) {
            writeAll(stderr, err);
            return 1;
        }
        writeAll(stderr, warning);
    }

    // SIGINT and SIGTERM go to the run, which decides how it ends (with
    // the quit status the tool keeps: 0 for a live run, 1 while a
    // request's reply is owed).
    DarvTool *tool = nullptr;
    if (!installQuitSignals([&tool](int signo) {
            if (tool)
                tool->signalled(signo);
        })) {
        std::perror("darv-tool: pipe");
        return 1;
    }
    tool = new DarvTool(std::move(args), *parsed.family, &app);
    QTimer::singleShot(0, tool, &DarvTool::start);
    const int status = app.exec();
    delete tool;   // the socket and the output file go with it
    tool = nullptr;
    return endProcess(status);
}
