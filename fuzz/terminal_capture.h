// Standard output as a pseudo-terminal, so that the tool takes its
// terminal paths (escaped server texts) and the fuzzer sees every byte it
// wrote there.
#pragma once

#include <QByteArray>

// Makes file descriptor 1 the slave side of a raw pseudo-terminal and
// starts draining the master side. Call once, before anything asks isatty.
void captureStdoutAsTerminal();

// Everything written to standard output since the last call, to the last
// byte: it is called once the writes are done.
QByteArray takeTerminalOutput();
