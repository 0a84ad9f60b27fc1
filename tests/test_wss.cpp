// wss:// against a scripted station that ends TLS itself, with throw-away
// certificates made by the openssl command: the check against --cacert or
// a profile's cacert, an untrusted certificate, --insecure, basic auth over
// TLS, and that a ws:// run still loads no TLS library.

#include "link/tls.h"
#include "support/rawws.h"
#include "support/runner.h"
#include "support/sim.h"
#include "support/station.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <csignal>

#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An em dash with a space on each side, spelled as UTF-8 bytes so that the expected error lines
// match the tool's output byte for byte.
const QByteArray kDash = " \xe2\x80\x94 ";

// A station that greets, then sends pings without end and reads nothing
// more, over ws:// or (with a TLS configuration) over wss://: its client
// answers each ping, and the answers can only pile up.
class PingFlood : public QTcpServer {
public:
    explicit PingFlood(const QSslConfiguration *tls) : tls(tls)
    {
        listen(QHostAddress::LocalHost, 0);
    }
    // Counts each connection, reconnects included: the --reconnect rows wait for it to reach 2.
    int accepted = 0;

protected:
    void incomingConnection(qintptr fd) override
    {
        auto *c = new QSslSocket(this);
        c->setSocketDescriptor(fd);
        ++accepted;
        // Shared by all calls of the handler, because the upgrade request may arrive in several
        // pieces. Once it holds the blank line that ends the headers, further calls return at
        // once, so the upgrade is answered a single time.
        auto head = std::make_shared<QByteArray>();
        connect(c, &QSslSocket::readyRead, c, [c, head] {
            if (head->contains("\r\n\r\n"))
                return;
            *head += c->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            rawws::answerUpgrade(c, head->left(end));
            c->write(rawws::textFrame("{\"type\":\"hello\"}")
                     + rawws::textFrame("{\"type\":\"status\"}"));
            // Nothing more is read: TCP stops the client's bytes at the kernel.
            c->setReadBufferSize(1);
            // The length 2 is given because the literal holds a zero byte, at which a plain C
            // string would end. 0x89 is a final ping frame and 0x00 an unmasked, empty payload;
            // 32768 of them make one block of 65536 bytes.
            const QByteArray pings = QByteArray("\x89\x00", 2).repeated(32768);
            auto flood = [c, pings] {
                // Keeps this side's own queue bounded: blocks are added only while less than 4 *
                // 65536 = 262144 bytes wait. Both counts are needed, since over TLS the waiting
                // bytes move from the plain buffer to the encrypted one.
                while (c->state() == QAbstractSocket::ConnectedState
                       && c->bytesToWrite() + c->encryptedBytesToWrite() < 4 * pings.size())
                    c->write(pings);
            };
            // Either signal means that room may have appeared, so both refill the queue. Over TLS,
            // bytes leaving for the network are reported by encryptedBytesWritten; a plain
            // connection reports them by bytesWritten.
            connect(c, &QSslSocket::bytesWritten, c, flood);
            connect(c, &QSslSocket::encryptedBytesWritten, c, flood);
            flood();
        });
        if (tls) {
            c->setSslConfiguration(*tls);
            c->startServerEncryption();
        }
    }

private:
    const QSslConfiguration *tls;
};

// The resident memory of a process, in KiB (0 once it is gone).
qint64 residentKiB(qint64 pid)
{
    // The line looks like "VmRSS:   20480 kB": skipping the 6 characters of the label, cutting at
    // the newline and trimming leaves "20480 kB", whose first word gives 20480. A status text
    // without that label, as for a process that has ended, gives 0.
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf("VmRSS:");
    return at < 0 ? 0
                  : status.mid(at + 6, status.indexOf('\n', at) - at - 6)
                        .trimmed()
                        .split(' ')
                        .value(0)
                        .toLongLong();
}

}   // namespace

