#include "commands/families.h"

// Not built yet: a row without a grammar reads as an unknown command.
const Family kSend = {"send", nullptr, nullptr, nullptr};
const Family kTx = {"tx", nullptr, nullptr, nullptr};
