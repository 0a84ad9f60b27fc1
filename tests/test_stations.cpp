// Station profiles: the configuration file, which station a run talks to
// (the command line over the environment over the profile over the
// defaults), and the same end to end against a scripted station.

#include "cli/cli.h"
#include "cli/stations.h"
#include "history/dbspec.h"
#include "support/runner.h"
#include "support/station.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <csignal>

namespace {

// Four stations; "shack" holds a password.
const QByteArray kConfig = "# stations\n"
                           "default = home\n"
                           "\n"
                           "[station home]\n"
                           "host = 127.0.0.2\n"
                           "port = 2200\n"
                           "[station portable]\n"
                           "  port=2300  \n"
                           "[station wild]\n"
                           "url = wss://127.0.0.1:8443\n"
                           "insecure = yes\n"
                           "; the one far away\n"
                           "[station shack]\r\n"
                           "url = wss://shack.example.org/vorlen\r\n"
                           "cacert = /etc/shack.pem\n"
                           "user = op\n"
                           "password = s3cret\n";

// What a run would talk to: the URL, then " cacert=FILE", " insecure" and
// " auth=HEADER" as they apply; or the error.
QByteArray resolved(const QByteArray &config, uint mode, const QString &env,
                    const QList<QByteArray> &words)
{
    // The StationConfig is filled in by hand here instead of by loadStationConfig(), so a row can
    // pair any file text with any mode without touching the disk. Both paths read CONFIG, which
    // keeps the error texts in the tables the same on every machine.
    StationConfig cfg;
    cfg.path = QStringLiteral("CONFIG");
    cfg.shownPath = "CONFIG";
    QByteArray err;
    // Null and empty differ: a null config leaves exists at its default and skips the parser,
    // while QByteArray("") counts as a file that is there with nothing in it. The rows "no file:
    // the defaults" and "an empty file" rest on this.
    if (!config.isNull()) {
        cfg.exists = true;
        cfg.mode = mode;
        if (!parseStationConfig(config, &cfg, &err))
            return "config: " + err;
    }
    // The row's words go between the program name and the command word, since station options are
    // refused after it. "status" completes the line, so a row need not name a command.
    Args args;
    const ParseResult parsed = parseCommandLine(ArgList{"darv-tool"} + words + ArgList{"status"},
                                                args);
    if (parsed.outcome != ParseResult::Run)
        return "command line: " + parsed.stderrText;
    // Takes args as the command line left them and writes the outcome back into them: either an
    // endpoint URL, or a host and port with that URL left empty. The lines below read the result
    // from there.
    if (!resolveStation(args, env, cfg, &err))
        return err;
    const Endpoint &ep = args.endpoint;
    QByteArray text = ep.url.isEmpty() ? hostPortText(args.host, args.port)
                                       : ep.url.toString(QUrl::FullyEncoded).toUtf8();
    // The suffixes have a fixed order, cacert, insecure, auth, and the expected texts must follow
    // it. The row "--insecure" on shack needs all three at once.
    if (!ep.caCertFile.isEmpty())
        text += " cacert=" + ep.caCertFile.toUtf8();
    if (ep.insecure)
        text += " insecure";
    if (!ep.authorization.isEmpty())
        text += " auth=" + ep.authorization;
    return text;
}

// Runs the parser alone, without choosing a station, so errors in a section are reported even when
// no run would use that section. Success comes back as the word "accepted", which lets good and
// bad files share one table column.
QByteArray parseError(const QByteArray &config)
{
    StationConfig cfg;
    cfg.shownPath = "CONFIG";
    QByteArray err;
    return parseStationConfig(config, &cfg, &err) ? QByteArray("accepted") : err;
}

// A configuration directory of its own for the tool's runs.
struct ConfigHome {
    // QTemporaryDir deletes the directory with the object, so a ConfigHome must outlive the runs
    // that read from it.
    QTemporaryDir dir;
    QString file() const { return dir.path() + "/darv-tool/config"; }
    // The default mode is the owner-only one, so that a profile with a password is accepted. Tests
    // of the mode check pass wider permissions themselves.
    bool write(const QByteArray &text, QFile::Permissions mode = kOwnerOnly)
    {
        // mkpath() also succeeds when the directory is already there, so write() can be called
        // again to replace the text, as listing() does.
        return QDir().mkpath(dir.path() + "/darv-tool") && writeFile(file(), text, mode);
    }
    // The environment for one run: the caller's own, so that the tool still finds what it needs to
    // start, with the two variables that steer station profiles overwritten.
    QProcessEnvironment env(const QString &station = QString()) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Replaces an inherited value, including the one files() puts into this process, so a run
        // cannot pick up the configuration of whoever runs the tests.
        e.insert("XDG_CONFIG_HOME", dir.path());
        // Set even when station is empty, to cover a DARV_TOOL_STATION inherited from the shell.
        // An empty value has to count as no choice, which noConfigChangesNothing() relies on.
        e.insert("DARV_TOOL_STATION", station);
        return e;
    }
};

// Runs the tool to its end in the given environment. The station is not handed to start(), so the
// tool learns where to connect from the arguments or the configuration alone. A caller has to put
// the port into one of them.
RunResult runWith(const QProcessEnvironment &env, const QStringList &args,
                  ScriptedStation *station = nullptr)
{
    ToolProcess p;
    p.proc.setProcessEnvironment(env);
    p.start(args);
    RunResult r = p.finish();
    // The frames are copied after finish(), when the run is over and the station's record of it is
    // complete.
    if (station)
        r.frames = station->received;
    return r;
}

// A station at the scripted station's port (PORT, replaced when it runs).
QByteArray portConfig(const QByteArray &more = QByteArray())
{
    return "[station here]\nhost = 127.0.0.1\nport = PORT\n" + more;
}

}   // namespace

// Qt Test runs the private slots in the order declared and calls each slot once per row of its
// _data() partner. The first group calls the configuration and resolution code inside this
// process; the second starts the tool and watches a scripted station. A new slot needs its
// declaration here, and a table must carry the slot's name with _data added.
class StationsTest : public QObject {
    Q_OBJECT
private slots:
    void resolution_data();
    void resolution();
    void configErrors_data();
    void configErrors();
    void files();
    void passwordFile_data();
    void passwordFile();
    void profileDb_data();
    void profileDb();

    void urlAndProfilesReachTheStation_data();
    void urlAndProfilesReachTheStation();
    void refusedWithoutContact_data();
    void refusedWithoutContact();
    void noConfigChangesNothing();
    void linesNameTheUrl();
    void reconnectedNamesTheUrl();
    void listing();
};

