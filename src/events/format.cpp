#include "darvtool.h"

void DarvTool::printDecodedLine(const QJsonObject &, bool, const char *)
{
}

QString DarvTool::fmtMessage(const QJsonObject &, const char *)
{
    return QString();
}

QString DarvTool::fmtFrame(const QJsonObject &)
{
    return QString();
}
