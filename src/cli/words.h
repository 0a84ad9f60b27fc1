// A line of words as a POSIX shell splits a command line: a batch line,
// the shell's line as Tab completes it.
#pragma once

#include "cmdline.h"

#include <QByteArray>

// How a line split into words.
enum class SplitResult {
    Ok,                  // the words are complete (none: a blank or comment line)
    OpenSingleQuote,     // a ' without its closing '
    OpenDoubleQuote,     // a " without its closing "
    TrailingBackslash,   // a \ with nothing after it
    NulByte,             // a NUL byte, which no command line can hold
    TooLong,             // longer than kMaxBatchLineBytes: never split (BatchInput drops it)
};

// The longest line a batch runs (its line break not counted). A longer one
// is that line's error, and is skipped to its line break without being held.
constexpr qsizetype kMaxBatchLineBytes = 1024 * 1024;

// Splits `line` (without its line break) into words as a POSIX shell
// does, without any expansion: blanks (space, tab) separate words; '...'
// keeps everything inside as it is; "..." too, except that \ escapes
// \ " $ and ` there; elsewhere \ keeps the character after it; an
// unquoted # at the start of a word begins a comment. No other character
// is special ($HOME, *, ~, ;, | and > are ordinary text). A NUL byte outside
// a comment is refused: a word of a command line ends there, so the line
// is no command line.
SplitResult splitLine(const QByteArray &line, ArgList *words);

// The message for a line that could not be split ("unterminated ...").
const char *splitError(SplitResult result);
