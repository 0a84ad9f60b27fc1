// Helpers behind the decoded-message and frame formatters, shared by the
// live modes and callable from tests without a process.
#pragma once

#include <QByteArray>
#include <QJsonObject>

// The line that DarvTool::printDecodedLine prints, line break included, as
// UTF-8. With `terminal` the server texts are escaped (terminalSafe).
QByteArray decodedLine(const QJsonObject &msg, bool indent, const char *tag, bool terminal);
