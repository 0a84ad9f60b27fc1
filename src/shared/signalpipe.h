// Every signal a program handles reaches its event loop through one
// self-pipe. A signal handler may do almost nothing, so it writes the
// signal's number into the pipe, one byte; the event loop reads what is in
// the pipe and calls each watch whose signals came, once per look however
// often they came, between two other events.
#pragma once

#include <functional>
#include <initializer_list>

// Signals (1 to 63), as a set.
class SignalSet {
public:
    void add(int signo);
    bool contains(int signo) const;
    bool intersects(const SignalSet &other) const { return (bits & other.bits) != 0; }

private:
    unsigned long long bits = 0;
};

// Handles each of `signos` with `handler` (async-signal-safe, ending in
// notifySignal; null: notifySignal alone) and calls `onSignals` from the
// event loop with the set of those that came. The pipe is made on the
// first watch, which needs the application object. Returns the watch's
// number (above 0), or 0 when the pipe cannot be made or one of the
// signals is watched already.
int watchSignals(std::initializer_list<int> signos,
                 std::function<void(const SignalSet &came)> onSignals,
                 void (*handler)(int) = nullptr);

// Puts back the actions the watch's signals had before it.
void unwatchSignals(int watch);

// Async-signal-safe: tells the event loop that `signo` came.
void notifySignal(int signo);

// Ctrl-Z for a program that watches SIGTSTP: stops the process as the
// signal's default action does, and returns once it is continued.
void stopAsTerminalStop();