void StationsTest::resolution_data()
{
    // The columns are matched to the << values of each row by order and exact type, and QFETCH
    // asks for them by name. That is why strings are wrapped in QByteArray() where a bare literal
    // would have another type.
    QTest::addColumn<QByteArray>("config");   // null: no file
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("env");   // DARV_TOOL_STATION
    QTest::addColumn<QList<QByteArray>>("words");
    QTest::addColumn<QByteArray>("expected");
    // Default-constructed and so null, which resolved() takes as no file at all.
    const QByteArray none;
    // HTTP Basic authentication is the base64 form of "user:password", here from shack's user and
    // password lines. Building it in code keeps the rows readable and in step with kConfig.
    const QByteArray shackAuth = " auth=Basic " + QByteArray("op:s3cret").toBase64();
    using W = QList<QByteArray>;

    // Precedence, highest first: the command line, the environment, the
    // profile, the built-in defaults.
    QTest::newRow("no file: the defaults")
        << none << 0600 << "" << W{} << QByteArray("ws://localhost:2102");
    QTest::newRow("no file: the command line")
        << none << 0600 << "" << W{"--host", "127.0.0.3", "--port=7"}
        << QByteArray("ws://127.0.0.3:7");
    QTest::newRow("no file: --url") << none << 0600 << "" << W{"--url", "ws://127.0.0.1:9/v"}
                                    << QByteArray("ws://127.0.0.1:9/v");
    QTest::newRow("the file's default")
        << kConfig << 0600 << "" << W{} << QByteArray("ws://127.0.0.2:2200");
    QTest::newRow("environment over the default")
        << kConfig << 0600 << "portable" << W{} << QByteArray("ws://localhost:2300");
    QTest::newRow("a profile's insecure")
        << kConfig << 0600 << "wild" << W{} << QByteArray("wss://127.0.0.1:8443 insecure");
    QTest::newRow("--station over the environment")
        << kConfig << 0600 << "portable" << W{"--station", "shack"}
        << "wss://shack.example.org/vorlen cacert=/etc/shack.pem" + shackAuth;
    QTest::newRow("last --station wins")
        << kConfig << 0600 << "" << W{"--station=shack", "--station", "home"}
        << QByteArray("ws://127.0.0.2:2200");
    QTest::newRow("--host over the profile's host")
        << kConfig << 0600 << "" << W{"--host", "127.0.0.9"} << QByteArray("ws://127.0.0.9:2200");
    QTest::newRow("--port over the profile's port")
        << kConfig << 0600 << "" << W{"--port", "5"} << QByteArray("ws://127.0.0.2:5");
    QTest::newRow("--url over the profile")
        << kConfig << 0600 << "" << W{"--url=ws://[::1]:8/x"} << QByteArray("ws://[::1]:8/x");
    // A url cannot be changed in part, so --host drops the whole of it: its scheme, its path, and
    // the cacert and user that go with it. The missing port then comes from the defaults, giving
    // 2102.
    QTest::newRow("--host sets a url aside, and the password")
        << kConfig << 0600 << "shack" << W{"--host", "localhost"}
        << QByteArray("ws://localhost:2102");
    QTest::newRow("--port sets a url aside")
        << kConfig << 0600 << "shack" << W{"--port", "9"} << QByteArray("ws://localhost:9");
    QTest::newRow("--cacert for ws://")
        << kConfig << 0600 << "shack" << W{"--host", "localhost", "--cacert", "/c.pem"}
        << QByteArray("darv-tool: --cacert and --insecure are for a wss:// station\n");
    // The profile's cacert still applies to the new URL, but its user and password do not, so they
    // are not sent to a host the profile does not name.
    QTest::newRow("--url: the password stays with its profile")
        << kConfig << 0600 << "shack" << W{"--url", "wss://other.example.org/"}
        << QByteArray("wss://other.example.org/ cacert=/etc/shack.pem");
    QTest::newRow("--cacert over the profile's")
        << kConfig << 0600 << "shack" << W{"--cacert", "/tmp/ca.pem"}
        << "wss://shack.example.org/vorlen cacert=/tmp/ca.pem" + shackAuth;
    QTest::newRow("--insecure") << kConfig << 0600 << "shack" << W{"--insecure"}
                                << "wss://shack.example.org/vorlen cacert=/etc/shack.pem insecure"
                                       + shackAuth;
    // A file with one station does not make that station the default. Without a "default" line,
    // the environment or --station, its port 1 is ignored.
    QTest::newRow("no default: the defaults") << QByteArray("[station a]\nport = 1\n") << 0644 << ""
                                              << W{} << QByteArray("ws://localhost:2102");
    QTest::newRow("an empty file")
        << QByteArray("") << 0644 << "" << W{} << QByteArray("ws://localhost:2102");
    QTest::newRow("a password and a private file")
        << kConfig << 0400 << "shack" << W{}
        << "wss://shack.example.org/vorlen cacert=/etc/shack.pem" + shackAuth;
    // The mode matters for the chosen station only. This file does hold shack's password, but the
    // run uses home, which has none, so 0644 is accepted. The next rows choose shack from the same
    // text and are refused.
    QTest::newRow("no password: any mode")
        << kConfig << 0644 << "" << W{} << QByteArray("ws://127.0.0.2:2200");

    // Refused, one line each.
    const QByteArray tooOpen =
        "darv-tool: CONFIG: station shack holds a password, but the file's mode %1 "
        "lets others read it; it must be 0600 or stricter (chmod 600 CONFIG)\n";
    QTest::newRow("a password, the file readable by others")
        << kConfig << 0644 << "shack" << W{} << QByteArray(tooOpen).replace("%1", "0644");
    // Read access for the group alone is enough to refuse. tooOpen is const, so each row fills %1
    // in a copy of its own.
    QTest::newRow("a password, the file readable by the group")
        << kConfig << 0640 << "" << W{"--station", "shack"}
        << QByteArray(tooOpen).replace("%1", "0640");
    // DARV_TOOL_STATION names a good station here, yet the run fails: a wrong name in the higher
    // source is an error and does not fall back to the lower one.
    QTest::newRow("unknown --station")
        << kConfig << 0600 << "home" << W{"--station", "nope"}
        << QByteArray("darv-tool: --station: no station 'nope' in CONFIG\n");
    QTest::newRow("unknown DARV_TOOL_STATION")
        << kConfig << 0600 << "nope" << W{}
        << QByteArray("darv-tool: DARV_TOOL_STATION: no station 'nope' in CONFIG\n");
    // The name comes from outside and is printed to a terminal, so control bytes have to appear as
    // visible text such as \x1b. Printed raw, this value would set the terminal's title.
    QTest::newRow("controls in DARV_TOOL_STATION")
        << kConfig << 0600 << "x\x1b]0;t\x07" << W{}
        << QByteArray("darv-tool: DARV_TOOL_STATION: no station 'x\\x1b]0;t\\x07' in CONFIG\n");
    QTest::newRow("--station without a file")
        << none << 0600 << "" << W{"--station", "home"}
        << QByteArray(
               "darv-tool: --station: no station 'home' in CONFIG (there is no such file)\n");
    QTest::newRow("DARV_TOOL_STATION without a file")
        << none << 0600 << "home" << W{}
        << QByteArray(
               "darv-tool: DARV_TOOL_STATION: no station 'home' in CONFIG (there is no such file)\n");
    QTest::newRow("--url with --host")
        << none << 0600 << "" << W{"--host", "h", "--url", "ws://h/"}
        << QByteArray("darv-tool: --url cannot be given with --host or --port\n");
    QTest::newRow("--url with --port")
        << kConfig << 0600 << "" << W{"--url", "ws://h/", "--port", "1"}
        << QByteArray("darv-tool: --url cannot be given with --host or --port\n");
    const QByteArray noPassword =
        "darv-tool: --url: a URL cannot hold a password; give it in a station profile (password_file)\n";
    QTest::newRow("--url with a password")
        << none << 0600 << "" << W{"--url", "wss://op:hunter2@h/"} << noPassword;
    // The colon alone makes it a password, even with nothing after it. Without the colon, as in
    // the next row, the URL is refused for its user name instead.
    QTest::newRow("--url with an empty password")
        << none << 0600 << "" << W{"--url", "wss://op:@h/"} << noPassword;
    QTest::newRow("--url with a user")
        << none << 0600 << "" << W{"--url", "wss://op@h:8443/"}
        << QByteArray(
               "darv-tool: --url: a URL cannot hold a user name; give it in a station profile (user)\n");
    QTest::newRow("--url http") << none << 0600 << "" << W{"--url", "http://h/"}
                                << QByteArray("darv-tool: --url: not a ws:// or wss:// URL\n");
    QTest::newRow("--url without a scheme")
        << none << 0600 << "" << W{"--url", "localhost:2102"}
        << QByteArray("darv-tool: --url: not a ws:// or wss:// URL\n");
    // A port above 65535 makes the whole URL invalid, so it gets the same message as a wrong
    // scheme and not one about ports.
    QTest::newRow("--url with a bad port")
        << none << 0600 << "" << W{"--url", "ws://h:99999/"}
        << QByteArray("darv-tool: --url: not a ws:// or wss:// URL\n");
    QTest::newRow("--url without a host")
        << none << 0600 << "" << W{"--url", "ws:///vorlen"}
        << QByteArray("darv-tool: --url: the URL names no host\n");
    QTest::newRow("--url with a fragment")
        << none << 0600 << "" << W{"--url", "ws://h/#x"}
        << QByteArray("darv-tool: --url: a station's URL has no #fragment\n");
    // An empty value is refused while the command line is read, before a station is looked for,
    // hence the "command line: " in front. The two rows after it behave alike.
    QTest::newRow("--url empty")
        << none << 0600 << "" << W{"--url="}
        << QByteArray("command line: darv-tool: --url needs a ws:// or wss:// URL\n");
    QTest::newRow("--station empty")
        << none << 0600 << "" << W{"--station", ""}
        << QByteArray("command line: darv-tool: --station needs a station name\n");
    QTest::newRow("--cacert empty")
        << none << 0600 << "" << W{"--cacert="}
        << QByteArray("command line: darv-tool: --cacert needs a file\n");
}

