// The command line: global options, the command-position checks and the
// usage text. Rejected command lines must not contact anything, so every
// end-to-end row runs with a station listening on the port it names.

#include "cli.h"
#include "support/runner.h"
#include "support/station.h"

#include <QFile>
#include <QtTest>

namespace {

const QByteArray kHint = "Run 'darv-tool --help' for usage.\n";

QByteArray golden()
{
    QFile f(QStringLiteral(DARV_TESTS_DIR "/usage.golden"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("usage.golden is missing");
}

QStringList withPort(QStringList args, quint16 port)
{
    return args.replaceInStrings(QStringLiteral("PORT"), QString::number(port));
}

ArgList argList(const QList<QByteArray> &words)
{
    return ArgList{"darv-tool"} + words;
}

} // namespace

class CliTest : public QObject {
    Q_OBJECT
private slots:
    void rejectedOrAnswered_data();
    void rejectedOrAnswered();
    void accepted_data();
    void accepted();
    void globalOptions_data();
    void globalOptions();
};

// Command lines that end before the run phase: exact stdout, stderr and
// status, and no connection.
void CliTest::rejectedOrAnswered_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");
    const QByteArray usage = golden();
    const QByteArray version = "darv-tool " DARV_PROJECT_VERSION "-ALPHA\n";
    const QByteArray none;
    auto unknownOption = [](const QByteArray &w) { return "darv-tool: unknown option: " + w + '\n' + kHint; };

    QTest::newRow("no arguments") << QStringList() << usage << none << 1;
    QTest::newRow("only global options") << QStringList{"--port", "PORT", "--host", "h"} << usage << none << 1;
    QTest::newRow("--help") << QStringList{"--port", "PORT", "--help"} << usage << none << 0;
    QTest::newRow("-h") << QStringList{"--port", "PORT", "-h"} << usage << none << 0;
    QTest::newRow("--help before a command") << QStringList{"--port=PORT", "--help", "status"} << usage << none << 0;
    QTest::newRow("--version") << QStringList{"--port", "PORT", "--version"} << version << none << 0;
    QTest::newRow("--host h --version") << QStringList{"--port", "PORT", "--host", "h", "--version"} << version << none << 0;
    QTest::newRow("--version before a command") << QStringList{"--port", "PORT", "--version", "status"} << version << none << 0;
    QTest::newRow("--host last") << QStringList{"--port", "PORT", "--host"} << none << unknownOption("--host") << 1;
    QTest::newRow("--port last") << QStringList{"--port", "PORT", "--port"} << none << unknownOption("--port") << 1;
    QTest::newRow("--hostname=x") << QStringList{"--port", "PORT", "--hostname=x", "status"} << none << unknownOption("--hostname=x") << 1;
    QTest::newRow("--Host (case)") << QStringList{"--port", "PORT", "--Host", "x", "status"} << none << unknownOption("--Host") << 1;
    QTest::newRow("--host without =") << QStringList{"--port", "PORT", "--hostx", "status"} << none << unknownOption("--hostx") << 1;
    QTest::newRow("empty argument") << QStringList{"--port", "PORT", "", "status"} << none << unknownOption("") << 1;
    QTest::newRow("dash alone") << QStringList{"--port", "PORT", "-"} << none << unknownOption("-") << 1;
    QTest::newRow("double dash") << QStringList{"--port", "PORT", "--", "status"} << none << unknownOption("--") << 1;
    QTest::newRow("-v") << QStringList{"--port", "PORT", "-v"} << none << unknownOption("-v") << 1;
    QTest::newRow("STATUS (case)") << QStringList{"--port", "PORT", "STATUS"} << none
                                   << "darv-tool: unknown command 'STATUS'\n" + kHint << 1;
    QTest::newRow("unknown word") << QStringList{"--port", "PORT", "stat", "us"} << none
                                  << "darv-tool: unknown command 'stat'\n" + kHint << 1;
    QTest::newRow("UTF-8 word") << QStringList{"--port", "PORT", "st\u00e4tus"} << none
                                << "darv-tool: unknown command 'st\xc3\xa4tus'\n" + kHint << 1;
    QTest::newRow("--port with no digits") << QStringList{"--port", "abc", "status"} << none
                                           << QByteArray("darv-tool: --port: not a number: 'abc'\n") << 1;
    QTest::newRow("global option after the command word")
        << QStringList{"--port", "PORT", "status", "--port", "1"} << none
        << QByteArray("darv-tool: --port must come before the command word\n") << 1;
    QTest::newRow("bad --port even when a later one is good")
        << QStringList{"--port", "x", "--port", "PORT", "status"} << none
        << QByteArray("darv-tool: --port: not a number: 'x'\n") << 1;
}

void CliTest::rejectedOrAnswered()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    ScriptedStation st;
    const RunResult r = runTool(withPort(args, st.port()));
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, status);
    QCOMPARE(st.connections, 0);
}

// Command lines that reach the station named by the last --port.
void CliTest::accepted_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("plain") << QStringList{"--port", "PORT", "status"};
    QTest::newRow("trailing words ignored") << QStringList{"--port", "PORT", "status", "--version", "-h", "x"};
    QTest::newRow("last --port wins") << QStringList{"--port=1", "--port", "PORT", "status"};
    QTest::newRow("last --port= wins") << QStringList{"--port", "1", "--port=PORT", "status"};
    QTest::newRow("port with trailing text") << QStringList{"--port", "PORTx", "status"};
    QTest::newRow("port with leading space and sign") << QStringList{"--port= +PORT", "status"};
    QTest::newRow("both host forms") << QStringList{"--host", "x", "--host=127.0.0.1", "--port", "PORT", "status"};
}

void CliTest::accepted()
{
    QFETCH(QStringList, args);
    ScriptedStation st;
    const RunResult r = runTool(withPort(args, st.port()));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QCOMPARE(st.connections, 1);
    QCOMPARE(st.received.size(), 1);
    QVERIFY(st.received.first().startsWith(QLatin1String("{\"cmd\":\"status.get\"")));
}

// What the scan stores, for values that cannot be checked by connecting.
void CliTest::globalOptions_data()
{
    QTest::addColumn<QList<QByteArray>>("words");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("defaults") << QList<QByteArray>{"status"} << "localhost" << 2102;
    QTest::newRow("--host takes a dash word") << QList<QByteArray>{"--host", "--port", "status"} << "--port" << 2102;
    QTest::newRow("--host= empty") << QList<QByteArray>{"--host=", "status"} << "" << 2102;
    QTest::newRow("--host= keeps a second =") << QList<QByteArray>{"--host==x", "status"} << "=x" << 2102;
    QTest::newRow("--host UTF-8") << QList<QByteArray>{"--host", "h\xc3\xb6st", "status"} << "h\u00f6st" << 2102;
    QTest::newRow("--port=2103 --port 2104") << QList<QByteArray>{"--port=2103", "--port", "2104", "status"} << "localhost" << 2104;
}

void CliTest::globalOptions()
{
    QFETCH(QList<QByteArray>, words);
    QFETCH(QString, host);
    QFETCH(int, port);
    Args args;
    const ParseResult r = parseCommandLine(argList(words), args);
    QCOMPARE(r.outcome, ParseResult::Run);
    QCOMPARE(r.stderrText, QByteArray());
    QCOMPARE(args.host, host);
    QCOMPARE(args.port, port);
    QVERIFY(r.family);
    QCOMPARE(QByteArray(r.family->word), QByteArray("status"));
}

QTEST_GUILESS_MAIN(CliTest)
#include "test_cli.moc"
