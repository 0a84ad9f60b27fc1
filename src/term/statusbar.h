// The console's status line: the terminal's bottom row, kept out of a
// scroll region that holds every other row, so that the lines written
// above the prompt scroll (into the terminal's own scrollback) and the
// status line stays. It is redrawn in place (cursor saved, row cleared
// and written, cursor restored) only when its text changes, and follows
// the terminal's size (SIGWINCH). The terminal is given back on
// destruction: the region reset, the row cleared, the cursor where it was.
#pragma once

#include <QByteArray>

#include <functional>

class StatusBar {
public:
    // Whether the terminal on standard error can keep a status row: it is
    // one, TERM is set and not "dumb", and it is at least 3 rows high.
    static bool usable();

    // Takes the bottom row. onResize is called after a new size was taken
    // (the line is to be redrawn for its width).
    explicit StatusBar(std::function<void()> onResize);
    ~StatusBar();
    StatusBar(const StatusBar &) = delete;
    StatusBar &operator=(const StatusBar &) = delete;

    // Draws `text` (at most columns() characters) when it is not what is shown.
    void show(const QByteArray &text);
    int columns() const { return cols; }
    // Gives the row back (Ctrl-Z), and takes it again (fg).
    void release();
    void retake();

private:
    void take();   // the size read, the region set
    void draw();
    int rows = 0;
    int cols = 0;
    QByteArray shown;
    int winchWatch = 0;
    bool released = false;
    std::function<void()> resized;
};
