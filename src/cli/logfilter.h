// Which framework log messages reach standard error.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The line to write on stderr for a framework message (with its newline,
// in the local 8-bit encoding), or nothing when the message is dropped:
// debug and info messages, the warning that the finishing sequence
// causes by cutting all of the socket's connections to the tool, and the
// PostgreSQL driver's warnings about the statements it cannot free on a
// server that has gone.
QByteArray frameworkMessageLine(QtMsgType type, const QString &msg);
