// terminalSafe: what a text from another station becomes on a terminal.

#include "output.h"

#include <QtTest>

class TerminalSafeTest : public QObject {
    Q_OBJECT
private slots:
    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("safe");
        QTest::newRow("plain") << QStringLiteral("CQ W4ABC") << QByteArray("CQ W4ABC");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("tab kept") << QStringLiteral("a\tb") << QByteArray("a\tb");
        QTest::newRow("colour") << QStringLiteral("\x1b[31mRED") << QByteArray("\\x1b[31mRED");
        QTest::newRow("window title") << QStringLiteral("\x1b]0;owned\x07")
                                      << QByteArray("\\x1b]0;owned\\x07");
        QTest::newRow("line breaks") << QStringLiteral("a\r\nb") << QByteArray("a\\x0d\\x0ab");
        QTest::newRow("nul") << QString(QChar(0)) << QByteArray("\\x00");
        QTest::newRow("DEL") << QStringLiteral("\x7f") << QByteArray("\\x7f");
        QTest::newRow("C1 CSI") << QString(QChar(0x9b)) + "2J" << QByteArray("\\x9b2J");
        QTest::newRow("C1 NEL") << QString(QChar(0x85)) << QByteArray("\\x85");
        QTest::newRow("no-break space kept") << QString(QChar(0xa0)) << QByteArray("\xc2\xa0");
        QTest::newRow("arrow kept") << QStringLiteral("A \u2192 B") << QByteArray("A \xe2\x86\x92 B");
        QTest::newRow("pair kept") << QString::fromUtf8("\xf0\x9f\x98\x80")
                                   << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("lone high") << QString(QChar(0xd83d)) + "x" << QByteArray("\xef\xbf\xbdx");
        QTest::newRow("lone high at end") << "x" + QString(QChar(0xd83d)) << QByteArray("x\xef\xbf\xbd");
        QTest::newRow("lone low") << QString(QChar(0xde00)) << QByteArray("\xef\xbf\xbd");
        QTest::newRow("reversed pair") << QString(QChar(0xde00)) + QChar(0xd83d)
                                       << QByteArray("\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("high before control") << QString(QChar(0xd83d)) + QChar(0x1b)
                                             << QByteArray("\xef\xbf\xbd\\x1b");
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, safe);
        QCOMPARE(terminalSafe(text), safe);
    }

    // Every UTF-16 code unit, alone and between letters: the result is
    // valid UTF-8 and holds no control character but tab.
    void everyCodeUnitIsSafe()
    {
        for (uint u = 0; u <= 0xffff; ++u) {
            const QString text = QStringLiteral("a") + QChar(char16_t(u)) + QStringLiteral("b");
            const QByteArray safe = terminalSafe(text);
            QStringDecoder strict(QStringDecoder::Utf8);
            const QString back = strict(safe);
            QVERIFY2(!strict.hasError(), qPrintable(QString::number(u, 16)));
            for (const QChar c : back) {
                const char16_t v = c.unicode();
                const bool control = (v < 0x20 && v != '\t') || (v >= 0x7f && v <= 0x9f);
                QVERIFY2(!control, qPrintable(QString::number(u, 16)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TerminalSafeTest)
#include "test_terminal_safe.moc"
