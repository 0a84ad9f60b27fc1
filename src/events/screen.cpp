#include "events/screen.h"

#include "output.h"
#include "quitsignals.h"
#include "signalpipe.h"

#include <QSocketNotifier>

#include <atomic>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

const char TerminalScreen::kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l";
const char TerminalScreen::kLeaveSequence[] =
    "\x18\x1b[?2026l\x1b[r\x1b[0m\x1b[?7h\x1b[?1049l\x1b[?25h";

namespace {

// What a signal handler needs to give the terminal back (restoreTerminal,
// run from the quit signals' handler): written only while no screen is
// entered, then published through gScreen with a release store; the one
// who takes it back (exchange, acquire) sees all of it. Whoever gets the
// pointer restores the terminal, once: the event loop or a handler.
struct SavedTerminal {
    int outFd = -1;
    int termFd = -1;
    bool haveTermios = false;
    termios termios_ = {};
};
SavedTerminal gSaved;
std::atomic<const SavedTerminal *> gScreen{nullptr};   // non-null: a screen is entered
static_assert(std::atomic<const SavedTerminal *>::is_always_lock_free);

bool screenTaken()
{
    return gScreen.load(std::memory_order_acquire) != nullptr;
}

// Milliseconds of the monotonic clock. Async-signal-safe.
long long nowMs()
{
    timespec ts = {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Writes all of it, waiting (up to 2 s in all) on a terminal that does not
// take it at once. Async-signal-safe.
void writeFully(int fd, const char *p, size_t n)
{
    const long long giveUp = nowMs() + 2000;
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && nowMs() < giveUp) {
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 50);
            // A pipe or terminal may call itself writable before it has
            // room for the bytes: do not spin on it.
            const timespec pause{0, 5 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        } else {
            return;
        }
    }
}

// Async-signal-safe: the leave sequence and the saved terminal settings.
void restoreTerminal()
{
    const SavedTerminal *saved = gScreen.exchange(nullptr, std::memory_order_acq_rel);
    if (!saved)
        return;
    const int savedErrno = errno;
    writeFully(saved->outFd, TerminalScreen::kLeaveSequence,
               sizeof TerminalScreen::kLeaveSequence - 1);
    if (saved->haveTermios)
        ::tcsetattr(saved->termFd, TCSANOW, &saved->termios_);
    errno = savedErrno;
}

// A descriptor of our own on the same terminal (or pipe), non-blocking: the
// O_NONBLOCK flag then does not reach the file description that the shell
// shares with us. Empty when it cannot be opened.
ScopedFd privateDescriptor(int fd)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ScopedFd(::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

}   // namespace

TerminalScreen::TerminalScreen(int fd_, QObject *parent) : QObject(parent), fd(fd_), outFd(-1)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &TerminalScreen::redraw);
}

TerminalScreen::~TerminalScreen()
{
    leave();
    if (signalWatch)
        unwatchSignals(signalWatch);
}

void TerminalScreen::takeTerminal()
{
    // No screen is entered now: gSaved is ours to write.
    gSaved.haveTermios = false;
    termios t;
    // Only the foreground may change the terminal (a background process
    // would be stopped by SIGTTOU for it).
    if (::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp() && ::tcgetattr(fd, &t) == 0) {
        gSaved.termios_ = t;
        gSaved.haveTermios = true;
        t.c_lflag &= tcflag_t(~(ECHO | ECHONL));
        if (keys) {
            // Each key as it is typed; ISIG stays, so Ctrl-C is still SIGINT.
            t.c_lflag &= tcflag_t(~ICANON);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
        }
        ::tcsetattr(fd, TCSANOW, &t);
        // Only the foreground may read the terminal, too (SIGTTIN).
        if (keys)
            keys->setEnabled(true);
    }
    gSaved.outFd = outFd;
    gSaved.termFd = fd;
    writeFully(outFd, kEnterSequence, sizeof kEnterSequence - 1);
    setRestoreHook(restoreTerminal);
    gScreen.store(&gSaved, std::memory_order_release);
}