void StationsTest::resolution()
{
    QFETCH(QByteArray, config);
    QFETCH(int, mode);
    QFETCH(QString, env);
    QFETCH(QList<QByteArray>, words);
    QFETCH(QByteArray, expected);
    const QByteArray got = resolved(config, uint(mode), env, words);
    QCOMPARE(got, expected);
    // "hunter2" is the password in the --url rows. QCOMPARE leaves the slot on a mismatch, so this
    // line is reached with got equal to expected and also keeps the password out of the table's
    // own texts.
    QVERIFY2(!got.contains("hunter2"), "a password was echoed");
}

void StationsTest::configErrors_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("error");
    // Builds the complete message for one line of the file. Lines count from 1, and comments and
    // blank lines count too: in "# x\nhost\n" the faulty line is 2.
    auto at = [](int line, const QByteArray &why) {
        return "darv-tool: CONFIG:" + QByteArray::number(line) + ": " + why + '\n';
    };
    const QByteArray expected = "expected KEY = VALUE, [station NAME] or a comment";
    QTest::newRow("no =") << QByteArray("# x\nhost\n") << at(2, expected);
    QTest::newRow("no key") << QByteArray("[station a]\n = 1\n") << at(2, expected);
    QTest::newRow("no value") << QByteArray("[station a]\nport =\n") << at(2, "port has no value");
    QTest::newRow("unknown key") << QByteArray("[station a]\nhots = h\n")
                                 << at(2, "unknown key 'hots'");
    QTest::newRow("keys are case-sensitive")
        << QByteArray("[station a]\nHost = h\n") << at(2, "unknown key 'Host'");
    QTest::newRow("unknown key before the sections")
        << QByteArray("station = a\n") << at(1, "unknown key 'station'");
    // A known key in the wrong place gets its own message, unlike "station" in the row above,
    // which is no key at all.
    QTest::newRow("a station key before the sections")
        << QByteArray("host = h\n[station a]\n")
        << at(1, "host belongs in a [station NAME] section");
    QTest::newRow("default inside a section")
        << QByteArray("[station a]\ndefault = a\n")
        << at(2, "default belongs before the first [station NAME] section");
    // Giving the same value twice is refused as well. For repeated keys and sections the error
    // stands on the later line and names the earlier one.
    QTest::newRow("default twice") << QByteArray("default = a\ndefault = a\n[station a]\n")
                                   << at(2, "default is already given on line 1");
    QTest::newRow("default names no station")
        << QByteArray("default = b\n[station a]\n") << at(1, "default names no station: 'b'");
    QTest::newRow("a key twice") << QByteArray("[station a]\nport = 1\n\nport = 2\n")
                                 << at(4, "port is already given on line 2");
    QTest::newRow("a station twice") << QByteArray("[station a]\n[station b]\n[station a]\n")
                                     << at(3, "station a is already defined on line 1");
    QTest::newRow("unclosed header")
        << QByteArray("[station a\n") << at(1, "a section header ends with ']'");
    QTest::newRow("other section")
        << QByteArray("[server a]\n") << at(1, "expected [station NAME]");
    QTest::newRow("header without a name")
        << QByteArray("[station]\n") << at(1, "expected [station NAME]");
    QTest::newRow("header with two names")
        << QByteArray("[station a b]\n") << at(1, "expected [station NAME]");
    QTest::newRow("a name with a slash")
        << QByteArray("[station a/b]\n")
        << at(1, "a station name is letters, digits, '-', '_' and '.': 'a/b'");
    QTest::newRow("port 0") << QByteArray("[station a]\nport = 0\n")
                            << at(2, "port: not a port number (1-65535): '0'");
    QTest::newRow("port 65536") << QByteArray("[station a]\nport = 65536\n")
                                << at(2, "port: not a port number (1-65535): '65536'");
    QTest::newRow("port with text") << QByteArray("[station a]\nport = 80x\n")
                                    << at(2, "port: not a port number (1-65535): '80x'");
    QTest::newRow("port negative") << QByteArray("[station a]\nport = -1\n")
                                   << at(2, "port: not a port number (1-65535): '-1'");
    QTest::newRow("host not a host") << QByteArray("[station a]\nhost = h:80/x\n")
                                     << at(2, "host: not a host name or address: 'h:80/x'");
    QTest::newRow("url with a password, not echoed")
        << QByteArray("[station a]\nurl = wss://op:hunter2@h/\n")
        << at(2, "url: a URL cannot hold a password; give it in a station profile (password_file)");
    QTest::newRow("url http") << QByteArray("[station a]\nurl = http://h/\n")
                              << at(2, "url: not a ws:// or wss:// URL");
    QTest::newRow("url and host") << QByteArray("[station a]\nurl = ws://h/\nhost = h\n")
                                  << at(3, "host and port cannot be given with url in [station a]");
    QTest::newRow("port and url") << QByteArray(
        "[station a]\nport = 1\nurl = ws://h/\n[station b]\n")
                                  << at(2, "host and port cannot be given with url in [station a]");
    QTest::newRow("cacert without wss://")
        << QByteArray("[station a]\nurl = ws://h/\ncacert = /ca.pem\n")
        << at(3, "cacert and insecure need a wss:// url in [station a]");
    QTest::newRow("insecure without a url")
        << QByteArray("[station a]\ninsecure = no\nport = 1\n")
        << at(2, "cacert and insecure need a wss:// url in [station a]");
    QTest::newRow("cacert relative")
        << QByteArray("[station a]\ncacert = ca.pem\n")
        << at(2, "cacert: give an absolute path or one beginning with ~/");
    QTest::newRow("password_file relative")
        << QByteArray("[station a]\nuser = u\npassword_file = p\n")
        << at(3, "password_file: give an absolute path or one beginning with ~/");
    QTest::newRow("insecure not a flag")
        << QByteArray("[station a]\nurl = wss://h/\ninsecure = 1\n")
        << at(3, "insecure: expected true, false, yes or no: '1'");
    QTest::newRow("user without a password")
        << QByteArray("[station a]\nuser = u\n[station b]\n")
        << at(2, "user needs a password or a password_file in [station a]");
    QTest::newRow("password without a user") << QByteArray("[station a]\npassword = p\n")
                                             << at(2, "a password needs a user in [station a]");
    QTest::newRow("password and password_file")
        << QByteArray("[station a]\nuser = u\npassword = p\npassword_file = /p\n")
        << at(4, "password and password_file cannot both be given in [station a]");
    QTest::newRow("user with a colon") << QByteArray("[station a]\nuser = u:v\npassword = p\n")
                                       << at(2, "user: a user name cannot hold ':'");
    // The trailing CR is taken off as part of the line end, while the escape byte inside the value
    // stays and is shown as \x1b.
    QTest::newRow("controls in a value are shown, not obeyed")
        << QByteArray("[station a]\nport = 1\x1b[2J\r\n")
        << at(2, "port: not a port number (1-65535): '1\\x1b[2J'");
    QTest::newRow("not UTF-8") << QByteArray("[station a]\nhost = h\xff\n")
                               << at(2, "not UTF-8 text");
    // The length is given because a plain literal would end at the NUL: 12 bytes for the header
    // line, 8 for "host = h", then NUL, x and the line break make 23. A NUL is valid UTF-8, but it
    // is refused with the same message.
    QTest::newRow("a NUL byte") << QByteArray("[station a]\nhost = h\0x\n", 23)
                                << at(2, "not UTF-8 text");
    QTest::newRow("user for ws://")
        << QByteArray("[station a]\nurl = ws://h/\nuser = u\npassword = p\n")
        << at(3, "user and password need a wss:// url, not to go in clear in [station a]");
    QTest::newRow("user for host and port")
        << QByteArray("[station a]\nuser = u\npassword_file = /p\n")
        << at(2, "user and password need a wss:// url, not to go in clear in [station a]");
    // A file of 37,000 stations (under 1 MiB) is read as a small one.
    QByteArray many = "default = s36999\n";
    for (int i = 0; i < 37000; ++i)
        many += "[station s" + QByteArray::number(i) + "]\nport=1\n";
    QTest::newRow("37,000 stations") << many << QByteArray("accepted");
    QTest::newRow("37,000 stations, the 6th again at the end")
        << many + "[station s5]\n"
        << at(74002, "station s5 is already defined on line 12");
    QTest::newRow("37,000 stations, the last one's key twice")
        << many + "port=2\n"
        << at(74002, "port is already given on line 74001");
    // The password line shows that '#' opens a comment only at the start of a line: if it did so
    // inside a value, password would be left without one and the file would be refused.
    QTest::newRow("accepted: a byte order mark, comments, blank lines, CR LF, spaces, quotes kept")
        << QByteArray(
               "\xef\xbb\xbf\n  # c\r\n;c\n default=a \n[ station  a ]\r\nurl=wss://h\nuser = \"u\"\npassword = # not a comment\n")
        << QByteArray("accepted");
}

