// darv-sim behind its own TLS (wss://) and HTTP basic authentication, the
// way a station behind a reverse proxy is reached: certificates made for
// the run with the openssl command.
#include "support/runner.h"
#include "support/sim.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

namespace {

// Runs the openssl command and tells whether it ended by itself with status 0. When the program
// cannot be started or takes over 30 s, waitForFinished returns false and the && stops there, so
// exit status and code are read only from a process that has finished.
bool openssl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// One temporary directory, filled once, serves all tests, and each test runs its own simulator
// process on files from it. QtTest calls initTestCase ahead of the data functions, so their rows
// can use the paths in cert and key; if it fails, the tests are not run.
class SimTlsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        cert = dir.filePath("cert.pem");
        key = dir.filePath("key.pem");
        QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                         "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"}));
        // A sound RSA key that belongs to no certificate here, for the row where key and
        // certificate do not go together.
        QVERIFY(openssl({"genrsa", "-out", dir.filePath("other.pem"), "2048"}));
        // The EC key comes first because the next command signs with it. -noout leaves the curve
        // parameters out, so the file holds the private key alone.
        QVERIFY(openssl({"ecparam", "-genkey", "-name", "prime256v1", "-noout", "-out", dir.filePath("ec.pem")}));
        QVERIFY(openssl({"req", "-x509", "-key", dir.filePath("ec.pem"), "-out", dir.filePath("eccert.pem"), "-days",
                         "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1"}));
        // The password has a space in it, and the line ends in a newline that is not part of it:
        // basicAuth sends "op:s3cret pass" without the newline and must be let in.
        QVERIFY(writeFile(dir.filePath("auth"), "op:s3cret pass\n", kOwnerOnly));
        // Owner-only plus the group's read bit is the mode 640 that the expected message names.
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
        QTest::newRow("cert is not a certificate")
            << QStringList{"--tls-cert", d + "garbage", "--tls-key", d + "key.pem"}
            << "darv-sim: --tls-cert: no PEM certificate in " + d + "garbage\n";
        // cert.pem is well-formed PEM with no private key in it, so finding some PEM block in the
        // file is not enough to pass.
        QTest::newRow("key is a certificate")
            << QStringList{"--tls-cert", d + "cert.pem", "--tls-key", d + "cert.pem"}
            << "darv-sim: --tls-key: no unencrypted PEM private key in " + d + "cert.pem\n";
        QTest::newRow("key of another certificate")
            << QStringList{"--tls-cert", d + "cert.pem", "--tls-key", d + "other.pem"}
            << "darv-sim: --tls-key: " + d + "other.pem does not go with the certificate in " + d + "cert.pem\n";
        // The option is there with an empty value. That is reported ahead of the missing
        // --tls-key, which this command line lacks too.
        QTest::newRow("empty file name") << QStringList{"--tls-cert="} << "darv-sim: --tls-cert: needs a file name\n";
        QTest::newRow("auth file missing")
            << QStringList{"--basic-auth-file", d + "none"}
            << "darv-sim: --basic-auth-file: cannot read " + d + "none: No such file or directory\n";
        QTest::newRow("auth file readable by the group")
            << QStringList{"--basic-auth-file", d + "auth-open"}
            << "darv-sim: --basic-auth-file: " + d + "auth-open is readable by group or others (mode 640); "
                   "it must be 600 or stricter (chmod 600 " + d + "auth-open)\n";
        QTest::newRow("auth file without user:password")
            << QStringList{"--basic-auth-file", d + "auth-bad"}
            << "darv-sim: --basic-auth-file: " + d + "auth-bad does not hold one line user:password\n";
        // The option has to be the last word for this case; startupErrors puts "--port 0" in front
        // of the row's arguments, not after them.
        QTest::newRow("auth file without value") << QStringList{"--basic-auth-file"}
                                                 << "darv-sim: --basic-auth-file needs a value\n";
    }

    // The simulator must end by itself within 10 s; one that accepted the arguments would still be
    // running then and fail the wait. Comparing stderr as a whole also catches any second line.
    void startupErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        QProcess p;
        p.start(simPath(), QStringList{"--port", "0"} + args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), err);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
    }

    // wss:// with the certificate trusted; a client that trusts it not is
    // refused by its own TLS, and a plain ws:// client gets no upgrade.
    void servesWss_data()
    {
        QTest::addColumn<QString>("certFile");
        QTest::addColumn<QString>("keyFile");
        QTest::newRow("RSA") << cert << key;
        QTest::newRow("EC") << dir.filePath("eccert.pem") << dir.filePath("ec.pem");
    }

    // Three clients meet one simulator. The first stays connected while the other two fail, and is
    // asked again at the end to show that their failures did not disturb it.
    void servesWss()
    {
        QFETCH(QString, certFile);
        QFETCH(QString, keyFile);
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--tls-cert", certFile, "--tls-key", keyFile}));

        SimClient trusting;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        // This replaces the list of CAs, so the client trusts this one certificate. The
        // configuration must be set before open, which starts the TLS handshake.
        conf.setCaCertificates(QSslCertificate::fromPath(certFile));
        trusting.socket->setSslConfiguration(conf);
        trusting.socket->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(sim.port)));
        // A closed connection ends the wait too, so a refusal fails at once at the next check;
        // value(0) gives an empty frame when none arrived.
        QVERIFY(waitUntil([&] { return trusting.frames.size() >= 2 || trusting.closed; }, 5000));
        QVERIFY(trusting.frames.value(0).contains("\"type\":\"hello\""));
        QCOMPARE(trusting.call("status.get").value("ok"), QJsonValue(true));

        SimClient doubting;   // the system's CAs only
        bool sslError = false;
        // The error is only noted, not ignored, so Qt ends the connection. The flag tells this
        // refusal from a connection that closed for another reason.
        connect(doubting.socket, &QWebSocket::sslErrors, this, [&] { sslError = true; });
        doubting.socket->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(sim.port)));
        QVERIFY(waitUntil([&] { return doubting.closed; }, 5000));
        QVERIFY(sslError);
        QVERIFY(doubting.frames.isEmpty());

        RawClient plain;
        // Either outcome will do: no answer at all, or an answer that is no upgrade. upgraded() is
        // asked only when open succeeded.
        QVERIFY(!plain.open(sim.port) || !plain.upgraded());
        // The trusted client was served all along.
        QCOMPARE(trusting.call("status.get").value("ok"), QJsonValue(true));
    }

    // A ws:// simulator never loads the TLS backend or OpenSSL (about
    // 6 MiB), not even with basic authentication; a wss:// one does.
    void tlsLoadedOnlyForWss()
    {
        // The pass with TLS also proves the search below: if the library names were never found
        // there, their absence in the other pass would mean nothing.
        for (const bool tls : {false, true}) {
            SimProcess sim;
            QStringList args{"--traffic", "0", "--basic-auth-file", dir.filePath("auth")};
            if (tls)
                args << "--tls-cert" << cert << "--tls-key" << key;
            QVERIFY(sim.start(args));
            RawClient plain;   // a handshake looked at (refused either way)
            QVERIFY(plain.connectOnly(sim.port));
            QVERIFY(plain.sendAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
            // Waiting for the end of the connection makes sure that the simulator has dealt with
            // it before its mappings are read, so a library loaded on the first connection would
            // show.
            QVERIFY(waitUntil([&] { return plain.reset(); }, 5000));
            // On Linux this file lists what a process has mapped, shared libraries included. It
            // has to be read while the simulator runs.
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
        const QByteArray right = "op:s3cret pass";
        QTest::newRow("matching") << "Authorization: Basic " + right.toBase64() + "\r\n" << true;
        // HTTP takes header names and scheme names in any case; the base64 part is unchanged, as
        // case matters there.
        QTest::newRow("scheme and name in other case")
            << "authorization: basic " + right.toBase64() + "\r\n" << true;
        QTest::newRow("none") << QByteArray() << false;
        // A true beginning of the right credentials, so a comparison over the shorter length would
        // wrongly accept it.
        QTest::newRow("wrong password")
            << "Authorization: Basic " + QByteArray("op:s3cret").toBase64() + "\r\n" << false;
        QTest::newRow("wrong user")
            << "Authorization: Basic " + QByteArray("xx:s3cret pass").toBase64() + "\r\n" << false;
        QTest::newRow("password alone")
            << "Authorization: Basic " + QByteArray("s3cret pass").toBase64() + "\r\n" << false;
        QTest::newRow("not base64") << QByteArray("Authorization: Basic op:s3cret pass\r\n") << false;
        QTest::newRow("another scheme") << "Authorization: Bearer " + right.toBase64() + "\r\n" << false;
        QTest::newRow("empty") << QByteArray("Authorization:\r\n") << false;
        // The whole right header is contained in this one, so a plain text search through the
        // request would wrongly accept it.
        QTest::newRow("in another header")
            << "X-Authorization: Basic " + right.toBase64() + "\r\n" << false;
    }

    void basicAuth()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, allowed);
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--basic-auth-file", dir.filePath("auth")}));
        RawClient c;
        c.extraHeaders = header;
        // Refused rows must pass this as well: a 401 is an answer that can be read, not a failed
        // connection. The extra header is set before, as open makes the handshake.
        QVERIFY(c.open(sim.port));
        if (allowed) {
            QVERIFY2(c.upgraded(), c.response.constData());
            QVERIFY(c.greeted());
        } else {
            QVERIFY2(c.response.startsWith("HTTP/1.1 401 Unauthorized\r\n"), c.response.constData());
            QVERIFY(c.response.contains("\r\nWWW-Authenticate: Basic realm=\"darv-sim\""));
            QVERIFY(waitUntil([&] { return c.reset(); }, 3000));
        }
    }

    // Both together, from a QWebSocket client as darv-tool is one: TLS
    // first, then the header inside it.
    void basicAuthOverTls()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--tls-cert", cert, "--tls-key", key, "--basic-auth-file",
                           dir.filePath("auth")}));
        // The certificate is trusted in both passes, so the refusal without the header comes from
        // the authentication and not from TLS.
        for (const bool withHeader : {true, false}) {
            SimClient c;
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            conf.setCaCertificates(QSslCertificate::fromPath(cert));
            c.socket->setSslConfiguration(conf);
            QNetworkRequest req(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(sim.port)));
            if (withHeader)
                req.setRawHeader("Authorization", "Basic " + QByteArray("op:s3cret pass").toBase64());
            c.socket->open(req);
            // Without the header the wait ends through closed, with fewer than two frames
            // received.
            QVERIFY(waitUntil([&] { return c.frames.size() >= 2 || c.closed; }, 5000));
            QCOMPARE(c.frames.size() >= 2, withHeader);
            if (withHeader)
                QCOMPARE(c.call("status.get").value("ok"), QJsonValue(true));
        }
    }

private:
    // Lives as long as the test object, so the files last through all tests; the directory is
    // removed with it.
    QTemporaryDir dir;
    QString cert;
    QString key;
};

QTEST_GUILESS_MAIN(SimTlsTest)
#include "test_sim_tls.moc"
