#include "cli/logfilter.h"

QByteArray frameworkMessageLine(QtMsgType type, const QString &msg)
{
    // Expected after every run that had a socket; it says nothing to a user.
    if (msg.contains(QLatin1String("wildcard call disconnects from destroyed")))
        return QByteArray();
    if (type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg)
        return QByteArray();
    return msg.toLocal8Bit() + '\n';
}