void StationsTest::configErrors()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, error);
    const QByteArray got = parseError(config);
    QCOMPARE(got, error);
    QVERIFY2(!got.contains("hunter2"), "a password was echoed");
}

// The file itself: where it is looked for, and one that cannot be read.
void StationsTest::files()
{
    ConfigHome home;
    StationConfig cfg;
    QByteArray err;
    // A missing file is a success with exists left false, because running without profiles is
    // normal. The cases below are errors instead, since something is there under that name.
    QVERIFY(loadStationConfig(home.file(), &cfg, &err));
    QVERIFY(!cfg.exists);
    QVERIFY(err.isEmpty());

    // Makes a directory where the file should be. Its parent is created on the way and stays when
    // rmdir() removes the last part, so the links below have a place to go.
    QVERIFY(QDir().mkpath(home.file()));
    StationConfig dir;
    QVERIFY(!loadStationConfig(home.file(), &dir, &err));
    QCOMPARE(err, "darv-tool: " + home.file().toUtf8() + ": cannot read: Is a directory\n");

    QVERIFY(QDir().rmdir(home.file()));
    // /dev/zero can be opened and never ends, so a loader that simply read it would not come back.
    // It has to be refused for its type before its content is read.
    QVERIFY(QFile::link("/dev/zero", home.file()));
    StationConfig device;
    err.clear();
    QVERIFY(!loadStationConfig(home.file(), &device, &err));
    QCOMPARE(err, "darv-tool: " + home.file().toUtf8() + ": cannot read: not a regular file\n");
    QVERIFY(QFile::remove(home.file()));
    // A link whose target is gone is not the same as no file: someone set it up, so it is reported
    // and not passed over in favour of the defaults.
    QVERIFY(QFile::link(home.dir.filePath("gone"), home.file()));
    StationConfig dangling;
    err.clear();
    QVERIFY(!loadStationConfig(home.file(), &dangling, &err));
    QCOMPARE(err,
             "darv-tool: " + home.file().toUtf8() + ": cannot read: No such file or directory\n");
    QVERIFY(QFile::remove(home.file()));
    // One byte over the limit: 1,048,577 against 1,048,576. The text is a single comment line, so
    // its size is the one thing that can be refused.
    QVERIFY(home.write(QByteArray((1 << 20) + 1, '#')));
    StationConfig large;
    err.clear();
    QVERIFY(!loadStationConfig(home.file(), &large, &err));
    QCOMPARE(err, "darv-tool: " + home.file().toUtf8()
                      + ": too large for a configuration file (over 1 MiB)\n");
    QVERIFY(QFile::remove(home.file()));
    err.clear();
    // Owner and group read make 0440, which shows that mode holds the plain octal permission bits
    // used in the messages. The file loads although the group can read it, because the loader only
    // records the mode; resolveStation() judges it for the chosen station.
    QVERIFY(
        home.write("default = a\n[station a]\nport = 1\n", QFile::ReadOwner | QFile::ReadGroup));
    StationConfig read;
    err.clear();
    QVERIFY(loadStationConfig(home.file(), &read, &err));
    QVERIFY(read.exists);
    QCOMPARE(read.mode, 0440u);
    QCOMPARE(read.defaultName, QStringLiteral("a"));

    // A file under the home directory is named from "~".
    const QByteArray oldHome = qgetenv("HOME");
    // The temporary directory becomes the home directory, so the file just written lies at
    // ~/darv-tool/config.
    qputenv("HOME", home.dir.path().toUtf8());
    StationConfig underHome;
    loadStationConfig(home.file(), &underHome, &err);
    QCOMPARE(underHome.shownPath, QByteArray("~/darv-tool/config"));
    // The XDG rules say that a relative path in this variable is to be ignored, so the path falls
    // back to .config under HOME, which is still the temporary directory.
    qputenv("XDG_CONFIG_HOME", "relative/dir");   // not absolute: ignored
    QCOMPARE(stationConfigPath(), home.dir.path() + "/.config/darv-tool/config");
    qputenv("XDG_CONFIG_HOME", "/xdg");
    QCOMPARE(stationConfigPath(), QStringLiteral("/xdg/darv-tool/config"));
    // The later tests start the tool with a copy of this process's environment, so HOME has to be
    // put back before they run.
    qputenv("HOME", oldHome);
}

