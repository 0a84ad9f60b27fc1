#include "commands/families.h"
#include "darvtool.h"

// Not built yet: rows without a grammar read as unknown commands.
const Family kMonitor = {"monitor", nullptr, nullptr, nullptr};
const Family kStream = {"stream", nullptr, nullptr, nullptr};

void DarvTool::startStreaming()
{
    streaming = true;
}

void DarvTool::handleStreamEvent(const QJsonObject &)
{
}
