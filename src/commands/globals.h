// The global options: the words before the command word that name the
// station and the run's limits (--host, --port, --timeout, ...). Each is a
// row of one table, which the command line reads before the command word
// (cli/cli.cpp), the usage text and the completions list, and the family
// grammars look at where an operand may be one (stopsAtGlobalOption).
#pragma once

#include "commands/family.h"

#include <initializer_list>

struct GlobalOption {
    HelpOption help;   // a flag when help.value is null
    // Stores the value (empty for a flag); false after writing why it is
    // refused to *err.
    bool (*read)(const QByteArray &value, Args &args, QByteArray *err);
};

// The global options, in the usage text's order. Each is "NAME VALUE" or
// "NAME=VALUE", or a flag "NAME". They are read only before the command
// word; after it, where the command's grammar leaves one unread, it is
// refused (parseFamilyWords, cli/cli.h).
const std::initializer_list<GlobalOption> &globalOptions();

// The global option that `w` is ("--port", also as "--port=N"), or null.
const char *globalOptionWord(const QByteArray &w);

// For a grammar about to read the operand argv[k] that names something
// (a callsign, a message id, a band): when that word is a global option,
// the user meant it for the tool ("inbox delete --port 45911" names
// another station, not message "--port" on this one). Then the grammar
// stops reading before it (*end = k) and returns true, and
// parseFamilyWords refuses the word. Free texts (a send text, a message
// body, a config value) are read whatever they hold.
bool stopsAtGlobalOption(const ArgList &argv, int k, int *end);

// The global options' help lines, in the table's order.
QList<HelpOption> globalOptionHelp();