void StationsTest::passwordFile_data()
{
    QTest::addColumn<QByteArray>("content");   // null: no such file
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("expected");
    // What a row gives when the password is read as exactly "pw". A stray CR or a second line
    // taken into it would change the base64 text and fail the comparison.
    const QByteArray auth = "wss://h/ auth=Basic " + QByteArray("op:pw").toBase64();
    QTest::newRow("first line only") << QByteArray("pw\r\nsecond\n") << 0600 << auth;
    QTest::newRow("no line break") << QByteArray("pw") << 0400 << auth;
    QTest::newRow("readable by others")
        << QByteArray("pw\n") << 0604
        << QByteArray(
               "darv-tool: PASS: it holds a password, but the file's mode 0604 lets others read it; "
               "it must be 0600 or stricter (chmod 600 PASS)\n");
    // The file is not empty as such; its first line is. That line alone is the password, so
    // nothing usable is left.
    QTest::newRow("empty") << QByteArray("\n") << 0600
                           << QByteArray("darv-tool: PASS: the password file is empty\n");
    QTest::newRow("missing") << QByteArray() << 0600
                             << QByteArray(
                                    "darv-tool: PASS: cannot read: No such file or directory\n");
    // Here the content is a marker: passwordFile() turns this value into a link to the device and
    // does not write it into a file. The mode is not used for this row.
    QTest::newRow("a device") << QByteArray("/dev/zero") << 0600
                              << QByteArray("darv-tool: PASS: cannot read: not a regular file\n");
}

void StationsTest::passwordFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString pass = dir.path() + "/pass";
    if (content == "/dev/zero") {
        QVERIFY(QFile::link("/dev/zero", pass));
    } else if (!content.isNull()) {
        QVERIFY(writeFile(pass, content, kOwnerOnly));
        // Written as owner-only first and then set to the row's mode. Only 0400, 0200 and 04 are
        // translated, so a row with a group bit would need another line here, or the file would
        // get a stricter mode than the table says.
        QVERIFY(QFile::setPermissions(pass, QFileDevice::Permissions(
                                                (mode & 0400 ? QFile::ReadOwner : 0)
                                                | (mode & 0200 ? QFile::WriteOwner : 0)
                                                | (mode & 04 ? QFile::ReadOther : 0))));
    }
    // The config file may be readable by all: it holds no password itself.
    const QByteArray config = "[station a]\nurl = wss://h/\nuser = op\npassword_file = "
                            + pass.toUtf8() + '\n';
    QByteArray got = resolved(config, 0644, "a", {});
    // The path differs from run to run and can occur twice in one message, in front and in the
    // chmod hint. replace() changes both.
    QCOMPARE(got.replace(pass.toUtf8(), "PASS"), expected);
}