void TerminalScreen::enter()
{
    if (entered || failed)
        return;
    if (outFd < 0) {
        ownFd = privateDescriptor(fd);
        outFd = ownFd.valid() ? ownFd.get() : fd;
        blockingWrites = outFd == fd && (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
        writable = new QSocketNotifier(outFd, QSocketNotifier::Write, this);
        writable->setEnabled(false);
        connect(writable, &QSocketNotifier::activated, this, &TerminalScreen::flush);
    }
    updateSize();
    takeTerminal();
    entered = true;
    whole = true;
    dirty = true;
    timer.start(0);
}

void TerminalScreen::leave()
{
    if (!entered)
        return;
    entered = false;
    stopDrawing();
}

void TerminalScreen::stopDrawing()
{
    // No frame is drawn or finished after this; the terminal is as found.
    timer.stop();
    pending.clear();
    pendingAt = 0;
    if (writable)
        writable->setEnabled(false);
    if (keys)
        keys->setEnabled(false);
    restoreTerminal();
}

void TerminalScreen::restoreFromSignal()
{
    restoreTerminal();
}

void TerminalScreen::setSize(int c, int r)
{
    if (c <= 0 || r <= 0 || (c == cols && r == rows))
        return;
    cols = c;
    rows = r;
    whole = true;
    scheduleRedraw();
}

bool TerminalScreen::updateSize()
{
    winsize ws = {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return false;
    setSize(ws.ws_col, ws.ws_row);
    return true;
}

bool TerminalScreen::watchSignals()
{
    if (signalWatch)
        return true;
    // The handlers only tell the event loop; it acts between two writes, so
    // that nothing of a frame can follow the restore.
    signalWatch = ::watchSignals({SIGWINCH, SIGTSTP, SIGCONT},
                                 [this](const SignalSet &came) { onSignals(came); });
    return signalWatch != 0;
}

void TerminalScreen::watchKeys(int inFd)
{
    struct stat in = {};
    struct stat out = {};
    if (keys || !::isatty(inFd) || ::fstat(inFd, &in) != 0 || ::fstat(fd, &out) != 0
        || in.st_rdev != out.st_rdev)
        return;
    keys = new QSocketNotifier(inFd, QSocketNotifier::Read, this);
    keys->setEnabled(false);
    connect(keys, &QSocketNotifier::activated, this, &TerminalScreen::onKeys);
}

void TerminalScreen::onKeys()
{
    char got[64];
    const ssize_t n = ::read(int(keys->socket()), got, sizeof got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        keys->setEnabled(false);   // the terminal hung up: no more keys
        return;
    }
    if (std::memchr(got, '\x1b', size_t(n)))
        return;
    for (ssize_t i = 0; i < n && entered; ++i)
        emit keyTyped(got[i]);
}

void TerminalScreen::onSignals(const SignalSet &came)
{
    const bool stop = came.contains(SIGTSTP);
    if (stop)
        suspend();
    if (stop || came.contains(SIGCONT))
        resume();
    updateSize();
}

void TerminalScreen::suspend()
{
    // Ctrl-Z: the terminal is given back, then the process stops as
    // SIGTSTP's default action would stop it; it goes on from here once
    // continued ("fg", "bg").
    if (entered && screenTaken()) {
        stopDrawing();
        suspended = true;
    }
    stopAsTerminalStop();
}

void TerminalScreen::resume()
{
    if (!suspended) {
        // Continued after a stop that was not ours (SIGSTOP): whatever was
        // drawn over the screen meanwhile goes with a whole new frame.
        if (entered) {
            whole = true;
            scheduleRedraw();
        }
        return;
    }
    // Continued with "bg" the process is not in the foreground: it draws
    // again on the next SIGCONT ("fg").
    if (::isatty(fd) && ::tcgetpgrp(fd) != ::getpgrp())
        return;
    suspended = false;
    if (!entered || failed)
        return;
    updateSize();
    takeTerminal();
    whole = true;
    scheduleRedraw();
}

void TerminalScreen::setFrameInterval(int ms)
{
    frameMs = qMax(0, ms);
}

void TerminalScreen::setFrameGap(int ms)
{
    gapMs = qMax(0, ms);
}

void TerminalScreen::scheduleRedraw()
{
    dirty = true;
    if (!entered || failed || suspended || writePending() || timer.isActive())
        return;
    qint64 wait = frameMs;
    if (gapMs > 0 && sinceFrame.isValid())
        wait = qMax(wait, gapMs - sinceFrame.elapsed());
    timer.start(int(wait));
}

void TerminalScreen::redraw()
{
    if (!entered || failed || suspended || !screenTaken() || writePending())
        return;
    dirty = false;
    QByteArray bytes = compose(cols, rows, whole);
    whole = false;
    if (bytes.isEmpty())
        return;
    ++frames;
    sinceFrame.start();
    pending = std::move(bytes);
    pendingAt = 0;
    flush();
}

void TerminalScreen::flush()
{
    while (pendingAt < pending.size()) {
        // The terminal was given back by restoreFromSignal() in the middle
        // of the frame: what is left would land on the shell's screen.
        if (!screenTaken()) {
            pending.clear();
            pendingAt = 0;
            break;
        }
        ssize_t n;
        if (blockingWrites) {
            // Blocked on a stalled terminal the event loop cannot see a
            // signal; the tool's handler looks at this flag instead.
            const WritingOutput writing;
            n = ::write(outFd, pending.constData() + pendingAt, size_t(pending.size() - pendingAt));
        } else {
            n = ::write(outFd, pending.constData() + pendingAt, size_t(pending.size() - pendingAt));
        }
        if (n > 0) {
            pendingAt += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writable->setEnabled(true);
            return;
        }
        const int error = n < 0 ? errno : EIO;
        pending.clear();
        pendingAt = 0;
        writable->setEnabled(false);
        failed = true;
        emit outputFailed(error);
        return;
    }
    pending.clear();
    pendingAt = 0;
    writable->setEnabled(false);
    if (dirty)
        scheduleRedraw();
}
