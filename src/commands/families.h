// The rows of the command table (table.cpp). Each family is defined, with
// its grammar, its request and rendering or its live handler, in the file
// named beside it: in this folder, or under src/events/ for the live modes.
#pragma once

#include "commands/family.h"

extern const Family kStatus;      // status.cpp
extern const Family kConfig;      // config.cpp
extern const Family kAudio;       // status.cpp
extern const Family kRadio;       // radio.cpp
extern const Family kMessages;    // messages.cpp
extern const Family kSpectrum;    // messages.cpp
extern const Family kSend;        // tx.cpp
extern const Family kTx;          // tx.cpp
extern const Family kMonitor;     // events/monitor.cpp
extern const Family kStream;      // events/stream.cpp
extern const Family kBands;       // bands.cpp
extern const Family kSolar;       // bands.cpp
extern const Family kVersion;     // status.cpp
extern const Family kQso;         // qso.cpp
extern const Family kInbox;       // inbox.cpp
extern const Family kBatch;       // batch.cpp
extern const Family kShell;       // batch.cpp
extern const Family kConsole;     // batch.cpp
extern const Family kWaterfall;   // events/waterfall_mode.cpp
extern const Family kWatch;       // events/watch.cpp
extern const Family kStations;    // ../cli/stations.cpp
extern const Family kHeard;       // events/heard.cpp
extern const Family kRecord;      // ../run/record.cpp
extern const Family kMqtt;        // ../run/mqtt.cpp
extern const Family kHistory;     // ../history/command.cpp
extern const Family kCheck;       // check.cpp

// The events monitor shows, by name: what its --filter is offered
// (events/monitor.cpp). Null-terminated.
extern const char *const kMonitorEvents[];
