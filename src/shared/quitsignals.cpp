#include "quitsignals.h"

#include "signalpipe.h"

#include <atomic>
#include <unistd.h>

volatile sig_atomic_t writingOutput = 0;
volatile sig_atomic_t quitRequested = 0;

namespace {

volatile sig_atomic_t statusOnQuit = 0;

// Set and cleared from the event loop, read by the handler: a lock-free
// atomic, stored with release and loaded with acquire, so that whatever
// the hook reads was written before the hook was set.
std::atomic<void (*)()> gRestoreHook{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

} // namespace

void setQuitStatus(int status)
{
    statusOnQuit = status;
}

int quitStatus()
{
    return statusOnQuit;
}

void setRestoreHook(void (*hook)())
{
    gRestoreHook.store(hook, std::memory_order_release);
}

void runRestoreHook()
{
    if (void (*hook)() = gRestoreHook.load(std::memory_order_acquire))
        hook();
}

void quitNow()
{
    runRestoreHook();
    _exit(statusOnQuit);
}

void quitSignalHandler(int signo)
{
    quitRequested = 1;
    if (writingOutput)
        quitNow();
    notifySignal(signo);
}

bool installQuitSignals(std::function<void(int signo)> onQuit)
{
    return watchSignals({SIGINT, SIGTERM}, [onQuit](const SignalSet &came) {
        for (const int signo : {SIGINT, SIGTERM}) {
            if (came.contains(signo))
                onQuit(signo);
        }
    }, quitSignalHandler) != 0;
}
