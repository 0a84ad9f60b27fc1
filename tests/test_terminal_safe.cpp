// What a text from another station becomes inside a line of output: in a
// pipe or a file (lineSafe: it cannot end its line) and on a terminal
// (terminalSafe: nor drive the terminal).

#include "output.h"

#include <QtTest>

class TerminalSafeTest : public QObject {
    Q_OBJECT
private slots:
    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("inLine");       // lineSafe: pipes and files
        QTest::addColumn<QByteArray>("onTerminal");   // terminalSafe
        QTest::newRow("plain") << QStringLiteral("CQ W4ABC") << QByteArray("CQ W4ABC")
                               << QByteArray("CQ W4ABC");
        QTest::newRow("empty") << QString() << QByteArray() << QByteArray();
        QTest::newRow("tab kept") << QStringLiteral("a\tb") << QByteArray("a\tb")
                                  << QByteArray("a\tb");
        QTest::newRow("colour") << QStringLiteral("\x1b[31mRED") << QByteArray("\\x1b[31mRED")
                                << QByteArray("\\x1b[31mRED");
        QTest::newRow("window title")
            << QStringLiteral("\x1b]0;owned\x07") << QByteArray("\\x1b]0;owned\\x07")
            << QByteArray("\\x1b]0;owned\\x07");
        QTest::newRow("line breaks")
            << QStringLiteral("a\r\nb") << QByteArray("a\\r\\nb") << QByteArray("a\\r\\nb");
        QTest::newRow("a forged line")
            << QStringLiteral("HI\n[12:00:00] +1500Hz  SNR+0  N0CALL  FORGED")
            << QByteArray("HI\\n[12:00:00] +1500Hz  SNR+0  N0CALL  FORGED")
            << QByteArray("HI\\n[12:00:00] +1500Hz  SNR+0  N0CALL  FORGED");
        QTest::newRow("only at the end")
            << QStringLiteral("W4ABC\n") << QByteArray("W4ABC\\n") << QByteArray("W4ABC\\n");
        QTest::newRow("every other C0")
            << QStringLiteral("\x01\x08\x0b\x0c\x1f") << QByteArray("\\x01\\x08\\x0b\\x0c\\x1f")
            << QByteArray("\\x01\\x08\\x0b\\x0c\\x1f");
        QTest::newRow("nul") << QString(QChar(0)) << QByteArray("\\x00") << QByteArray("\\x00");
        // What no line-oriented reader takes for a line break stays in a pipe.
        QTest::newRow("DEL") << QStringLiteral("\x7f") << QByteArray("\x7f") << QByteArray("\\x7f");
        QTest::newRow("C1 CSI") << QString(QChar(0x9b)) + "2J"
                                << QByteArray("\xc2\x9b"
                                              "2J")
                                << QByteArray("\\x9b2J");
        QTest::newRow("C1 NEL") << QString(QChar(0x85)) << QByteArray("\xc2\x85")
                                << QByteArray("\\x85");
        QTest::newRow("no-break space kept")
            << QString(QChar(0xa0)) << QByteArray("\xc2\xa0") << QByteArray("\xc2\xa0");
        QTest::newRow("arrow kept")
            << QStringLiteral("A \u2192 B") << QByteArray("A \xe2\x86\x92 B")
            << QByteArray("A \xe2\x86\x92 B");
        // The bidirectional embeddings, overrides and isolates would make a
        // line read backwards on screen ("FORGED" shown as "DEGROF").
        const QList<char16_t> bidi{0x202a, 0x202b, 0x202c, 0x202d, 0x202e,
                                   0x2066, 0x2067, 0x2068, 0x2069};
        for (const char16_t u : bidi) {
            const QString text = QStringLiteral("A") + QChar(u) + QStringLiteral("DEGROF");
            QTest::newRow(
                qPrintable(QStringLiteral("bidi U+%1").arg(int(u), 4, 16, QLatin1Char('0'))))
                << text << text.toUtf8() << "A\\u" + QByteArray::number(int(u), 16) + "DEGROF";
        }
        // Neighbours that reorder nothing on their own are text.
        for (const char16_t u : {char16_t(0x200e), char16_t(0x200f), char16_t(0x2029),
                                 char16_t(0x202f), char16_t(0x2065), char16_t(0x206a)}) {
            const QString text = QStringLiteral("A") + QChar(u);
            QTest::newRow(
                qPrintable(QStringLiteral("kept U+%1").arg(int(u), 4, 16, QLatin1Char('0'))))
                << text << text.toUtf8() << text.toUtf8();
        }
        QTest::newRow("a backslash stays one")
            << QStringLiteral("a\\nb") << QByteArray("a\\nb") << QByteArray("a\\nb");
        QTest::newRow("pair kept")
            << QString::fromUtf8("\xf0\x9f\x98\x80") << QByteArray("\xf0\x9f\x98\x80")
            << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("lone high") << QString(QChar(0xd83d)) + "x" << QByteArray("\xef\xbf\xbdx")
                                   << QByteArray("\xef\xbf\xbdx");
        QTest::newRow("lone high at end")
            << "x" + QString(QChar(0xd83d)) << QByteArray("x\xef\xbf\xbd")
            << QByteArray("x\xef\xbf\xbd");
        QTest::newRow("lone low") << QString(QChar(0xde00)) << QByteArray("\xef\xbf\xbd")
                                  << QByteArray("\xef\xbf\xbd");
        QTest::newRow("reversed pair")
            << QString(QChar(0xde00)) + QChar(0xd83d) << QByteArray("\xef\xbf\xbd\xef\xbf\xbd")
            << QByteArray("\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("high before control")
            << QString(QChar(0xd83d)) + QChar(0x1b) << QByteArray("\xef\xbf\xbd\\x1b")
            << QByteArray("\xef\xbf\xbd\\x1b");
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, inLine);
        QFETCH(QByteArray, onTerminal);
        QCOMPARE(lineSafe(text), inLine);
        QCOMPARE(terminalSafe(text), onTerminal);
        QCOMPARE(lineField(text, false), inLine);
        QCOMPARE(lineField(text, true), onTerminal);
        // A field of a tab-separated table: tabs too.
        QCOMPARE(escapeText(text, kEscapeC0 | kEscapeTab), QByteArray(inLine).replace('\t', "\\t"));
    }

    // Every UTF-16 code unit, alone and between letters: the result is
    // valid UTF-8 and holds no control character but tab and no
    // bidirectional control (on a terminal), no C0 control but tab (in a
    // line of a pipe or file).
    void everyCodeUnitIsSafe()
    {
        for (uint u = 0; u <= 0xffff; ++u) {
            const QString text = QStringLiteral("a") + QChar(char16_t(u)) + QStringLiteral("b");
            for (const bool terminal : {false, true}) {
                const QByteArray safe = lineField(text, terminal);
                QStringDecoder strict(QStringDecoder::Utf8);
                const QString back = strict(safe);
                QVERIFY2(!strict.hasError(), qPrintable(QString::number(u, 16)));
                for (const QChar c : back) {
                    const char16_t v = c.unicode();
                    const bool bidi = (v >= 0x202a && v <= 0x202e) || (v >= 0x2066 && v <= 0x2069);
                    const bool control = (v < 0x20 && v != '\t')
                                      || (terminal && ((v >= 0x7f && v <= 0x9f) || bidi));
                    QVERIFY2(!control, qPrintable(QString::number(u, 16)));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TerminalSafeTest)
#include "test_terminal_safe.moc"
