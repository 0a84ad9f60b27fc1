// What a Tab offers on a darv-tool command line, from the command table:
// the command words, subcommands, options and option values, each after
// the words that come before it.
#pragma once

#include <QList>
#include <QStringList>

struct CompletionPoint {
    // The words after "darv-tool" that lead here; a word in capitals
    // stands for any word ("send TEXT --submode").
    QStringList before;
    // The words offered next: words and options alike, in table order.
    QStringList offered;
};

// Every place where the table offers words: first the command words (with
// the global options), then, per command, its subcommands and options, the
// words after a subcommand, the options after the words they follow and
// the values of the options that have a list of them.
QList<CompletionPoint> completionPoints();