// A profile's history (db, db_password_file) for record and history,
// which --db on the command line sets aside.
void StationsTest::profileDb_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("passMode");           // of PASS, holding "pw\n"
    QTest::addColumn<QString>("env");            // DARV_TOOL_STATION
    QTest::addColumn<QByteArrayList>("words");   // before "history stats", unless they hold it
    QTest::addColumn<QByteArray>("expected");    // "DB|PASSWORD", or the error
    // Station a keeps its history in a PostgreSQL database with a password file, station b in a
    // local file. There is no default line, so a row without a choice of station gets neither.
    const QByteArray club = "[station a]\nhost = h\ndb = postgresql://op@127.0.0.1/club\n"
                            "db_password_file = PASS\n[station b]\nport = 1\ndb = ~/b.db\n";
    // The path comes back with its "~" unexpanded. The '|' with nothing after it means that there
    // is no password.
    QTest::newRow("the default profile's file")
        << "default = b\n" + club << 0600 << "" << QByteArrayList{} << QByteArray("~/b.db|");
    QTest::newRow("a URL with its password file")
        << club << 0600 << "" << QByteArrayList{"--station", "a"}
        << QByteArray("postgresql://op@127.0.0.1/club|pw");
    QTest::newRow("from DARV_TOOL_STATION") << club << 0400 << "a" << QByteArrayList{}
                                            << QByteArray("postgresql://op@127.0.0.1/club|pw");
    // Mode 0644 would be refused if the password file were looked at, so success here proves that
    // --db skips it. The words carry the command themselves because --db follows it.
    QTest::newRow("--db sets both aside, the file unread")
        << club << 0644 << ""
        << QByteArrayList{"--station", "a", "history", "stats", "--db", "/x.db"}
        << QByteArray("/x.db|");
    QTest::newRow("no profile: the default file")
        << club << 0600 << "" << QByteArrayList{} << QByteArray("|");
    QTest::newRow("a profile without db") << QByteArray("[station c]\nport = 1\n") << 0600 << ""
                                          << QByteArrayList{"--station", "c"} << QByteArray("|");
    QTest::newRow("password file readable by others")
        << club << 0640 << "" << QByteArrayList{"--station", "a"}
        << QByteArray("darv-tool: PASS: it holds a password, but the file's mode 0640 lets others"
                      " read it; it must be 0600 or stricter (chmod 600 PASS)\n");
    // The value passes parseStationConfig() and is refused when resolveDb() asks the check
    // function, so there is no "config: " prefix. The line number is that of the section header,
    // 1, and not of the db line, 3.
    QTest::newRow("not a database value")
        << QByteArray("[station a]\nport = 1\ndb = mysql://h/x\n") << 0600 << ""
        << QByteArrayList{"--station", "a"}
        << QByteArray("darv-tool: CONFIG:1: db in [station a]: a database is a file, or"
                      " postgresql://[USER@]HOST[:PORT]/DBNAME\n");
    // Unlike the row above, this one stops the parser itself, at the db line, so it is refused
    // whichever station the run would choose.
    QTest::newRow("a password in the URL")
        << QByteArray("[station a]\nport = 1\ndb = postgresql://op:hunter2@h/club\n") << 0600 << ""
        << QByteArrayList{"--station", "a"}
        << QByteArray("config: darv-tool: CONFIG:3: db: a URL cannot hold a password; give it in"
                      " db_password_file\n");
    QTest::newRow("a password file without db")
        << QByteArray("[station a]\nport = 1\ndb_password_file = PASS\n") << 0600 << ""
        << QByteArrayList{"--station", "a"}
        << QByteArray("config: darv-tool: CONFIG:3: db_password_file needs a db ="
                      " postgresql://... URL in [station a]\n");
    QTest::newRow("a password file for an SQLite file")
        << QByteArray("[station a]\nport = 1\ndb = /h.db\ndb_password_file = PASS\n") << 0600 << ""
        << QByteArrayList{"--station", "a"}
        << QByteArray("config: darv-tool: CONFIG:4: db_password_file needs a db ="
                      " postgresql://... URL in [station a]\n");
    QTest::newRow("a relative password file")
        << QByteArray("[station a]\nport = 1\ndb = postgres://h/c\ndb_password_file = p\n") << 0600
        << "" << QByteArrayList{"--station", "a"}
        << QByteArray("config: darv-tool: CONFIG:4: db_password_file: give an absolute path or one"
                      " beginning with ~/\n");
}

void StationsTest::profileDb()
{
    QFETCH(QByteArray, config);
    QFETCH(int, passMode);
    QFETCH(QString, env);
    QFETCH(QByteArrayList, words);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString pass = dir.path() + "/pass";
    QVERIFY(writeFile(pass, "pw\n", kOwnerOnly));
    // Owner read is set whatever the row says, so that the file can be opened. The bits 0200, 040
    // and 04 are the others carried over from passMode.
    QVERIFY(
        QFile::setPermissions(pass, QFileDevice::Permissions(
                                        QFile::ReadOwner | (passMode & 0200 ? QFile::WriteOwner : 0)
                                        | (passMode & 040 ? QFile::ReadGroup : 0)
                                        | (passMode & 04 ? QFile::ReadOther : 0))));
    config.replace("PASS", pass.toUtf8());
    StationConfig cfg;
    cfg.path = QStringLiteral("CONFIG");
    cfg.shownPath = "CONFIG";
    cfg.exists = true;
    // Readable by all on purpose: the profile names a password file but holds no password, so the
    // configuration's own mode must not matter here.
    cfg.mode = 0644;
    QByteArray err;
    QByteArray got;
    Args args;
    // Rows normally give just the options before the command, and "history stats" is added. A row
    // that puts options after the command spells it out, and adding it again would break the line.
    const ParseResult parsed = parseCommandLine(ArgList{"darv-tool"} + words
                                                    + (words.contains("history")
                                                           ? ArgList{}
                                                           : ArgList{"history", "stats"}),
                                                args);
    QCOMPARE(int(parsed.outcome), int(ParseResult::Run));
    if (!parseStationConfig(config, &cfg, &err)) {
        got = "config: " + err;
    } else {
        // resolveDb() is handed the test for a valid database value as a function. The parsed
        // DbSpec is thrown away, since only the verdict and the reason in why are needed.
        const auto check = [](const QString &value, QByteArray *why) {
            history::DbSpec target;
            return history::parseDbSpec(value, &target, why);
        };
        QString db;
        QByteArray password;
        // The condition is evaluated before either branch, so db, password and err are already
        // filled when they are read. With no database chosen the text is a bare "|".
        got = resolveDb(args, env, cfg, check, &db, &password, &err) ? db.toUtf8() + '|' + password
                                                                     : err;
    }
    QCOMPARE(got.replace(pass.toUtf8(), "PASS"), expected);
    QVERIFY2(!got.contains("hunter2"), "a password was echoed");
}

// --- end to end --------------------------------------------------------------

void StationsTest::urlAndProfilesReachTheStation_data()
{
    QTest::addColumn<QByteArray>("config");   // PORT: the station's
    QTest::addColumn<QString>("env");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("path");   // the request path the station saw
    QTest::addColumn<QByteArray>("authorization");
    const QByteArray none;
    QTest::newRow("--url") << none << "" << QStringList{"--url", "ws://127.0.0.1:PORT/vorlen"}
                           << "/vorlen" << none;
    // A URL without a path still has to ask for something, and the station sees "/".
    QTest::newRow("--url without a path")
        << none << "" << QStringList{"--url=ws://127.0.0.1:PORT"} << "/" << none;
    QTest::newRow("the default profile")
        << QByteArray("default = s\n[station s]\nurl = ws://127.0.0.1:PORT/v\n") << ""
        << QStringList() << "/v" << none;
    QTest::newRow("a host-and-port profile by DARV_TOOL_STATION")
        << QByteArray("[station s]\nhost = 127.0.0.1\nport = PORT\n") << "s" << QStringList() << "/"
        << none;
    // Both the default and DARV_TOOL_STATION point to x on port 1, so the run reaches the scripted
    // station only if --station wins over the two of them.
    QTest::newRow("--station over DARV_TOOL_STATION")
        << QByteArray(
               "default = x\n[station x]\nport = 1\n[station s]\nurl = ws://127.0.0.1:PORT/\n")
        << "x" << QStringList{"--station", "s"} << "/" << none;
    // The profile's wss URL on port 1 is dropped with its user, and the run goes to localhost in
    // plain ws. The station must see no Authorization header.
    QTest::newRow("--port over the profile, without its password")
        << QByteArray(
               "default = s\n[station s]\nurl = wss://127.0.0.1:1/\nuser = op\npassword = p\n")
        << "" << QStringList{"--port", "PORT"} << "/" << none;
}

