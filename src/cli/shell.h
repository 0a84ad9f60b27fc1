// The shell: batch on a terminal, with the station in its prompt
// (run/batch.cpp runs it, term/lineeditor.h reads its lines).
#pragma once

#include "args.h"
#include "cmdline.h"

#include <QByteArray>
#include <QStringList>

// "darv HOST:PORT> ": the host and port of a ws://HOST:PORT station, or
// the host of a URL, with its port when the URL gives one.
// shownUrl is the station as the run's lines show it (ws://HOST:PORT or
// the URL); endpoint.url is empty for a ws://HOST:PORT station.
QByteArray shellPrompt(const QByteArray &shownUrl, const Endpoint &endpoint);

// What Tab offers after the complete words `before` of a shell line: the
// command words that run in a shell (and help, quit, exit) first, then the
// command table's subcommands, options and option values.
QStringList shellOffers(const ArgList &before);

// "Interrupted." on a line of its own.
QByteArray interruptedLine();
