// The station's submodes: their numbers, names and how long one frame
// takes on the air.
#pragma once

#include <QString>

constexpr int kSubmodeCount = 5;

// "normal" 0, "fast" 1, "turbo" 2, "slow" 3, "ultra" 4; -1 for any other name.
int submodeNumber(const QString &name);
// The name of a submode number ("?" outside 0-4).
QString submodeName(int number);
// The names, for error texts: "normal, fast, turbo, slow, ultra".
QString submodeList();
// Air time of one frame in milliseconds (ultra is the slowest, turbo the fastest).
int frameMillis(int number);
