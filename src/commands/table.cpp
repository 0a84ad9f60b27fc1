#include "commands/families.h"

namespace {

// The command words, in the order they are matched.
const Family *const kFamilies[] = {
    &kStatus, &kConfig, &kAudio,   &kRadio, &kMessages,
    &kSpectrum, &kSend, &kTx,      &kMonitor, &kStream,
    &kBands,  &kSolar,  &kVersion, &kQso,   &kInbox,
    &kBatch,
    &kWaterfall,
    &kStations,
};

} // namespace

const Family *findFamily(const QString &word)
{
    for (const Family *f : kFamilies) {
        if (word == QLatin1String(f->word))
            return f;
    }
    return nullptr;
}
