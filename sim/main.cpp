// darv-sim: a local stand-in for the Vorlen station server.

#include "options.h"
#include "server.h"
#include "station.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGINT/SIGTERM reach the event loop through this pipe: the handler only
// writes one byte, which is safe inside a signal handler.
int sigPipe[2] = {-1, -1};

void sigHandler(int)
{
    const char byte = 1;
    const ssize_t written = write(sigPipe[1], &byte, 1);
    (void)written;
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
    // A client that vanishes mid-write must not end the simulator.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void quietMsgHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "darv-sim: %s\n", msg.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(quietMsgHandler);
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    QList<QByteArray> args;
    for (int i = 0; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    SimOptions opts;
    const SimParse parsed = parseSimOptions(args, &opts);
    if (parsed.outcome == SimParse::Help) {
        std::fputs(parsed.message.constData(), stdout);
        return 0;
    }
    if (parsed.outcome == SimParse::Error) {
        std::fputs(parsed.message.constData(), stderr);
        return 1;
    }
    if (!opts.seedGiven)
        opts.seed = std::uint64_t(QDateTime::currentMSecsSinceEpoch());
    if (!opts.listen.isLoopback())
        std::fprintf(stderr,
                     "darv-sim: warning: %s is not a loopback address; other machines may reach "
                     "this simulator, which has no access control\n",
                     opts.listen.toString().toUtf8().constData());

    if (!installSignalHandlers(&app)) {
        std::perror("darv-sim: pipe");
        return 1;
    }
    Station station(opts.seed, opts.speed);
    SimServer server(opts, &station);
    QString error;
    if (!server.listen(&error)) {
        std::fprintf(stderr, "darv-sim: cannot listen on %s port %d: %s\n",
                     opts.listen.toString().toUtf8().constData(), opts.port, error.toUtf8().constData());
        return 1;
    }
    std::printf("listening on %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
