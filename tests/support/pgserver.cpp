/*
 * Runs a throwaway PostgreSQL server in a temporary folder and reaches it through a Unix socket.
 * The first start() creates the folder and the cluster and picks the port; later calls reuse them,
 * so data survives a stop and start. initdb and pg_ctl go through asServerUser(), while psql runs
 * as the caller and logs in as the role postgres. External commands are run by run(), which turns
 * a failure into false and a reason.
 */
#include "support/pgserver.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

QString PgServer::binDir()
{
    const QDir base(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Compared as numbers, newest first: by name, 9 would rank above 16. A name that is no whole
    // number, such as 9.6, counts as 0 and goes last.
    std::sort(versions.begin(), versions.end(),
              [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &v : versions) {
        const QString bin = base.filePath(v + QLatin1String("/bin"));
        // Both tools are required, so a version folder holding only client programs is passed
        // over.
        if (QFileInfo(bin + QLatin1String("/initdb")).isExecutable()
            && QFileInfo(bin + QLatin1String("/pg_ctl")).isExecutable())
            return bin;
    }
    return QString();
}

// Runs before the members are destroyed, so the server is gone before its folder is removed. The
// immediate mode skips the orderly shutdown, which data about to be deleted does not need.
PgServer::~PgServer()
{
    if (up)
        stop(QStringLiteral("immediate"));
}

// initdb and pg_ctl refuse to run as root, so root hands them to the postgres user. The "--" keeps
// runuser from taking the command's own options as its own.
QStringList PgServer::asServerUser(const QStringList &command) const
{
    if (geteuid() != 0)
        return command;
    return QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"),
                       QStringLiteral("--")}
         + command;
}

// The first element is the program, the rest its arguments. `output` is filled even when the
// command exits with an error, but not when it fails to start or times out.
bool PgServer::run(const QStringList &command, QByteArray *output, QString *why, int timeoutMs)
{
    QProcess p;
    // Error text lands in the same buffer, which lets `why` quote it; notices also show up in
    // `output`.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The caller's own folder may be closed to the postgres user, so the command starts in one it
    // can enter.
    p.setWorkingDirectory(tmp ? tmp->path() : QDir::tempPath());
    p.start(command.first(), command.mid(1));
    if (!p.waitForStarted(10000) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        if (why)
            *why = command.join(u' ') + QLatin1String(": did not run or did not end");
        return false;
    }
    const QByteArray out = p.readAll();
    if (output)
        *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (why)
            *why = command.join(u' ') + QLatin1String(": ") + QString::fromLocal8Bit(out).trimmed();
        return false;
    }
    return true;
}

// `why` must not be null here, unlike in run().
bool PgServer::start(QString *why)
{
    const QString bin = binDir();
    if (bin.isEmpty()) {
        *why = QStringLiteral("PostgreSQL is not installed");
        return false;
    }
    if (!tmp) {
        tmp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1String("/darv-pg-XXXXXX"));
        if (!tmp->isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        // The server's user must pass through the folder and own what is in it.
        ::chmod(QFile::encodeName(tmp->path()).constData(), 0755);
        data = tmp->path() + QLatin1String("/data");
        sock = tmp->path() + QLatin1String("/sock");
        log = tmp->path() + QLatin1String("/server.log");
        QDir().mkpath(sock);
        if (geteuid() == 0) {
            const passwd *pw = getpwnam("postgres");
            if (!pw) {
                *why = QStringLiteral("no user 'postgres' to run the server as");
                return false;
            }
            // Only these two exist so far; initdb and the server create the data folder and the
            // log as their own user.
            for (const QString &path : {tmp->path(), sock}) {
                if (::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0) {
                    *why = QStringLiteral("cannot hand %1 to the postgres user").arg(path);
                    return false;
                }
            }
        }
        // "trust" lets psql log in without a password whichever system user runs it, and -U fixes
        // the superuser's name, which would otherwise be that of the system user.
        if (!run(asServerUser({bin + QLatin1String("/initdb"), QStringLiteral("-D"), data,
                               QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"),
                               QStringLiteral("postgres"), QStringLiteral("-E"),
                               QStringLiteral("UTF8"), QStringLiteral("--no-sync")}),
                 nullptr, why, 120000))
            return false;
        // A port number of our own: the socket's name carries it.
        port = 20000 + int(::getpid() % 20000);
    }
    // The port tells socket files apart: process 45678 gets 20000 + 5678 = 25678. fsync=off gives
    // up crash safety for speed.
    const QString options =
        QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c fsync=off").arg(sock).arg(port);
    // -w returns once the server accepts connections. Its 60 second limit lies below the 90 given
    // to run(), so pg_ctl can report its own timeout.
    if (!run(asServerUser({bin + QLatin1String("/pg_ctl"), QStringLiteral("-D"), data,
                           QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                           QStringLiteral("-l"), log, QStringLiteral("-o"), options,
                           QStringLiteral("start")}),
             nullptr, why, 90000))
        return false;
    up = true;
    return true;
}

bool PgServer::stop(const QString &mode)
{
    if (!up)
        return true;
    QString why;
    const bool ok = run(asServerUser({binDir() + QLatin1String("/pg_ctl"), QStringLiteral("-D"),
                                      data, QStringLiteral("-w"), QStringLiteral("-m"), mode,
                                      QStringLiteral("stop")}),
                        nullptr, &why);
    // After a failed stop the server still counts as up, so the destructor tries again.
    up = !ok;
    return ok;
}

bool PgServer::restart(QString *why)
{
    stop();
    return start(why);
}

QStringList PgServer::psqlCommand(const QString &db, const QString &sql) const
{
    // -X ignores any psqlrc, and -q, -A and -t leave bare rows. ON_ERROR_STOP turns an SQL error
    // into a failing exit status. A host that starts with a slash is a socket folder.
    return {binDir() + QLatin1String("/psql"),
            QStringLiteral("-X"),
            QStringLiteral("-q"),
            QStringLiteral("-A"),
            QStringLiteral("-t"),
            QStringLiteral("-v"),
            QStringLiteral("ON_ERROR_STOP=1"),
            QStringLiteral("-h"),
            sock,
            QStringLiteral("-p"),
            QString::number(port),
            QStringLiteral("-U"),
            QStringLiteral("postgres"),
            QStringLiteral("-d"),
            db,
            QStringLiteral("-c"),
            sql};
}

bool PgServer::psql(const QString &db, const QString &sql, QByteArray *out, QString *why)
{
    return run(psqlCommand(db, sql), out, why);
}

// Two psql calls, because statements sent in one -c share a transaction, where DROP and CREATE
// DATABASE are not allowed. The DROP fails while someone is connected to the old database.
bool PgServer::createDatabase(const QString &name, QString *why)
{
    return psql(QStringLiteral("postgres"),
                QStringLiteral("DROP DATABASE IF EXISTS \"%1\"").arg(name), nullptr, why)
        && psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\"").arg(name),
                nullptr, why);
}

// The socket path stands in the host's place, so its slashes must be encoded: /tmp/x/sock becomes
// %2Ftmp%2Fx%2Fsock.
QString PgServer::url(const QString &db) const
{
    return QLatin1String("postgresql://postgres@")
         + QString::fromLatin1(QUrl::toPercentEncoding(sock)) + u':' + QString::number(port) + u'/'
         + db;
}
