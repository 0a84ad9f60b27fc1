// The pictures of the history (history/draw.h), drawn from a fixed history:
// a seeded set of receptions stored in an SQLite file and read back with
// the store's own queries, as the history commands read it. Golden files
// (tests/golden/pictures/) hold the terminal forms at 80 and 132 columns
// with and without colour, the SVGs (well-formed by xmllint) and the page;
// every picture fits every width; station texts cannot break the XML.
//
// DARV_UPDATE_GOLDEN=1 writes the golden files anew from what is drawn.

#include "history/draw.h"
#include "history/store.h"

#include "bandplan.h"
#include "locator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using history::HeardRow;
using history::HourCell;
using history::Row;

namespace {

const QString kOwn = QStringLiteral("JO62");

// Calls and where they are; three of them texts no call has.
struct Station {
    const char *call;
    const char *grid;
};
const Station kStations[] = {
    {"K1ABC", "FN42"},   {"VK2XYZ", "QF56"}, {"JA1AA", "PM95"},
    {"ZS6ZZ", "KG33"},   {"PY2AA", "GG66"},  {"W6XX", "CM87"},
    {"VE7AB", "CN89"},   {"G4ABC", "IO91"},  {"EA8XY", "IL18"},
    {"UA9ABC", "MO05"},  {"VU2AB", "MK82"},  {"LU1AA", "GF05"},
    {"OH2AB", "KP20"},   {"TF3AB", "HP94"},  {"ZL1AB", "RF72"},
    {"KH6AB", "BL11"},   {"5Z4AB", "KI88"},  {"4X1AB", "KM72"},
    {"SV1AB", "KM18"},   {"OK1AB", "JO70"},  {"DL1AB", "JO62"},
    {"DL2CD", "JO31"},   {"PA3AB", "JO22"},  {"SP5AB", "KO02"},
    {"OZ1AB", "JO55"},   {"F5AB", "JN18"},   {"I2AB", "JN45"},
    {"DL3EF", "JO62"},   {"DK4GH", "JO64"},  {"<script>alert(1)</script>", ""},
    {"A&B\"'<", "JO40"}, {"NO\x01GRID", ""},
};
const char *const kBands[] = {"80m", "40m", "20m", "15m", "10m"};

// A small generator that gives the same numbers everywhere.
struct Lcg {
    quint64 s = 42;
    quint32 next()
    {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(s >> 33);
    }
    int below(int n) { return int(next() % quint32(n)); }
};

// The hours a band is open, roughly: the low bands at night, the high
// ones by day.
int hourFor(int band, Lcg &g)
{
    static const int centre[] = {2, 22, 13, 12, 11};
    static const int spread[] = {6, 8, 10, 6, 4};
    return (centre[band] + g.below(2 * spread[band] + 1) - spread[band] + 24) % 24;
}

std::vector<Row> fixtureRows()
{
    const qint64 start = QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const locator::LatLon own = *locator::centre(kOwn);
    Lcg g;
    std::vector<Row> rows;
    int n = 0;
    for (const Station &s : kStations) {
        const int receptions = 2 + g.below(14);
        const int firstBand = g.below(5);
        const int bands = 1 + g.below(3);
        for (int k = 0; k < receptions; ++k) {
            Row r;
            r.receiver = (n++ % 3) ? QStringLiteral("home") : QStringLiteral("club:2102");
            const int band = (firstBand + g.below(bands)) % 5;
            const int day = g.below(3);
            r.utcMs = start + qint64(day) * 86400000 + qint64(hourFor(band, g)) * 3600000
                    + qint64(g.below(3600)) * 1000;
            r.call = QString::fromUtf8(s.call);
            const bool unknownDial = g.below(17) == 0;
            if (!unknownDial) {
                const bandplan::Band *b = bandplan::bandNamed(QString::fromLatin1(kBands[band]));
                r.dialKhz = b->lowKhz + 78;
                r.band = QLatin1String(b->name);
            }
            r.offsetHz = 500 + g.below(2000);
            r.grid = QLatin1String(s.grid);
            double km = 3000;
            if (!r.grid.isEmpty()) {
                const locator::LatLon at = *locator::centre(r.grid);
                r.km = std::round(locator::distanceKm(own, at) * 10) / 10;
                r.bearing = std::round(locator::bearingDeg(own, at) * 10) / 10;
                km = *r.km;
            }
            r.snr = std::clamp(int(10 - km / 800) - g.below(12), -28, 20);
            r.submode = QStringLiteral("normal");
            r.text = QStringLiteral("CQ %1 %2").arg(r.call, r.grid);
            r.rawJson = "{}";
            rows.push_back(r);
        }
    }
    return rows;
}

// What a history command hands the pictures, read from the store.
struct Drawn {
    std::vector<HourCell> cells;
    std::vector<HourCell> allBands;
    std::vector<HeardRow> heard;
    std::vector<Row> best;
    std::vector<Row> all;
    std::vector<draw::Spot> spots;
    std::vector<draw::Series> series;
    qint64 firstMs = 0;
    qint64 lastMs = 0;
};

std::vector<draw::SnrPoint> pointsOf(const std::vector<Row> &rows, const QString &call)
{
    std::vector<draw::SnrPoint> points;
    for (const Row &r : rows) {
        if (r.call == call && r.snr)
            points.push_back({r.utcMs, *r.snr, r.band});
    }
    return points;
}

// Visible columns of a terminal line: escapes none, every character one
// (the pictures write no wide ones).
int visibleColumns(const QByteArray &line)
{
    static const QRegularExpression esc(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]"));
    return int(QString::fromUtf8(line).remove(esc).toUcs4().size());
}

QString goldenDir()
{
    return QStringLiteral(DARV_TESTS_DIR "/golden/pictures");
}

// Text and numbers apart: the numbers may differ in their last decimal
// (rounding of a libm), the text not at all.
QStringList tokens(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("-?\\d+(\\.\\d+)?"));
    QStringList out;
    qsizetype at = 0;
    for (auto it = number.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out << QLatin1Char('T') + text.mid(at, m.capturedStart() - at);
        out << QLatin1Char('N') + m.captured();
        at = m.capturedEnd();
    }
    out << QLatin1Char('T') + text.mid(at);
    return out;
}

