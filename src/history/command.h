// The history command family (command.cpp) and the readers it shares
// with the recorder: durations, times, locator prefixes, the receiver's name.
#pragma once

#include "args.h"
#include "commands/family.h"
#include "history/dbspec.h"

#include <QString>

#include <optional>

struct StationConfig;

namespace history {

// "90m", "24h", "7d" (also "30s", "2w"): a whole positive number and a
// unit; in ms. Nothing for anything else.
std::optional<qint64> parseDurationMs(const QString &text);

// An ISO 8601 time, "2026-12-21T18:00:00Z", with an offset or none (UTC),
// seconds optional; a date alone is its midnight UTC. In UTC ms.
std::optional<qint64> parseTimeMs(const QString &text);

// Whether `text` begins a locator: "FN", "fn4", "FN42ab".
bool isGridPrefix(const QString &text);

// --db VALUE (--db=VALUE), record's and history's one option: the value
// is checked at once (a bad one is refused with "WHERE: --db: WHY") and
// kept in args.db, with args.dbGiven set.
OptionRead takeDbOption(const ArgList &argv, int &i, const char *where, Args &args,
                        QByteArray *err);

// The database of a record or history run: --db, else the station
// profile's db with the password of its db_password_file, else the
// default file (cli/stations.h, resolveDb). False after writing one line
// to *err.
bool runDbSpec(const Args &args, DbSpec *target, QByteArray *err);

// Who hears, as rows name it: the station profile's name (--station, else
// DARV_TOOL_STATION, else the file's default) unless the command line
// names an address; else HOST:PORT.
QString receiverName(const Args &args, const QString &envStation, const StationConfig &cfg);

}   // namespace history
