// darv-tool: a command-line client for the Vorlen station server.

#include "cli.h"
#include "darvtool.h"
#include "logfilter.h"
#include "output.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGINT/SIGTERM reach the event loop through this pipe: the handler only
// writes one byte, which is safe inside a signal handler.
int sigPipe[2] = {-1, -1};

bool printUsage()
{
    return writeAll(stdout, QByteArray(kUsageText));
}

void sigHandler(int)
{
    const char byte = 1;
    const ssize_t written = write(sigPipe[1], &byte, 1);
    (void)written;
}

void qtMsgHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    const QByteArray line = frameworkMessageLine(type, msg);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    if (type == QtFatalMsg)
        std::abort();
}

bool installSignalHandlers(QCoreApplication *app)
{
    if (pipe2(sigPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto *notifier = new QSocketNotifier(sigPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char drain[16];
        while (read(sigPipe[0], drain, sizeof drain) > 0) {
        }
        QCoreApplication::exit(0);
    });
    struct sigaction sa = {};
    sa.sa_handler = sigHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(qtMsgHandler);
    QCoreApplication app(argc, argv);
    // QCoreApplication adopts the user's locale; replies are printed with
    // C printf formats and numbers are read as C does, whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(QStringLiteral("darv-tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.6.2-ALPHA"));

    Args args;
    ParseResult parsed;
    {
        ArgList argList;
        argList.reserve(argc);
        for (int i = 0; i < argc; ++i)
            argList.append(QByteArray(argv[i]));
        parsed = parseCommandLine(argList, args);
    }
    const bool written = (!parsed.usage || printUsage()) && writeAll(stdout, parsed.stdoutText);
    writeAll(stderr, parsed.stderrText);
    if (!written) {
        reportWriteError();
        return 1;
    }
    if (parsed.outcome == ParseResult::Exit)
        return parsed.status;

    if (!installSignalHandlers(&app)) {
        std::perror("darv-tool: pipe");
        return 1;
    }
    auto *tool = new DarvTool(std::move(args), &app);
    QTimer::singleShot(0, tool, &DarvTool::start);
    return app.exec();
}
