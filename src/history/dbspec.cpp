/*
 * Turns a --db value into a DbSpec, and a DbSpec back into text for messages. parseDbSpec decides
 * which kind of value it has and hands PostgreSQL URLs to parsePostgres, which cuts them at their
 * raw delimiters and percent-decodes the pieces afterwards. Nothing here opens a file or a
 * connection. When parsing fails, the target may already be partly filled, so it counts only after
 * a true result.
 */
#include "history/dbspec.h"

#include <QDir>
#include <QUrl>

namespace history {

QByteArray DbSpec::shown() const
{
    if (engine == Engine::SQLite) {
        // The slash added to home keeps a sibling folder out: with home /home/op, /home/op2/h.db
        // is shown in full. An empty home would match every absolute path, hence the check.
        const QString home = QDir::homePath();
        if (!home.isEmpty() && home != QLatin1String("/") && path.startsWith(home + u'/'))
            return "~" + path.mid(home.size()).toUtf8();
        return path.toUtf8();
    }
    QByteArray out = "postgresql://";
    if (!user.isEmpty())
        out += QUrl::toPercentEncoding(user) + '@';
    // A socket folder is encoded so that its slashes don't read as the end of the host: /run/pg
    // becomes %2Frun%2Fpg, which parsePostgres decodes again.
    if (host.startsWith(u'/'))
        out += QUrl::toPercentEncoding(host);
    else if (host.contains(u':'))
        out += '[' + host.toUtf8() + ']';
    else
        out += host.toUtf8();
    if (port >= 0)
        out += ':' + QByteArray::number(port);
    return out + '/' + QUrl::toPercentEncoding(dbname);
}

QString defaultHistoryPath()
{
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    QString base = QString::fromLocal8Bit(xdg);
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1String("/.local/share");
    return base + QLatin1String("/darv-tool/history.db");
}

namespace {

// Needs a value that contains "://", which parseDbSpec has checked. The messages are fixed texts,
// so a password typed into the URL is not echoed.
bool parsePostgres(const QString &value, DbSpec *target, QByteArray *why)
{
    target->engine = DbSpec::Engine::PostgreSQL;
    const qsizetype scheme = value.indexOf(QLatin1String("://"));
    QString rest = value.mid(scheme + 3);
    const qsizetype slash = rest.indexOf(u'/');
    if (slash < 0) {
        *why = "a PostgreSQL URL names its database: postgresql://[USER@]HOST[:PORT]/DBNAME";
        return false;
    }
    QString authority = rest.left(slash);
    const QString path = rest.mid(slash + 1);
    if (path.contains(u'?') || path.contains(u'#') || path.contains(u'/')) {
        *why = "a PostgreSQL URL here is postgresql://[USER@]HOST[:PORT]/DBNAME, with nothing"
               " after the database name";
        return false;
    }
    // Decoded only after the checks for delimiters, so a name may hold an encoded one: a%2Fb is
    // the database a/b.
    target->dbname = QUrl::fromPercentEncoding(path.toUtf8());
    if (target->dbname.isEmpty()) {
        *why = "a PostgreSQL URL names its database: postgresql://[USER@]HOST[:PORT]/DBNAME";
        return false;
    }
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        if (userInfo.contains(u':')) {
            *why = "a password never goes on the command line: put it in ~/.pgpass (0600),"
                   " PGPASSFILE, or a station profile's db_password_file";
            return false;
        }
        target->user = QUrl::fromPercentEncoding(userInfo.toUtf8());
        authority = authority.mid(at + 1);
    }
    QString host = authority;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0) {
            *why = "an IPv6 address in a URL is written in brackets: [::1]";
            return false;
        }
        // For [::1]:5433 the host becomes ::1 and ":5433" is left for the port check, which also
        // refuses other text after the bracket.
        host = authority.mid(1, close - 1);
        authority = authority.mid(close + 1);
    } else {
        const qsizetype colon = authority.lastIndexOf(u':');
        host = colon < 0 ? authority : authority.left(colon);
        authority = colon < 0 ? QString() : authority.mid(colon);
    }
    if (!authority.isEmpty()) {
        bool ok = false;
        const int port = authority.startsWith(u':') ? authority.mid(1).toInt(&ok) : 0;
        if (!ok || port < 1 || port > 65535) {
            *why = "a PostgreSQL URL's port is a number from 1 to 65535";
            return false;
        }
        target->port = port;
    }
    target->host = QUrl::fromPercentEncoding(host.toUtf8());
    return true;
}

}   // namespace

bool parseDbSpec(const QString &value, DbSpec *target, QByteArray *why)
{
    *target = DbSpec();
    if (value.isEmpty()) {
        target->path = defaultHistoryPath();
        target->defaultPath = true;
        return true;
    }
    if (value.startsWith(QLatin1String("postgresql://"))
        || value.startsWith(QLatin1String("postgres://")))
        return parsePostgres(value, target, why);
    if (value.contains(QLatin1String("://"))) {
        *why = "a database is a file, or postgresql://[USER@]HOST[:PORT]/DBNAME";
        return false;
    }
    // Only the tilde is cut, so the slash stays: ~/h.db becomes home + /h.db.
    target->path = value.startsWith(QLatin1String("~/")) ? QDir::homePath() + value.mid(1) : value;
    return true;
}

}   // namespace history