// Qt Test runs the slots in the order declared, and calls a test once for each row of the _data
// slot of the same name. Certificates and odd files are made once in initTestCase() and shared
// through dir; profiles and password files are written by the tests that need them.
class WssTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void certificateCheck_data();
    void certificateCheck();
    void profileAuthOverTls();
    void simulatorBehindBasicAuth_data();
    void simulatorBehindBasicAuth();
    void proxyRefusals_data();
    void proxyRefusals();
    void wsLoadsNoTls();
    void credentialsKeptOutOfCoreDumps_data();
    void credentialsKeptOutOfCoreDumps();
    void stationThatDoesNotRead_data();
    void stationThatDoesNotRead();

private:
    // A self-signed certificate for `names` (subjectAltName) in dir/NAME.pem,
    // its key in dir/NAME.key.
    bool makeCertificate(const QString &name, const QString &names);
    QSslConfiguration serverConfig(const QString &name) const;
    QString path(const QString &file) const { return dir.path() + '/' + file; }
    QProcessEnvironment env(const QString &station = QString()) const;
    bool writeConfig(const QByteArray &text);

    // Holds certificates, keys, password files and the tool's configuration; it is deleted with
    // all its contents when the test object goes.
    QTemporaryDir dir;
};

bool WssTest::makeCertificate(const QString &name, const QString &names)
{
    QProcess p;
    // -nodes leaves the key without a passphrase, so serverConfig() can load it unattended, and
    // the EC key type must agree with the QSsl::Ec given there. Two days of validity are plenty,
    // as a new certificate is made for each run of the test program.
    p.start("openssl",
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", path(name + ".key"), "-out", path(name + ".pem"), "-days", "2", "-subj",
             "/CN=" + name, "-addext", "subjectAltName=" + names});
    // False when openssl cannot be started, takes over 30 seconds, crashes or exits with an error;
    // initTestCase() then fails, and Qt Test runs none of the tests.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QSslConfiguration WssTest::serverConfig(const QString &name) const
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // fromPath() returns a list; value(0) takes its first certificate, or a null one if the list
    // is empty, where indexing would be out of bounds.
    conf.setLocalCertificate(QSslCertificate::fromPath(path(name + ".pem")).value(0));
    QFile key(path(name + ".key"));
    key.open(QIODevice::ReadOnly);
    conf.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    // As a server, the station asks its client for no certificate: only the tool's check of the
    // station is under test.
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    return conf;
}

QProcessEnvironment WssTest::env(const QString &station) const
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Points the tool at the test's own directory, so that a profile of the user running the tests
    // cannot change a result.
    e.insert("XDG_CONFIG_HOME", path("config"));
    // Set even when no station is named, so that a value inherited from the surrounding
    // environment is always replaced.
    e.insert("DARV_TOOL_STATION", station);
    return e;
}

bool WssTest::writeConfig(const QByteArray &text)
{
    QDir().mkpath(path("config/darv-tool"));
    QFile f(path("config/darv-tool/config"));
    // Truncating drops the profile of an earlier row, and the permissions leave the file to its
    // owner, as it may hold a password. The file is closed on return, so its text is on disk
    // before the caller starts the tool.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size()
        && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

void WssTest::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(makeCertificate("localhost", "DNS:localhost,IP:127.0.0.1"));
    QVERIFY(makeCertificate("elsewhere", "DNS:elsewhere.example.org"));
    QFile notPem(path("not.pem"));
    QVERIFY(notPem.open(QIODevice::WriteOnly));
    notPem.write("just text\n");
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait
    // forever. The link below stands for a file without an end.
    QCOMPARE(::mkfifo(QFile::encodeName(path("fifo.pem")).constData(), 0600), 0);
    QVERIFY(QFile::link("/dev/zero", path("zero.pem")));
}

