// The watch command's grammar (events/watch.cpp), for the command table
// and for tests.
#pragma once

#include "args.h"
#include "cmdline.h"
#include "events/hooks.h"

#include <QJsonObject>

struct Sighting;

// The words after "watch" into args.watch (and args.json, args.count,
// args.waitSeconds, args.reconnect, args.idleTimeout). False after one
// "watch: ..." line in *err.
bool parseWatch(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err);

// What a matching message's hook is given: the message as one JSON line on
// its standard input, and DARV_FROM, DARV_TO, DARV_TEXT, DARV_SNR,
// DARV_FREQ_HZ, DARV_GRID, DARV_KM, DARV_BEARING (whole km and degrees)
// and DARV_TIME ("utc_iso", else "time") in its environment, each empty
// when unknown. DARV_TEXT and DARV_TIME are cut at kMaxHookTextBytes.
constexpr int kMaxHookTextBytes = 32 * 1024;
HookCall hookCallFor(const QJsonObject &msg, const Sighting &s);
