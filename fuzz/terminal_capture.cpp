#include "terminal_capture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

int master = -1;
std::mutex lock;
QByteArray captured;

// A thread keeps the master side drained, so the tool never blocks on a
// full terminal buffer however much one input makes it print. Reading and
// appending happen under the lock, so once the lock is held and nothing is
// left to read, `captured` holds every byte written so far.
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

int unread()
{
    int n = 0;
    return ioctl(master, FIONREAD, &n) == 0 ? n : 0;
}

} // namespace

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
    // later, from the kernel's own worker: without waiting for that, the
    // last bytes of one input could show up in the next input's capture
    // (a screen's own escape sequences among another mode's lines).
    tcdrain(STDOUT_FILENO);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (unread() == 0) {
                QByteArray out;
                out.swap(captured);
                return out;
            }
        }
        std::this_thread::yield();
    }
}
