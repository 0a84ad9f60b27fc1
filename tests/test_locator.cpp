// Maidenhead locators: which texts are locators, the centres of their
// squares, and the distance and bearing between two of them.
//
// The expected numbers were computed apart from the code under test, with
// python3: the centres by adding up each character's share in minutes of
// arc; distance and bearing with 3-D unit vectors, the distance as
// 6371 km * atan2(|a x b|, a . b) and the bearing as atan2(b . east,
// b . north) in the tangent plane at the first point (the code uses the
// haversine and the spherical bearing formula instead).

#include "locator.h"

#include <QtTest>

#include <cmath>

// Runs the locator functions against tables of texts and numbers. Qt Test pairs a slot with the
// slot of the same name plus _data, calls the _data slot first to fill the table, then runs the
// test once per row. The first pair settles which texts are accepted, the second checks the centre
// worked out from an accepted text. The third feeds two such centres to the distance and bearing
// functions, so a wrong centre shows up there as well.
class LocatorTest : public QObject {
    Q_OBJECT
private slots:
    void valid_data();
    void valid();
    void centre_data();
    void centre();
    void distanceAndBearing_data();
    void distanceAndBearing();
};

void LocatorTest::valid_data()
{
    // Column names and types must match the QFETCH calls in valid(), and a row streams its values
    // in column order.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("square") << "FN42" << true;
    QTest::newRow("square, lower case") << "fn42" << true;
    QTest::newRow("subsquare") << "FN42ab" << true;
    QTest::newRow("subsquare, mixed case") << "Fn42aB" << true;
    QTest::newRow("extended square") << "JN58td25" << true;
    // Upper bound of each pair at once: R for the field, 9 for the digits, X for the subsquare.
    // The next row does the same for the lower bounds.
    QTest::newRow("last of every pair") << "RR99XX99" << true;
    QTest::newRow("first of every pair") << "AA00AA00" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("field only") << "FN" << false;
    QTest::newRow("three") << "FN4" << false;
    QTest::newRow("five") << "FN42a" << false;
    QTest::newRow("seven") << "FN42ab0" << false;
    // Four pairs are the most that is accepted; a fifth is refused, not ignored.
    QTest::newRow("ten") << "FN42ab01cd" << false;
    // A field is 20 degrees wide, so the 18 letters A to R fill the 360 degrees. S would start at
    // -180 + 18 * 20 = 180, off the map.
    QTest::newRow("field letter beyond R") << "SN42" << false;
    QTest::newRow("second field letter beyond R") << "FS42" << false;
    QTest::newRow("lower field letter beyond r") << "fs42" << false;
    QTest::newRow("subsquare letter beyond X") << "FN42ay" << false;
    QTest::newRow("letters for digits") << "FNAA" << false;
    QTest::newRow("digits for letters") << "42FN" << false;
    QTest::newRow("letter in extended square") << "FN42ab0x" << false;
    QTest::newRow("digits in subsquare") << "FN4212" << false;
    QTest::newRow("leading blank") << " FN42" << false;
    QTest::newRow("trailing blank") << "FN42 " << false;
    QTest::newRow("blank inside") << "FN 42" << false;
    QTest::newRow("punctuation") << "FN42," << false;
    QTest::newRow("letter with diaeresis") << QString::fromUtf8("\xc3\x84N42") << false;
    // Unicode classes these characters as digits, so a check built on QChar::isDigit() would let
    // them through. Only ASCII counts.
    QTest::newRow("full-width digits") << QString::fromUtf8("FN\xef\xbc\x94\xef\xbc\x92") << false;
    QTest::newRow("full-width letter") << QString::fromUtf8("\xef\xbd\x86N42") << false;
    // The literal is split because "\02" would be read as one octal escape. The length 5 is needed
    // because fromUtf8() would otherwise stop at the NUL and test "FN4" instead.
    QTest::newRow("NUL inside") << QString::fromUtf8("FN4\0"
                                                     "2",
                                                     5)
                                << false;
}

void LocatorTest::valid()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(locator::isValid(text), valid);
    // centre() must refuse exactly what isValid() refuses, so a caller may rely on either one.
    QCOMPARE(locator::centre(text).has_value(), valid);
}

void LocatorTest::centre_data()
{
    QTest::addColumn<QString>("text");
    // Values for a double column are written as 42.5 or 0.0, never as a bare 0, since Qt Test
    // insists on the exact column type.
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    // Longitude: F is 5 and the digit 4, so -180 + 5 * 20 + 4 * 2 + 1 = -71. Latitude: N is 13 and
    // the digit 2, so -90 + 13 * 10 + 2 + 0.5 = 42.5. The last term is half a square.
    QTest::newRow("square") << "FN42" << 42.5 << -71.0;
    QTest::newRow("subsquare") << "JN58td" << 48.145833333 << 11.625;
    QTest::newRow("extended square") << "JN58td25" << 48.147916667 << 11.604166667;
    QTest::newRow("extended, lower case") << "io91wm48" << 51.535416667 << -0.129166667;
    QTest::newRow("south-west corner of the map") << "AA00" << -89.5 << -179.0;
    QTest::newRow("north-east corner of the map") << "RR99xx99" << 89.997916667 << 179.995833333;
    QTest::newRow("at the crossing of equator and meridian")
        << "jj00aa" << 0.020833333 << 0.041666667;
}