void StationsTest::urlAndProfilesReachTheStation()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, env);
    QFETCH(QStringList, args);
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);
    ScriptedStation st;
    QString requestPath;
    // Starts as a text that no row expects, so a run that never greeted the station cannot pass
    // for one that sent no header.
    QByteArray requestAuth = "none seen";
    // The request is read while the client is connected, and path and header are copied out for
    // the checks after the run.
    st.onGreeted = [&](QWebSocket *client) {
        requestPath = client->requestUrl().path();
        requestAuth = client->request().rawHeader("Authorization");
    };
    st.replyWith(QJsonObject{{"callsign", "W5XYZ"}});
    ConfigHome home;
    const QByteArray port = QByteArray::number(st.port());
    if (!config.isNull())
        QVERIFY(home.write(QByteArray(config).replace("PORT", port)));
    // replaceInStrings() is case-sensitive, so PORT is replaced while the option --port stays as
    // it is. The command word comes last, after the station options.
    const RunResult r = runWith(home.env(env),
                                args.replaceInStrings("PORT", port) + QStringList{"status"}, &st);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QVERIFY(r.out.startsWith("Callsign   : W5XYZ\n"));
    QCOMPARE(st.connections, 1);
    QCOMPARE(requestPath, path);
    QCOMPARE(requestAuth, authorization);
}

void StationsTest::refusedWithoutContact_data()
{
    QTest::addColumn<QByteArray>("config");   // null: no file
    QTest::addColumn<QString>("env");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("err");   // CONFIG: the file's path
    QTest::newRow("unknown --station")
        << portConfig() << "" << QStringList{"--station", "there", "status"}
        << QByteArray("darv-tool: --station: no station 'there' in CONFIG\n");
    QTest::newRow("unknown DARV_TOOL_STATION, no file")
        << QByteArray() << "there" << QStringList{"--port", "PORT", "status"}
        << QByteArray(
               "darv-tool: DARV_TOOL_STATION: no station 'there' in CONFIG (there is no such file)\n");
    QTest::newRow("a line that does not parse, whatever the command line")
        << portConfig("hots = x\n") << "" << QStringList{"--port", "PORT", "status"}
        << QByteArray("darv-tool: CONFIG:4: unknown key 'hots'\n");
    // The mode 0644 in the message comes from refusedWithoutContact(), which writes the file
    // readable by all.
    QTest::newRow("a readable password")
        << QByteArray(
               "default = s\n[station s]\nurl = wss://127.0.0.1:PORT/\nuser = op\npassword = p\n")
        << "" << QStringList{"status"}
        << QByteArray(
               "darv-tool: CONFIG: station s holds a password, but the file's mode 0644 lets others read "
               "it; it must be 0600 or stricter (chmod 600 CONFIG)\n");
    // The configuration file serves as its own password file, which saves a second file: it is
    // already written readable by others, and that is the fault wanted here.
    QTest::newRow("record: a db password file others can read")
        << QByteArray("default = s\n[station s]\nport = PORT\ndb = postgresql://op@127.0.0.1/club\n"
                      "db_password_file = CONFIG\n")
        << "" << QStringList{"record"}
        << QByteArray(
               "darv-tool: CONFIG: it holds a password, but the file's mode 0644 lets others read"
               " it; it must be 0600 or stricter (chmod 600 CONFIG)\n");
    QTest::newRow("record: a profile's db that is no database")
        << QByteArray("[station s]\nport = PORT\ndb = sqlite://x\n") << "s" << QStringList{"record"}
        << QByteArray("darv-tool: CONFIG:1: db in [station s]: a database is a file, or"
                      " postgresql://[USER@]HOST[:PORT]/DBNAME\n");
    QTest::newRow("--url with a password, not echoed")
        << QByteArray() << "" << QStringList{"--url", "ws://op:hunter2@127.0.0.1:PORT/", "status"}
        << QByteArray(
               "darv-tool: --url: a URL cannot hold a password; give it in a station profile (password_file)\n");
    QTest::newRow("--url and --port")
        << QByteArray() << ""
        << QStringList{"--url", "ws://127.0.0.1:PORT/", "--port", "PORT", "status"}
        << QByteArray("darv-tool: --url cannot be given with --host or --port\n");
    // Each of these options chooses or shapes the connection, so it is accepted only in front of
    // the command word. Both forms, with a space and with '=', are covered.
    QTest::newRow("--station after the command word")
        << portConfig() << "" << QStringList{"status", "--station", "here"}
        << QByteArray("darv-tool: --station must come before the command word\n");
    QTest::newRow("--url= after the command word")
        << QByteArray() << "" << QStringList{"status", "--url=ws://h/"}
        << QByteArray("darv-tool: --url must come before the command word\n");
    QTest::newRow("--insecure after the command word")
        << QByteArray() << "" << QStringList{"status", "--insecure"}
        << QByteArray("darv-tool: --insecure must come before the command word\n");
    QTest::newRow("--cacert after the command word")
        << QByteArray() << "" << QStringList{"radio", "get", "--cacert", "f"}
        << QByteArray("darv-tool: --cacert must come before the command word\n");
}

void StationsTest::refusedWithoutContact()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, env);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);
    ScriptedStation st;
    ConfigHome home;
    const QByteArray port = QByteArray::number(st.port());
    // CONFIG is replaced inside the text too, for the row that names the file as its password
    // file. Group and other read are added on top of owner-only, which gives the 0644 that the
    // messages quote.
    if (!config.isNull())
        QVERIFY(home.write(QByteArray(config)
                               .replace("PORT", port)
                               .replace("CONFIG", home.file().toUtf8()),
                           kOwnerOnly | QFile::ReadGroup | QFile::ReadOther));
    const RunResult r = runWith(home.env(env), args.replaceInStrings("PORT", port));
    QCOMPARE(r.err, QByteArray(err).replace("CONFIG", home.file().toUtf8()));
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.status, 1);
    // The station lives in this process and notices a connection only while events are handled.
    // The short wait gives a late one the chance to be counted; without it the zero below would
    // prove little.
    QTest::qWait(50);
    QCOMPARE(st.connections, 0);
}

