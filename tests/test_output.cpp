// The display helpers: valueText, the terminal escaping of server texts,
// printf-style buffers and the framework log filter.

#include "cli/logfilter.h"
#include "commands/family.h"
#include "output.h"

#include <QJsonDocument>
#include <QtTest>

// Checks the text helpers by feeding them fixed inputs and comparing the exact bytes or characters
// that come back; no station is started and nothing is contacted. Three of the tests are tables: a
// data function fills named rows of input and expected result, and its partner fetches one row at
// a time and compares it. The long-text test builds its own output object instead and reads back
// what that collected. No state passes from one test or row to the next.
class OutputTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its rows by the name plus "_data", so the two must be renamed
    // together; QFETCH fails in a slot left without its table.
    void valueTextOf_data();
    void valueTextOf();
    void terminalEscaping_data();
    void terminalEscaping();
    void longFormattedText();
    void frameworkMessages_data();
    void frameworkMessages();
};

void OutputTest::valueTextOf_data()
{
    QTest::addColumn<QByteArray>("member");   // the JSON value of "v", or nothing
    QTest::addColumn<QString>("text");
    const QString dash = QStringLiteral("\u2014");
    QTest::newRow("whole number") << QByteArray("14078") << "14078.000000";
    QTest::newRow("fraction") << QByteArray("-7.25") << "-7.250000";
    QTest::newRow("tiny") << QByteArray("1e-9") << "0.000000";
    // Exact binary halves at the seventh decimal round to even, as printf does.
    QTest::newRow("half, to even (down)") << QByteArray("1.5078125") << "1.507812";
    // The sixth decimal is 7, odd, so the tie goes up to 8; in the row before it is 2, already
    // even, and stays.
    QTest::newRow("half, to even (up)") << QByteArray("14078.0234375") << "14078.023438";
    QTest::newRow("negative half") << QByteArray("-1.5078125") << "-1.507812";
    // Not an exact half in binary: the value just below it rounds down.
    QTest::newRow("decimal half") << QByteArray("0.0000005") << "0.000000";
    QTest::newRow("string") << QByteArray("\"14078.0 kHz\"") << "14078.0 kHz";
    QTest::newRow("empty string") << QByteArray("\"\"") << "";
    QTest::newRow("true") << QByteArray("true") << dash;
    QTest::newRow("null") << QByteArray("null") << dash;
    QTest::newRow("object") << QByteArray("{}") << dash;
    QTest::newRow("array") << QByteArray("[1]") << dash;
    QTest::newRow("missing") << QByteArray() << dash;
}

void OutputTest::valueTextOf()
{
    QFETCH(QByteArray, member);
    QFETCH(QString, text);
    // An empty member gives "{}", so the lookup yields an undefined value, while the "null" row
    // yields a JSON null. Both must show the dash.
    const QByteArray doc = member.isEmpty() ? "{}" : "{\"v\":" + member + "}";
    QCOMPARE(valueText(QJsonDocument::fromJson(doc).object().value("v")), text);
}

void OutputTest::terminalEscaping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("onTerminal");
    QTest::addColumn<QByteArray>("inPipe");
    QTest::newRow("plain UTF-8") << QString::fromUtf8("DL1\xc3\x84 \xe2\x80\x94 ok")
                                 << QByteArray("DL1\xc3\x84 \xe2\x80\x94 ok")
                                 << QByteArray("DL1\xc3\x84 \xe2\x80\x94 ok");
    QTest::newRow("tab kept") << "a\tb" << QByteArray("a\tb") << QByteArray("a\tb");
    // Only the ESC byte is replaced, by the four characters \x1b; "[31m" stays as ordinary text,
    // in a pipe too.
    QTest::newRow("escape sequence")
        << "a\x1b[31mb" << QByteArray("a\\x1b[31mb") << QByteArray("a\\x1b[31mb");
    QTest::newRow("newline and CR") << "a\r\nb" << QByteArray("a\\r\\nb") << QByteArray("a\\r\\nb");
    // U+009B is two bytes in UTF-8 but is escaped once, by its code point. The literals are split
    // before "b" because a hex escape would otherwise take that letter as another digit.
    QTest::newRow("DEL and C1") << QString::fromUtf8("a\x7f\xc2\x9b"
                                                     "b")
                                << QByteArray("a\\x7f\\x9bb")
                                << QByteArray("a\x7f\xc2\x9b"
                                              "b");
}

