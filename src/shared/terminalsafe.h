// Texts that come from the server (and through it from other stations,
// or from a simulator's clients) may hold control characters. Inside a
// line of text output they are written as visible escapes ("\n" for a line
// feed, "\r", "\x1b" for ESC), so that such a text can neither end its line
// and forge the next one in a log, a pipe or a file, nor drive a terminal.
// On a terminal more is escaped: DEL and the C1 controls, which terminals
// obey too, and the bidirectional embeddings, overrides and isolates, with
// which a text could make its line read backwards on screen. Output that is a document of its own (JSON, an ADIF export)
// is not written through here line by line: JSON escapes itself.
#pragma once

#include <QByteArray>
#include <QString>

// What escapeText escapes, OR-ed together.
enum EscapeSet : unsigned {
    kEscapeC0 = 1,     // the C0 controls but tab: LF as \n, CR as \r, the others \xHH
    kEscapeTab = 2,    // tab as \t (a field of a tab-separated table)
    kEscapeC1 = 4,     // DEL and the C1 controls (U+0080-U+009F) as \xHH
    kEscapeBidi = 8,   // U+202A-U+202E and U+2066-U+2069 as \uHHHH
};

// The text as UTF-8 with the characters of `what` escaped, a lone
// surrogate as U+FFFD.
QByteArray escapeText(const QString &text, unsigned what);

// A received text for one field of a line in a pipe or a file: the C0
// controls but tab escaped.
inline QByteArray lineSafe(const QString &text)
{
    return escapeText(text, kEscapeC0);
}

// The same for a terminal: DEL, the C1 controls and the bidirectional
// controls escaped too.
inline QByteArray terminalSafe(const QString &text)
{
    return escapeText(text, kEscapeC0 | kEscapeC1 | kEscapeBidi);
}

// A received text for one field of a line: terminalSafe on a terminal,
// lineSafe anywhere else.
inline QByteArray lineField(const QString &text, bool terminal)
{
    return terminal ? terminalSafe(text) : lineSafe(text);
}
