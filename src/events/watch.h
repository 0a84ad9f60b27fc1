// The watch command's grammar (events/watch.cpp), for the command table
// and for tests.
#pragma once

#include "args.h"
#include "cmdline.h"

// The words after "watch" into args.watch (and args.json, args.count,
// args.waitSeconds, args.reconnect, args.idleTimeout). False after one
// "watch: ..." line in *err.
bool parseWatch(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err);
