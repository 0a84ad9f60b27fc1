// The strict readers of numeric command-line values and the lenient
// conversion.

#include "numbers.h"

#include <QtTest>

#include <cmath>

// Runs the number readers over tables of text and checks three things together: the error, the
// value, and that a failed read leaves the caller's variable alone. The parse functions report an
// error code; the take functions build on the same distinctions but return a bool and append a
// line of text to an error buffer. Spans of seconds add units, an upper bound and a conversion for
// timers, and the lenient conversion reports no error. The metatype declaration lets NumberError
// be stored as a column of the test tables.
Q_DECLARE_METATYPE(NumberError)

class NumbersTest : public QObject {
    Q_OBJECT
private slots:
    void leadingInt_data();
    void leadingInt();
    void leadingDouble_data();
    void leadingDouble();
    void messages();
    void seconds_data();
    void seconds();
    void lenient_data();
    void lenient();
};

// The reader skips white space, takes one optional sign and then digits, and stops at the first
// other character. In the failing rows the value column is a filler that the test doesn't compare.
void NumbersTest::leadingInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<NumberError>("error");
    QTest::addColumn<int>("value");
    const auto ok = NumberError::None;
    const auto none = NumberError::NoDigits;
    const auto range = NumberError::OutOfRange;
    QTest::newRow("plain") << QByteArray("2102") << ok << 2102;
    QTest::newRow("trailing text ignored") << QByteArray("80x") << ok << 80;
    QTest::newRow("trailing fraction ignored") << QByteArray("7.9") << ok << 7;
    QTest::newRow("leading space") << QByteArray(" 42") << ok << 42;
    QTest::newRow("leading tab and newline") << QByteArray("\t\n42") << ok << 42;
    QTest::newRow("plus sign") << QByteArray("+7") << ok << 7;
    QTest::newRow("space, sign and trailing text") << QByteArray(" +20abc") << ok << 20;
    QTest::newRow("minus zero") << QByteArray("-0") << ok << 0;
    QTest::newRow("negative") << QByteArray("-15") << ok << -15;
    // Has more digits than the largest int but a small value, so a range check has to go by the
    // value and not by the number of digits.
    QTest::newRow("leading zeros") << QByteArray("0000000000000000000042") << ok << 42;
    QTest::newRow("int max") << QByteArray("2147483647") << ok << 2147483647;
    // Written as a subtraction because 2147483648 doesn't fit an int, so negating that literal
    // would not be an int expression.
    QTest::newRow("int min") << QByteArray("-2147483648") << ok << int(-2147483647 - 1);
    QTest::newRow("hex is its leading zero") << QByteArray("0x10") << ok << 0;
    QTest::newRow("empty") << QByteArray("") << none << 0;
    QTest::newRow("spaces only") << QByteArray("   ") << none << 0;
    QTest::newRow("letters") << QByteArray("abc") << none << 0;
    QTest::newRow("sign only") << QByteArray("-") << none << 0;
    QTest::newRow("two signs") << QByteArray("+-5") << none << 0;
    QTest::newRow("space after sign") << QByteArray("- 5") << none << 0;
    QTest::newRow("fraction without integer part") << QByteArray(".5") << none << 0;
    QTest::newRow("one above int max") << QByteArray("2147483648") << range << 0;
    QTest::newRow("one below int min") << QByteArray("-2147483649") << range << 0;
    QTest::newRow("huge digit run") << QByteArray(400, '9') << range << 0;
    QTest::newRow("huge negative run") << "-" + QByteArray(400, '1') << range << 0;
    // This is 2 to the power of 64, plus 1. An accumulator that wrapped at 64 bits would end at 1
    // and look valid.
    QTest::newRow("64-bit wrap") << QByteArray("18446744073709551617") << range << 0;
}

void NumbersTest::leadingInt()
{
    QFETCH(QByteArray, text);
    QFETCH(NumberError, error);
    QFETCH(int, value);
    // The start value differs from every expected value in the table, so the last check can tell
    // an untouched variable from one that was set to 0 on failure.
    int out = -12345;
    QCOMPARE(parseLeadingInt(text, &out), error);
    QCOMPARE(out, error == NumberError::None ? value : -12345);
}