void WssTest::certificateCheck_data()
{
    QTest::addColumn<QString>("serverCert");
    QTest::addColumn<QByteArray>("config");   // empty: no file
    QTest::addColumn<QString>("station");     // DARV_TOOL_STATION
    QTest::addColumn<QStringList>(
        "args");   // URL: wss://127.0.0.1:PORT/vorlen; DIR: the certificates'
    QTest::addColumn<QByteArray>("err");   // URL and DIR as in args
    QTest::addColumn<int>("status");
    // PORT, URL and DIR are placeholders, because the rows are built before a station has its
    // port; certificateCheck() fills them in.
    const QByteArray url = "wss://127.0.0.1:PORT/vorlen";
    const QByteArray insecure = "darv-tool: warning: the certificate of " + url
                              + " is not checked (insecure)\n";
    const QByteArray none;

    QTest::newRow("--cacert") << "localhost" << none << ""
                              << QStringList{"--url", "URL", "--cacert", "DIR/localhost.pem"}
                              << none << 0;
    QTest::newRow("the profile's cacert")
        << "localhost" << QByteArray("[station s]\nurl = URL\ncacert = DIR/localhost.pem\n") << "s"
        << QStringList() << none << 0;
    QTest::newRow("self-signed, checked against the system's store")
        << "localhost" << none << "" << QStringList{"--url", "URL"}
        << "Cannot connect to Vorlen at " + url + kDash + "certificate not trusted (self-signed)\n"
        << 1;
    // The certificate is itself given as trusted, so the host name is all that can be refused
    // here.
    QTest::newRow("trusted, but for another name")
        << "elsewhere" << none << "" << QStringList{"--url", "URL", "--cacert", "DIR/elsewhere.pem"}
        << "Cannot connect to Vorlen at " + url + kDash + "certificate is for another host name\n"
        << 1;
    // Here both checks would fail, since the certificate is untrusted and also names another host.
    // The expected line shows that trust is the problem reported.
    QTest::newRow("another certificate trusted")
        << "elsewhere" << none << "" << QStringList{"--url", "URL", "--cacert", "DIR/localhost.pem"}
        << "Cannot connect to Vorlen at " + url + kDash + "certificate not trusted (self-signed)\n"
        << 1;
    // Uses the certificate with the wrong name, so that both trust and host name have to be
    // overlooked; the price is the warning on stderr, while the run still succeeds.
    QTest::newRow("--insecure") << "elsewhere" << none << ""
                                << QStringList{"--insecure", "--url", "URL"} << insecure << 0;
    QTest::newRow("the profile's insecure")
        << "localhost" << QByteArray("default = s\n[station s]\nurl = URL\ninsecure = true\n") << ""
        << QStringList() << insecure << 0;
    QTest::newRow("--cacert missing")
        << "localhost" << none << "" << QStringList{"--url", "URL", "--cacert", "DIR/nope.pem"}
        << QByteArray("darv-tool: DIR/nope.pem: cannot read: No such file or directory\n") << 1;
    QTest::newRow("--cacert not PEM")
        << "localhost" << none << "" << QStringList{"--url", "URL", "--cacert", "DIR/not.pem"}
        << QByteArray("darv-tool: DIR/not.pem: no PEM certificate in it\n") << 1;
    // Only a regular file is read: a FIFO would block the run past any
    // time-out, a device never end.
    QTest::newRow("--cacert a FIFO")
        << "localhost" << none << "" << QStringList{"--url", "URL", "--cacert", "DIR/fifo.pem"}
        << QByteArray("darv-tool: DIR/fifo.pem: cannot read: not a regular file\n") << 1;
    QTest::newRow("the profile's cacert a FIFO")
        << "localhost" << QByteArray("[station s]\nurl = URL\ncacert = DIR/fifo.pem\n") << "s"
        << QStringList() << QByteArray("darv-tool: DIR/fifo.pem: cannot read: not a regular file\n")
        << 1;
    QTest::newRow("--cacert a link to /dev/zero")
        << "localhost" << none << "" << QStringList{"--url", "URL", "--cacert", "DIR/zero.pem"}
        << QByteArray("darv-tool: DIR/zero.pem: cannot read: not a regular file\n") << 1;
    QTest::newRow("--cacert a directory")
        << "localhost" << none << "" << QStringList{"--url", "URL", "--cacert", "DIR"}
        << QByteArray("darv-tool: DIR: cannot read: Is a directory\n") << 1;
    QTest::newRow("--cacert for ws://")
        << "localhost" << none << "" << QStringList{"--cacert", "DIR/localhost.pem"}
        << QByteArray("darv-tool: --cacert and --insecure are for a wss:// station\n") << 1;
    QTest::newRow("--insecure for ws://")
        << "localhost" << none << "" << QStringList{"--insecure", "--url", "ws://127.0.0.1:PORT/"}
        << QByteArray("darv-tool: --cacert and --insecure are for a wss:// station\n") << 1;
}

