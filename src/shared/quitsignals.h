// SIGINT and SIGTERM end the event loop, with the quit status (0 unless
// the program sets another). They reach the loop through a self-pipe, since
// a signal handler may do almost nothing: the handler calls notifyQuit(),
// which only writes one byte.
#pragma once

class QCoreApplication;

// Creates the pipe, watches it from app's event loop and installs handler
// for SIGINT and SIGTERM. False when the pipe cannot be created.
bool installQuitSignals(QCoreApplication *app, void (*handler)(int));

// Async-signal-safe: asks the event loop to end with the quit status.
void notifyQuit();

// The status a quit signal ends the run with. quitStatus() is
// async-signal-safe, for a handler that has to end the process itself.
void setQuitStatus(int status);
int quitStatus();
