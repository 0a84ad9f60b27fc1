// The decoded-message and frame lines, as pure functions.

#include "events/format.h"
#include "output.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// JSON written with single quotes, which keeps the tables readable.
QJsonObject obj(QByteArray json)
{
    // Every single quote becomes a double one, so a table text cannot hold an apostrophe. JSON
    // that fails to parse gives an empty object here, not an error, so a typo in a row shows up as
    // the output of the "empty object" row.
    return QJsonDocument::fromJson(json.replace('\'', '"')).object();
}

const char kExample[] =
    "{'time':'12:30:15','freq_hz':1520,'snr_db':-7,'from':'W4ABC','to':'W5XYZ','body':'HELLO'}";

}   // namespace

// QtTest runs message() and frame() once for each row their _data slot adds. The rows fix what an
// absent, wrongly typed or extreme field turns into, so a new fallback in a formatter needs its
// row here.
class FormatTest : public QObject {
    Q_OBJECT
private slots:
    // One message, two formatters: stream's line (streamMessageLine) and
    // monitor's (decodedLine, its line break dropped).
    void message_data()
    {
        // Column names and types must match the QFETCH calls in message(), or the fetch fails when
        // the test runs.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("streamed");
        QTest::addColumn<QByteArray>("printed");

        QTest::newRow("example") << QByteArray(
            kExample) << QString::fromUtf8("[12:30:15] +1520Hz  SNR-7  RX  W4ABC → W5XYZ  HELLO")
                                 << QByteArray("[12:30:15] +1520Hz  SNR-7  W4ABC → W5XYZ  HELLO");
        // Absent numbers read as 0, an absent time leaves the brackets empty and an absent sender
        // becomes "?". The two spaces before the body stay even when there is no body, hence the
        // trailing blanks.
        QTest::newRow("empty object") << QByteArray("{}") << QString("[] +0Hz  SNR+0  RX  ?  ")
                                      << QByteArray("[] +0Hz  SNR+0  ?  ");
        // Zero takes the plus sign, like a positive value.
        QTest::newRow("snr zero") << QByteArray("{'snr_db':0}")
                                  << QString("[] +0Hz  SNR+0  RX  ?  ")
                                  << QByteArray("[] +0Hz  SNR+0  ?  ");
        QTest::newRow("snr -12") << QByteArray("{'snr_db':-12}")
                                 << QString("[] +0Hz  SNR-12  RX  ?  ")
                                 << QByteArray("[] +0Hz  SNR-12  ?  ");
        QTest::newRow("snr positive")
            << QByteArray("{'snr_db':15}") << QString("[] +0Hz  SNR+15  RX  ?  ")
            << QByteArray("[] +0Hz  SNR+15  ?  ");
        // The ratio must be a whole number that fits an int; anything else counts as absent. So
        // -7.5 is neither cut to -7 nor rounded to -8 but prints as +0.
        QTest::newRow("snr fractional")
            << QByteArray("{'snr_db':-7.5}") << QString("[] +0Hz  SNR+0  RX  ?  ")
            << QByteArray("[] +0Hz  SNR+0  ?  ");
        // 3000000000 is above the int maximum of 2147483647 and falls back to 0 instead of
        // wrapping to a negative number.
        QTest::newRow("snr out of int range")
            << QByteArray("{'snr_db':3000000000}") << QString("[] +0Hz  SNR+0  RX  ?  ")
            << QByteArray("[] +0Hz  SNR+0  ?  ");
        // The lowest int still counts as valid. Code that negated it to print sign and digits
        // apart would overflow.
        QTest::newRow("snr int minimum")
            << QByteArray("{'snr_db':-2147483648}") << QString("[] +0Hz  SNR-2147483648  RX  ?  ")
            << QByteArray("[] +0Hz  SNR-2147483648  ?  ");
        QTest::newRow("snr as string")
            << QByteArray("{'snr_db':'-7'}") << QString("[] +0Hz  SNR+0  RX  ?  ")
            << QByteArray("[] +0Hz  SNR+0  ?  ");
        // Unlike the ratio, the frequency may have a fraction and is rounded: 1499.6 gives 1500.
        QTest::newRow("freq rounds")
            << QByteArray("{'freq_hz':1499.6}") << QString("[] +1500Hz  SNR+0  RX  ?  ")
            << QByteArray("[] +1500Hz  SNR+0  ?  ");
        // Each formatter keeps its own rounding of a half: C printf rounds
        // to even, the framework's fixed-point formatting away from zero.
        QTest::newRow("freq half")
            << QByteArray("{'freq_hz':2.5}") << QString("[] +3Hz  SNR+0  RX  ?  ")
            << QByteArray("[] +2Hz  SNR+0  ?  ");
        // The plus before the frequency is fixed text, not a computed sign, so a negative value
        // shows both signs.
        QTest::newRow("freq negative")
            << QByteArray("{'freq_hz':-50}") << QString("[] +-50Hz  SNR+0  RX  ?  ")
            << QByteArray("[] +-50Hz  SNR+0  ?  ");
        // -0.4 rounds to zero but keeps its minus sign; a detour through an integer type would
        // lose it.
        QTest::newRow("freq just below zero")
            << QByteArray("{'freq_hz':-0.4}") << QString("[] +-0Hz  SNR+0  RX  ?  ")
            << QByteArray("[] +-0Hz  SNR+0  ?  ");
        // 1e20 is beyond a 64-bit integer, whose maximum is about 9.2e18, so such a value has to
        // be formatted as a double.
        QTest::newRow("freq huge") << QByteArray("{'freq_hz':1e20}")
                                   << QString("[] +100000000000000000000Hz  SNR+0  RX  ?  ")
                                   << QByteArray("[] +100000000000000000000Hz  SNR+0  ?  ");
        // This is -(2^53 + 1), which a double cannot hold: it lies halfway between two neighbours
        // and becomes the even one, ending in 992.
        QTest::newRow("freq largest whole double")
            << QByteArray("{'freq_hz':-9007199254740993}")
            << QString("[] +-9007199254740992Hz  SNR+0  RX  ?  ")
            << QByteArray("[] +-9007199254740992Hz  SNR+0  ?  ");
        QTest::newRow("freq as string")
            << QByteArray("{'freq_hz':'1520'}") << QString("[] +0Hz  SNR+0  RX  ?  ")
            << QByteArray("[] +0Hz  SNR+0  ?  ");
        QTest::newRow("from as number")
            << QByteArray("{'from':7,'body':'HI'}") << QString("[] +0Hz  SNR+0  RX  ?  HI")
            << QByteArray("[] +0Hz  SNR+0  ?  HI");
        // An empty sender is still a string, so it is printed as it is, without "?". The four
        // blanks are the separators on either side of it.
        QTest::newRow("from empty")
            << QByteArray("{'from':'','body':'HI'}") << QString("[] +0Hz  SNR+0  RX    HI")
            << QByteArray("[] +0Hz  SNR+0    HI");
        QTest::newRow("to missing")
            << QByteArray("{'from':'A','body':'HI'}") << QString("[] +0Hz  SNR+0  RX  A  HI")
            << QByteArray("[] +0Hz  SNR+0  A  HI");
        // An empty recipient counts as none and the arrow goes with it, whereas an empty sender is
        // kept.
        QTest::newRow("to empty") << QByteArray("{'from':'A','to':'','body':'HI'}")
                                  << QString("[] +0Hz  SNR+0  RX  A  HI")
                                  << QByteArray("[] +0Hz  SNR+0  A  HI");
        QTest::newRow("to not a string")
            << QByteArray("{'from':'A','to':5,'body':'HI'}") << QString("[] +0Hz  SNR+0  RX  A  HI")
            << QByteArray("[] +0Hz  SNR+0  A  HI");
        // The choice of text goes by type, not by content: a body that is a string wins even when
        // empty, and raw is not consulted.
        QTest::newRow("body empty beats raw")
            << QByteArray("{'body':'','raw':'R','assembled_text':'S'}")
            << QString("[] +0Hz  SNR+0  RX  ?  ") << QByteArray("[] +0Hz  SNR+0  ?  ");
        QTest::newRow("raw when body missing")
            << QByteArray("{'raw':'R','assembled_text':'S'}") << QString("[] +0Hz  SNR+0  RX  ?  R")
            << QByteArray("[] +0Hz  SNR+0  ?  R");
        QTest::newRow("raw when body not a string")
            << QByteArray("{'body':1,'raw':'R'}") << QString("[] +0Hz  SNR+0  RX  ?  R")
            << QByteArray("[] +0Hz  SNR+0  ?  R");
        // With neither body nor raw a string, stream's line goes on to assembled_text, while
        // monitor's stops and leaves the text empty.
        QTest::newRow("assembled only in stream's line")
            << QByteArray("{'body':null,'assembled_text':'S'}")
            << QString("[] +0Hz  SNR+0  RX  ?  S") << QByteArray("[] +0Hz  SNR+0  ?  ");
        QTest::newRow("time not a string")
            << QByteArray("{'time':1200}") << QString("[] +0Hz  SNR+0  RX  ?  ")
            << QByteArray("[] +0Hz  SNR+0  ?  ");
        // Received text comes out as sent: no placeholder is filled in it,
        // and a NUL does not cut the line (monitor's line escapes it, as
        // every control character but tab; stream's escapes when written).
        QTest::newRow("placeholders in texts")
            << QByteArray("{'time':'%2','from':'%6','to':'%1','body':'%7 %3'}")
            << QString::fromUtf8("[%2] +0Hz  SNR+0  RX  %6 → %1  %7 %3")
            << QByteArray("[%2] +0Hz  SNR+0  %6 \xe2\x86\x92 %1  %7 %3");
        // A received text must not serve as a printf format itself, where %s and %n would be acted
        // on.
        QTest::newRow("percent formats in texts") << QByteArray("{'from':'%s%n','body':'100%d'}")
                                                  << QString("[] +0Hz  SNR+0  RX  %s%n  100%d")
                                                  << QByteArray("[] +0Hz  SNR+0  %s%n  100%d");
        // The expected text is joined from pieces because a literal with a NUL inside would end
        // there when made into a QString. In the printed column, \x00 is four visible characters.
        QTest::newRow("NUL in body")
            << QByteArray("{'body':'A\\u0000B'}")
            << QString("[] +0Hz  SNR+0  RX  ?  A") + QChar(0) + QString("B")
            << QByteArray("[] +0Hz  SNR+0  ?  A\\x00B");
        QTest::newRow("non-ASCII") << QByteArray("{'from':'DL1ÄÖ','body':'grüße ✓'}")
                                   << QString::fromUtf8("[] +0Hz  SNR+0  RX  DL1ÄÖ  grüße ✓")
                                   << QByteArray("[] +0Hz  SNR+0  DL1ÄÖ  grüße ✓");
    }
    void message()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, streamed);
        QFETCH(QByteArray, printed);
        const QJsonObject msg = obj(json);
        QCOMPARE(streamMessageLine(msg), streamed);
        // decodedLine ends its line itself, streamMessageLine does not; the table holds both
        // without the break.
        QCOMPARE(decodedLine(msg, Out()), printed + '\n');
    }

    // The server texts are escaped, the C1 controls only on a terminal; the
    // fixed parts are not.
    void decodedLineOnTerminal()
    {
        // Each field carries its own control characters: ESC in the time, BEL in the sender, CR in
        // the recipient, and a C1 control, a tab and a newline in the body.
        const QJsonObject msg = obj(
            "{'time':'\\u001b[2J','from':'A\\u0007','to':'B\\r','body':'X\\u009bY\\tZ\\n'}");
        // U+009B is escaped here because a terminal may take it as the start of a control
        // sequence. The tab stays; the body's newline becomes a visible \n, and only the last one
        // breaks the line.
        QCOMPARE(decodedLine(msg, Out(true)),
                 QByteArray("[\\x1b[2J] +0Hz  SNR+0  A\\x07 \xe2\x86\x92 B\\r  X\\x9bY\tZ\\n\n"));
        // Off a terminal, U+009B passes through as its two UTF-8 bytes, c2 9b, while ESC, BEL, CR
        // and the newline are escaped as before.
        QCOMPARE(decodedLine(msg, Out()),
                 QByteArray(
                     "[\\x1b[2J] +0Hz  SNR+0  A\\x07 \xe2\x86\x92 B\\r  X\xc2\x9bY\tZ\\n\n"));
    }

    void frame_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("line");

        QTest::newRow("example") << QByteArray(
            "{'time':'12:30:15','freq_hz':1520,'snr_db':3,'frame_type':1,'assembled_text':'HEL'}")
                                 << QString("[12:30:15] +1520Hz  SNR+3  [FIRST]  HEL");
        // An absent frame type reads as 0, which is [MID], so the tag is there even for an empty
        // object.
        QTest::newRow("empty object") << QByteArray("{}") << QString("[] +0Hz  SNR+0  [MID]  ");
        QTest::newRow("type 0") << QByteArray("{'frame_type':0}")
                                << QString("[] +0Hz  SNR+0  [MID]  ");
        QTest::newRow("type 2") << QByteArray("{'frame_type':2}")
                                << QString("[] +0Hz  SNR+0  [LAST]  ");
        QTest::newRow("type 3") << QByteArray("{'frame_type':3}")
                                << QString("[] +0Hz  SNR+0  [SINGLE]  ");
        // A number outside 0 to 3 has no name and is shown itself, negative ones included.
        QTest::newRow("type 4") << QByteArray("{'frame_type':4}")
                                << QString("[] +0Hz  SNR+0  [4]  ");
        QTest::newRow("type -1") << QByteArray("{'frame_type':-1}")
                                 << QString("[] +0Hz  SNR+0  [-1]  ");
        QTest::newRow("type int minimum") << QByteArray("{'frame_type':-2147483648}")
                                          << QString("[] +0Hz  SNR+0  [-2147483648]  ");
        // 1.5 is not a whole number, so it falls back to 0 and [MID]; cutting it to 1 would give
        // [FIRST].
        QTest::newRow("type fractional")
            << QByteArray("{'frame_type':1.5}") << QString("[] +0Hz  SNR+0  [MID]  ");
        QTest::newRow("type as string")
            << QByteArray("{'frame_type':'1'}") << QString("[] +0Hz  SNR+0  [MID]  ");
        QTest::newRow("snr and freq") << QByteArray("{'freq_hz':1499.6,'snr_db':-20}")
                                      << QString("[] +1500Hz  SNR-20  [MID]  ");
        // A frame's text comes from assembled_text alone, with no fallback to the fields a message
        // uses.
        QTest::newRow("body is not read")
            << QByteArray("{'body':'B','raw':'R'}") << QString("[] +0Hz  SNR+0  [MID]  ");
        QTest::newRow("text not a string")
            << QByteArray("{'assembled_text':['A']}") << QString("[] +0Hz  SNR+0  [MID]  ");
        QTest::newRow("placeholders in text") << QByteArray("{'time':'%5','assembled_text':'%1%4'}")
                                              << QString("[%5] +0Hz  SNR+0  [MID]  %1%4");
    }
    void frame()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, line);
        QCOMPARE(streamFrameLine(obj(json)), line);
    }

    // Whole frequencies are written without the framework's number
    // formatting; the text must still be exactly what that gives.
    void frequencyTextIsTheFrameworks_data()
    {
        QTest::addColumn<double>("freq");
        const double big = 9007199254740992.0;   // 2^53
        // The values sit at the edges of a shortcut for whole numbers: halves of both signs, 2^53
        // and its neighbours, and the first numbers outside the int range. 2^53 + 2 is used
        // because a double cannot hold 2^53 + 1.
        const QList<double> values{0.0,          -0.0,    1,          -1,     1520,
                                   -50,          1499.6,  0.5,        2.5,    -2.5,
                                   -0.4,         big - 1, -(big - 1), big,    -big,
                                   big + 2,      1e20,    -1e20,      1e-300, 2147483648.0,
                                   -2147483649.0};
        // 17 significant digits give different doubles different row names; the default of 6 would
        // give the values around 2^53 the same one.
        for (const double v : values)
            QTest::newRow(qPrintable(QString::number(v, 'g', 17))) << v;
    }
    void frequencyTextIsTheFrameworks()
    {
        QFETCH(double, freq);
        const QJsonObject msg{{"freq_hz", freq}};
        // The expectation is computed, not written out, so it follows the framework in use.
        // decodedLine is left out because it rounds halves differently: 2.5 gives 2 there and 3
        // here.
        const QString expected = QString::number(freq, 'f', 0);
        QCOMPARE(streamMessageLine(msg), "[] +" + expected + "Hz  SNR+0  RX  ?  ");
        QCOMPARE(streamFrameLine(msg), "[] +" + expected + "Hz  SNR+0  [MID]  ");
    }
};

// The guiless main needs no display. The .moc include after it is required because a class with
// Q_OBJECT is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(FormatTest)
#include "test_format.moc"