void WssTest::certificateCheck()
{
    QFETCH(QString, serverCert);
    QFETCH(QByteArray, config);
    QFETCH(QString, station);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    // The station runs in the failing rows too, so that the empty list of received requests at the
    // end proves that nothing was sent to it.
    ScriptedStation st(serverConfig(serverCert));
    st.replyWith(QJsonObject{{"callsign", "W5XYZ"}});
    QString requestPath;
    st.onGreeted = [&](QWebSocket *client) { requestPath = client->requestUrl().path(); };
    const QString port = QString::number(st.port());
    const QString url = "wss://127.0.0.1:" + port + "/vorlen";
    auto fill = [&](QByteArray text) {
        return text.replace("URL", url.toUtf8())
            .replace("PORT", port.toUtf8())
            .replace("DIR", dir.path().toUtf8());
    };
    // The directory is shared by the rows, so a profile left by an earlier one has to go before a
    // row that expects none.
    QFile::remove(path("config/darv-tool/config"));
    if (!config.isEmpty())
        QVERIFY(writeConfig(fill(config)));

    ToolProcess p;
    p.proc.setProcessEnvironment(env(station));
    p.start(args.replaceInStrings("URL", url)
                .replaceInStrings("PORT", port)
                .replaceInStrings("DIR", dir.path())
            + QStringList{"status"});
    const RunResult r = p.finish();
    // Stderr is compared before the status, so that a failing run shows its message rather than
    // just a number.
    QCOMPARE(r.err, fill(err));
    QCOMPARE(r.status, status);
    if (status == 0) {
        QVERIFY(r.out.startsWith("Callsign   : W5XYZ\n"));
        QCOMPARE(st.received.size(), 1);
        QCOMPARE(requestPath, QStringLiteral("/vorlen"));
    } else {
        QCOMPARE(r.out, QByteArray());
        // A refused certificate or option must stop the run before any request reaches the
        // station.
        QCOMPARE(st.received.size(), 0);
    }
}

// The proxy's basic auth, from a password_file, goes inside TLS.
void WssTest::profileAuthOverTls()
{
    ScriptedStation st(serverConfig("localhost"));
    QByteArray auth;
    st.onGreeted = [&](QWebSocket *client) { auth = client->request().rawHeader("Authorization"); };
    QFile pass(path("pass"));
    QVERIFY(pass.open(QIODevice::WriteOnly));
    // A space, a two-byte UTF-8 letter and a colon test the encoding: only the first colon of
    // "op:..." separates user from password. The newline ends the line in the file and is absent
    // from the header expected below.
    pass.write("hunter2 \xc3\xb6:x\n");
    pass.close();
    QVERIFY(pass.setPermissions(QFile::ReadOwner));
    QVERIFY(writeConfig("default = far\n[station far]\nurl = wss://localhost:"
                        + QByteArray::number(st.port())
                        + "/\ncacert = " + path("localhost.pem").toUtf8()
                        + "\nuser = op\npassword_file = " + path("pass").toUtf8() + "\n"));
    ToolProcess p;
    p.proc.setProcessEnvironment(env());
    p.start({"radio", "get"});
    const RunResult r = p.finish();
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QCOMPARE(auth, "Basic " + QByteArray("op:hunter2 \xc3\xb6:x").toBase64());
}

