/*
 * Turns the TLS and Basic authentication option files into a SimAccess, and later checks a request
 * head against the loaded credentials. loadSimAccess settles which options go together, then has
 * the TLS pair loaded before the credentials file. Each loader fills its own part of SimAccess
 * only after its last check; a failure returns false with a message naming the option. A failure
 * on the credentials file therefore leaves the TLS part already set.
 */
#include "access.h"

#include <QEventLoop>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool readFile(const char *option, const QString &path, QByteArray *out, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read %2: %3")
                     .arg(QLatin1String(option), path, f.errorString());
        return false;
    }
    *out = f.readAll();
    return true;
}

// A listener that hands over the descriptor of the connection it takes
// and wraps no socket of its own around it: a plain socket on the same
// connection would read the client's first handshake bytes before the TLS
// socket saw them, and the handshake would then wait for its time-out.
class DescriptorListener : public QTcpServer {
public:
    // Negative until a connection comes in. The listener never closes this descriptor, so whoever
    // reads it has to close it or give it to a socket.
    qintptr taken = -1;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Only the first connection is kept; closing a later one keeps its descriptor from
        // leaking.
        if (taken < 0)
            taken = descriptor;
        else
            ::close(int(descriptor));
    }
};

// A TLS handshake with itself over loopback: the one way the framework
// tells whether the key belongs to the certificate. The server side's
// error, if any.
QString selfHandshake(const QSslConfiguration &config)
{
    DescriptorListener listener;
    if (!listener.listen(QHostAddress::LocalHost))
        return QString();
    QSslSocket client;
    // Without this the client would refuse a self-signed certificate, and the handshake would fail
    // for a reason unrelated to the key.
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
    if (!listener.waitForNewConnection(3000) || listener.taken < 0)
        return QString();
    QSslSocket server;
    server.setSslConfiguration(config);
    // On success the socket owns the descriptor; on failure it is still ours to close.
    if (!server.setSocketDescriptor(listener.taken)) {
        ::close(int(listener.taken));
        return QString();
    }
    // Stays empty unless the server socket reports an error, so a handshake that merely runs into
    // the 3 s timer does not count as a mismatch.
    QString failure;
    QEventLoop loop;
    QObject::connect(&server, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    QObject::connect(&server, &QAbstractSocket::errorOccurred, &loop, [&] {
        failure = server.errorString();
        loop.quit();
    });
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    server.startServerEncryption();
    // startServerEncryption can report an error before the loop runs. A quit() sent that early has
    // no effect, and exec() would then sit until the timer fires.
    if (failure.isEmpty() && !server.isEncrypted())
        loop.exec();
    return failure;
}

bool loadTls(const QString &certFile, const QString &keyFile, SimAccess *access, QString *error)
{
    QByteArray certPem, keyPem;
    if (!readFile("--tls-cert", certFile, &certPem, error)
        || !readFile("--tls-key", keyFile, &keyPem, error))
        return false;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certPem, QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull()) {
        *error = QStringLiteral("--tls-cert: no PEM certificate in %1").arg(certFile);
        return false;
    }
    QSslKey key;
    // QSslKey has to be told the algorithm and comes out null when the PEM does not fit it, so
    // each is tried in turn.
    for (QSsl::KeyAlgorithm alg : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(keyPem, alg, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("--tls-key: no unencrypted PEM private key in %1").arg(keyFile);
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    const QString failure = selfHandshake(config);
    if (!failure.isEmpty()) {
        *error = QStringLiteral("--tls-key: %1 does not go with the certificate in %2")
                     .arg(keyFile, certFile);
        return false;
    }
    access->tls = config;
    return true;
}

bool loadBasicAuth(const QString &path, SimAccess *access, QString *error)
{
    QByteArray text;
    if (!readFile("--basic-auth-file", path, &text, error))
        return false;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        *error = QStringLiteral("--basic-auth-file: cannot read %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Any permission bit for group or others refuses the file: 0640 & 077 leaves 040, while 0600
    // and 0400 leave 0.
    if (st.st_mode & 077) {
        *error = QStringLiteral("--basic-auth-file: %1 is readable by group or others (mode %2); "
                                "it must be 600 or stricter (chmod 600 %1)")
                     .arg(path)
                     .arg(QString::number(st.st_mode & 0777, 8));
        return false;
    }
    // One line ending is dropped, LF before CR, so "u:p\r\n" becomes "u:p". A second newline stays
    // and is refused below.
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    // The first colon ends the user name, so a password may hold colons or be empty, but ":p" is
    // refused for its empty user.
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0 || text.contains('\n') || text.contains('\r')) {
        *error =
            QStringLiteral("--basic-auth-file: %1 does not hold one line user:password").arg(path);
        return false;
    }
    access->basicCredentials = text;
    return true;
}

}   // namespace

bool loadSimAccess(const QString &certFile, const QString &keyFile, const QString &authFile,
                   SimAccess *access, QString *error)
{
    // True when exactly one of the two is given; both or neither pass.
    if (certFile.isEmpty() != keyFile.isEmpty()) {
        *error = certFile.isEmpty() ? QStringLiteral("--tls-key needs --tls-cert too")
                                    : QStringLiteral("--tls-cert needs --tls-key too");
        return false;
    }
    if (!certFile.isEmpty() && !loadTls(certFile, keyFile, access, error))
        return false;
    return authFile.isEmpty() || loadBasicAuth(authFile, access, error);
}

bool basicAuthorized(const QByteArray &head, const QByteArray &credentials)
{
    // Starts at 1 to skip the request line; trimming each line also removes the CR left by
    // splitting at LF.
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.left(colon).trimmed().toLower() != "authorization")
            continue;
        const QByteArray value = line.mid(colon + 1).trimmed();
        const qsizetype space = value.indexOf(' ');
        // The first Authorization header decides: with another scheme the answer is no, even if a
        // Basic one follows.
        if (space <= 0 || value.left(space).toLower() != "basic")
            return false;
        // "Basic dTpw" decodes to "u:p", which must equal the credentials byte for byte. The
        // strict option makes invalid base64 fail instead of having its bad characters skipped.
        const auto decoded =
            QByteArray::fromBase64Encoding(value.mid(space + 1).trimmed(),
                                           QByteArray::AbortOnBase64DecodingErrors);
        return decoded && *decoded == credentials;
    }
    return false;
}
