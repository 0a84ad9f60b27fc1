// Paging, shared by the two log listings (messages, qso): the options
// --offset N and --limit N, each also as --offset=N / --limit=N, and the
// page they ask for.
#pragma once

#include "commands/family.h"

// Reads the page option at argv[i] into args.offset / args.limit and moves
// i past it. A value without a number, or out of range, writes
// "FAMILY: --limit: not a number: 'TEXT'" to *err and gives Bad.
OptionRead takePageOption(const ArgList &argv, int &i, const char *family, Args &args,
                          QByteArray *err);

// The "data" of a request for the page: {"offset": N, "limit": N}.
QJsonObject pageData(const Args &args);