// darv-sim serving wss:// and asking for basic auth, as a reverse proxy
// in front of a station does.
void WssTest::simulatorBehindBasicAuth_data()
{
    QTest::addColumn<QByteArray>("config");   // PORT, DIR filled in
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");
    const QByteArray station =
        "default = sim\n[station sim]\nurl = wss://127.0.0.1:PORT/\ncacert = DIR/localhost.pem\n"
        "user = op\n";
    const QByteArray line = "Cannot connect to Vorlen at wss://127.0.0.1:PORT/" + kDash;
    QTest::newRow("the profile's password") << station + "password_file = DIR/simpass\n"
                                            << QStringList() << QByteArray() << 0;
    QTest::newRow("a wrong password")
        << station + "password = not it\n"
        << QStringList() << line + "the proxy refused the user and password (HTTP 401)\n"
        << 1;
    // The default profile has the right password for this very address, yet --url sets the profile
    // aside, so no credentials are sent and the tool asks for them.
    QTest::newRow("none: --url names the address")
        << station + "password_file = DIR/simpass\n"
        << QStringList{"--url", "wss://127.0.0.1:PORT/", "--cacert", "DIR/localhost.pem"}
        << line
               + "the proxy asks for a user and password (HTTP 401): give them in a station profile\n"
        << 1;
}

