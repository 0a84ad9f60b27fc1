// What a connection must bring before its WebSocket handshake is looked
// at: TLS (--tls-cert/--tls-key) and HTTP basic authentication
// (--basic-auth-file). Both are read and checked once, before listening.
#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

#include <optional>

struct SimAccess {
    // Only made with --tls-cert: constructing a configuration loads the TLS
    // backend and OpenSSL (6 MiB), which a ws:// simulator does not need.
    std::optional<QSslConfiguration> tls;
    QByteArray basicCredentials;   // "user:password"; empty: none asked for
};

// Reads the files the options name; false with one error line (no newline).
bool loadSimAccess(const QString &certFile, const QString &keyFile, const QString &authFile,
                   SimAccess *access, QString *error);

// Whether a complete request head carries "Authorization: Basic" with
// these credentials.
bool basicAuthorized(const QByteArray &head, const QByteArray &credentials);
