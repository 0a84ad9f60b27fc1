#include "cli/logfilter.h"

QByteArray frameworkMessageLine(QtMsgType type, const QString &msg)
{
    // Expected after every run that had a socket; it says nothing to a user.
    if (msg.contains(QLatin1String("wildcard call disconnects from destroyed")))
        return QByteArray();
    // Qt's PostgreSQL driver, once the server has gone, for each prepared
    // statement of the lost connection (the server dropped them with it);
    // the history's own line says that the database is away.
    if (msg.startsWith(QLatin1String("Unable to free statement: ")))
        return QByteArray();
    if (type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg)
        return QByteArray();
    return msg.toLocal8Bit() + '\n';
}
