// The page options shared by the two log listings (messages, qso):
// --offset N and --limit N, each also as --offset=N / --limit=N.
#pragma once

#include "commands/family.h"

enum class PageOption { NotOne, Taken, Bad };

// Reads the page option at argv[i] into args.offset / args.limit and moves
// i past it. A value without a number, or out of range, writes
// "FAMILY: --limit: not a number: 'TEXT'" to *err and gives Bad.
PageOption takePageOption(const ArgList &argv, int &i, const char *family, Args &args,
                          QByteArray *err);
