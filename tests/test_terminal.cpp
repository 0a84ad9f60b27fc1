// Texts from other stations on a real terminal: darv-tool runs inside a
// detached tmux session, and what the pane shows must be the control
// characters escaped; a pipe gets the C0 controls escaped too (a text stays
// within its line) but the C1 ones, which only a terminal obeys, as sent.

#include "support/runner.h"
#include "support/station.h"
#include "support/tmux.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

namespace {

// A hostile text: retitles the window, turns text red, clears the screen
// with an 8-bit CSI, and rings the bell.
const QString kEvil = QStringLiteral("HI\x1b]0;owned\x07\x1b[31mRED") + QChar(0x9b)
                    + QStringLiteral("2J\x07!");
const QByteArray kEvilEscaped = "HI\\x1b]0;owned\\x07\\x1b[31mRED\\x9b2J\\x07!";
const QByteArray kEvilInPipe = "HI\\x1b]0;owned\\x07\\x1b[31mRED\xc2\x9b"
                               "2J\\x07!";

QString frame(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString decodedEvent()
{
    return frame({{"type", "event"},
                  {"event", "message.decoded"},
                  {"data", QJsonObject{{"time", "12:30:15"},
                                       {"freq_hz", 1520},
                                       {"snr_db", -7},
                                       {"from", "W4ABC"},
                                       {"body", kEvil}}}});
}

}   // namespace

class TerminalTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!Tmux::available())
            QFAIL("tmux is missing (scripts/deps.sh installs it)");
    }

    // The same hostile text through each kind of output: a pushed event
    // (monitor, stream) or a reply (stdout), or a failure text (stderr).
    void escapedOnTerminalAndInPipe_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("live");           // pushed as a decoded message
        QTest::addColumn<QJsonObject>("reply");   // else the reply to the request
        QTest::addColumn<QByteArray>("prefix");   // the line before the text
        QTest::newRow("monitor") << QStringList{"monitor"} << true << QJsonObject()
                                 << QByteArray("[12:30:15] +1520Hz  SNR-7  W4ABC  ");
        QTest::newRow("stream") << QStringList{"stream"} << true << QJsonObject()
                                << QByteArray("[12:30:15] +1520Hz  SNR-7  RX  W4ABC  ");
        QTest::newRow("reply") << QStringList{"version"} << false
                               << QJsonObject{{"ok", true},
                                              {"data", QJsonObject{{"version", kEvil}}}}
                               << QByteArray("Version : ");
        QTest::newRow("error on stderr")
            << QStringList{"status"} << false << QJsonObject{{"ok", false}, {"error", kEvil}}
            << QByteArray("Error: ");
    }
    void escapedOnTerminalAndInPipe()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, live);
        QFETCH(QJsonObject, reply);
        QFETCH(QByteArray, prefix);
        ScriptedStation st;
        if (live) {
            st.onGreeted = [](QWebSocket *c) {
                c->sendTextMessage(decodedEvent());
                c->close();
            };
        } else {
            st.script = [reply](const QJsonObject &req) {
                QJsonObject r = reply;
                r.insert("type", "reply");
                r.insert("id", req.value("id"));
                return QStringList{frame(r)};
            };
        }
        const QStringList withPort = QStringList{"--port", QString::number(st.port())} + args;

        Tmux tmux;
        tmux.run(withPort);
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.contains(prefix + kEvilEscaped + "\n"), screen.constData());
        QVERIFY2(!tmux.title().contains("owned"), tmux.title().constData());

        const RunResult piped = runTool(withPort, &st);
        const QByteArray inPipe = prefix + kEvilInPipe + "\n";
        QVERIFY2((piped.out + piped.err).contains(inPipe),
                 (piped.out + piped.err).toHex().constData());
    }

    // A right-to-left override makes the rest of a line read backwards on
    // screen, and an isolate begins such a run too: on a terminal they are
    // shown as escapes, in monitor's lines and its JSON alike; a pipe gets
    // them as sent.
    void bidiControlsOnTerminal_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("onTerminal");
        QTest::addColumn<QByteArray>("inPipe");
        const QByteArray raw = "A\xe2\x80\xae"
                               "DEGROF\xe2\x81\xa7"
                               "B\xe2\x81\xa9";
        const QByteArray shown = "A\\u202eDEGROF\\u2067B\\u2069";
        QTest::newRow("monitor") << QStringList{"monitor"} << "W4ABC  " + shown + "\n"
                                 << "W4ABC  " + raw + "\n";
        QTest::newRow("monitor --json")
            << QStringList{"--json", "monitor"} << "\"body\":\"" + shown + "\""
            << "\"body\":\"" + raw + "\"";
        QTest::newRow("stream") << QStringList{"stream"} << "W4ABC  " + shown + "\n"
                                << "W4ABC  " + raw + "\n";
    }
    void bidiControlsOnTerminal()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, onTerminal);
        QFETCH(QByteArray, inPipe);
        const QString body = QStringLiteral("A\u202eDEGROF\u2067B\u2069");
        ScriptedStation st;
        st.onGreeted = [body](QWebSocket *c) {
            c->sendTextMessage(frame({{"type", "event"},
                                      {"event", "message.decoded"},
                                      {"data", QJsonObject{{"from", "W4ABC"}, {"body", body}}}}));
            c->close();
        };
        const QStringList withPort = QStringList{"--port", QString::number(st.port())} + args;
        Tmux tmux;
        tmux.run(withPort);
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.contains(onTerminal), screen.constData());
        QVERIFY2(!screen.contains("\xe2\x80\xae") && !screen.contains("\xe2\x81"),
                 screen.toHex().constData());
        const RunResult piped = runTool(withPort, &st);
        QVERIFY2(piped.out.contains(inPipe), piped.out.constData());
    }

    // The socket's error text can quote the server: the reason phrase of a
    // refused upgrade is escaped on a terminal and in a pipe too.
    void refusedUpgradeReason()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, &server, [&server] {
            QTcpSocket *c = server.nextPendingConnection();
            connect(c, &QTcpSocket::readyRead, c, [c] {
                c->readAll();
                c->write("HTTP/1.1 404 \x1b]0;owned\x07Gone\r\n\r\n");
            });
        });
        const QStringList args{"--port", QString::number(server.serverPort()), "status"};

        Tmux tmux;
        tmux.run(args);
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.contains("\\x1b]0;owned\\x07Gone"), screen.constData());
        QVERIFY2(screen.contains("EXIT=1"), screen.constData());

        const RunResult piped = runTool(args);
        QCOMPARE(piped.status, 1);
        QVERIFY2(piped.err.startsWith("Cannot connect to Vorlen at ws://localhost:")
                     && piped.err.contains("\\x1b]0;owned\\x07Gone"),
                 piped.err.constData());
    }
};

QTEST_GUILESS_MAIN(TerminalTest)
#include "test_terminal.moc"
