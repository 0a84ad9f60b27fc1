// Command-line words, as both programs read them: darv-tool's grammars and
// darv-sim's options.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

using ArgList = QList<QByteArray>;

// Matches the valued option `name` at argv[i], in both forms: "NAME VALUE"
// (only when a word follows) and "NAME=VALUE". On a match stores the value,
// moves i past the words it used and returns true.
bool takeOption(const ArgList &argv, int &i, const char *name, QByteArray *value);

// Matches the flag `name` at argv[i]: the word itself, with no value. On a
// match moves i past it and returns true.
bool takeFlag(const ArgList &argv, int &i, const char *name);

// Command-line text, decoded from UTF-8.
inline QString word(const QByteArray &w)
{
    return QString::fromUtf8(w);
}