void WssTest::simulatorBehindBasicAuth()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    QFile auth(path("simauth"));
    QVERIFY(auth.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The simulator's file holds user and password joined by a colon, the tool's file the password
    // alone. Both are closed before either program starts, so that their text has been written
    // out.
    auth.write("op:pa ss:w\xc3\xb6rd\n");
    auth.close();
    QVERIFY(auth.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QFile pass(path("simpass"));
    QVERIFY(pass.open(QIODevice::WriteOnly | QIODevice::Truncate));
    pass.write("pa ss:w\xc3\xb6rd\n");
    pass.close();
    QVERIFY(pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    SimProcess sim;
    QVERIFY(sim.start({"--traffic", "0", "--tls-cert", path("localhost.pem"), "--tls-key",
                       path("localhost.key"), "--basic-auth-file", path("simauth")}));
    // The port is known only once the simulator has started, so the profile that names it is
    // written after that.
    const QByteArray port = QByteArray::number(sim.port);
    auto fill = [&](QByteArray text) {
        return text.replace("PORT", port).replace("DIR", dir.path().toUtf8());
    };
    QVERIFY(writeConfig(fill(config)));
    ToolProcess p;
    p.proc.setProcessEnvironment(env());
    p.start(args.replaceInStrings("PORT", port).replaceInStrings("DIR", dir.path())
            + QStringList{"status"});
    const RunResult r = p.finish();
    QCOMPARE(r.err, fill(err));
    QCOMPARE(r.status, status);
    QCOMPARE(r.out.startsWith("Callsign   : "), status == 0);
}

void WssTest::proxyRefusals_data()
{
    QTest::addColumn<QString>("socketError");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QByteArray>("why");
    // The shape of the error text from Qt's WebSocket client, from which the status has to be
    // read; for 502 it ends in "code: 502 (Bad Gateway).".
    const QString unhandled =
        "QWebSocketPrivate::processHandshake: Unhandled http status code: %1 (%2).";
    QTest::newRow("401, credentials sent")
        << unhandled.arg(401).arg("Unauthorized") << true
        << QByteArray("the proxy refused the user and password (HTTP 401)");
    QTest::newRow("401, none sent")
        << unhandled.arg(401).arg("Unauthorized") << false
        << QByteArray(
               "the proxy asks for a user and password (HTTP 401): give them in a station profile");
    QTest::newRow("502") << unhandled.arg(502).arg("Bad Gateway") << true
                         << QByteArray("the proxy cannot reach Vorlen behind it (HTTP 502)");
    QTest::newRow("404") << unhandled.arg(404).arg("Not Found") << false
                         << QByteArray("the web server refused the WebSocket (HTTP 404)");
    QTest::newRow("not an HTTP status") << QString("Connection refused") << false << QByteArray();
    // It contains "http status code: 12", but not in Qt's own wording for an unhandled status, so
    // it must give an empty answer as a refused connection does.
    QTest::newRow("a server's reason phrase naming a code")
        << QString("Invalid response: http status code: 12") << false << QByteArray();
}

void WssTest::proxyRefusals()
{
    QFETCH(QString, socketError);
    QFETCH(bool, sent);
    QFETCH(QByteArray, why);
    QCOMPARE(proxyRefusal(socketError, sent), why);
}

// A ws:// run has no use for TLS and loads none of it; a wss:// one does.
void WssTest::wsLoadsNoTls()
{
    for (const bool tls : {false, true}) {
        std::unique_ptr<ScriptedStation> st(tls ? new ScriptedStation(serverConfig("localhost"))
                                                : new ScriptedStation());
        ToolProcess p;
        p.proc.setProcessEnvironment(env());
        const QString url =
            QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? "wss" : "ws").arg(st->port());
        p.start(tls ? QStringList{"--url", url, "--cacert", path("localhost.pem"), "monitor"}
                    : QStringList{"--url", url, "monitor"});
        QVERIFY(waitUntil([&] { return st->connections == 1; }, 10000));
        // Leaves a moment for anything loaded just after the connection is made. The maps must be
        // read while the process still runs, hence the SIGINT only afterwards.
        QTest::qWait(100);
        const QByteArray maps = readFile(QStringLiteral("/proc/%1/maps").arg(p.proc.processId()));
        QVERIFY(!maps.isEmpty());
        QCOMPARE(maps.contains("libssl"), tls);
        QCOMPARE(maps.contains("opensslbackend"), tls);
        p.sendSignal(SIGINT);
        const RunResult r = p.finish();
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
    }
}

// A run that holds a proxy's password writes no core dump and lets no
// other process of its user attach: the kernel then hands its /proc files
// to root instead of the run's user (a root test runs the tool as
// nobody, so that the two differ). A one-request run also overwrites the
// password and the header made from it once greeted: root, who may read
// its memory, finds neither there.
void WssTest::credentialsKeptOutOfCoreDumps_data()
{
    QTest::addColumn<QByteArray>("keys");   // of the profile, besides url and cacert
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("secret");
    // The control row: without a password, the /proc files must still belong to the tool's user.
    QTest::newRow("no password") << QByteArray() << "monitor" << false;
    QTest::newRow("a password_file")
        << QByteArray("user = op\npassword_file = DIR/pass\n") << "monitor" << true;
    QTest::newRow("a password in the file")
        << QByteArray("user = op\npassword = Zq7-in-file-x\n") << "monitor" << true;
    QTest::newRow("a password_file, one request")
        << QByteArray("user = op\npassword_file = DIR/pass\n") << "status" << true;
    QTest::newRow("a password in the file, one request")
        << QByteArray("user = op\npassword = Zq7-in-file-x\n") << "status" << true;
}

void WssTest::credentialsKeptOutOfCoreDumps()
{
    QFETCH(QByteArray, keys);
    QFETCH(QString, command);
    QFETCH(bool, secret);
    const bool root = ::geteuid() == 0;
    // 65534 is the usual number of the user nobody. Without root the tool keeps the test's own
    // user, and the ownership check still tells that user from root.
    const uid_t toolUid = root ? 65534 : ::geteuid();
    // A directory of its own rather than the shared one: when the test is root, all of it is
    // handed to the tool's user, who could not enter a temporary directory owned by root.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString at = home.path();
    const QByteArray password = keys.contains("password_file") ? "Zq7-from-file-x"
                                                               : "Zq7-in-file-x";
    QVERIFY(writeFile(at + "/pass", "Zq7-from-file-x\n", kOwnerOnly));
    QVERIFY(QFile::copy(path("localhost.pem"), at + "/localhost.pem"));
    ScriptedStation st(serverConfig("localhost"));
    // With no reply coming, a status run stays alive waiting for one, which leaves time to look
    // into its memory.
    st.stayingSilent();
    QByteArray config = "default = s\n[station s]\nurl = wss://localhost:"
                      + QByteArray::number(st.port()) + "/\ncacert = DIR/localhost.pem\n" + keys;
    QVERIFY(QDir().mkpath(at + "/config/darv-tool"));
    QVERIFY(
        writeFile(at + "/config/darv-tool/config", config.replace("DIR", at.toUtf8()), kOwnerOnly));
    if (root) {
        // The empty string stands for the home directory itself, which needs the new owner as much
        // as the files in it.
        for (const QString &f :
             {QString(), QStringLiteral("/pass"), QStringLiteral("/localhost.pem"),
              QStringLiteral("/config"), QStringLiteral("/config/darv-tool"),
              QStringLiteral("/config/darv-tool/config")})
            QCOMPARE(::chown(QFile::encodeName(at + f).constData(), toolUid, toolUid), 0);
    }

    ToolProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_CONFIG_HOME", at + "/config");
    e.insert("HOME", at);
    e.remove("DARV_TOOL_STATION");
    p.proc.setProcessEnvironment(e);
    if (root) {
        p.proc.setChildProcessModifier([toolUid] {
            // Runs in the child before the tool is executed. The order matters: after setuid() the
            // process may no longer change its groups. _exit() ends the child at once, without
            // running the parent's exit handlers in it.
            if (::setgroups(0, nullptr) != 0 || ::setgid(toolUid) != 0 || ::setuid(toolUid) != 0)
                ::_exit(99);
        });
    }
    p.start({"--timeout", "60", command});
    // Greeted and, for status, the request sent: the run is past its handshake.
    QVERIFY(waitUntil(
        [&] { return command == "status" ? st.received.size() == 1 : st.connections == 1; },
        15000));
    if (command == "monitor")
        QVERIFY(p.waitForStdout("Monitoring events"));
    const QString proc = QStringLiteral("/proc/%1").arg(p.proc.processId());
    struct stat info;
    // The owner of this file is the sign looked for: the kernel gives it to root once the process
    // is marked as not dumpable.
    QCOMPARE(::stat(QFile::encodeName(proc + "/status").constData(), &info), 0);
    QCOMPARE(info.st_uid, secret ? uid_t(0) : toolUid);

    // Only root may still open the memory of such a process. Monitor runs are left out, as the
    // overwriting is promised for one-request runs alone.
    if (secret && command == "status" && root) {
        // Every readable mapping of the process, searched for the password
        // (as UTF-8 and UTF-16) and for the header's base64. That may still
        // be where Qt wrote the handshake's text, which the tool cannot
        // reach: in "Authorization: Basic ...", and nowhere else.
        const QByteArray base64 = ("op:" + password).toBase64();
        const QString wide = QString::fromUtf8(password);
        const QList<QByteArray> needles{password,
                                        QByteArray(reinterpret_cast<const char *>(wide.utf16()),
                                                   wide.size() * 2),
                                        base64};
        const QByteArray inHandshake = "Authorization: Basic " + base64 + "\r\n";
        QByteArray found;
        QFile maps(proc + "/maps");
        QFile mem(proc + "/mem");
        QVERIFY(maps.open(QIODevice::ReadOnly) && mem.open(QIODevice::ReadOnly));
        for (const QByteArray &line : maps.readAll().split('\n')) {
            // A line such as "00400000-0040b000 r--p ..." splits into the address range and the
            // permissions; mappings without r cannot be read and are passed over.
            const QList<QByteArray> f = line.split(' ');
            if (f.size() < 2 || !f[1].startsWith('r'))
                continue;
            const QList<QByteArray> range = f[0].split('-');
            const qint64 from = range.value(0).toLongLong(nullptr, 16);
            const qint64 to = range.value(1).toLongLong(nullptr, 16);
            // Mappings above 1 GiB are skipped, since each one is read into memory whole.
            if (to - from > (qint64(1) << 30) || !mem.seek(from))
                continue;
            const QByteArray bytes = mem.read(to - from);
            for (const QByteArray &needle : needles) {
                for (qsizetype i = bytes.indexOf(needle); i >= 0;
                     i = bytes.indexOf(needle, i + 1)) {
                    // The prefix "Authorization: Basic " has 21 characters. For
                    // "op:Zq7-from-file-x" the base64 has 24, so the header with its line end is
                    // 47 bytes, and 47 - 24 - 2 = 21 is the distance back from a match to where
                    // the header would start.
                    const qsizetype header = i - (inHandshake.size() - base64.size() - 2);
                    // A plain password counts as found wherever it is. The base64 is excused only
                    // with the full header around it; a match less than 21 bytes into the mapping
                    // has no room for one and counts too.
                    if (needle != base64 || header < 0
                        || bytes.mid(header, inHandshake.size()) != inHandshake)
                        found += needle.toHex() + " in " + line + '\n';
                }
            }
        }
        QVERIFY2(found.isEmpty(), found.constData());
    }
    p.sendSignal(SIGINT);
    const RunResult r = p.finish();
    QCOMPARE(r.err, QByteArray());
}

// A station that pings without end and reads nothing: what the tool has to
// send piles up, and the run ends with one line once that passes a bound,
// over ws:// as over wss://, where Qt holds it encrypted, below the socket
// the tool writes to. (Without the bound the tool grows by hundreds of
// MiB a second: the test stops it at 1 GiB.)
void WssTest::stationThatDoesNotRead_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");
    const QByteArray line = "Vorlen is not reading (sent data piles up).\n";
    for (const bool tls : {false, true}) {
        const char *scheme = tls ? "wss" : "ws";
        QTest::addRow("%s, status", scheme) << tls << QStringList{"status"} << line << 1;
        QTest::addRow("%s, stream", scheme) << tls << QStringList{"stream"} << line << 1;
        // This run survives the loss and tries again, so it ends only by the test's SIGINT, with
        // status 0.
        QTest::addRow("%s, monitor --reconnect", scheme)
            << tls << QStringList{"monitor", "--reconnect"}
            << QByteArray(
                   "Connection lost: Vorlen is not reading (sent data piles up). Reconnecting in 1 s.\n")
            << 0;
    }
}

