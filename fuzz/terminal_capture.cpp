#include "terminal_capture.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

int master = -1;
std::mutex lock;
QByteArray captured;

// A thread keeps the master side drained, so the tool never blocks on a
// full terminal buffer however much one input makes it print.
void drain()
{
    char buf[65536];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        std::lock_guard<std::mutex> guard(lock);
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            captured.append(buf, n);
    }
}

}   // namespace

void captureStdoutAsTerminal()
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        std::abort();
    fcntl(master, F_SETFL, O_NONBLOCK);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0)
        std::abort();
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);   // no LF to CR LF: the bytes arrive as written
    tcsetattr(slave, TCSANOW, &raw);
    std::fflush(stdout);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    std::thread(drain).detach();
}

QByteArray takeTerminalOutput()
{
    std::fflush(stdout);
    // A pty hands what was written on its slave side to the master side
    // later, from the kernel's own worker, and nothing on the slave side
    // waits for that (tcdrain returns at once on a pty; the master's
    // FIONREAD does not count what the worker has not moved yet). So a
    // marker of our own is written after the tool's output: the pty keeps
    // the order, and once the marker has arrived, every byte written
    // before it has too. What arrived after it is a later write's.
    static unsigned long long serial = 0;
    const QByteArray marker = "\x1b_fuzz-capture-" + QByteArray::number(++serial) + "\x1b\\";
    for (qsizetype done = 0; done < marker.size();) {
        const ssize_t n = write(STDOUT_FILENO, marker.constData() + done,
                                size_t(marker.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            std::abort();
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            const qsizetype at = captured.indexOf(marker);
            if (at >= 0) {
                QByteArray out = captured.left(at);
                captured.remove(0, at + marker.size());
                return out;
            }
        }
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "the terminal capture lost its marker\n");
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}
