// The live waterfall on a terminal: owns what the screen shows (the
// picture's state, the terminal size, what was drawn), takes the pushed
// "spectrum" and "message.decoded" events, and draws with the pure
// functions of events/waterfall_render.h into a file descriptor.
//
// Drawing never outruns the terminal: events only mark the picture dirty
// and start a short redraw timer, so a burst of events costs one frame; a
// frame is written without blocking (through a descriptor of its own,
// opened non-blocking on the same terminal), and while one is still being
// written no other is composed: the next frame, with everything that came
// in meanwhile, follows once the terminal has taken it all.
//
// The terminal is always given back as it was found: leave(), the
// destructor and restoreFromSignal() (async-signal-safe) leave the
// alternate screen, show the cursor, reset the attributes, scroll region
// and line wrapping, and put the terminal's echo setting back.
#pragma once

#include "events/waterfall_render.h"
#include "scopedfd.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

class QSocketNotifier;
class SignalSet;

class WaterfallScreen : public QObject {
    Q_OBJECT
public:
    // Draws into `fd` (standard output, in practice), which stays the
    // caller's: it is not closed. Nothing is written before enter().
    WaterfallScreen(int fd, const waterfall::Settings &settings, QObject *parent = nullptr);
    // leave(), and the signal handlers of watchSignals() put back.
    ~WaterfallScreen() override;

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
    // picture), writes kEnterSequence and draws the first frame soon after.
    // With watchKeys, the terminal then also hands each key over as it is
    // typed (no line editing).
    void enter();
    // Reads the keys typed on `inFd` (standard input, in practice) while
    // the screen is entered, when it is the terminal drawn on: "q" or "Q"
    // emits quitKey(), as in less and top; other keys are dropped. A
    // descriptor that is not that terminal is not read.
    void watchKeys(int inFd);
    // Gives the terminal back at once: a frame still being written is
    // dropped, kLeaveSequence is written (waiting up to 2 s for a terminal
    // that does not take it) and the echo setting put back. Does nothing
    // when not entered; enter() may follow again.
    void leave();
    // The same from a signal handler that ends the process right after
    // (the _exit path): async-signal-safe (write, poll, nanosleep,
    // tcsetattr and a flag only). Does nothing unless a screen is entered,
    // and leaves nothing for leave() or the destructor to do. Only one
    // WaterfallScreen is entered at a time.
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

    // A whole frame from the server: {"type":"event","event":NAME,"data":{}}.
    // "spectrum" and "message.decoded" events are drawn, anything else is
    // ignored.
    void handleEvent(const QJsonObject &frame);
    // The data of a "spectrum" event: a new row, labelled with the UTC time.
    void addSpectrum(const QJsonObject &data);
    // The data of a "message.decoded" event: listed and marked.
    void addDecoded(const QJsonObject &data);
    // A line of the tool's own, listed with the decoded messages.
    void addNotice(const QString &text);

    // The time the redraw timer waits after the first change (default 50 ms).
    void setFrameInterval(int ms);

    bool isEntered() const { return entered; }
    bool writePending() const { return pendingAt < pending.size(); }
    int frameCount() const { return frames; }   // frames written (or begun)
    int columns() const { return cols; }
    int lines() const { return rows; }
    const waterfall::State &state() const { return picture; }

signals:
    // Writing to the terminal failed (errno's value: EIO for a terminal
    // that hung up, EPIPE, ...). Nothing more is drawn; the run should end.
    void outputFailed(int error);
    // "q" was typed: the user asks the run to end.
    void quitKey();

private:
    void stopDrawing();   // drop what is pending and give the terminal back
    void scheduleRedraw();
    void redraw();
    void flush();
    void onSignals(const SignalSet &came);
    void suspend();
    void resume();
    void takeTerminal();
    void readKeys();

    int fd;
    ScopedFd ownFd;               // non-blocking, of our own (empty: it could not be opened)
    int outFd;                    // ownFd, or fd when that failed
    waterfall::State picture;
    waterfall::Drawn drawn;
    int cols = 80;
    int rows = 24;
    bool entered = false;
    bool suspended = false;       // Ctrl-Z gave the terminal back; not drawing
    bool failed = false;
    bool dirty = false;
    int frames = 0;
    int frameMs = 50;
    bool blockingWrites = false;   // no descriptor of our own could be opened
    QByteArray pending;           // the frame being written
    qsizetype pendingAt = 0;
    QTimer timer;
    QSocketNotifier *writable = nullptr;
    int keysFd = -1;              // watchKeys: the terminal's input; -1: no keys read
    QSocketNotifier *keys = nullptr;   // enabled while the terminal is ours
    int signalWatch = 0;          // the signal pipe's watch (watchSignals)
};
