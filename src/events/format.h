// Helpers behind the decoded-message and frame formatters, shared by the
// live modes and callable from tests without a process.
#pragma once

#include <QByteArray>
#include <QJsonObject>

// Whether standard output / standard error is a terminal. Decided on the
// first call and kept for the rest of the run, so a live stream does not
// ask the kernel once per event.
bool stdoutIsTerminal();
bool stderrIsTerminal();

// The line that DarvTool::printDecodedLine prints, line break included, as
// UTF-8. With `terminal` the server texts are escaped (terminalSafe).
QByteArray decodedLine(const QJsonObject &msg, bool indent, const char *tag, bool terminal);