void LocatorTest::centre()
{
    QFETCH(QString, text);
    QFETCH(double, lat);
    QFETCH(double, lon);
    const std::optional<locator::LatLon> c = locator::centre(text);
    // Ends the test on an empty optional, which the lines below must not dereference.
    QVERIFY(c);
    // The expected values are rounded to nine decimals, an error of at most 5e-10, well inside the
    // tolerance.
    QVERIFY2(std::fabs(c->lat - lat) < 1e-8, qPrintable(QString::number(c->lat, 'f', 9)));
    QVERIFY2(std::fabs(c->lon - lon) < 1e-8, qPrintable(QString::number(c->lon, 'f', 9)));
}

void LocatorTest::distanceAndBearing_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<double>("km");
    QTest::addColumn<double>("bearing");   // NaN: none to check (the antipodes have every one)
    const double any = std::nan("");
    QTest::newRow("across the Atlantic") << "FN42"
                                         << "JO65" << 5904.432399 << 44.781772;
    QTest::newRow("square to subsquare") << "FN42"
                                         << "JN58td" << 6171.698916 << 53.407813;
    // The way back has the same length but not the opposite bearing: 53.41 + 180 would be 233.41,
    // yet the great circle leaves at 297.48.
    QTest::newRow("subsquare to square") << "JN58td"
                                         << "FN42" << 6171.698916 << 297.479038;
    QTest::newRow("extended square in its subsquare") << "JN58td25"
                                                      << "JN58td" << 1.562927 << 98.515993;
    QTest::newRow("extended squares, lower case") << "jn58td25"
                                                  << "IO91wm48" << 920.493210 << 298.531221;
    // The centres lie at 179 and -179 degrees, 2 degrees apart, though plain subtraction gives
    // -358.
    QTest::newRow("eastward over the antimeridian") << "RL99"
                                                    << "AL09" << 193.555892 << 89.507539;
    QTest::newRow("westward over the antimeridian") << "AL09"
                                                    << "RL99" << 193.555892 << 270.492461;
    QTest::newRow("subsquares over the antimeridian") << "RL99xx"
                                                      << "AL09aa" << 106.866544 << 175.651359;
    QTest::newRow("past the north pole") << "JR99"
                                         << "AR09" << 109.825898 << 9.000337;
    // Longitudes 1 and -179 are opposite and both centres are half a degree from the pole, so the
    // path is one degree long and starts due north.
    QTest::newRow("over the north pole") << "JR09"
                                         << "AR09" << 111.194927 << 0.0;
    QTest::newRow("near the south pole, over the antimeridian") << "AA00"
                                                                << "RA90" << 1.940594 << 269.000038;
    QTest::newRow("pole to pole") << "JR09xx"
                                  << "JA00aa" << 20010.454322 << 180.958333;
    // Centres at 42.5, -71 and -42.5, 109 are exactly opposite, so the distance is half the
    // circumference, 6371 * pi.
    QTest::newRow("antipodes") << "FN42"
                               << "OE47" << 20015.086796 << any;
    // Both centres lie at 0.5 degrees north, not on the equator, so the great circle starts
    // slightly north of east instead of at 90.
    QTest::newRow("along the equator") << "JJ00"
                                       << "KJ00" << 2223.812983 << 89.911838;
    QTest::newRow("due north") << "FN42"
                               << "FO42" << 1111.949266 << 0.0;
    // Identical points have no direction; the bearing is expected to be 0 then, not NaN.
    QTest::newRow("same square") << "FN42"
                                 << "FN42" << 0.0 << 0.0;
    QTest::newRow("same square, other case") << "fn42"
                                             << "FN42" << 0.0 << 0.0;
    QTest::newRow("square to its corner subsquare") << "FN42"
                                                    << "FN42aa" << 95.176159 << 236.280450;
    QTest::newRow("neighbouring subsquares") << "FN42aa"
                                             << "FN42ab" << 4.633122 << 0.0;
    QTest::newRow("far across the Pacific") << "DM79"
                                            << "QF56" << 13393.079419 << 249.807978;
}

void LocatorTest::distanceAndBearing()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(double, km);
    QFETCH(double, bearing);
    const std::optional<locator::LatLon> a = locator::centre(from);
    const std::optional<locator::LatLon> b = locator::centre(to);
    QVERIFY(a && b);
    const double gotKm = locator::distanceKm(*a, *b);
    QVERIFY2(std::fabs(gotKm - km) < 1e-4, qPrintable(QString::number(gotKm, 'f', 6)));
    const double gotBearing = locator::bearingDeg(*a, *b);
    // Checked apart from the value, because the comparison around the circle below would also
    // accept 360 for 0.
    QVERIFY2(gotBearing >= 0 && gotBearing < 360, qPrintable(QString::number(gotBearing, 'f', 6)));
    // A NaN would make the comparison below false and fail the row.
    if (std::isnan(bearing))
        return;
    // Compared around the circle: 359.9999999 and 0 are the same bearing.
    const double off = std::fmod(std::fabs(gotBearing - bearing), 360.0);
    QVERIFY2(std::min(off, 360 - off) < 1e-4, qPrintable(QString::number(gotBearing, 'f', 6)));
}

// No application object is created; these tests only compute and need no event loop.
QTEST_APPLESS_MAIN(LocatorTest)
#include "test_locator.moc"
