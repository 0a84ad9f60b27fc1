#include "commands/families.h"

// Not built yet: a row without a grammar reads as an unknown command.
const Family kBands = {"bands", nullptr, nullptr, nullptr};
const Family kSolar = {"solar", nullptr, nullptr, nullptr};