// Compares with the golden file `name`; on a difference says where, and
// leaves what was drawn beside the test for a look.
bool matchesGolden(const QString &name, const QByteArray &drawn, QByteArray *why)
{
    const QString path = goldenDir() + QLatin1Char('/') + name;
    if (qEnvironmentVariableIntValue("DARV_UPDATE_GOLDEN")) {
        QDir().mkpath(goldenDir());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(drawn);
        return true;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = "no golden file " + path.toUtf8() + " (DARV_UPDATE_GOLDEN=1 makes it)";
        return false;
    }
    const QStringList want = tokens(QString::fromUtf8(f.readAll()));
    const QStringList got = tokens(QString::fromUtf8(drawn));
    for (qsizetype i = 0; i < std::max(want.size(), got.size()); ++i) {
        const QString w = i < want.size() ? want[i] : QString();
        const QString g = i < got.size() ? got[i] : QString();
        if (w == g)
            continue;
        if (w.startsWith(QLatin1Char('N')) && g.startsWith(QLatin1Char('N'))
            && std::abs(w.mid(1).toDouble() - g.mid(1).toDouble()) <= 0.11
            && w.contains(QLatin1Char('.')) + g.contains(QLatin1Char('.')) > 0)
            continue;
        QFile out(QDir::current().filePath(name));
        if (out.open(QIODevice::WriteOnly))
            out.write(drawn);
        *why = name.toUtf8() + ": token " + QByteArray::number(i) + ": want '" + w.toUtf8()
             + "', got '" + g.toUtf8() + "' (drawn: " + out.fileName().toUtf8() + ")";
        return false;
    }
    return true;
}

// xmllint's verdict on a document: empty when well-formed.
QByteArray xmlProblems(const QByteArray &doc, bool html = false)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty())
        return "xmllint is not installed (scripts/deps.sh test)";
    QProcess p;
    QStringList args{QStringLiteral("--noout")};
    if (html)
        args << QStringLiteral("--html");
    args << QStringLiteral("-");
    p.start(xmllint, args);
    p.write(doc);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return "xmllint did not finish";
    const QByteArray err = p.readAllStandardError();
    if (p.exitCode() != 0 || !err.isEmpty())
        return "xmllint: " + err;
    return {};
}

}   // namespace