void WssTest::stationThatDoesNotRead()
{
    QFETCH(bool, tls);
    QFETCH(QStringList, command);
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    // Declared before the server, which keeps a pointer to it, and therefore destroyed after it.
    const QSslConfiguration conf = serverConfig("localhost");
    PingFlood peer(tls ? &conf : nullptr);
    ToolProcess p;
    QProcessEnvironment e = env();
    e.insert("DARV_TOOL_TEST_BACKOFF_SCALE", "0.05");
    p.proc.setProcessEnvironment(e);
    const QString url =
        QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? "wss" : "ws").arg(peer.serverPort());
    p.start((tls ? QStringList{"--url", url, "--cacert", path("localhost.pem")}
                 : QStringList{"--url", url})
            + command);
    qint64 peakKiB = 0;
    QElapsedTimer waited;
    waited.start();
    bool said = false;
    // Each turn waits up to 200 ms for the message, then samples the memory. The loop also ends
    // when the tool exits, when a sample reaches 1 << 20 KiB = 1 GiB, or after 20 seconds.
    while (!(said = p.waitForStderr(err, 200)) && p.proc.state() != QProcess::NotRunning
           && peakKiB < (1 << 20) && waited.elapsed() < 20000)
        peakKiB = std::max(peakKiB, residentKiB(p.proc.processId()));
    // Without the message the tool may still be growing, so it is killed before finish() collects
    // its output.
    if (!said)
        p.proc.kill();
    if (said && status == 0) {
        // The second connection proves that the tool did reconnect and not merely say so.
        QVERIFY(waitUntil([&] { return peer.accepted >= 2; }, 10000));
        p.sendSignal(SIGINT);
    }
    const RunResult r = p.finish();
    // Checked only after finish(), so that the process has ended and its stderr can go into the
    // failure message, along with the peak in MiB.
    QVERIFY2(said, (QByteArray::number(peakKiB >> 10) + " MiB: " + r.err).constData());
    // Only the start is compared, since a reconnected monitor meets the same flood and may add
    // lines before the SIGINT. Runs that end by themselves must print exactly the one line, as
    // checked below.
    QVERIFY2(r.err.startsWith(err), r.err.constData());
    QCOMPARE(r.status, status);
    if (status != 0)
        QCOMPARE(r.err, err);
}

// Gives the tests a QCoreApplication, and so the event loop that the in-process stations need,
// without requiring a display.
QTEST_GUILESS_MAIN(WssTest)
#include "test_wss.moc"
