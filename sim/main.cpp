// darv-sim: a local stand-in for the Vorlen station server.

#include "access.h"
#include "options.h"
#include "quitsignals.h"
#include "server.h"
#include "station.h"

#include <QCoreApplication>
#include <QDateTime>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <malloc.h>

#include <sys/resource.h>

namespace {

void quietMsgHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "darv-sim: %s\n", msg.toLocal8Bit().constData());
}

// Every client is a file descriptor: take all that the system allows this
// process, not the usual 1024.
void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}   // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(quietMsgHandler);
    raiseFileLimit();
    // Large blocks (replies, the sockets' buffers for them) come from the
    // system and go back to it when freed. By default the C library raises
    // this threshold each time such a block is freed, after which replies
    // of a few hundred KiB were carved from the heap and their memory kept
    // once the clients holding them were closed: the output budget then
    // no longer bounded the resident size.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    // The framework's own event dispatcher rather than GLib's: with
    // thousands of clients, GLib's bookkeeping of their sockets costs more
    // than serving them. A QT_NO_GLIB already in the environment is left
    // as it is (set but empty brings GLib's back, to compare the two).
    setenv("QT_NO_GLIB", "1", 0);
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
    SimAccess access;
    QString accessError;
    if (!loadSimAccess(opts.tlsCert, opts.tlsKey, opts.basicAuthFile, &access, &accessError)) {
        std::fprintf(stderr, "darv-sim: %s\n", accessError.toUtf8().constData());
        return 1;
    }
    if (!opts.listen.isLoopback())
        std::fprintf(
            stderr,
            access.basicCredentials.isEmpty()
                ? "darv-sim: warning: %s is not a loopback address; other machines may reach "
                  "this simulator, which has no access control\n"
                : "darv-sim: warning: %s is not a loopback address; other machines may reach "
                  "this simulator\n",
            opts.listen.toString().toUtf8().constData());

    if (!installQuitSignals([](int) { QCoreApplication::exit(quitStatus()); })) {
        std::perror("darv-sim: pipe");
        return 1;
    }
    // A client that vanishes mid-write must not end the simulator.
    std::signal(SIGPIPE, SIG_IGN);
    Station station(opts.seed, opts.speed);
    SimServer server(opts, access, &station);
    QString error;
    if (!server.listen(&error)) {
        std::fprintf(stderr, "darv-sim: cannot listen on %s port %d: %s\n",
                     opts.listen.toString().toUtf8().constData(), opts.port,
                     error.toUtf8().constData());
        return 1;
    }
    std::printf("listening on %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
