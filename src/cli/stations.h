// Station profiles and the station a run talks to.
//
// A profile may also hold the password of the MQTT bridge's broker
// (darv-tool mqtt --broker mqtt://USER@HOST): broker_password, in a file
// that is 0600, or broker_password_file.
//
// The configuration file ($XDG_CONFIG_HOME/darv-tool/config, by default
// ~/.config/darv-tool/config) names stations:
//
//     default = home
//     [station home]
//     host = 127.0.0.1
//     port = 2102
//     [station shack]
//     url = wss://shack.example.org/vorlen
//     cacert = /etc/ssl/certs/shack.pem
//     user = op
//     password_file = ~/.config/darv-tool/shack.pass
//     db = postgresql://op@club.example.org/club
//     db_password_file = ~/.config/darv-tool/club.pass
//
// A line is a comment (# or ; first), a section header or KEY = VALUE;
// values are taken as written between the outer white space, without
// quotes. Anything else, an unknown key, a key given twice, a url beside
// host or port, is an error naming the file and the line.
//
// The station of a run, each setting from the first of: the command line
// (--host, --port, --url, --cacert, --insecure), the profile (chosen by
// --station, else DARV_TOOL_STATION, else the file's default), the built-in
// defaults (localhost, 2102). --host and --port name a ws:// station: they
// set a profile's url aside. A profile's user and password go only to the
// profile's own address: once the command line names the address, they
// are not sent. With no file and neither --station nor DARV_TOOL_STATION,
// the run is what the command line alone makes it.
#pragma once

#include "args.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

struct StationProfile {
    QString name;
    int line = 0;     // of its [station NAME] header
    QString host;     // empty: not given
    int port = -1;    // -1: not given
    QUrl url;         // empty: not given
    QString cacert;   // a path, "~/" expanded
    bool insecure = false;
    QString user;
    QByteArray password;   // written in the file itself
    bool hasPassword = false;
    QString passwordFile;        // a path, "~/" expanded
    QByteArray brokerPassword;   // broker_password: the MQTT bridge's broker
    bool hasBrokerPassword = false;
    QString brokerPasswordFile;   // broker_password_file
    QString db;               // the history (--db's value: a file or postgresql://...); empty: none
    QString dbPasswordFile;   // the PostgreSQL password's file, a path, "~/" expanded

    // What `stations` and the lines that name the station show.
    QByteArray shownUrl() const;
};

struct StationConfig {
    QString path;           // the file
    QByteArray shownPath;   // as messages name it: "~/" for the home directory
    bool exists = false;
    uint mode = 0;         // its permission bits (0600)
    QString defaultName;   // `default = NAME`; empty: none
    QList<StationProfile> stations;

    const StationProfile *find(const QString &name) const;
};

// $XDG_CONFIG_HOME/darv-tool/config; ~/.config/darv-tool/config when the
// variable is unset, empty or not an absolute path.
QString stationConfigPath();

// The file's lines into *cfg (whose path fields are set). False after
// writing "darv-tool: PATH:LINE: WHY" and a newline to *err.
bool parseStationConfig(const QByteArray &text, StationConfig *cfg, QByteArray *err);

// Reads and parses the file at `path`. A file that does not exist is no
// error: cfg->exists stays false. One that cannot be read is.
bool loadStationConfig(const QString &path, StationConfig *cfg, QByteArray *err);

// A --url or url value: ws:// or wss:// with a host, and no user info or
// fragment. Empty after writing why (without the URL, which could hold a
// password) to *why.
QUrl stationUrl(const QString &text, QByteArray *why);

// ws://HOST:PORT built from its parts, so that the host text can only ever
// be the host. An empty URL, with why in `why`, when the host is no host
// name or address or the port no port.
QUrl hostPortUrl(const QString &host, int port, QByteArray *why);

// "ws://HOST:PORT" as the lines that name a host-and-port station show it:
// the host as typed, a bare IPv6 address in brackets.
QByteArray hostPortText(const QString &host, int port);

// Fills args.endpoint from args (the command line), the value of
// DARV_TOOL_STATION (`envStation`) and the configuration. Reads a profile's
// password_file. False after writing one line to *err.
bool resolveStation(Args &args, const QString &envStation, const StationConfig &cfg,
                    QByteArray *err);

// The first line of a password file, which must be 0600 or stricter
// (mqtt --broker-password-file). False after writing one line to *err.
bool readSecretFile(const QString &path, QByteArray *password, QByteArray *err);

// The same with the environment and the file of this process.
bool resolveStation(Args &args, QByteArray *err);

// The history of a run (record, history): --db's value (args.db) when it
// was given, else the `db` of the profile that resolveStation would choose
// (which `check` reads as --db's value is read: false with why), with the
// password of its `db_password_file` (0600 or stricter, as every file that
// holds a password) in *password; else the default (empty). --db on the
// command line sets the profile's db and password aside. False after
// writing one line to *err.
using DbCheck = std::function<bool(const QString &value, QByteArray *why)>;
bool resolveDb(const Args &args, const QString &envStation, const StationConfig &cfg,
               const DbCheck &check, QString *db, QByteArray *password, QByteArray *err);

// The same with the environment and the file of this process.
bool resolveDb(const Args &args, const DbCheck &check, QString *db, QByteArray *password,
               QByteArray *err);
