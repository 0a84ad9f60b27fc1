#include "events/waterfall.h"

#include "jsonread.h"
#include "output.h"
#include "quitsignals.h"
#include "signalpipe.h"

#include <QDateTime>
#include <QSocketNotifier>

#include <atomic>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

const char WaterfallScreen::kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l";
const char WaterfallScreen::kLeaveSequence[] =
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
    writeFully(saved->outFd, WaterfallScreen::kLeaveSequence,
               sizeof WaterfallScreen::kLeaveSequence - 1);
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

} // namespace

WaterfallScreen::WaterfallScreen(int fd_, const waterfall::Settings &settings, QObject *parent)
    : QObject(parent), fd(fd_), outFd(-1)
{
    picture.settings = settings;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &WaterfallScreen::redraw);
}

WaterfallScreen::~WaterfallScreen()
{
    leave();
    if (signalWatch)
        unwatchSignals(signalWatch);
}

void WaterfallScreen::takeTerminal()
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
            // Each key as it is typed; Ctrl-C and Ctrl-Z still signal.
            t.c_lflag &= tcflag_t(~ICANON);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
        }
        ::tcsetattr(fd, TCSANOW, &t);
        if (keys)
            keys->setEnabled(true);
    }
    gSaved.outFd = outFd;
    gSaved.termFd = fd;
    writeFully(outFd, kEnterSequence, sizeof kEnterSequence - 1);
    setRestoreHook(restoreTerminal);
    gScreen.store(&gSaved, std::memory_order_release);
}

void WaterfallScreen::enter()
{
    if (entered || failed)
        return;
    if (outFd < 0) {
        ownFd = privateDescriptor(fd);
        outFd = ownFd.valid() ? ownFd.get() : fd;
        blockingWrites = outFd == fd && (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
        writable = new QSocketNotifier(outFd, QSocketNotifier::Write, this);
        writable->setEnabled(false);
        connect(writable, &QSocketNotifier::activated, this, &WaterfallScreen::flush);
    }
    updateSize();
    takeTerminal();
    entered = true;
    drawn = waterfall::Drawn();
    dirty = true;
    timer.start(0);
}

void WaterfallScreen::leave()
{
    if (!entered)
        return;
    entered = false;
    stopDrawing();
}

void WaterfallScreen::stopDrawing()
{
    // No frame is drawn or finished after this; the terminal is as found,
    // and its keys are the shell's again.
    timer.stop();
    pending.clear();
    pendingAt = 0;
    if (writable)
        writable->setEnabled(false);
    if (keys)
        keys->setEnabled(false);
    restoreTerminal();
}

void WaterfallScreen::watchKeys(int inFd)
{
    if (keys)
        return;
    // Only the terminal drawn on: its settings are the ones changed.
    struct stat in = {};
    struct stat out = {};
    if (!::isatty(inFd) || ::fstat(inFd, &in) != 0 || ::fstat(fd, &out) != 0
        || in.st_rdev != out.st_rdev)
        return;
    keysFd = inFd;
    keys = new QSocketNotifier(keysFd, QSocketNotifier::Read, this);
    keys->setEnabled(false);   // until the terminal is taken, in the foreground
    connect(keys, &QSocketNotifier::activated, this, &WaterfallScreen::readKeys);
}

void WaterfallScreen::readKeys()
{
    // Without line editing a read returns what has been typed, at least
    // one key, without waiting for more.
    char typed[64];
    const ssize_t n = ::read(keysFd, typed, sizeof typed);
    if (n <= 0) {
        // The terminal hung up, or its input is gone: no more keys.
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            keys->setEnabled(false);
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (typed[i] == 'q' || typed[i] == 'Q') {
            emit quitKey();
            return;
        }
    }
}

void WaterfallScreen::restoreFromSignal()
{
    restoreTerminal();
}

void WaterfallScreen::setSize(int c, int r)
{
    if (c <= 0 || r <= 0 || (c == cols && r == rows))
        return;
    cols = c;
    rows = r;
    drawn.valid = false;
    scheduleRedraw();
}

bool WaterfallScreen::updateSize()
{
    winsize ws = {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return false;
    setSize(ws.ws_col, ws.ws_row);
    return true;
}

bool WaterfallScreen::watchSignals()
{
    if (signalWatch)
        return true;
    // The handlers only tell the event loop; it acts between two writes, so
    // that nothing of a frame can follow the restore.
    signalWatch = ::watchSignals({SIGWINCH, SIGTSTP, SIGCONT},
                               [this](const SignalSet &came) { onSignals(came); });
    return signalWatch != 0;
}

void WaterfallScreen::onSignals(const SignalSet &came)
{
    const bool stop = came.contains(SIGTSTP);
    if (stop)
        suspend();
    if (stop || came.contains(SIGCONT))
        resume();
    updateSize();
}

void WaterfallScreen::suspend()
{
    // Ctrl-Z: the terminal is given back, then the process stops as
    // SIGTSTP's default action would stop it; it goes on from here once
    // continued ("fg", "bg").
    if (entered && screenTaken()) {
        stopDrawing();
        suspended = true;
    }
    struct sigaction dfl = {};
    struct sigaction ours = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &ours);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
}

void WaterfallScreen::resume()
{
    if (!suspended) {
        // Continued after a stop that was not ours (SIGSTOP): whatever was
        // drawn over the picture meanwhile goes with a whole new frame.
        if (entered) {
            drawn.valid = false;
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
    drawn = waterfall::Drawn();
    scheduleRedraw();
}

void WaterfallScreen::handleEvent(const QJsonObject &frame)
{
    if (readText(frame, QLatin1String("type")) != QLatin1String("event"))
        return;
    const QString name = readText(frame, QLatin1String("event"));
    if (name == QLatin1String("spectrum"))
        addSpectrum(readObject(frame, QLatin1String("data")));
    else if (name == QLatin1String("message.decoded"))
        addDecoded(readObject(frame, QLatin1String("data")));
}

void WaterfallScreen::addSpectrum(const QJsonObject &data)
{
    const QString time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm:ss"));
    if (waterfall::addSpectrum(picture, data, time))
        scheduleRedraw();
}

void WaterfallScreen::addDecoded(const QJsonObject &data)
{
    waterfall::addDecoded(picture, data);
    scheduleRedraw();
}

void WaterfallScreen::addNotice(const QString &text)
{
    waterfall::addNotice(picture, text);
    scheduleRedraw();
}

void WaterfallScreen::setFrameInterval(int ms)
{
    frameMs = qMax(0, ms);
}

void WaterfallScreen::scheduleRedraw()
{
    dirty = true;
    if (!entered || failed || suspended || writePending() || timer.isActive())
        return;
    timer.start(frameMs);
}

void WaterfallScreen::redraw()
{
    if (!entered || failed || suspended || !screenTaken() || writePending())
        return;
    dirty = false;
    QByteArray bytes = waterfall::composeUpdate(picture, cols, rows, &drawn);
    if (bytes.isEmpty())
        return;
    ++frames;
    pending = std::move(bytes);
    pendingAt = 0;
    flush();
}

void WaterfallScreen::flush()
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