void NumbersTest::leadingDouble_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<NumberError>("error");
    QTest::addColumn<double>("value");
    // What parseWholeDouble makes of it: the same, or NoDigits when
    // anything but white space follows the number.
    QTest::addColumn<NumberError>("whole");
    const auto ok = NumberError::None;
    const auto none = NumberError::NoDigits;
    const auto range = NumberError::OutOfRange;
    QTest::newRow("fraction") << QByteArray("14078.0") << ok << 14078.0 << ok;
    QTest::newRow("fine fraction") << QByteArray("14078.125") << ok << 14078.125 << ok;
    QTest::newRow("negative") << QByteArray("-7.5") << ok << -7.5 << ok;
    QTest::newRow("exponent") << QByteArray("1e3") << ok << 1000.0 << ok;
    QTest::newRow("negative exponent") << QByteArray("25E-1") << ok << 2.5 << ok;
    QTest::newRow("no integer part") << QByteArray(".5") << ok << 0.5 << ok;
    QTest::newRow("no fraction digits") << QByteArray("5.") << ok << 5.0 << ok;
    QTest::newRow("trailing unit ignored") << QByteArray("14078.0kHz") << ok << 14078.0 << none;
    // An exponent without digits is not part of the number: reading ends before the e and gives 7,
    // but the whole reader then finds text left over and refuses.
    QTest::newRow("dangling exponent ignored") << QByteArray("7e") << ok << 7.0 << none;
    QTest::newRow("exponent sign only ignored") << QByteArray("7e+") << ok << 7.0 << none;
    QTest::newRow("comma ends the number") << QByteArray("14078,5") << ok << 14078.0 << none;
    QTest::newRow("leading space and plus") << QByteArray("  +3.25") << ok << 3.25 << ok;
    QTest::newRow("hex is its leading zero") << QByteArray("0x10") << ok << 0.0 << none;
    // Too small and too large are treated differently: 1e-999 becomes 0 without an error, while
    // 1e999 is out of range.
    QTest::newRow("underflow is zero") << QByteArray("1e-999") << ok << 0.0 << ok;
    QTest::newRow("empty") << QByteArray("") << none << 0.0 << none;
    QTest::newRow("point only") << QByteArray(".") << none << 0.0 << none;
    QTest::newRow("letters") << QByteArray("abc") << none << 0.0 << none;
    // The words for infinity and not-a-number, which C's strtod would accept, count as having no
    // digits, so callers don't have to expect such values.
    QTest::newRow("inf") << QByteArray("inf") << none << 0.0 << none;
    QTest::newRow("infinity") << QByteArray("-Infinity") << none << 0.0 << none;
    QTest::newRow("nan") << QByteArray("nan") << none << 0.0 << none;
    QTest::newRow("exponent only") << QByteArray("e5") << none << 0.0 << none;
    QTest::newRow("overflow") << QByteArray("1e999") << range << 0.0 << range;
    QTest::newRow("negative overflow") << QByteArray("-1e999") << range << 0.0 << range;
    // Four hundred nines are close to 1e400, beyond the largest double of about 1.8e308, so plain
    // digits can overflow without any exponent.
    QTest::newRow("huge digit run") << QByteArray(400, '9') << range << 0.0 << range;
    QTest::newRow("blanks around") << QByteArray(" \t14078.5 \n") << ok << 14078.5 << ok;
    QTest::newRow("two numbers") << QByteArray("14078 7078") << ok << 14078.0 << none;
    // Shows why both readers exist: the leading reader makes 14 of it and drops the rest, while
    // the whole reader refuses it instead of giving a wrong number.
    QTest::newRow("thousands separator") << QByteArray("14,078") << ok << 14.0 << none;
}

void NumbersTest::leadingDouble()
{
    QFETCH(QByteArray, text);
    QFETCH(NumberError, error);
    QFETCH(double, value);
    QFETCH(NumberError, whole);
    double out = -12345;
    QCOMPARE(parseLeadingDouble(text, &out), error);
    QCOMPARE(out, error == NumberError::None ? value : -12345.0);
    QVERIFY(std::isfinite(out));
    // Set back before the second reader, because the first may have written a value, and the check
    // for an untouched variable would then fail.
    out = -12345;
    QCOMPARE(parseWholeDouble(text, &out), whole);
    QCOMPARE(out, whole == NumberError::None ? value : -12345.0);
}

