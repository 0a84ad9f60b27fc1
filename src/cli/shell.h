// The shell: batch on a terminal, with the station in its prompt
// (run/batch.cpp runs it, term/lineeditor.h reads its lines).
#pragma once

#include "cmdline.h"
#include "link/connection.h"

#include <QByteArray>
#include <QStringList>

// "darv HOST:PORT> ": the host and port of a ws://HOST:PORT station, or
// the host of a URL, with its port when the URL gives one.
QByteArray shellPrompt(const Connection::Options &options);

// What Tab offers after the complete words `before` of a shell line: the
// command words that run in a shell (and help, quit, exit) first, then the
// command table's subcommands, options and option values.
QStringList shellOffers(const ArgList &before);

// "Interrupted." on a line of its own.
QByteArray interruptedLine();
