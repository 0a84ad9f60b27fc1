// SIGINT and SIGTERM, the signals that end a run. They reach the event
// loop through the one self-pipe (signalpipe.h), and the program decides
// there what ending means. A program blocked on its output (a reader that
// stopped reading, a FIFO without a reader) never gets back to its event
// loop: the handler then ends the process itself (quitNow).
#pragma once

#include <csignal>
#include <functional>

// Watches SIGINT and SIGTERM: onQuit is called from the event loop with
// each of them that came. False when the pipe cannot be made.
bool installQuitSignals(std::function<void(int signo)> onQuit);

// The handler of the quit signals, for a program that routes another
// signal the same way (watchSignals with this handler).
void quitSignalHandler(int signo);

// The status a quit signal ends the run with. quitStatus() is
// async-signal-safe.
void setQuitStatus(int status);
int quitStatus();

// Set while the program may block on its output: a write to a reader that
// stopped reading, or the open of a FIFO that no reader has opened yet.
// The handler looks at it: set, the run ends from the handler.
extern volatile sig_atomic_t writingOutput;

// Set by the handler before it looks at writingOutput, so that a quit
// signal that came just before such a wait began is not missed: the code
// about to block looks at it and ends the run with quitNow.
extern volatile sig_atomic_t quitRequested;

// Async-signal-safe: runs the restore hook and ends the process with the
// quit status, printing nothing more.
[[noreturn]] void quitNow();

// What gives back what the program took over (the terminal the waterfall
// draws on), async-signal-safe: run by quitNow and by runRestoreHook, and
// on a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): from the first
// hook set on, those signals run it first and then go on to the action
// they had before (by default the process dies of the same signal, with
// its core dump). Null: nothing to give back.
void setRestoreHook(void (*hook)());
void runRestoreHook();