void NumbersTest::messages()
{
    // One line each, naming where the value was and quoting it; they add up.
    QByteArray err = "earlier\n";
    int i = 0;
    double d = 0;
    QVERIFY(!takeInt("abc", "darv-tool: --port", &i, &err));
    QVERIFY(!takeInt("2147483648", "radio power", &i, &err));
    QVERIFY(!takeDouble("", "radio freq", &d, &err));
    QVERIFY(!takeDouble("1e999", "radio freq", &d, &err));
    // The extra argument names what was expected and appears when the text is not a number. In the
    // range message of the next call it isn't used.
    QVERIFY(!takeWholeDouble("14,078", "bands set", "a frequency in kHz", &d, &err));
    QVERIFY(!takeWholeDouble("1e999", "bands set", "a frequency in kHz", &d, &err));
    QCOMPARE(err, QByteArray("earlier\n"
                             "darv-tool: --port: not a number: 'abc'\n"
                             "radio power: number out of range: '2147483648'\n"
                             "radio freq: not a number: ''\n"
                             "radio freq: number out of range: '1e999'\n"
                             "bands set: not a frequency in kHz: '14,078'\n"
                             "bands set: number out of range: '1e999'\n"));
    QVERIFY(takeInt("80x", "x", &i, &err));
    QVERIFY(takeDouble("-7.5", "x", &d, &err));
    QCOMPARE(i, 80);
    QCOMPARE(d, -7.5);
    QVERIFY(takeWholeDouble(" 7078.5 ", "x", "y", &d, &err));
    QCOMPARE(d, 7078.5);
    // One line was there at the start and six failures added one each. The successful reads before
    // this check must have added none.
    QCOMPARE(err.count('\n'), 7);
}

// A span of seconds: a decimal number with an optional unit (s, m, h, d),
// above 0 and at most the maximum once in seconds; the
// value kept, its text as a time-out line shows it, and the timer's
// milliseconds, never 0.
void NumbersTest::seconds_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("max");
    QTest::addColumn<QByteArray>("err");   // empty: accepted
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<int>("millis");
    const QByteArray ok;
    // The start of the range message; each failing row appends its own text and the closing quote.
    // The message gives the limit in seconds even where the text used another unit.
    const QByteArray range = "T: must be above 0 and at most 86400 seconds: '";
    QTest::newRow("whole") << QByteArray("10") << 86400.0 << ok << 10.0 << QByteArray("10")
                           << 10000;
    QTest::newRow("fraction") << QByteArray("2.5") << 86400.0 << ok << 2.5 << QByteArray("2.5")
                              << 2500;
    QTest::newRow("shortest form")
        << QByteArray("0.50") << 86400.0 << ok << 0.5 << QByteArray("0.5") << 500;
    // A tenth has no exact binary form, yet it must be shown as 0.1 and make 100 ms, with no stray
    // digits or extra millisecond.
    QTest::newRow("not exact in binary")
        << QByteArray("0.1") << 86400.0 << ok << 0.1 << QByteArray("0.1") << 100;
    QTest::newRow("exponent") << QByteArray("1.5e2") << 86400.0 << ok << 150.0 << QByteArray("150")
                              << 150000;
    QTest::newRow("in seconds") << QByteArray("5s") << 86400.0 << ok << 5.0 << QByteArray("5")
                                << 5000;
    QTest::newRow("in minutes") << QByteArray("3m") << 86400.0 << ok << 180.0 << QByteArray("180")
                                << 180000;
    QTest::newRow("part of a minute")
        << QByteArray("0.5m") << 86400.0 << ok << 30.0 << QByteArray("30") << 30000;
    QTest::newRow("in hours") << QByteArray("1.5h") << 86400.0 << ok << 5400.0 << QByteArray("5400")
                              << 5400000;
    QTest::newRow("a day") << QByteArray("1d") << 86400.0 << ok << 86400.0 << QByteArray("86400")
                           << 86400000;
    QTest::newRow("exponent and unit")
        << QByteArray("1e1m") << 86400.0 << ok << 600.0 << QByteArray("600") << 600000;
    QTest::newRow("white space around")
        << QByteArray(" 7 ") << 86400.0 << ok << 7.0 << QByteArray("7") << 7000;
    QTest::newRow("white space after the unit")
        << QByteArray("2m ") << 86400.0 << ok << 120.0 << QByteArray("120") << 120000;
    QTest::newRow("the maximum") << QByteArray("86400") << 86400.0 << ok << 86400.0
                                 << QByteArray("86400") << 86400000;
    // The longest span in the table: 604800000 ms still fits the int that timerMillis is compared
    // with.
    QTest::newRow("a week") << QByteArray("604800") << 604800.0 << ok << 604800.0
                            << QByteArray("604800") << 604800000;
    // A tenth of a millisecond becomes 1, because a timer set to 0 would fire at once instead of
    // waiting.
    QTest::newRow("below a millisecond rounds up")
        << QByteArray("0.0001") << 86400.0 << ok << 0.0001 << QByteArray("0.0001") << 1;
    QTest::newRow("zero") << QByteArray("0") << 86400.0 << range + "0'\n"
                          << 0.0 << QByteArray() << 0;
    QTest::newRow("minus zero") << QByteArray("-0.0") << 86400.0 << range + "-0.0'\n"
                                << 0.0 << QByteArray() << 0;
    QTest::newRow("negative") << QByteArray("-3") << 86400.0 << range + "-3'\n"
                              << 0.0 << QByteArray() << 0;
    // Reading this gives 0 without a number error, so it is the lower bound that refuses it, with
    // the same message as a plain zero.
    QTest::newRow("underflow is 0") << QByteArray("1e-400") << 86400.0 << range + "1e-400'\n"
                                    << 0.0 << QByteArray() << 0;
    QTest::newRow("above the maximum") << QByteArray("86400.5") << 86400.0 << range + "86400.5'\n"
                                       << 0.0 << QByteArray() << 0;
    // The bound is on the seconds, after the unit.
    QTest::newRow("above the maximum in days") << QByteArray("2d") << 86400.0 << range + "2d'\n"
                                               << 0.0 << QByteArray() << 0;
    // Eleven minutes are 660 seconds, above this row's limit of 600, and the message must show the
    // limit passed in rather than a fixed one.
    QTest::newRow("above it in minutes")
        << QByteArray("11m") << 600.0
        << QByteArray("T: must be above 0 and at most 600 seconds: '11m'\n") << 0.0 << QByteArray()
        << 0;
    QTest::newRow("negative minutes") << QByteArray("-1m") << 86400.0 << range + "-1m'\n"
                                      << 0.0 << QByteArray() << 0;
    // Read whole: anything but a number and one unit is no duration.
    auto notOne = [&](const char *name, const char *text) {
        QTest::newRow(name) << QByteArray(text) << 86400.0
                            << "T: not a duration: '" + QByteArray(text) + "'\n"
                            << 0.0 << QByteArray() << 0;
    };
    notOne("a longer unit", "3min");
    notOne("trailing text", "10x");
    // White space may follow the unit, as in the accepted "2m ", but may not stand between the
    // number and the unit.
    notOne("a unit after a blank", "5 m");
    notOne("a capital unit", "5M");
    notOne("two units", "1h30m");
    notOne("a unit alone", "m");
    notOne("hex", "0x10");
    notOne("a comma", "2,5");
    notOne("empty", "");
    notOne("no digits", "soon");
    notOne("inf", "inf");
    // Stays apart from the rows above: the text has the form of a number, so the message says out
    // of range and not that it is no duration.
    QTest::newRow("overflow") << QByteArray("1e999") << 86400.0
                              << QByteArray("T: number out of range: '1e999'\n") << 0.0
                              << QByteArray() << 0;
}

