/*
 * Looks up submode names and frame times in two tables indexed by the submode number, so a submode
 * must hold the same place in both.
 */
#include "submodes.h"

namespace {

const char *const kNames[kSubmodeCount] = {"normal", "fast", "turbo", "slow", "ultra"};
const int kFrameMillis[kSubmodeCount] = {15000, 10000, 6000, 30000, 60000};

}   // namespace

int submodeNumber(const QString &name)
{
    for (int i = 0; i < kSubmodeCount; ++i)
        if (name == QLatin1String(kNames[i]))
            return i;
    return -1;
}

QString submodeName(int number)
{
    if (number < 0 || number >= kSubmodeCount)
        return QStringLiteral("?");
    return QLatin1String(kNames[number]);
}

QString submodeList()
{
    QString list;
    for (int i = 0; i < kSubmodeCount; ++i)
        list += (i ? QStringLiteral(", ") : QString()) + QLatin1String(kNames[i]);
    return list;
}

int frameMillis(int number)
{
    // A number outside the table gets submode 0's 15000 ms, so the -1 of submodeNumber still
    // yields a usable time.
    if (number < 0 || number >= kSubmodeCount)
        return kFrameMillis[0];
    return kFrameMillis[number];
}
