// Texts that come from the server (and through it from other stations,
// or from a simulator's clients) may hold control characters. On a
// terminal they are written escaped ("\x1b" for ESC, "\x0a" for a line
// break) so that such a text cannot drive the terminal; pipes and files get
// server texts unchanged. darv-sim's log escapes what its clients chose
// the same way.
#pragma once

#include <QByteArray>
#include <QString>

// The text as UTF-8, each control character but tab written as \xHH, a
// lone surrogate as U+FFFD.
QByteArray terminalSafe(const QString &text);
