// A PostgreSQL server of a test's own: initdb and pg_ctl in a temporary
// folder, listening on a Unix socket in that folder only (no TCP), run as
// the unprivileged "postgres" user when the test runs as root (initdb
// refuses root). Stopped, and its folder removed, by the destructor.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

class PgServer {
public:
    ~PgServer();

    // The folder of the server's programs (initdb, pg_ctl, postgres, psql
    // is on PATH); empty when PostgreSQL is not installed.
    static QString binDir();

    // Makes the cluster and starts it; false with why.
    bool start(QString *why);
    // pg_ctl stop in `mode` ("fast", "immediate"); start() again after it.
    bool stop(const QString &mode = QStringLiteral("fast"));
    bool restart(QString *why);
    bool running() const { return up; }

    // A fresh database of that name (dropped first when there).
    bool createDatabase(const QString &name, QString *why);
    // psql -c SQL on that database, as the superuser; its standard output.
    bool psql(const QString &db, const QString &sql, QByteArray *out, QString *why);
    // The psql command line that psql() runs, to run it alongside.
    QStringList psqlCommand(const QString &db, const QString &sql) const;

    QString socketDir() const { return sock; }
    int port = 0;
    // postgresql://postgres@%2F...:PORT/DB
    QString url(const QString &db) const;

private:
    bool run(const QStringList &command, QByteArray *output, QString *why, int timeoutMs = 60000);
    QStringList asServerUser(const QStringList &command) const;

    std::unique_ptr<QTemporaryDir> tmp;
    QString data;
    QString sock;
    QString log;
    bool up = false;
};
