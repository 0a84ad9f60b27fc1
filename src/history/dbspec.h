// Which database a history run uses: the --db value (or a station
// profile's `db =`), read before anything is opened.
//
//   (none)                                  $XDG_DATA_HOME/darv-tool/history.db
//   PATH                                    an SQLite file
//   postgresql://[USER@]HOST[:PORT]/DBNAME  a PostgreSQL server (postgres:// too)
//
// HOST may be a name, an address (IPv6 in brackets) or, percent-encoded,
// the folder of the server's Unix socket (postgresql://%2Frun%2Fpg/club).
// A password is never part of the value: libpq reads it from PGPASSFILE
// or ~/.pgpass, or a profile's db_password_file gives it.
#pragma once

#include <QByteArray>
#include <QString>

namespace history {

struct DbSpec {
    enum class Engine { SQLite, PostgreSQL };
    Engine engine = Engine::SQLite;
    QString path;               // SQLite: the file
    bool defaultPath = false;   // the path is the default one (its folder is made)
    QString host;               // PostgreSQL: empty: libpq's default
    int port = -1;              // -1: libpq's default
    QString user;               // empty: libpq's default
    QString dbname;
    QByteArray password;   // empty: libpq finds it (PGPASSFILE, ~/.pgpass)

    // As messages name it: the path ("~/" for the home folder), or the URL
    // (never with a password).
    QByteArray shown() const;
};

// $XDG_DATA_HOME/darv-tool/history.db; ~/.local/share/darv-tool/history.db
// when the variable is unset, empty or not an absolute path.
QString defaultHistoryPath();

// The database a --db value names; an empty value is the default file. False
// after writing why (one line's text, no newline, never the value's
// password) to *why.
bool parseDbSpec(const QString &value, DbSpec *target, QByteArray *why);

}   // namespace history
