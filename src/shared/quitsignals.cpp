#include "quitsignals.h"

#include "signalpipe.h"

#include <atomic>
#include <cstdint>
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

// The signals of a crash, and the actions they had before crashHandler.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kCrashCount = int(sizeof kCrashSignals / sizeof kCrashSignals[0]);
struct sigaction gCrashPrevious[kCrashCount];

// A stack of its own for the handler: a crash may be a stack overflow,
// which leaves no room on the stack that overflowed.
alignas(16) std::uint8_t gCrashStack[64 * 1024];

void crashHandler(int signo, siginfo_t *info, void *)
{
    runRestoreHook();
    // Then the signal goes on as before, with its action put back. A fault
    // returns to its instruction and faults there again, so that the action
    // (a sanitizer's report, say) sees the fault itself; a signal that was
    // sent (abort, kill) is raised again, and taken once this handler
    // returns (it is blocked until then).
    for (int i = 0; i < kCrashCount; ++i) {
        if (kCrashSignals[i] == signo)
            ::sigaction(signo, &gCrashPrevious[i], nullptr);
    }
    if (!info || info->si_code <= 0)
        ::raise(signo);
}

// Once, from the event loop (where the hook is set).
void watchCrashes()
{
    static bool watched = false;
    if (watched)
        return;
    watched = true;
    stack_t current = {};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t own = {};
        own.ss_sp = gCrashStack;
        own.ss_size = sizeof gCrashStack;
        ::sigaltstack(&own, nullptr);
    }
    struct sigaction sa = {};
    sa.sa_sigaction = crashHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < kCrashCount; ++i)
        ::sigaction(kCrashSignals[i], &sa, &gCrashPrevious[i]);
}

}   // namespace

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
    if (hook)
        watchCrashes();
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
    return watchSignals(
               {SIGINT, SIGTERM},
               [onQuit](const SignalSet &came) {
        for (const int signo : {SIGINT, SIGTERM}) {
            if (came.contains(signo))
                onQuit(signo);
        }
               },
               quitSignalHandler)
        != 0;
}