// A file that names no default, and an empty DARV_TOOL_STATION, leave a
// run exactly as it is without them: the same bytes out, the same request.
void StationsTest::noConfigChangesNothing()
{
    const QList<QStringList> commands = {
        {"status"},
        {"radio", "freq", "14078"},
        {"--json", "bands"},
        {"messages", "--limit", "2"},
    };
    for (const QStringList &command : commands) {
        // Index 0 is the run without a file and index 1 the run with one. Each gets a fresh
        // station and directory, so nothing carries over between the two.
        RunResult runs[2];
        for (int withFile = 0; withFile < 2; ++withFile) {
            ScriptedStation st;
            // The same reply serves all four commands. It need not suit each of them, since the
            // two runs are compared with each other and not with a fixed text.
            st.replyWith(QJsonObject{{"callsign", "W5XYZ"}, {"freq_khz", 14078}});
            ConfigHome home;
            if (withFile)
                QVERIFY(home.write("[station other]\nhost = 127.0.0.9\nport = 9\n"));
            runs[withFile] = runWith(home.env(),
                                     QStringList{"--port", QString::number(st.port())} + command,
                                     &st);
            QCOMPARE(st.connections, 1);
        }
        QCOMPARE(runs[1].out, runs[0].out);
        QCOMPARE(runs[1].err, runs[0].err);
        QCOMPARE(runs[1].status, runs[0].status);
        QCOMPARE(runs[1].frames.size(), 1);
        QJsonObject a = runs[0].request(), b = runs[1].request();
        // The id is taken out of both requests, so that everything else in them has to match.
        a.remove("id");
        b.remove("id");
        QCOMPARE(b, a);
    }
}

// "Cannot connect to Vorlen at …" names the URL the run used.
void StationsTest::linesNameTheUrl()
{
    ConfigHome home;
    const QByteArray closed = QByteArray::number(closedPort());
    // The path and the query are there to show that the message repeats the URL in full and not
    // just its host and port.
    QVERIFY(
        home.write("default = s\n[station s]\nurl = ws://127.0.0.1:" + closed + "/vorlen?x=1\n"));
    const RunResult r = runWith(home.env(), {"status"});
    QCOMPARE(r.status, 1);
    // The three bytes are a dash in UTF-8. The comparison stops after it, because the reason that
    // follows comes from the system and may differ.
    QVERIFY2(r.err.startsWith("Cannot connect to Vorlen at ws://127.0.0.1:" + closed
                              + "/vorlen?x=1 \xe2\x80\x94 "),
             r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
}

// "Reconnected to …" names the URL as well.
void StationsTest::reconnectedNamesTheUrl()
{
    ScriptedStation st;
    int greeted = 0;
    // The first connection is closed 50 ms after the greeting and the second is left open, so
    // there is exactly one loss to recover from. The client is the timer's context object, so the
    // timer does not fire if the client is gone by then.
    st.onGreeted = [&](QWebSocket *client) {
        if (++greeted == 1)
            QTimer::singleShot(50, client, [client] { client->close(); });
    };
    ConfigHome home;
    QProcessEnvironment env = home.env();
    // Keeps the test short. The message expected below still says 1 s with this set.
    env.insert("DARV_TOOL_TEST_BACKOFF_SCALE", "0.01");
    ToolProcess p;
    p.proc.setProcessEnvironment(env);
    const QByteArray url = "ws://127.0.0.1:" + QByteArray::number(st.port()) + "/vorlen";
    p.start({"--url", QString::fromUtf8(url), "monitor", "--reconnect"});
    // The signal must not come before the second connection. "Reconnecting" in the first message
    // does not contain "Reconnected", so this waits for the right line.
    QVERIFY(p.waitForStderr("Reconnected"));
    QTest::qWait(50);
    p.sendSignal(SIGINT);
    const RunResult r = p.finish();
    QCOMPARE(r.err, "Connection lost: Connection closed unexpectedly. Reconnecting in 1 s.\n"
                    "Reconnected to "
                        + url + ".\n");
    QCOMPARE(st.connections, 2);
}

void StationsTest::listing()
{
    ConfigHome home;
    // One station of each kind: a host without a port, a url with a user, and a port without a
    // host. Their order is not alphabetical, which shows that the list keeps the order of the
    // file.
    QVERIFY(home.write(
        "default = shack\n"
        "[station home]\nhost = ::1\n"
        "[station shack]\nurl = wss://shack.example.org:8443/vorlen\nuser = op\npassword = p\n"
        "[station p]\nport = 2300\n"));
    RunResult r = runWith(home.env(), {"stations"});
    QCOMPARE(r.err, QByteArray());
    // The names are padded to the longest, "shack", plus two spaces. Missing halves are filled
    // from the defaults, port 2102 and localhost, the IPv6 address gets its brackets, and the user
    // name is not shown.
    QCOMPARE(r.out, QByteArray("home   ws://[::1]:2102\n"
                               "shack  wss://shack.example.org:8443/vorlen  (default)\n"
                               "p      ws://localhost:2300\n"));
    QCOMPARE(r.status, 0);

    r = runWith(home.env(), {"--json", "stations"});
    QCOMPARE(
        r.out,
        QByteArray(
            "{\"default\":\"shack\",\"stations\":[{\"name\":\"home\",\"url\":\"ws://[::1]:2102\"},"
            "{\"name\":\"shack\",\"url\":\"wss://shack.example.org:8443/vorlen\"},"
            "{\"name\":\"p\",\"url\":\"ws://localhost:2300\"}]}\n"));
    QCOMPARE(r.status, 0);

    // No file: nothing to list, and where the file goes, with a profile
    // (on standard error: standard output is the list). A broken one: its line.
    ConfigHome empty;
    // Having no file is not a failure: the status is 0 and the hint goes to standard error, so a
    // script reading the list gets an empty one.
    r = runWith(empty.env(), {"stations"});
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.err, "darv-tool: no station profiles: they go in " + empty.file().toUtf8()
                        + ", for example:\n  [station home]\n  host = 192.168.4.1\n");
    QCOMPARE(r.status, 0);
    r = runWith(empty.env(), {"--json", "stations"});
    // Without a default the key is left out altogether, not given as an empty string.
    QCOMPARE(r.out, QByteArray("{\"stations\":[]}\n"));
    QVERIFY(empty.write("[station a]\nport = x\n"));
    r = runWith(empty.env(), {"stations"});
    QCOMPARE(r.err, "darv-tool: " + empty.file().toUtf8()
                        + ":2: port: not a port number (1-65535): 'x'\n");
    QCOMPARE(r.status, 1);
    // In a batch it is refused like the live modes.
    QVERIFY(empty.write(""));
    // The file was emptied just above, because the broken one would stop the run with its own
    // error before the batch was read.
    ScriptedStation st;
    ToolProcess p;
    p.proc.setProcessEnvironment(empty.env());
    p.start({"batch"}, &st);
    p.proc.write("stations\n");
    // The batch reads its commands from standard input, so closing it marks the end; left open,
    // the tool could go on waiting for another line.
    p.proc.closeWriteChannel();
    r = p.finish();
    QCOMPARE(r.err, QByteArray("darv-tool: line 1: stations cannot run in a batch\n"));
    QCOMPARE(r.status, 1);
}

// Runs the tests under a QCoreApplication, so no display is needed, while sockets, timers and
// child processes still have the event loop they depend on.
QTEST_GUILESS_MAIN(StationsTest)
#include "test_stations.moc"
