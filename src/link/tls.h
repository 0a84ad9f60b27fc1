// wss://: which certificates a run trusts, and what a failed check says.
#pragma once

#include "args.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QSslCertificate;
class QSslError;
class QWebSocket;

// The PEM certificates of the regular file at `path` (none when it holds
// none). False, with why (an errno text, "Is a directory", "not a regular
// file"), when it cannot be read; a FIFO or a device is not waited for.
bool readCertificateFile(const QString &path, QList<QSslCertificate> *certificates,
                         QByteArray *why);

// For a wss:// station: reads --cacert FILE (or the profile's cacert) into
// args.endpoint.caCertificates. False after writing one line to *err.
// Nothing to do for ws://.
bool loadTrustedCertificates(Args &args, QByteArray *err);

// The line --insecure prints on every run that skips the check; empty
// when the run checks (or talks ws://).
QByteArray insecureWarning(const Args &args);

// Sets the socket up for the endpoint: the certificates it trusts, and
// under --insecure no check at all.
void configureTls(QWebSocket *socket, const Endpoint &endpoint);

// Why the certificate check failed, for the "Cannot connect" line:
// "certificate not trusted (self-signed)" and the like.
QByteArray certificateProblem(const QList<QSslError> &errors);

// A wss:// station sits behind a web server. When that refused the
// WebSocket upgrade (the socket's error text names the HTTP status), what
// it means for the user: "the proxy refused the user and password (HTTP
// 401)" and the like. Empty for any other error.
QByteArray proxyRefusal(const QString &socketError, bool sentCredentials);
