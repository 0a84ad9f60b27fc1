#include "commands/families.h"

// Not built yet: a row without a grammar reads as an unknown command.
const Family kMessages = {"messages", nullptr, nullptr, nullptr};
const Family kSpectrum = {"spectrum", nullptr, nullptr, nullptr};