class TestHistoryDraw : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    Drawn d;

    QByteArray terminal(const QString &what, int width, draw::ColourMode mode)
    {
        if (what == QLatin1String("hours"))
            return draw::hoursHeatmap(d.cells, d.allBands, width, mode);
        if (what == QLatin1String("snr"))
            return draw::snrChart(pointsOf(d.all, QStringLiteral("K1ABC")), width, mode);
        if (what == QLatin1String("map"))
            return draw::fieldMap(d.spots, kOwn, width, mode);
        if (what == QLatin1String("square"))
            return draw::fieldMap(d.spots, kOwn, width, mode, QStringLiteral("jo"));
        // The own field in the last column, whose bracket closes the line.
        return draw::fieldMap(d.spots, QStringLiteral("RF72"), width, mode);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        history::DbSpec target;
        QByteArray why;
        QVERIFY(history::parseDbSpec(dir.filePath(QStringLiteral("h.db")), &target, &why));
        history::Error err;
        auto store = history::openSqlStore(target, history::Access::Write, &err);
        QVERIFY2(store, err.message.constData());
        const std::vector<Row> rows = fixtureRows();
        QCOMPARE(store->insert(rows, &err), qint64(rows.size()));
        const history::Filter all;
        QVERIFY2(store->hours(all, &d.cells, &d.allBands, &err), err.message.constData());
        QVERIFY2(store->heard(all, &d.heard, &err), err.message.constData());
        std::sort(d.heard.begin(), d.heard.end(),
                  [](const HeardRow &a, const HeardRow &b) { return a.call < b.call; });
        QVERIFY(store->receptions(
            all, true,
            [this](const Row &r) {
            d.best.push_back(r);
            return true;
            },
            &err));
        QVERIFY(store->receptions(
            all, false,
            [this](const Row &r) {
            d.all.push_back(r);
            return true;
            },
            &err));
        d.spots = draw::spotsOf(d.heard, d.best);
        for (const QString &call : draw::mostHeard(d.heard, 10))
            d.series.push_back({call, pointsOf(d.all, call)});
        d.firstMs = d.all.front().utcMs;
        d.lastMs = d.all.back().utcMs;
    }

    // The terminal forms, as the golden files have them.
    void terminalGolden_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("mode");
        for (const char *what : {"hours", "snr", "map", "square"}) {
            for (const int width : {80, 132}) {
                for (const int mode : {0, 1, 2}) {
                    const char *modeName[] = {"plain", "256", "truecolor"};
                    QTest::addRow("%s-%d-%s", what, width, modeName[mode])
                        << QString::fromLatin1(what) << width << mode;
                }
            }
        }
    }
    void terminalGolden()
    {
        QFETCH(QString, what);
        QFETCH(int, width);
        QFETCH(int, mode);
        const draw::ColourMode modes[] = {draw::ColourMode::None, draw::ColourMode::Ansi256,
                                          draw::ColourMode::TrueColor};
        const QByteArray out = terminal(what, width, modes[mode]);
        if (mode == 0)
            QVERIFY2(!out.contains('\x1b'), "an escape in the plain form");
        const char *modeName[] = {"plain", "256", "truecolor"};
        QByteArray why;
        QVERIFY2(matchesGolden(QStringLiteral("%1-%2-%3.txt")
                                   .arg(what)
                                   .arg(width)
                                   .arg(QLatin1String(modeName[mode])),
                               out, &why),
                 why.constData());
    }

    // Every line of every picture fits every width down to the narrowest
    // layout, with and without colour, and still draws all its rows.
    void fitsTheWidth_data()
    {
        QTest::addColumn<QString>("what");
        for (const char *what : {"hours", "snr", "map", "square", "map-east"})
            QTest::newRow(what) << QString::fromLatin1(what);
    }
    void fitsTheWidth()
    {
        QFETCH(QString, what);
        const int narrowest = what == QLatin1String("snr")   ? 17
                            : what == QLatin1String("hours") ? 14
                                                             : 23;
        for (int width = narrowest; width <= 220; ++width) {
            for (const auto mode : {draw::ColourMode::None, draw::ColourMode::TrueColor}) {
                const QByteArray out = terminal(what, width, mode);
                QVERIFY(out.endsWith('\n'));
                const QList<QByteArray> lines = out.chopped(1).split('\n');
                for (const QByteArray &line : lines) {
                    QVERIFY2(visibleColumns(line) <= width,
                             qPrintable(QStringLiteral("%1 columns: '%2'")
                                            .arg(width)
                                            .arg(QString::fromUtf8(line))));
                }
                if (what.startsWith(QLatin1String("map"))) {
                    // 18 rows of fields in one or two blocks, the own field
                    // in brackets in one of them.
                    int rows = 0;
                    int open = 0;
                    int close = 0;
                    for (const QByteArray &l : lines) {
                        static const QRegularExpression esc(QStringLiteral("\x1b\\[[0-9;]*m"));
                        const QString text = QString::fromUtf8(l).remove(esc);
                        if (text.size() > 2 && text[0] >= QLatin1Char('A')
                            && text[0] <= QLatin1Char('R') && text[1] == QLatin1Char(' ')) {
                            ++rows;
                            open += int(text.count(QLatin1Char('[')));
                            close += int(text.count(QLatin1Char(']')));
                        }
                    }
                    QVERIFY2(rows == 18 || rows == 36, qPrintable(QString::number(width)));
                    QCOMPARE(open, 1);
                    QCOMPARE(close, 1);
                }
            }
        }
    }

    // Each count has exactly one level, and the legend's ranges are the
    // counts of each level, for small and large maxima.
    void levels_data()
    {
        QTest::addColumn<qint64>("max");
        for (const qint64 max : {1LL, 2LL, 3LL, 8LL, 9LL, 10LL, 17LL, 100LL, 1001LL})
            QTest::addRow("%lld", (long long)max) << max;
        QTest::newRow("huge") << (qint64(1) << 40);
    }
    void levels()
    {
        QFETCH(qint64, max);
        QCOMPARE(draw::levelOf(0, max), 0);
        QCOMPARE(draw::levelOf(max, max), draw::kLevels);
        qint64 next = 1;
        int previous = 0;
        for (int level = 1; level <= draw::kLevels; ++level) {
            qint64 lo = 0;
            qint64 hi = 0;
            if (!draw::levelRange(level, max, &lo, &hi))
                continue;
            QCOMPARE(lo, next);   // no count without a level, none with two
            QVERIFY(level > previous);
            QCOMPARE(draw::levelOf(lo, max), level);
            QCOMPARE(draw::levelOf(hi, max), level);
            next = hi + 1;
            previous = level;
        }
        QCOMPARE(next, max + 1);
    }

    void numbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 12.0 << QByteArray("12");
        QTest::newRow("tenth") << 12.34 << QByteArray("12.3");
        QTest::newRow("up") << 0.96 << QByteArray("1");
        QTest::newRow("negative") << -3.55 << QByteArray("-3.6");
        QTest::newRow("no -0") << -0.04 << QByteArray("0");
        QTest::newRow("nan") << std::nan("") << QByteArray("0");
    }
    void numbers()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(draw::num(value), text);
    }

    // The SVGs: well-formed, and as the golden files have them.
    void svgGolden_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"heatmap.svg", "snr-K1ABC.svg", "snr-panels.svg", "azimuthal.svg",
                                 "fields.svg", "empty-azimuthal.svg", "empty-heatmap.svg"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void svgGolden()
    {
        QFETCH(QString, name);
        QByteArray svg;
        if (name == QLatin1String("heatmap.svg"))
            svg = draw::heatmapSvg(d.cells, d.allBands, true);
        else if (name == QLatin1String("snr-K1ABC.svg"))
            svg = draw::snrSvg({QStringLiteral("K1ABC"), pointsOf(d.all, QStringLiteral("K1ABC"))},
                               d.firstMs, d.lastMs, true);
        else if (name == QLatin1String("snr-panels.svg"))
            svg = draw::snrPanelsSvg(d.series, d.firstMs, d.lastMs);
        else if (name == QLatin1String("azimuthal.svg"))
            svg = draw::azimuthalSvg(d.spots, kOwn, true);
        else if (name == QLatin1String("fields.svg"))
            svg = draw::fieldMapSvg(d.spots, kOwn, true);
        else if (name == QLatin1String("empty-azimuthal.svg"))
            svg = draw::azimuthalSvg({}, QString(), true);
        else
            svg = draw::heatmapSvg({}, {}, true);
        const QByteArray problems = xmlProblems(svg);
        QVERIFY2(problems.isEmpty(), problems.constData());
        QByteArray why;
        QVERIFY2(matchesGolden(name, svg, &why), why.constData());
    }

    // The page: parsed by xmllint as HTML without a complaint, each inline
    // SVG well-formed XML, station texts escaped, nothing that leaves the
    // file, and as the golden file has it.
    void page()
    {
        draw::Report r;
        r.madeMs = QDateTime(QDate(2027, 1, 4), QTime(6, 30), Qt::UTC).toMSecsSinceEpoch();
        r.firstMs = d.firstMs;
        r.lastMs = d.lastMs;
        r.selection = QStringLiteral("receiver <home> & \"club\"");
        r.receivers = QStringList{QStringLiteral("club:2102"), QStringLiteral("home")};
        r.ownGrid = kOwn;
        r.heard = d.heard;
        r.cells = d.cells;
        r.allBands = d.allBands;
        r.series = d.series;
        r.spots = d.spots;
        const QByteArray html = draw::reportHtml(r);
        QByteArray problems = xmlProblems(html);   // written as well-formed XML too
        QVERIFY2(problems.isEmpty(), problems.constData());
        static const QRegularExpression svgs(QStringLiteral("<svg .*?</svg>\n"),
                                             QRegularExpression::DotMatchesEverythingOption);
        int count = 0;
        for (auto it = svgs.globalMatch(QString::fromUtf8(html)); it.hasNext(); ++count) {
            problems = xmlProblems(it.next().captured().toUtf8());
            QVERIFY2(problems.isEmpty(), problems.constData());
        }
        QCOMPARE(count, 3 + int(d.series.size()));
        // Nothing a station sent is markup: no script, no element of its own.
        QVERIFY(!html.contains("<script"));
        QVERIFY(html.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
        QVERIFY(html.contains("A&amp;B&quot;&#39;&lt;"));
        QVERIFY(!html.contains('\x01'));
        QVERIFY(html.contains("NO\xef\xbf\xbdGRID"));
        // Nothing it refers to lies outside the file.
        static const QRegularExpression
            outside(QStringLiteral(
                        "(src|href)\\s*=|url\\(|@import|<link|<img|<iframe|<object|<embed"),
                    QRegularExpression::CaseInsensitiveOption);
        QVERIFY2(!outside.match(QString::fromUtf8(html)).hasMatch(),
                 qPrintable(outside.match(QString::fromUtf8(html)).captured()));
        QByteArray why;
        QVERIFY2(matchesGolden(QStringLiteral("report.html"), html, &why), why.constData());
    }

    // The best SNR first, none last; ties by count, then call.
    void bestFirst()
    {
        std::vector<HeardRow> rows(5);
        const char *calls[] = {"B", "A", "C", "D", "E"};
        const std::optional<int> snr[] = {-5, -5, std::nullopt, 3, -5};
        const qint64 counts[] = {2, 2, 9, 1, 7};
        for (int i = 0; i < 5; ++i) {
            rows[std::size_t(i)].call = QLatin1String(calls[i]);
            rows[std::size_t(i)].bestSnr = snr[i];
            rows[std::size_t(i)].count = counts[i];
        }
        draw::sortBestFirst(rows);
        QStringList order;
        for (const HeardRow &r : rows)
            order << r.call;
        QCOMPARE(order.join(QLatin1Char(' ')), QStringLiteral("D E A B C"));
    }

    // The band colours: every band of the plan has one, the seven most
    // used bands seven different ones, bands that share a colour another
    // shape.
    void bandColours()
    {
        QSet<QString> seen;
        for (const bandplan::Band *b = bandplan::kBands; b->name; ++b) {
            const QString name = QLatin1String(b->name);
            const QString key = QString::fromLatin1(draw::hexOf(draw::bandRgb(name)))
                              + QString::number(draw::bandShape(name));
            QVERIFY2(!seen.contains(key), b->name);
            seen.insert(key);
        }
        QSet<QByteArray> hf;
        for (const char *b : {"80m", "40m", "30m", "20m", "17m", "15m", "10m"})
            hf.insert(draw::hexOf(draw::bandRgb(QString::fromLatin1(b))));
        QCOMPARE(hf.size(), 7);
        QCOMPARE(draw::hexOf(draw::bandRgb(QString())), QByteArray("#999999"));
    }

    // Calls on one point and band make one dot that names them all; on
    // another band, another dot.
    void azimuthalGroups()
    {
        std::vector<draw::Spot> spots;
        for (const char *call : {"A1", "B2", "C3"})
            spots.push_back({QLatin1String(call), QStringLiteral("FN42"), QStringLiteral("20m"),
                             6000.0, 295.0});
        spots.push_back(
            {QStringLiteral("D4"), QStringLiteral("FN42"), QStringLiteral("40m"), 6000.0, 295.0});
        const QByteArray svg = draw::azimuthalSvg(spots, kOwn, true);
        QCOMPARE(svg.count("<g><title>"), 2);
        QVERIFY(svg.contains("<g><title>A1 B2 C3, FN42, 6000 km, 295\u00b0, 20m</title>"));
        QVERIFY(svg.contains(">A1 +2</text>"));
        QVERIFY(svg.contains("<g><title>D4, FN42, 6000 km, 295\u00b0, 40m</title>"));
    }

    // A chart of many points keeps, per band and slice of the span, the
    // lowest and the highest SNR: never more than about the bound, always
    // the extremes, oldest first.
    void thinnedPoints()
    {
        std::vector<draw::SnrPoint> points;
        Lcg g;
        for (int i = 0; i < 100000; ++i)
            points.push_back({qint64(i) * 1000, -20 + g.below(30),
                              i % 3 ? QStringLiteral("20m") : QStringLiteral("40m")});
        points[31337].snr = 40;
        points[77777].snr = -60;
        const std::vector<draw::SnrPoint> kept = draw::thinned(points, 0, 99999 * 1000, 1200);
        QVERIFY2(kept.size() <= 1200 * 2 && kept.size() >= 600,
                 qPrintable(QString::number(kept.size())));
        QVERIFY(std::is_sorted(kept.begin(), kept.end(),
                               [](const auto &a, const auto &b) { return a.utcMs < b.utcMs; }));
        QVERIFY(std::any_of(kept.begin(), kept.end(), [](const auto &p) { return p.snr == 40; }));
        QVERIFY(std::any_of(kept.begin(), kept.end(), [](const auto &p) { return p.snr == -60; }));
        QVERIFY(std::any_of(kept.begin(), kept.end(),
                            [](const auto &p) { return p.band == QLatin1String("40m"); }));
        const std::vector<draw::SnrPoint> few(points.begin(), points.begin() + 1000);
        QCOMPARE(draw::thinned(few, 0, 999000, 1200).size(), few.size());
    }

    // Where a dot goes: up for north, right for east, the outer ring at
    // the farthest distance rounded up to 2,000 km.
    void azimuthalGeometry()
    {
        std::vector<draw::Spot> spots(1);
        spots[0].km = 4100;
        spots[0].bearing = 0;
        const draw::AzimuthalFrame f = draw::azimuthalFrame(spots);
        QCOMPARE(f.ringKm, 6000.0);
        double x = 0;
        double y = 0;
        draw::azimuthalPoint(f, 3000, 0, &x, &y);
        QCOMPARE(x, f.cx);
        QCOMPARE(y, f.cy - f.radius / 2);
        draw::azimuthalPoint(f, 6000, 90, &x, &y);
        QVERIFY(std::abs(x - (f.cx + f.radius)) < 1e-9 && std::abs(y - f.cy) < 1e-9);
        draw::azimuthalPoint(f, 1e9, 225, &x, &y);   // beyond the ring: on it
        QVERIFY(std::abs(std::hypot(x - f.cx, y - f.cy) - f.radius) < 1e-9);
        QVERIFY(x < f.cx && y > f.cy);
    }
};

QTEST_GUILESS_MAIN(TestHistoryDraw)
#include "test_history_draw.moc"
