// The options that bound a live run, shared by the live modes' grammars:
// --count N (end with status 0 once N events have been printed) and
// --wait SECONDS (end after that long), each also as --count=N / --wait=S.
#pragma once

#include "args.h"
#include "cmdline.h"
#include "commands/family.h"

// The longest --wait: a week. (The timer counts milliseconds in an int,
// which would allow 24 days.)
constexpr double kMaxWaitSeconds = 7 * 24 * 60 * 60;

// Reads the option at argv[i] into args.count / args.waitSeconds and moves
// i past it. A bad value writes "MODE: --count: ..." to *err and gives Bad.
OptionRead takeRunLimit(const ArgList &argv, int &i, const char *mode, Args &args, QByteArray *err);

// The options of an unattended run (events/unattended.cpp): --reconnect,
// and --idle-timeout SECONDS (at most a day), read into args.reconnect /
// args.idleTimeout as takeRunLimit reads its own.
OptionRead takeUnattendedOption(const ArgList &argv, int &i, const char *mode, Args &args,
                                QByteArray *err);

// The options of a live mode that writes lines (monitor, stream, watch):
// --json (args.json), and those of the two above.
OptionRead takeLiveOption(const ArgList &argv, int &i, const char *mode, Args &args,
                          QByteArray *err);

// After the options of a mode whose text lines take --date (monitor,
// stream, watch, heard): --date is refused beside --json, whose lines have
// no such time to replace, with "MODE: --date ...". False after writing that.
bool dateFitsTheOutput(const char *mode, const Args &args, QByteArray *err);
