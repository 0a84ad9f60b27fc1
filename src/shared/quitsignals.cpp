#include "quitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int quitPipe[2] = {-1, -1};
volatile sig_atomic_t statusOnQuit = 0;

} // namespace

void setQuitStatus(int status)
{
    statusOnQuit = status;
}

int quitStatus()
{
    return statusOnQuit;
}

void notifyQuit()
{
    const char byte = 1;
    const ssize_t written = write(quitPipe[1], &byte, 1);
    (void)written;
}

bool installQuitSignals(QCoreApplication *app, void (*handler)(int))
{
    if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char drain[16];
        while (read(quitPipe[0], drain, sizeof drain) > 0) {
        }
        QCoreApplication::exit(statusOnQuit);
    });
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return true;
}
