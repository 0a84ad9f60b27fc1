// The command families, one per source file in this folder.
#pragma once

#include "commands/family.h"

extern const Family kStatus;    // status.cpp
extern const Family kConfig;    // config.cpp
extern const Family kAudio;     // status.cpp
extern const Family kRadio;     // radio.cpp
extern const Family kMessages;  // messages.cpp
extern const Family kSpectrum;  // messages.cpp
extern const Family kSend;      // tx.cpp
extern const Family kTx;        // tx.cpp
extern const Family kMonitor;   // events/grammar.cpp
extern const Family kStream;    // events/grammar.cpp
extern const Family kBands;     // bands.cpp
extern const Family kSolar;     // bands.cpp
extern const Family kVersion;   // status.cpp
extern const Family kQso;       // qso.cpp
extern const Family kInbox;     // inbox.cpp
