/*
 * Reads the PEM certificates a run is to trust, applies them to a WebSocket, and puts failed
 * connections into words for the user. loadTrustedCertificates fills the endpoint's list through
 * readCertificateFile, and configureTls copies that list to the socket, so the loading has to come
 * first. certificateProblem and proxyRefusal work from the error alone and change nothing in the
 * endpoint or the socket.
 */
#include "link/tls.h"

#include <QFile>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslError>
#include <QWebSocket>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool readCertificateFile(const QString &path, QList<QSslCertificate> *certificates, QByteArray *why)
{
    certificates->clear();
    // An empty *why means no failure so far in every step below; text left in it by the caller
    // would make a good file fail.
    why->clear();
    // Only a regular file is read, as the configuration: opening a FIFO
    // would wait for a writer, and a device (a link to /dev/zero) never
    // ends. The check is made on what was opened, without waiting.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    // The short circuit keeps fstat() away from a descriptor of -1, so errno is still that of the
    // failed open().
    if (fd < 0 || ::fstat(fd, &st) != 0)
        *why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        *why = "Is a directory";
    else if (!S_ISREG(st.st_mode))
        *why = "not a regular file";
    QFile f;
    // With AutoCloseHandle the descriptor belongs to f once this succeeds, and f closes it when it
    // goes out of scope.
    if (why->isEmpty() && !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        *why = f.errorString().toUtf8();
    if (!why->isEmpty()) {
        // Only a descriptor that f did not take over is closed by hand; closing one it owns would
        // close it twice.
        if (fd >= 0 && !f.isOpen())
            ::close(fd);
        return false;
    }
    *certificates = QSslCertificate::fromData(f.read(qint64(16) << 20), QSsl::Pem);
    // The read stops at 16 MiB. A file without a PEM block also ends here, with an empty list,
    // which the caller has to check.
    return true;
}

bool loadTrustedCertificates(Args &args, QByteArray *err)
{
    Endpoint &ep = args.endpoint;
    if (!ep.tls() || ep.caCertFile.isEmpty())
        return true;
    const QByteArray shown = ep.caCertFile.toUtf8();
    QByteArray why;
    if (!readCertificateFile(ep.caCertFile, &ep.caCertificates, &why)) {
        *err += "darv-tool: " + shown + ": cannot read: " + why + '\n';
        return false;
    }
    // An empty list has to be an error here: configureTls takes it as no list given and would keep
    // the default authorities without a word.
    if (ep.caCertificates.isEmpty()) {
        *err += "darv-tool: " + shown + ": no PEM certificate in it\n";
        return false;
    }
    return true;
}

QByteArray insecureWarning(const Args &args)
{
    const Endpoint &ep = args.endpoint;
    if (!ep.tls() || !ep.insecure)
        return QByteArray();
    return "darv-tool: warning: the certificate of " + ep.url.toString(QUrl::FullyEncoded).toUtf8()
         + " is not checked (insecure)\n";
}

void configureTls(QWebSocket *socket, const Endpoint &ep)
{
    if (!ep.tls())
        return;
    // This is a copy; the changes below take effect only with setSslConfiguration at the end.
    QSslConfiguration conf = socket->sslConfiguration();
    // The list replaces the default authorities, it is not added to them.
    if (!ep.caCertificates.isEmpty())
        conf.setCaCertificates(ep.caCertificates);
    if (ep.insecure)
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(conf);
}

QByteArray certificateProblem(const QList<QSslError> &errors)
{
    // The most telling one first: who signed it, then its dates, then its name.
    static const struct {
        QSslError::SslError error;
        const char *text;
    } kKnown[] = {
        {QSslError::SelfSignedCertificate, "certificate not trusted (self-signed)"},
        {QSslError::SelfSignedCertificateInChain, "certificate not trusted (self-signed)"},
        {QSslError::UnableToGetLocalIssuerCertificate, "certificate not trusted (unknown issuer)"},
        {QSslError::UnableToGetIssuerCertificate, "certificate not trusted (unknown issuer)"},
        {QSslError::UnableToVerifyFirstCertificate, "certificate not trusted (unknown issuer)"},
        {QSslError::CertificateUntrusted, "certificate not trusted"},
        {QSslError::CertificateRejected, "certificate not trusted"},
        {QSslError::CertificateRevoked, "certificate revoked"},
        {QSslError::CertificateExpired, "certificate expired"},
        {QSslError::CertificateNotYetValid, "certificate not yet valid"},
        {QSslError::HostNameMismatch, "certificate is for another host name"},
        {QSslError::NoPeerCertificate, "the station sent no certificate"},
    };
    // The table is the outer loop, so its order decides and not the order of the errors: a name
    // mismatch reported before an expired date still gives "certificate expired".
    for (const auto &known : kKnown) {
        for (const QSslError &e : errors) {
            if (e.error() == known.error)
                return known.text;
        }
    }
    // Errors the table does not list are shown with the framework's own text, the first one only.
    return errors.isEmpty()
             ? QByteArray("certificate not trusted")
             : "certificate not trusted (" + errors.first().errorString().toUtf8() + ')';
}

QByteArray proxyRefusal(const QString &socketError, bool sentCredentials)
{
    static const QRegularExpression status(QStringLiteral("http status code: ([0-9]{3})"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = status.match(socketError);
    if (!m.hasMatch())
        return QByteArray();
    // Three digits are certain here. 401 and the gateway codes get a text of their own; another
    // code, such as 404, gets the general one with its number.
    const QByteArray code = m.captured(1).toLatin1();
    if (code == "401")
        return sentCredentials ? "the proxy refused the user and password (HTTP 401)"
                               : "the proxy asks for a user and password (HTTP 401): give them "
                                 "in a station profile";
    if (code == "502" || code == "503" || code == "504")
        return "the proxy cannot reach Vorlen behind it (HTTP " + code + ")";
    return "the web server refused the WebSocket (HTTP " + code + ")";
}