void NumbersTest::seconds()
{
    QFETCH(QByteArray, text);
    QFETCH(double, max);
    QFETCH(QByteArray, err);
    QFETCH(double, value);
    QFETCH(QByteArray, shown);
    QFETCH(int, millis);
    // Accepted spans are above 0, so -1 can't be a result and proves on failure that nothing was
    // written.
    double out = -1;
    QByteArray got;
    QCOMPARE(takeSeconds(text, "T", max, &out, &got), err.isEmpty());
    QCOMPARE(got, err);
    // Failing rows end here: their shown and millis columns are fillers, and there is no value to
    // format or convert.
    if (!err.isEmpty()) {
        QCOMPARE(out, -1.0);
        return;
    }
    QCOMPARE(out, value);
    QCOMPARE(secondsText(out), shown);
    QCOMPARE(timerMillis(out), millis);
}

// Text that isn't a complete int, apart from white space around it, gives 0. The caller therefore
// can't tell a real 0 from unreadable text.
void NumbersTest::lenient_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("asInt");
    QTest::newRow("whole") << "42" << 42;
    QTest::newRow("surrounding space") << " 42 " << 42;
    QTest::newRow("spaced negative") << " -7 " << -7;
    QTest::newRow("plus sign") << "+12" << 12;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("comma") << "14,078" << 0;
    // The leading reader takes 80 from the same text; here anything after the digits makes the
    // whole text count as 0.
    QTest::newRow("trailing text") << "80x" << 0;
    QTest::newRow("fraction") << "14078.5" << 0;
    QTest::newRow("empty") << "" << 0;
    // One above the largest int gives 0 as well, and is neither clamped to the maximum nor wrapped
    // to a negative number.
    QTest::newRow("out of int range") << "2147483648" << 0;
}

void NumbersTest::lenient()
{
    QFETCH(QString, text);
    QFETCH(int, asInt);
    QCOMPARE(lenientInt(text), asInt);
}

QTEST_GUILESS_MAIN(NumbersTest)
#include "test_numbers.moc"
