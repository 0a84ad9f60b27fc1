// darv-sim behind its own TLS (wss://) and HTTP basic authentication, the
// way a station behind a reverse proxy is reached: certificates made for
// the run with the openssl command.
#include "support/runner.h"
#include "support/sim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

namespace {

// Runs the simulator as a child process with TLS, with basic authentication, with both or with
// neither, and checks what clients of several kinds get from it. initTestCase fills one temporary
// directory with certificates, keys and password files, and the later tests take their arguments
// from there, so nothing works unless it has succeeded. The tests that need a running simulator
// start their own, which keeps them independent of one another. Clients range from a WebSocket
// client that does its own TLS down to a raw socket that sends hand-made bytes, for handshakes and
// floods a well-behaved client would not produce.
constexpr qint64 kMiB = 1024 * 1024;

// Blocks until the command has ended, for at most 30 seconds. The result is true just for a normal
// exit with status 0; a program that cannot be started makes waitForFinished() return false, so a
// machine without openssl fails in initTestCase.
bool openssl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// AddressSanitizer keeps freed memory in quarantine, so a resident size
// says nothing about what the simulator holds in a sanitizer build.
bool residentSizeMeaningful()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // Clang reports the sanitizer through __has_feature where GCC defines a macro. The test is
    // nested because a preprocessor without __has_feature could not parse the call in the same
    // condition as defined().
    return false;
#endif
#endif
    return true;
}

// A masked client frame (zero key), as RawClient builds them.
QByteArray pingFrame()
{
    // 0x89 is the final-fragment bit with opcode 9, a ping. The second byte is the mask bit with
    // the length 125, the most a control frame may carry. With the 4 key bytes, one frame is 2 + 4
    // + 125 = 131 bytes.
    QByteArray f;
    f += char(0x89);
    f += char(0x80 | 125);
    f += QByteArray(4, '\0');
    return f + QByteArray(125, 'p');
}

}   // namespace

class SimTlsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Qt Test runs this before the _data functions and skips all the tests if it fails, so
        // they can rely on the paths and files made here.
        QVERIFY(dir.isValid());
        cert = dir.filePath("cert.pem");
        key = dir.filePath("key.pem");
        QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                         cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                         "subjectAltName=IP:127.0.0.1,DNS:localhost"}));
        // A well-formed RSA key that belongs to no certificate here, for the mismatch row of
        // startupErrors.
        QVERIFY(openssl({"genrsa", "-out", dir.filePath("other.pem"), "2048"}));
        // The EC key has to exist before the next command, which signs a certificate with it.
        QVERIFY(openssl({"ecparam", "-genkey", "-name", "prime256v1", "-noout", "-out",
                         dir.filePath("ec.pem")}));
        QVERIFY(openssl({"req", "-x509", "-key", dir.filePath("ec.pem"), "-out",
                         dir.filePath("eccert.pem"), "-days", "2", "-subj", "/CN=localhost",
                         "-addext", "subjectAltName=IP:127.0.0.1"}));
        // The space in the password checks that the line is not cut at white space: basicAuth
        // expects "op:s3cret" alone to be refused.
        QVERIFY(writeFile(dir.filePath("auth"), "op:s3cret pass\n", kOwnerOnly));
        // Owner read and write plus group read is mode 640, the number the expected error message
        // quotes.
        QVERIFY(writeFile(dir.filePath("auth-open"), "op:s3cret\n", kOwnerOnly | QFile::ReadGroup));
        QVERIFY(writeFile(dir.filePath("auth-bad"), "no colon here\n", kOwnerOnly));
        QVERIFY(writeFile(dir.filePath("garbage"), "not a pem file\n", kOwnerOnly));
    }

    // Each bad file is one line and status 1, before anything listens.
    void startupErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        const QString d = dir.path() + '/';
        QTest::newRow("cert without key") << QStringList{"--tls-cert", d + "cert.pem"}
                                          << "darv-sim: --tls-cert needs --tls-key too\n";
        QTest::newRow("key without cert") << QStringList{"--tls-key", d + "key.pem"}
                                          << "darv-sim: --tls-key needs --tls-cert too\n";
        QTest::newRow("missing cert")
            << QStringList{"--tls-cert", d + "none.pem", "--tls-key", d + "key.pem"}
            << "darv-sim: --tls-cert: cannot read " + d + "none.pem: No such file or directory\n";
        QTest::newRow("missing key")
            << QStringList{"--tls-cert", d + "cert.pem", "--tls-key", d + "none.pem"}
            << "darv-sim: --tls-key: cannot read " + d + "none.pem: No such file or directory\n";
        // The file exists and can be read, so the error must come from its content and not from
        // opening it as in the "missing cert" row.
        QTest::newRow("cert is not a certificate")
            << QStringList{"--tls-cert", d + "garbage", "--tls-key", d + "key.pem"}
            << "darv-sim: --tls-cert: no PEM certificate in " + d + "garbage\n";
        // This is valid PEM of the wrong kind: a check for PEM text alone would let it through.
        QTest::newRow("key is a certificate")
            << QStringList{"--tls-cert", d + "cert.pem", "--tls-key", d + "cert.pem"}
            << "darv-sim: --tls-key: no unencrypted PEM private key in " + d + "cert.pem\n";
        // Both files are good by themselves; the error depends on comparing the key with the
        // certificate.
        QTest::newRow("key of another certificate")
            << QStringList{"--tls-cert", d + "cert.pem", "--tls-key", d + "other.pem"}
            << "darv-sim: --tls-key: " + d + "other.pem does not go with the certificate in " + d
                   + "cert.pem\n";
        // The value is present but empty, which has its own message, unlike the last row, where
        // the option ends the command line and has no value at all.
        QTest::newRow("empty file name")
            << QStringList{"--tls-cert="} << "darv-sim: --tls-cert: needs a file name\n";
        QTest::newRow("auth file missing") << QStringList{"--basic-auth-file", d + "none"}
                                           << "darv-sim: --basic-auth-file: cannot read " + d
                                                  + "none: No such file or directory\n";
        QTest::newRow("auth file readable by the group")
            << QStringList{"--basic-auth-file", d + "auth-open"}
            << "darv-sim: --basic-auth-file: " + d
                   + "auth-open is readable by group or others (mode 640); "
                     "it must be 600 or stricter (chmod 600 "
                   + d + "auth-open)\n";
        QTest::newRow("auth file without user:password")
            << QStringList{"--basic-auth-file", d + "auth-bad"}
            << "darv-sim: --basic-auth-file: " + d
                   + "auth-bad does not hold one line user:password\n";
        QTest::newRow("auth file without value")
            << QStringList{"--basic-auth-file"} << "darv-sim: --basic-auth-file needs a value\n";
    }

    void startupErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        QProcess p;
        // Port 0 asks the system for a free port, so a simulator that wrongly got past the check
        // could still listen. It would then keep running and fail the wait below.
        p.start(simPath(), QStringList{"--port", "0"} + args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        // The whole of stderr is compared, so an extra warning line fails the row as much as a
        // wrong text does.
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), err);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
    }

    // wss:// with the certificate trusted; a client that trusts it not is
    // refused by its own TLS, and a plain ws:// client gets no upgrade.
    void servesWss_data()
    {
        QTest::addColumn<QString>("certFile");
        QTest::addColumn<QString>("keyFile");
        // cert and key are members set in initTestCase; building the rows earlier would store
        // empty paths.
        QTest::newRow("RSA") << cert << key;
        QTest::newRow("EC") << dir.filePath("eccert.pem") << dir.filePath("ec.pem");
    }

    void servesWss()
    {
        QFETCH(QString, certFile);
        QFETCH(QString, keyFile);
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--tls-cert", certFile, "--tls-key", keyFile}));

        SimClient trusting;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        // This replaces the list of CAs instead of adding to it, so the test certificate is the
        // one thing this client trusts.
        conf.setCaCertificates(QSslCertificate::fromPath(certFile));
        trusting.socket->setSslConfiguration(conf);
        trusting.socket->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(sim.port)));
        // Waiting for a close as well ends a refused connection at once instead of after 5
        // seconds; the checks that follow then tell the two outcomes apart.
        QVERIFY(waitUntil([&] { return trusting.frames.size() >= 2 || trusting.closed; }, 5000));
        // value(0) gives an empty default when no frame came, so a refused client fails the check
        // instead of reading out of range.
        QVERIFY(trusting.frames.value(0).contains("\"type\":\"hello\""));
        QCOMPARE(trusting.call("status.get").value("ok"), QJsonValue(true));

        SimClient doubting;   // the system's CAs only
        bool sslError = false;
        // Connected before open() so the signal cannot be missed. Nothing tells the socket to
        // ignore the errors, so it gives up the connection.
        connect(doubting.socket, &QWebSocket::sslErrors, this, [&] { sslError = true; });
        doubting.socket->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(sim.port)));
        QVERIFY(waitUntil([&] { return doubting.closed; }, 5000));
        QVERIFY(sslError);
        QVERIFY(doubting.frames.isEmpty());

        RawClient plain;
        // Either outcome will do: the connection may fail outright or end without an upgrade.
        // upgraded() is asked only when open() succeeded.
        QVERIFY(!plain.open(sim.port) || !plain.upgraded());
        // The trusted client was served all along.
        QCOMPARE(trusting.call("status.get").value("ok"), QJsonValue(true));
    }

    // A ws:// simulator never loads the TLS backend or OpenSSL (about
    // 6 MiB), not even with basic authentication; a wss:// one does.
    void tlsLoadedOnlyForWss()
    {
        // The same steps run without and with TLS. The second round shows that the library names
        // looked for do appear when TLS is in use, without which the first round would prove
        // little.
        for (const bool tls : {false, true}) {
            SimProcess sim;
            QStringList args{"--traffic", "0", "--basic-auth-file", dir.filePath("auth")};
            if (tls)
                args << "--tls-cert" << cert << "--tls-key" << key;
            QVERIFY(sim.start(args));
            RawClient plain;   // a handshake looked at (refused either way)
            QVERIFY(plain.connectOnly(sim.port));
            // Sent in clear, without the credentials or any upgrade header. Waiting for the
            // connection to end makes sure the simulator has dealt with a client before its
            // libraries are looked at.
            QVERIFY(plain.sendAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
            QVERIFY(waitUntil([&] { return plain.reset(); }, 5000));
            // Linux lists here the files mapped into a process, shared libraries among them. The
            // simulator has to be alive for this, and it is, as sim lasts until the end of the
            // round.
            QFile maps(QStringLiteral("/proc/%1/maps").arg(sim.proc.processId()));
            QVERIFY(maps.open(QIODevice::ReadOnly));
            const QByteArray mapped = maps.readAll();
            QCOMPARE(mapped.contains("libqopensslbackend") || mapped.contains("libssl.so"), tls);
        }
    }

    // With --basic-auth-file a handshake needs the matching Authorization
    // header; any other gets an HTTP 401 and the connection ends.
    void basicAuth_data()
    {
        QTest::addColumn<QByteArray>("header");   // null: none sent
        QTest::addColumn<bool>("allowed");
        // The same text as in the "auth" file, without its line end.
        const QByteArray right = "op:s3cret pass";
        QTest::newRow("matching") << "Authorization: Basic " + right.toBase64() + "\r\n" << true;
        // HTTP header names and authentication schemes do not depend on case; the base64 part does
        // and is left as it is.
        QTest::newRow("scheme and name in other case")
            << "authorization: basic " + right.toBase64() + "\r\n"
            << true;
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("wrong password")
            << "Authorization: Basic " + QByteArray("op:s3cret").toBase64() + "\r\n"
            << false;
        QTest::newRow("wrong user")
            << "Authorization: Basic " + QByteArray("xx:s3cret pass").toBase64() + "\r\n"
            << false;
        // Without a colon there is no user part, so this must not pass as a password with the user
        // left out.
        QTest::newRow("password alone")
            << "Authorization: Basic " + QByteArray("s3cret pass").toBase64() + "\r\n"
            << false;
        // The right credentials, but in clear: the colon and the space are outside the base64
        // alphabet.
        QTest::newRow("not base64")
            << QByteArray("Authorization: Basic op:s3cret pass\r\n") << false;
        QTest::newRow("another scheme") << "Authorization: Bearer " + right.toBase64() + "\r\n"
                                        << false;
        QTest::newRow("empty") << QByteArray("Authorization:\r\n") << false;
        // The line contains the complete matching header as a substring, so a search through the
        // request text would wrongly accept it.
        QTest::newRow("in another header") << "X-Authorization: Basic " + right.toBase64() + "\r\n"
                                           << false;
    }

    void basicAuth()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, allowed);
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--basic-auth-file", dir.filePath("auth")}));
        RawClient c;
        c.extraHeaders = header;
        // The extra header has to be set before this, as open() sends the handshake. It must
        // succeed for refused rows too: a refusal is an HTTP reply, kept in response.
        QVERIFY(c.open(sim.port));
        if (allowed) {
            QVERIFY2(c.upgraded(), c.response.constData());
            QVERIFY(c.greeted());
        } else {
            QVERIFY2(c.response.startsWith("HTTP/1.1 401 Unauthorized\r\n"),
                     c.response.constData());
            QVERIFY(c.response.contains("\r\nWWW-Authenticate: Basic realm=\"darv-sim\""));
            QVERIFY(waitUntil([&] { return c.reset(); }, 3000));
        }
    }

    // Both together, from a QWebSocket client as darv-tool is one: TLS
    // first, then the header inside it.
    void basicAuthOverTls()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--tls-cert", cert, "--tls-key", key,
                           "--basic-auth-file", dir.filePath("auth")}));
        // Both clients use the same simulator, so the second also shows that an accepted login
        // does not carry over to the next connection.
        for (const bool withHeader : {true, false}) {
            SimClient c;
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            conf.setCaCertificates(QSslCertificate::fromPath(cert));
            c.socket->setSslConfiguration(conf);
            QNetworkRequest req(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(sim.port)));
            if (withHeader)
                req.setRawHeader("Authorization",
                                 "Basic " + QByteArray("op:s3cret pass").toBase64());
            // Opening with a request instead of a plain URL is what puts the raw header into the
            // handshake.
            c.socket->open(req);
            QVERIFY(waitUntil([&] { return c.frames.size() >= 2 || c.closed; }, 5000));
            // Holds in both directions: two frames with the header, fewer without it. Having
            // waited for one of the two outcomes, a short count here means the connection was
            // closed.
            QCOMPARE(c.frames.size() >= 2, withHeader);
            if (withHeader)
                QCOMPARE(c.call("status.get").value("ok"), QJsonValue(true));
        }
    }

    // A client that floods pings and reads nothing back is held back the
    // same over wss:// as over ws://: the simulator's output for it is
    // bounded (with TLS, what waits is encrypted output, below the plain
    // text the WebSocket layer sees), so it soon takes no more pings.
    void pingFloodIsHeldBack_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("ws://") << false;
        QTest::newRow("wss://") << true;
    }

    void pingFloodIsHeldBack()
    {
        QFETCH(bool, tls);
        SimProcess sim;
        QStringList args{"--traffic", "0"};
        if (tls)
            args << "--tls-cert" << cert << "--tls-key" << key;
        QVERIFY(sim.start(args));
        // Taken before the flood client connects, so that the difference at the end leaves out
        // what the simulator needs for starting up.
        const qint64 before = sim.peakKiB();

        QSslSocket flood;
        // Trust is not the subject here, so the self-signed certificate is accepted unchecked.
        flood.setPeerVerifyMode(QSslSocket::VerifyNone);
        bool encrypted = !tls;
        connect(&flood, &QSslSocket::encrypted, this, [&] { encrypted = true; });
        if (tls)
            flood.connectToHostEncrypted("127.0.0.1", sim.port);
        else
            flood.connectToHost("127.0.0.1", sim.port);
        QVERIFY(waitUntil([&] { return encrypted; }, 5000));
        flood.write(
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // peek() leaves the bytes in the buffer, so the reply can be looked at repeatedly until
        // its closing blank line is there and then be read as a whole.
        QVERIFY(waitUntil([&] { return flood.peek(4096).contains("\r\n\r\n"); }, 5000));
        QVERIFY(flood.readAll().startsWith("HTTP/1.1 101 "));
        // From here on it reads nothing: the kernel's buffers fill, then
        // the simulator's.
        flood.setReadBufferSize(1);
        QByteArray pings;
        // One block is 500 × 131 = 65,500 bytes.
        for (int i = 0; i < 500; ++i)
            pings += pingFrame();
        qint64 sent = 0;   // what went out to the simulator, on the wire
        connect(&flood, &QSslSocket::encryptedBytesWritten, this, [&](qint64 n) { sent += n; });
        connect(&flood, &QTcpSocket::bytesWritten, this, [&](qint64 n) {
            if (!tls)
                sent += n;
        });
        // What this client still holds unsent. With TLS that is the encrypted output, as the plain
        // text has been encrypted by then.
        const auto waiting = [&] {
            return tls ? flood.encryptedBytesToWrite() : flood.bytesToWrite();
        };
        QElapsedTimer t;
        t.start();
        // The result is ignored on purpose: when the simulator holds the client back, running out
        // the 4 seconds is the expected end. The condition also does the sending, a block at a
        // time as it is polled.
        waitUntil(
            [&] {
            // Tops up below 256 KiB, so the client's own queue stays near 256 KiB plus one block
            // even when nothing drains.
            if (waiting() < 256 * 1024)
                flood.write(pings);
            return sent > 256 * kMiB;
            },
            4000);
        // The loop gives up at 256 MiB, well over this limit, so a simulator that keeps taking
        // pings fails here without the loop running on for the full time.
        QVERIFY2(sent < 64 * kMiB, qPrintable(QStringLiteral("%1 bytes of pings taken").arg(sent)));
        if (residentSizeMeaningful())
            QVERIFY2(sim.peakKiB() - before < 48 * 1024,
                     qPrintable(QStringLiteral("grew by %1 KiB").arg(sim.peakKiB() - before)));
        // The flooding socket is still open and unread, so this shows that one stuck client does
        // not keep others from being served.
        QVERIFY(tls ? servedOverTls(sim.port) : bystanderServed(sim.port));
    }

private:
    // A wss:// client that trusts the test certificate connects, asks for
    // the status and has its reply.
    bool servedOverTls(quint16 port)
    {
        SimClient c;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setCaCertificates(QSslCertificate::fromPath(cert));
        c.socket->setSslConfiguration(conf);
        c.socket->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(port)));
        // The order matters: call() is made only once the two greeting frames are in, and a closed
        // or silent connection gives false.
        return waitUntil([&] { return c.frames.size() >= 2 || c.closed; }, 5000)
            && c.frames.size() >= 2 && c.call("status.get").value("ok").toBool();
    }

    // Removes itself with its files when the test object is destroyed, so the paths below are
    // valid for the object's lifetime only.
    QTemporaryDir dir;
    QString cert;
    QString key;
};

// Needs no display: the application object is a QCoreApplication. As the class is defined in this
// source file, its generated moc code has to be included after it.
QTEST_GUILESS_MAIN(SimTlsTest)
#include "test_sim_tls.moc"
