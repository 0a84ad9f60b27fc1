#include "term/statusbar.h"

#include "signalpipe.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

void put(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bool sizeOf(int *rows, int *cols)
{
    winsize ws = {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return false;
    *rows = ws.ws_row;
    *cols = ws.ws_col;
    return true;
}

QByteArray row(int n)
{
    return "\x1b[" + QByteArray::number(n) + ";1H";
}

}   // namespace

bool StatusBar::usable()
{
    const char *term = std::getenv("TERM");
    int r = 0;
    int c = 0;
    return ::isatty(STDERR_FILENO) && term && *term && std::strcmp(term, "dumb") != 0
        && sizeOf(&r, &c) && r >= 3;
}

StatusBar::StatusBar(std::function<void()> onResize) : resized(std::move(onResize))
{
    take();
    winchWatch = watchSignals({SIGWINCH}, [this](const SignalSet &) {
        if (released)
            return;   // taken again with its size when continued
        const int oldRows = rows;
        int r = 0;
        int c = 0;
        if (!sizeOf(&r, &c))
            return;
        // The old status row, when it is now inside the region, is cleared.
        if (r > oldRows)
            put("\x1b"
                "7"
                + row(oldRows)
                + "\x1b[2K\x1b"
                  "8");
        take();
        shown.clear();
        if (resized)
            resized();
    });
}

StatusBar::~StatusBar()
{
    if (winchWatch)
        unwatchSignals(winchWatch);
    release();
}

void StatusBar::release()
{
    if (released)
        return;
    released = true;
    // The row cleared, the whole screen the region again, the cursor kept.
    put("\x1b"
        "7"
        + row(rows)
        + "\x1b[2K\x1b[r\x1b"
          "8");
}

void StatusBar::retake()
{
    if (!released)
        return;
    released = false;
    take();
    draw();
}

void StatusBar::take()
{
    if (!sizeOf(&rows, &cols)) {
        rows = 24;
        cols = 80;
    }
    // A row is made free at the bottom when the cursor is on it: an index
    // (down one, in the same column) scrolls the whole screen up by one,
    // and the cursor goes back up. Setting a region moves the cursor
    // home: it is saved around it.
    put("\x1b"
        "7\x1b[r\x1b"
        "8\x1b"
        "D\x1b[A\x1b"
        "7\x1b[1;"
        + QByteArray::number(rows - 1)
        + "r\x1b"
          "8");
}

void StatusBar::show(const QByteArray &text)
{
    if (text == shown)
        return;
    shown = text;
    draw();
}

void StatusBar::draw()
{
    // Reverse video marks the row as the tool's own, not a line of traffic.
    put("\x1b"
        "7"
        + row(rows) + "\x1b[2K\x1b[7m" + shown
        + "\x1b[0m\x1b"
          "8");
}