void OutputTest::terminalEscaping()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, onTerminal);
    QFETCH(QByteArray, inPipe);
    QCOMPARE(terminalSafe(text), onTerminal);
    // Each stream is escaped for what it is: a terminal or not.
    const Out toTerminal(true, false);
    QCOMPARE(toTerminal.forStdout(text), onTerminal);
    // Same object, other stream: in the DEL row stdout gets the escapes while stderr keeps the raw
    // bytes.
    QCOMPARE(toTerminal.forStderr(text), inPipe);
    const Out toPipes;
    QCOMPARE(toPipes.forStdout(text), inPipe);
    QCOMPARE(toPipes.forStderr(text), inPipe);
    // A document of its own (an export) reaches a pipe unchanged.
    QCOMPARE(toPipes.documentForStdout(text), text.toUtf8());
    // On a terminal a document gets the same escapes as other text, line ends included: "a\r\nb"
    // comes out on one line.
    QCOMPARE(toTerminal.documentForStdout(text), onTerminal);
}

void OutputTest::longFormattedText()
{
    // Past the small stack buffer, nothing may be cut or lost.
    const QByteArray name(5000, 'x');
    Out o;
    o.out("a");
    o.out("[%s]%d\n", name.constData(), 7);
    // The dash is three bytes, so a width of 12 adds nine spaces.
    o.err("%-12s|\n", "\xe2\x80\x94");
    QCOMPARE(o.stdoutText, "a[" + name + "]7\n");
    QCOMPARE(o.stderrText, QByteArray("\xe2\x80\x94         |\n"));   // bytes are padded
}

void OutputTest::frameworkMessages_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("msg");
    // The message plus a newline, or empty when nothing is to be printed.
    QTest::addColumn<QByteArray>("line");
    const QString wildcard = QStringLiteral(
        "QObject::disconnect: wildcard call disconnects from destroyed signal of QWebSocket::unnamed");
    QTest::newRow("warning") << int(QtWarningMsg) << "socket trouble"
                             << QByteArray("socket trouble\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << "bad" << QByteArray("bad\n");
    QTest::newRow("debug") << int(QtDebugMsg) << "chatter" << QByteArray();
    QTest::newRow("info") << int(QtInfoMsg) << "chatter" << QByteArray();
    QTest::newRow("disconnect warning") << int(QtWarningMsg) << wildcard << QByteArray();
    // The text alone decides here: a critical message is dropped like the warning, though "bad" at
    // that level is printed.
    QTest::newRow("disconnect text as critical") << int(QtCriticalMsg) << wildcard << QByteArray();
    QTest::newRow("other case is not the disconnect warning")
        << int(QtWarningMsg) << "Wildcard call disconnects from destroyed"
        << QByteArray("Wildcard call disconnects from destroyed\n");
    QTest::newRow("a statement the gone server cannot free")
        << int(QtWarningMsg)
        << "Unable to free statement: server closed the connection unexpectedly\n\tThis probably"
           " means the server terminated abnormally\n."
        << QByteArray();
    // The words count only at the start of the message; after "record: " the warning is kept.
    QTest::newRow("its words inside another warning")
        << int(QtWarningMsg) << "record: Unable to free statement: x"
        << QByteArray("record: Unable to free statement: x\n");
}

void OutputTest::frameworkMessages()
{
    QFETCH(int, type);
    QFETCH(QString, msg);
    QFETCH(QByteArray, line);
    QCOMPARE(frameworkMessageLine(QtMsgType(type), msg), line);
}

// Runs on a QCoreApplication, so no display is needed. The moc include must follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(OutputTest)
#include "test_output.moc"
