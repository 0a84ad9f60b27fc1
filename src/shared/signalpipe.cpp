#include "signalpipe.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The pipe's writing end, the one thing the handlers read. Stored (release)
// once the pipe exists and before any handler that uses it is installed;
// a handler, on whatever thread the signal reaches, loads it (acquire).
std::atomic<int> gWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The rest belongs to the event loop's thread; no handler touches it.
int gReadFd = -1;
QPointer<QSocketNotifier> gNotifier;

struct Watch {
    int number;
    SignalSet set;
    std::function<void(const SignalSet &)> onSignals;
    std::vector<std::pair<int, struct sigaction>> previous;
};
std::vector<Watch> gWatches;
int gLastWatch = 0;

void readPipe()
{
    SignalSet came;
    unsigned char got[64];
    ssize_t n;
    while ((n = ::read(gReadFd, got, sizeof got)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            came.add(got[i]);
    }
    // A watch may end another (or itself) from its call: each is looked up again.
    std::vector<int> numbers;
    for (const Watch &w : gWatches)
        numbers.push_back(w.number);
    for (const int number : numbers) {
        for (const Watch &w : gWatches) {
            if (w.number != number)
                continue;
            if (w.set.intersects(came)) {
                SignalSet theirs;
                for (int signo = 1; signo < 64; ++signo) {
                    if (came.contains(signo) && w.set.contains(signo))
                        theirs.add(signo);
                }
                const auto onSignals = w.onSignals;   // the watch may go during the call
                onSignals(theirs);
            }
            break;
        }
    }
}

bool makePipe()
{
    if (gReadFd < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        gReadFd = fds[0];
        gWriteFd.store(fds[1], std::memory_order_release);
    }
    // A new application object (tests make several) needs a notifier of its own.
    if (!gNotifier) {
        gNotifier = new QSocketNotifier(gReadFd, QSocketNotifier::Read,
                                        QCoreApplication::instance());
        QObject::connect(gNotifier, &QSocketNotifier::activated, gNotifier, readPipe);
    }
    return true;
}

void plainHandler(int signo)
{
    notifySignal(signo);
}

}   // namespace

void SignalSet::add(int signo)
{
    if (signo > 0 && signo < 64)
        bits |= 1ULL << signo;
}

bool SignalSet::contains(int signo) const
{
    return signo > 0 && signo < 64 && (bits & (1ULL << signo)) != 0;
}

int watchSignals(std::initializer_list<int> signos,
                 std::function<void(const SignalSet &came)> onSignals, void (*handler)(int))
{
    Watch watch;
    for (const int signo : signos)
        watch.set.add(signo);
    for (const Watch &w : gWatches) {
        if (w.set.intersects(watch.set))
            return 0;
    }
    if (!makePipe())
        return 0;
    watch.number = ++gLastWatch;
    watch.onSignals = std::move(onSignals);
    struct sigaction sa = {};
    sa.sa_handler = handler ? handler : plainHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int signo : signos) {
        struct sigaction old = {};
        sigaction(signo, &sa, &old);
        watch.previous.emplace_back(signo, old);
    }
    gWatches.push_back(std::move(watch));
    return gLastWatch;
}

void unwatchSignals(int watch)
{
    for (auto it = gWatches.begin(); it != gWatches.end(); ++it) {
        if (it->number != watch)
            continue;
        for (const auto &[signo, old] : it->previous)
            sigaction(signo, &old, nullptr);
        gWatches.erase(it);
        return;
    }
}

void notifySignal(int signo)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    const ssize_t written = ::write(gWriteFd.load(std::memory_order_acquire), &byte, 1);
    (void)written;
    errno = savedErrno;
}

void stopAsTerminalStop()
{
    struct sigaction dfl = {};
    struct sigaction ours = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &ours);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
}
