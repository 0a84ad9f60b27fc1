#include "commands/families.h"

// Not built yet: a row without a grammar reads as an unknown command.
const Family kQso = {"qso", nullptr, nullptr, nullptr};
