// A live mode that owns the terminal (the waterfall, heard's table): the
// alternate screen taken and given back, the terminal's size followed, and
// frames written without ever blocking the event loop. What a frame holds
// is the subclass's (compose); this is how it reaches the terminal.
//
// Drawing never outruns the terminal: changes only mark the screen dirty
// and start a short redraw timer, so a burst of changes costs one frame; a
// frame is written without blocking (through a descriptor of its own,
// opened non-blocking on the same terminal), and while one is still being
// written no other is composed: the next frame, with everything that came
// in meanwhile, follows once the terminal has taken it all.
//
// The terminal is always given back as it was found: leave(), the
// destructor and restoreFromSignal() (async-signal-safe) leave the
// alternate screen, show the cursor, reset the attributes, scroll region
// and line wrapping, and put the terminal's echo and line mode back.
#pragma once

#include "scopedfd.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QSocketNotifier;
class SignalSet;

class TerminalScreen : public QObject {
    Q_OBJECT
public:
    // Draws into `fd` (standard output, in practice), which stays the
    // caller's: it is not closed. Nothing is written before enter().
    explicit TerminalScreen(int fd, QObject *parent = nullptr);
    // leave(), and the signal handlers of watchSignals() put back.
    ~TerminalScreen() override;

    // Written by enter(): the alternate screen (the cursor position saved),
    // line wrapping off, the cursor hidden.
    static const char kEnterSequence[];
    // Written by every restore: CAN (ends an escape sequence a stopped
    // frame may have cut), the synchronized update ended, the scroll region
    // reset, attributes reset, line wrapping on, the alternate screen left
    // (the cursor goes back where it was) and the cursor shown.
    static const char kLeaveSequence[];

    // Takes over the terminal: reads its size, turns its echo off (when it
    // is the foreground terminal; typing then does not scribble on the
    // screen) and, when keys are read, its line mode too, writes
    // kEnterSequence and draws the first frame soon after.
    void enter();
    // Gives the terminal back at once: a frame still being written is
    // dropped, kLeaveSequence is written (waiting up to 2 s for a terminal
    // that does not take it) and the terminal's settings put back. Does
    // nothing when not entered; enter() may follow again.
    void leave();
    // The same from a signal handler that ends the process right after
    // (the _exit path): async-signal-safe (write, poll, nanosleep,
    // tcsetattr and a flag only). Does nothing unless a screen is entered,
    // and leaves nothing for leave() or the destructor to do. Only one
    // TerminalScreen is entered at a time.
    static void restoreFromSignal();

    // The terminal's new size (columns, lines): the next frame is the whole
    // screen at that size.
    void setSize(int cols, int lines);
    // Reads the size with TIOCGWINSZ on the descriptor; false (size kept,
    // 80 x 24 at first) when that fails.
    bool updateSize();
    // Installs handlers for SIGWINCH (updateSize), SIGTSTP (Ctrl-Z: the
    // terminal is given back, then the process stops; once continued in
    // the foreground it is taken and drawn again) and SIGCONT (after a stop
    // from outside, SIGSTOP: the whole screen is drawn again). They come
    // through the one signal pipe (signalpipe.h); the event loop does the
    // rest, between two writes. False when the pipe cannot be made or
    // another screen watches them. The handlers are put back as they were
    // by the destructor.
    bool watchSignals();
    // Keys typed on the terminal, from `inFd` (standard input), as keyTyped
    // signals: only when it is the terminal drawn on, and call before
    // enter(). Each key comes as it is typed, Ctrl-C still interrupts. A
    // read that holds an escape sequence (an arrow or function key) is
    // dropped whole, so that its letters are not taken for keys. The
    // screen must outlive the slots of keyTyped: a key that ends the run
    // ends it from the event loop (a queued call), not from the slot.
    void watchKeys(int inFd);

    // The time the redraw timer waits after the first change (default 50 ms).
    void setFrameInterval(int ms);
    // At least this long from the start of one frame to the start of the
    // next (default 0: none).
    void setFrameGap(int ms);

    bool isEntered() const { return entered; }
    bool writePending() const { return pendingAt < pending.size(); }
    int frameCount() const { return frames; }   // frames written (or begun)

signals:
    // Writing to the terminal failed (errno's value: EIO for a terminal
    // that hung up, EPIPE, ...). Nothing more is drawn; the run should end.
    void outputFailed(int error);
    void keyTyped(char key);

protected:
    // Something to show has changed: a frame follows.
    void scheduleRedraw();
    // The bytes that bring the terminal to what is to be shown on `cols` x
    // `lines`; `whole` when nothing of what is on it can be kept (the first
    // frame, a new size, a return from a stop). Empty: nothing to write.
    virtual QByteArray compose(int cols, int lines, bool whole) = 0;

private:
    void stopDrawing();   // drop what is pending and give the terminal back
    void redraw();
    void flush();
    void onSignals(const SignalSet &came);
    void onKeys();
    void suspend();
    void resume();
    void takeTerminal();

    int fd;
    ScopedFd ownFd;   // non-blocking, of our own (empty: it could not be opened)
    int outFd;        // ownFd, or fd when that failed
    int cols = 80;
    int rows = 24;
    bool entered = false;
    bool suspended = false;   // Ctrl-Z gave the terminal back; not drawing
    bool failed = false;
    bool dirty = false;
    bool whole = true;   // the next frame is the whole screen
    int frames = 0;
    int frameMs = 50;
    int gapMs = 0;
    QElapsedTimer sinceFrame;      // since the start of the last frame
    bool blockingWrites = false;   // no descriptor of our own could be opened
    QByteArray pending;            // the frame being written
    qsizetype pendingAt = 0;
    QTimer timer;
    QSocketNotifier *writable = nullptr;
    QSocketNotifier *keys = nullptr;
    int signalWatch = 0;   // the signal pipe's watch (watchSignals)
};
