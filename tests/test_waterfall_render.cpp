// The waterfall's picture as pure functions: resampling, the range, the
// span, the palette and its escape sequences, the axis, the time column,
// decoded marks, and whole screens read back through a virtual terminal.

#include "events/format.h"
#include "events/waterfall_render.h"
#include "output.h"
#include "support/vt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

using namespace waterfall;

namespace {

QJsonObject obj(QByteArray json)
{
    return QJsonDocument::fromJson(json.replace('\'', '"')).object();
}

Span span(double lo, double hi)
{
    return Span{lo, hi};
}

// Levels as text, "-" for no data: "5 8 3 -".
QString levelsText(const std::vector<double> &levels)
{
    QStringList parts;
    for (const double v : levels)
        parts << (std::isnan(v) ? QStringLiteral("-") : QString::number(v));
    return parts.join(' ');
}

QString shadesText(const std::vector<Cell> &cells)
{
    QStringList parts;
    for (const Cell &c : cells)
        parts << QString::number(c.shade) + (c.mark ? QStringLiteral("*") : QString());
    return parts.join(' ');
}

// A spectrum event's data: `n` bins of `hz` Hz at `floor` dB, with the
// bins of `loud` (index -> dB) set.
QJsonObject spectrumData(int n, double hz, double floor, const QList<QPair<int, double>> &loud = {})
{
    QJsonArray bins;
    for (int i = 0; i < n; ++i)
        bins.append(floor);
    for (const auto &[i, db] : loud)
        bins[i] = db;
    return QJsonObject{{"bins", bins}, {"hz_per_bin", hz}};
}

Look look(ColourMode mode, bool ascii = false)
{
    Look l;
    l.colour = mode;
    l.ascii = ascii;
    return l;
}

// What a terminal of cols x rows shows after these bytes.
VirtualTerminal shown(const QByteArray &bytes, int cols, int rows)
{
    VirtualTerminal vt(cols, rows);
    vt.feed(bytes);
    return vt;
}

}   // namespace

class WaterfallRenderTest : public QObject {
    Q_OBJECT
private slots:
    // Bins (as the event carries them) to cells: each cell the maximum of
    // the bins in its slice; the span cuts; no data shows as "-".
    void resampling_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<double>("lo");   // the span; 0-0 for none
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("cells");
        QTest::addColumn<QString>("levels");

        QTest::newRow("maximum of each pair")
            << QByteArray("{'bins':[1,5,2,8,3,0,4,7],'hz_per_bin':1}") << 0.0 << 0.0 << 4
            << "5 8 3 7";
        QTest::newRow("negative levels")
            << QByteArray("{'bins':[-110,-90,-104,-120],'hz_per_bin':2.5}") << 0.0 << 0.0 << 2
            << "-90 -104";
        // 6 bins over 4 cells of 1.5 Hz: bins 0 1 | 1 2 | 3 4 | 4 5 (a bin
        // across a cell border counts in both).
        QTest::newRow("uneven slices")
            << QByteArray("{'bins':[9,1,2,3,7,4],'hz_per_bin':1}") << 0.0 << 0.0 << 4 << "9 2 7 7";
        QTest::newRow("one cell takes all")
            << QByteArray("{'bins':[3,1,4,1,5,9,2,6],'hz_per_bin':10}") << 0.0 << 0.0 << 1 << "9";
        // Zoomed in past the bin width: each cell shows the bin it lies in.
        QTest::newRow("more cells than bins") << QByteArray("{'bins':[10,20,30],'hz_per_bin':10}")
                                              << 0.0 << 0.0 << 6 << "10 10 20 20 30 30";
        // The span cuts: loud bins just outside it do not leak in.
        QTest::newRow("span cuts")
            << QByteArray("{'bins':[0,10,999,30,40,50,60,999,80,90],'hz_per_bin':100}") << 300.0
            << 700.0 << 4 << "30 40 50 60";
        QTest::newRow("span within a bin")
            << QByteArray("{'bins':[1,2,3,4],'hz_per_bin':100}") << 110.0 << 190.0 << 2 << "2 2";
        QTest::newRow("span past the bins")
            << QByteArray("{'bins':[1,2,3,4],'hz_per_bin':10}") << 20.0 << 60.0 << 4 << "3 4 - -";
        QTest::newRow("span beyond all bins")
            << QByteArray("{'bins':[1,2,3,4],'hz_per_bin':10}") << 100.0 << 200.0 << 2 << "- -";
        // Bins that are not numbers are no data, not 0 dB.
        QTest::newRow("non-numbers skipped")
            << QByteArray("{'bins':[-100,'x',null,-90],'hz_per_bin':1}") << 0.0 << 0.0 << 2
            << "-100 -90";
        QTest::newRow("only non-numbers")
            << QByteArray("{'bins':['a',true,-80,-70],'hz_per_bin':1}") << 0.0 << 0.0 << 2
            << "- -70";
    }

    void resampling()
    {
        QFETCH(QByteArray, data);
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, cells);
        QFETCH(QString, levels);
        const Span requested = span(lo, hi);
        const std::optional<Spectrum> s = spectrumFromEvent(obj(data), requested);
        QVERIFY(s);
        QCOMPARE(levelsText(resample(*s, cells, shownSpan(*s, requested))), levels);
    }

    // Events that cannot be placed on the frequency axis make no row.
    void undrawableSpectra_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("no bins") << QByteArray("{'hz_per_bin':2.9}");
        QTest::newRow("empty bins") << QByteArray("{'bins':[],'hz_per_bin':2.9}");
        QTest::newRow("bins not an array") << QByteArray("{'bins':'1,2','hz_per_bin':2.9}");
        QTest::newRow("no bin width") << QByteArray("{'bins':[1,2]}");
        QTest::newRow("zero bin width") << QByteArray("{'bins':[1,2],'hz_per_bin':0}");
        QTest::newRow("negative bin width") << QByteArray("{'bins':[1,2],'hz_per_bin':-3}");
        QTest::newRow("bin width as text") << QByteArray("{'bins':[1,2],'hz_per_bin':'2.9'}");
        QTest::newRow("infinite bin width") << QByteArray("{'bins':[1,2],'hz_per_bin':1e999}");
        // Spectra whose whole span no terminal can draw: the scale (cells
        // per Hz) would be infinite, the span would not fit a double, or its
        // end lies past the highest frequency drawn.
        QTest::newRow("a span of 1e-307 Hz") << QByteArray("{'bins':[-100],'hz_per_bin':1e-307}");
        QTest::newRow("smallest subnormal")
            << QByteArray("{'bins':[-100,-90],'hz_per_bin':5e-324}");
        QTest::newRow("narrower than drawn")
            << QByteArray("{'bins':[-100,-90],'hz_per_bin':0.0004}");
        QTest::newRow("largest double")
            << QByteArray("{'bins':[-100],'hz_per_bin':1.7976931348623157e308}");
        QTest::newRow("bins times width overflows")
            << QByteArray("{'bins':[-100,-90,-80],'hz_per_bin':1e308}");
        QTest::newRow("past the highest") << QByteArray("{'bins':[-100,-90],'hz_per_bin':6e11}");
    }

    void undrawableSpectra()
    {
        QFETCH(QByteArray, data);
        QVERIFY(!spectrumFromEvent(obj(data), Span{}));
        State state;
        QVERIFY(!addSpectrum(state, obj(data), "12:00:00"));
        QVERIFY(state.rows.empty());
        QCOMPARE(state.nextSeq, std::uint64_t(1));
    }

    // Spectra and spans at the edges of what is drawn, on terminals from
    // the smallest to the widest: each is drawn with no undefined
    // arithmetic (the sanitizer build fails on any), every picture line
    // holds exactly its cells, and no "nan" or "inf" reaches the screen.
    void extremeSpectraDrawn_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<double>("lo");   // the span; 0-0 for none
        QTest::addColumn<double>("hi");
        QTest::addColumn<bool>("row");   // it makes a row

        QTest::newRow("the narrowest spectrum")
            << QByteArray("{'bins':[-100,-60],'hz_per_bin':0.0005}") << 0.0 << 0.0 << true;
        QTest::newRow("the highest spectrum")
            << QByteArray("{'bins':[-100,-60],'hz_per_bin':5e11}") << 0.0 << 0.0 << true;
        QTest::newRow("one bin") << QByteArray("{'bins':[-60],'hz_per_bin':3000}") << 0.0 << 0.0
                                 << true;
        QTest::newRow("a 1e-307 Hz spectrum under a span")
            << QByteArray("{'bins':[-100],'hz_per_bin':1e-307}") << 0.0 << 3000.0 << false;
        QTest::newRow("the narrowest span")
            << QByteArray("{'bins':[-100,-60,-90],'hz_per_bin':1}") << 1.0 << 1.001 << true;
        QTest::newRow("the narrowest span up high")
            << QByteArray("{'bins':[-100,-60],'hz_per_bin':5e11}") << 999999999000.0 << 1e12
            << true;
        QTest::newRow("the highest span, far past the bins")
            << QByteArray("{'bins':[-100,-60],'hz_per_bin':10}") << 0.0 << 1e12 << true;
        QTest::newRow("a span starting near the top")
            << QByteArray("{'bins':[-100,-60],'hz_per_bin':10}") << 999999999999.0 << 1e12 << true;
        QTest::newRow("a narrow span over a wide bin")
            << QByteArray("{'bins':[-70],'hz_per_bin':1e11}") << 5e10 << 5e10 + 100 << true;
        QTest::newRow("many narrow bins under a span") << QByteArray(
            "{'bins':[" + QByteArray("-90,").repeated(20000) + "-60],'hz_per_bin':0.001}")
                                                       << 5.0 << 15.0 << true;
        QTest::newRow("levels at the ends of a double")
            << QByteArray("{'bins':[1.7e308,-1.7e308,5e-324,-5e-324,1e38,-1e38],'hz_per_bin':500}")
            << 0.0 << 0.0 << true;
    }

    void extremeSpectraDrawn()
    {
        QFETCH(QByteArray, data);
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(bool, row);
        for (const ColourMode mode : {ColourMode::None, ColourMode::TrueColor}) {
            State state;
            state.settings.look = look(mode, mode == ColourMode::None);
            state.settings.span = span(lo, hi);
            QCOMPARE(addSpectrum(state, obj(data), "12:00:00"), row);
            QCOMPARE(addSpectrum(state, obj(data), "12:00:01"), row);
            addDecoded(state, obj("{'freq_hz':1e308,'from':'W4ABC','body':'HI'}"));
            addDecoded(state, obj("{'freq_hz':-1e308,'from':'W4ABC','body':'HI'}"));
            addDecoded(state, obj("{'freq_hz':" + QByteArray::number(lo + (hi - lo) / 2, 'g', 17)
                                  + ",'from':'W4ABC','body':'HI'}"));
            for (const auto &[cols, rows] : {std::pair{16, 3}, {80, 24}, {1000, 60}, {65535, 10}}) {
                Drawn drawn;
                const QByteArray screen = composeScreen(state, cols, rows);
                QCOMPARE(composeUpdate(state, cols, rows, &drawn), screen);
                for (const char *bad : {"nan", "inf", "NaN", "Inf"})
                    QVERIFY2(!screen.contains(bad), bad);
                if (cols > 1000)
                    continue;   // the virtual terminal is slow that wide
                const Layout l = layoutFor(cols, rows);
                const VirtualTerminal vt = shown(screen, cols, rows);
                QCOMPARE(vt.line(0).size(), qsizetype(cols));
                if (row && l.pictureRows > 0) {
                    const Row &newest = state.rows.front();
                    QCOMPARE(rowCells(newest.spectrum, l.cells, newest.range, screenSpan(state))
                                 .size(),
                             std::size_t(l.cells));
                }
                QCOMPARE(QString::fromUtf8(
                             axisLine(screenSpan(state), l.cells, state.settings.look))
                             .size(),
                         qsizetype(std::max(l.cells, 0)));
            }
        }
    }

    // resample() takes any spectrum, also one no event makes: bins placed
    // beyond every double, or with no width, and any number of cells. Each
    // cell is then no data or the level of a bin; nothing else.
    void resampleOutOfRange_data()
    {
        QTest::addColumn<double>("firstHz");
        QTest::addColumn<double>("hzPerBin");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("cells");
        QTest::addColumn<QString>("levels");
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("first bin far above") << 1e308 << 1e308 << 0.0 << 3000.0 << 3 << "- - -";
        // Bin 1 is then [0, 1e308): it covers the whole span.
        QTest::newRow("first bin far below")
            << -1e308 << 1e308 << 0.0 << 3000.0 << 3 << "-60 -60 -60";
        QTest::newRow("first bin at infinity") << inf << 10.0 << 0.0 << 3000.0 << 2 << "- -";
        QTest::newRow("first bin not a number") << nan << 10.0 << 0.0 << 3000.0 << 2 << "- -";
        QTest::newRow("bins of infinite width") << 0.0 << inf << 0.0 << 3000.0 << 2 << "- -";
        QTest::newRow("bins of no width") << 0.0 << 0.0 << 0.0 << 3000.0 << 2 << "- -";
        QTest::newRow("bins of subnormal width") << 0.0 << 5e-324 << 0.0 << 3000.0 << 2 << "- -";
        QTest::newRow("a span of 1e-307 Hz") << 0.0 << 1e-307 << 0.0 << 1e-307 << 80 << QString();
        QTest::newRow("a span not a number") << 0.0 << 10.0 << nan << 3000.0 << 2 << "- -";
        QTest::newRow("no cells") << 0.0 << 10.0 << 0.0 << 30.0 << 0 << "";
        QTest::newRow("fewer than no cells") << 0.0 << 10.0 << 0.0 << 30.0 << -5 << "";
        QTest::newRow("one cell") << 0.0 << 10.0 << 0.0 << 30.0 << 1 << "-60";
        QTest::newRow("more cells than a terminal has")
            << 0.0 << 10.0 << 0.0 << 30.0 << 65535 << "*";
    }

    void resampleOutOfRange()
    {
        QFETCH(double, firstHz);
        QFETCH(double, hzPerBin);
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, cells);
        QFETCH(QString, levels);
        Spectrum s;
        s.levels = {-90, -60, -80};
        s.firstHz = firstHz;
        s.hzPerBin = hzPerBin;
        s.fullHz = 3 * hzPerBin;
        const std::vector<double> out = resample(s, cells, span(lo, hi));
        QCOMPARE(out.size(), std::size_t(std::max(cells, 0)));
        if (levels == "*") {   // a third of the cells for each bin
            QCOMPARE(out[0], -90.0);
            QCOMPARE(out[std::size_t(cells / 2)], -60.0);
            QCOMPARE(out.back(), -80.0);
        } else if (levels.isNull()) {   // a span that cannot be drawn
            QCOMPARE(levelsText(out),
                     levelsText(std::vector<double>(std::size_t(cells),
                                                    std::numeric_limits<double>::quiet_NaN())));
        } else {
            QCOMPARE(levelsText(out), levels);
        }
    }

    // A server that sends far more bins than a terminal has columns: the
    // row keeps a bounded number, and a single loud bin still shows.
    void manyBinsKeptBounded()
    {
        const QJsonObject data = spectrumData(100000, 0.03, -110, {{61234, -20}});
        const std::optional<Spectrum> s = spectrumFromEvent(data, Span{});
        QVERIFY(s);
        QVERIFY(s->levels.size() <= std::size_t(kMaxKeptBins));
        QCOMPARE(s->fullHz, 3000.0);
        const std::vector<double> cells = resample(*s, 100, shownSpan(*s, Span{}));
        QCOMPARE(*std::max_element(cells.begin(), cells.end()), -20.0);
        QCOMPARE(int(std::max_element(cells.begin(), cells.end()) - cells.begin()),
                 61);   // 1837 Hz
    }

    // Levels to shades: the range clamps at both ends.
    void shades_data()
    {
        QTest::addColumn<double>("db");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("shade");
        QTest::newRow("far below") << -200.0 << -110.0 << -70.0 << 0;
        QTest::newRow("at the bottom") << -110.0 << -110.0 << -70.0 << 0;
        QTest::newRow("middle") << -90.0 << -110.0 << -70.0 << kShades / 2;
        QTest::newRow("just under the top") << -70.01 << -110.0 << -70.0 << kShades - 1;
        QTest::newRow("at the top") << -70.0 << -110.0 << -70.0 << kShades - 1;
        QTest::newRow("far above") << 30.0 << -110.0 << -70.0 << kShades - 1;
        QTest::newRow("no data") << double(NAN) << -110.0 << -70.0 << -1;
        QTest::newRow("empty range, below") << -80.5 << -80.0 << -80.0 << 0;
        QTest::newRow("empty range, at it") << -80.0 << -80.0 << -80.0 << kShades - 1;
        QTest::newRow("upside-down range: a step at hi") << -75.0 << -70.0 << -110.0 << kShades - 1;
    }

    void shades()
    {
        QFETCH(double, db);
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, shade);
        QCOMPARE(shadeOf(db, LevelRange{lo, hi}), shade);
    }

    // A whole row: resampled, clamped and marked in one call.
    void rowOfCells()
    {
        const QJsonObject data = obj("{'bins':[-130,-110,-90,-70,0,-95],'hz_per_bin':100}");
        const std::optional<Spectrum> s = spectrumFromEvent(data, Span{});
        QVERIFY(s);
        QCOMPARE(shadesText(rowCells(*s, 6, LevelRange{-110, -70}, shownSpan(*s, Span{}),
                                     {250, 590, 600})),
                 QString("0 0 16* 31 31 12*"));
        // Cut to 200-400 Hz and widened to 4 cells.
        const Span cut = span(200, 400);
        const std::optional<Spectrum> z = spectrumFromEvent(data, cut);
        QCOMPARE(shadesText(rowCells(*z, 4, LevelRange{-110, -70}, cut, {150, 399})),
                 QString("16 16 31 31*"));
    }

    // The palette: dark to bright, every step at least as bright as the one
    // before, and its 256-colour form taken from the cube and grey ramp.
    void paletteRunsDarkToBright()
    {
        double previous = -1;
        for (int s = 0; s < kShades; ++s) {
            const Rgb c = shadeRgb(s);
            const double luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
            QVERIFY2(luma >= previous, qPrintable(QString::number(s)));
            previous = luma;
            QVERIFY(shade256(s) >= 16 && shade256(s) <= 255);
        }
        QVERIFY(shadeRgb(0).r + shadeRgb(0).g + shadeRgb(0).b < 20);
        QVERIFY(shadeRgb(kShades - 1).r > 240 && shadeRgb(kShades - 1).g > 240);
        QCOMPARE(shade256(0), 16);
    }

    // Cells to bytes in each colour mode.
    void cellEscapes_data()
    {
        QTest::addColumn<QString>("shades");   // "s" or "s*" (marked), -1 for no data
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<QByteArray>("bytes");

        const int none = int(ColourMode::None);
        const int c256 = int(ColourMode::Ansi256);
        const int rgb = int(ColourMode::TrueColor);
        QTest::newRow("no colour: blocks")
            << "-1 0 8 16 24 31" << none << false << QByteArray("  \u2591\u2592\u2593\u2588");
        QTest::newRow("no colour: ascii")
            << "-1 0 4 7 10 13 16 20 23 26 29" << none << true << QByteArray("  .:-=+*#%@");
        QTest::newRow("no colour: mark")
            << "31 0* 0" << none << false << QByteArray("\u2588\u25c6 ");
        QTest::newRow("no colour: ascii mark") << "0* 31" << none << true << QByteArray("X@");
        // An escape only where the colour changes.
        QTest::newRow("256: runs")
            << "0 0 31" << c256 << false << QByteArray("\x1b[0;48;5;16m  \x1b[0;48;5;229m \x1b[0m");
        QTest::newRow("256: no data")
            << "-1 0" << c256 << false << QByteArray("\x1b[0m \x1b[0;48;5;16m \x1b[0m");
        QTest::newRow("256: marks")
            << "0* 31*" << c256 << false
            << QByteArray(
                   "\x1b[0;48;5;16;1;38;5;231m\u25c6\x1b[0;48;5;229;1;38;5;16m\u25c6\x1b[0m");
        QTest::newRow("truecolor: ends")
            << "0 31" << rgb << false
            << QByteArray("\x1b[0;48;2;0;0;4m \x1b[0;48;2;252;255;164m \x1b[0m");
        QTest::newRow("truecolor: mark")
            << "31*" << rgb << false
            << QByteArray("\x1b[0;48;2;252;255;164;1;38;2;0;0;0m\u25c6\x1b[0m");
        QTest::newRow("empty row") << "" << c256 << false << QByteArray("\x1b[0m");
    }

    void cellEscapes()
    {
        QFETCH(QString, shades);
        QFETCH(int, mode);
        QFETCH(bool, ascii);
        QFETCH(QByteArray, bytes);
        std::vector<Cell> cells;
        for (QString s : shades.split(' ', Qt::SkipEmptyParts)) {
            const bool mark = s.endsWith('*');
            s.remove('*');
            cells.push_back(Cell{s.toInt(), mark});
        }
        QCOMPARE(cellBytes(cells, look(ColourMode(mode), ascii)), bytes);
    }

    void colourFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("colorterm");   // "-" for unset
        QTest::addColumn<QByteArray>("noColor");
        QTest::addColumn<QByteArray>("term");
        QTest::addColumn<int>("mode");
        const int none = int(ColourMode::None);
        const int c256 = int(ColourMode::Ansi256);
        const int rgb = int(ColourMode::TrueColor);
        QTest::newRow("plain xterm")
            << QByteArray("-") << QByteArray("-") << QByteArray("xterm-256color") << c256;
        QTest::newRow("nothing set")
            << QByteArray("-") << QByteArray("-") << QByteArray("-") << c256;
        QTest::newRow("truecolor")
            << QByteArray("truecolor") << QByteArray("-") << QByteArray("xterm") << rgb;
        QTest::newRow("24bit") << QByteArray("24bit") << QByteArray("-") << QByteArray("xterm")
                               << rgb;
        QTest::newRow("other COLORTERM")
            << QByteArray("yes") << QByteArray("-") << QByteArray("xterm") << c256;
        QTest::newRow("NO_COLOR") << QByteArray("-") << QByteArray("1") << QByteArray("xterm")
                                  << none;
        QTest::newRow("NO_COLOR beats truecolor")
            << QByteArray("truecolor") << QByteArray("0") << QByteArray("xterm") << none;
        QTest::newRow("NO_COLOR empty")
            << QByteArray("truecolor") << QByteArray("") << QByteArray("xterm") << rgb;
        QTest::newRow("dumb") << QByteArray("-") << QByteArray("-") << QByteArray("dumb") << none;
        QTest::newRow("dumb beats truecolor")
            << QByteArray("truecolor") << QByteArray("-") << QByteArray("dumb") << none;
    }

    void colourFromEnvironment()
    {
        QFETCH(QByteArray, colorterm);
        QFETCH(QByteArray, noColor);
        QFETCH(QByteArray, term);
        QFETCH(int, mode);
        const auto value = [](const QByteArray &v) { return v == "-" ? nullptr : v.constData(); };
        QCOMPARE(int(colourModeFor(value(colorterm), value(noColor), value(term))), mode);
    }

    // With NO_COLOR the whole screen sets no colour or attribute at all,
    // and its picture rows hold no escape sequence.
    void noColourScreen()
    {
        State state;
        state.settings.look.colour = colourModeFor("truecolor", "1", "xterm-256color");
        for (int i = 0; i < 5; ++i)
            QVERIFY(addSpectrum(state, spectrumData(512, 5.859375, -110 + i, {{256, -60}}),
                                "12:00:00"));
        addDecoded(state, obj("{'freq_hz':1500,'from':'W4ABC','body':'HI'}"));
        const QByteArray screen = composeScreen(state, 100, 30);
        const QList<QByteArray> sgrs = [&] {
            QList<QByteArray> found;
            for (qsizetype at = screen.indexOf("\x1b["); at >= 0;
                 at = screen.indexOf("\x1b[", at + 1)) {
                qsizetype end = at + 2;
                while (end < screen.size() && !(screen[end] >= 0x40 && screen[end] <= 0x7e))
                    ++end;
                if (end < screen.size() && screen[end] == 'm')
                    found << screen.mid(at, end - at + 1);
            }
            return found;
        }();
        for (const QByteArray &sgr : sgrs)
            QCOMPARE(sgr, QByteArray("\x1b[0m"));
        const Row &row = state.rows.back();   // the oldest: no mark
        const QByteArray cells = cellBytes(rowCells(row.spectrum, 91, row.range, screenSpan(state)),
                                           state.settings.look);
        QVERIFY(!cells.contains('\x1b'));
        QVERIFY(cells.contains("\u2588"));   // the loud bin
        QVERIFY(screen.contains(cells));
    }

    // The axis: ticks at 1-2-5 steps that leave room for their labels,
    // each label right after its tick, exactly `cells` columns.
    void axis_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("cells");
        QTest::addColumn<QString>("line");
        QTest::newRow("0-3000 in 60")
            << 0.0 << 3000.0 << 60
            << "|0--------|500------|1000-----|1500-----|2000-----|2500-----";
        QTest::newRow("0-3000 in 20") << 0.0 << 3000.0 << 20 << "|0-----------|2000--";
        QTest::newRow("0-3000 in 120")
            << 0.0 << 3000.0 << 120
            << "|0------|200----|400----|600----|800----|1000---|1200---|1400---"
               "|1600---|1800---|2000---|2200---|2400---|2600---|2800---";
        QTest::newRow("1400-1600 in 50")
            << 1400.0 << 1600.0 << 50 << "|1400-------|1450--------|1500-------|1550--------";
        // The span starts between ticks: the first tick is the next step.
        QTest::newRow("230-1000 in 40")
            << 230.0 << 1000.0 << 40 << "--------|400-------|600------|800-------";
        QTest::newRow("fractions")
            << 1500.0 << 1501.0 << 40 << "|1500.0-------------|1500.5-------------";
        QTest::newRow("narrow") << 0.0 << 3000.0 << 3 << "|0-";
    }

    void axis()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, cells);
        QFETCH(QString, line);
        const QByteArray ascii = axisLine(span(lo, hi), cells, look(ColourMode::None, true));
        QCOMPARE(QString::fromUtf8(ascii), line);
        QCOMPARE(int(ascii.size()), cells);
        // The box-drawing form: the same columns, with a tick and line glyphs.
        const QString boxes = QString::fromUtf8(
            axisLine(span(lo, hi), cells, look(ColourMode::Ansi256)));
        QCOMPARE(boxes.size(), qsizetype(cells));
        QCOMPARE(QString(boxes).replace(QChar(0x2500), '-').replace(QChar(0x252c), '|'), line);
    }

    // A tick stands over the very cell its frequency is drawn in.
    void ticksMatchCells_data()
    {
        QTest::addColumn<int>("cells");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::newRow("full band, 71 columns") << 71 << 0.0 << 0.0;
        QTest::newRow("full band, 191 columns") << 191 << 0.0 << 0.0;
        QTest::newRow("zoomed, 80 columns") << 80 << 900.0 << 1700.0;
        QTest::newRow("zoomed past the bins") << 150 << 995.0 << 1005.0;
    }

    void ticksMatchCells()
    {
        QFETCH(int, cells);
        QFETCH(double, lo);
        QFETCH(double, hi);
        const double hz = 3000.0 / 1024;
        const Span requested = span(lo, hi);
        const Span shownHz = requested.valid() ? requested : span(0, 1024 * hz);
        const std::vector<double> ticks = axisTicks(shownHz, cells);
        QVERIFY(ticks.size() >= 2);
        const QString line = QString::fromUtf8(
            axisLine(shownHz, cells, look(ColourMode::None, true)));
        for (const double f : ticks) {
            // One loud bin at the tick's frequency (the bin that holds it).
            const int bin = int(std::floor(f / hz + 1e-9));
            const std::optional<Spectrum> s = spectrumFromEvent(spectrumData(1024, hz, -110,
                                                                             {{bin, -50}}),
                                                                requested);
            const std::vector<Cell> row = rowCells(*s, cells, LevelRange{-110, -70}, shownHz);
            const int tick = cellOf(f, shownHz, cells);
            QCOMPARE(line[tick], QChar('|'));
            QVERIFY2(row[std::size_t(tick)].shade == kShades - 1,
                     qPrintable(QString("tick %1 Hz at cell %2: %3")
                                    .arg(f)
                                    .arg(tick)
                                    .arg(shadesText(row))));
        }
    }

    // A decoded message marks the newest row at its offset, and only there.
    void decodedMarks_data()
    {
        QTest::addColumn<QByteArray>("msg");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("cell");   // -1: no mark
        // 0-3000 Hz (1024 bins of 2.9296875 Hz) over 100 cells of 30 Hz.
        QTest::newRow("1520 Hz") << QByteArray("{'freq_hz':1520}") << 0.0 << 0.0 << 50;
        QTest::newRow("0 Hz") << QByteArray("{'freq_hz':0}") << 0.0 << 0.0 << 0;
        QTest::newRow("last cell") << QByteArray("{'freq_hz':2999}") << 0.0 << 0.0 << 99;
        QTest::newRow("beyond the band") << QByteArray("{'freq_hz':3000}") << 0.0 << 0.0 << -1;
        QTest::newRow("negative") << QByteArray("{'freq_hz':-50}") << 0.0 << 0.0 << -1;
        QTest::newRow("zoomed") << QByteArray("{'freq_hz':1520}") << 1500.0 << 1600.0 << 20;
        QTest::newRow("outside the span")
            << QByteArray("{'freq_hz':1400}") << 1500.0 << 1600.0 << -1;
        QTest::newRow("no freq_hz") << QByteArray("{'from':'W4ABC'}") << 0.0 << 0.0 << -1;
        QTest::newRow("freq_hz as text") << QByteArray("{'freq_hz':'1520'}") << 0.0 << 0.0 << -1;
    }

    void decodedMarks()
    {
        QFETCH(QByteArray, msg);
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, cell);
        State state;
        state.settings.span = span(lo, hi);
        QVERIFY(addSpectrum(state, spectrumData(1024, 2.9296875, -110), "12:00:00"));
        QVERIFY(addSpectrum(state, spectrumData(1024, 2.9296875, -110), "12:00:02"));
        addDecoded(state, obj(msg));
        QVERIFY(state.rows[1].marks.empty());   // only the newest row
        std::vector<double> hz;
        for (const Mark &m : state.rows.front().marks)
            hz.push_back(m.hz);
        const std::vector<Cell> row = rowCells(state.rows.front().spectrum, 100,
                                               state.rows.front().range, screenSpan(state), hz);
        QString marked;
        for (std::size_t c = 0; c < row.size(); ++c)
            if (row[c].mark)
                marked += QString::number(c);
        QCOMPARE(marked, cell < 0 ? QString() : QString::number(cell));
        // Listed either way, in the monitor's layout.
        QCOMPARE(state.decoded.size(), std::size_t(1));
        QCOMPARE(state.decoded.back() + '\n', decodedLine(obj(msg), Out(true)));
    }

    // Decoded before any spectrum: the first row carries the mark.
    void markBeforeFirstRow()
    {
        State state;
        addDecoded(state, obj("{'freq_hz':1500}"));
        QVERIFY(addSpectrum(state, spectrumData(300, 10, -110), "12:00:00"));
        QCOMPARE(state.rows.front().marks.size(), std::size_t(1));
        QCOMPARE(state.rows.front().marks[0].hz, 1500.0);
        QVERIFY(state.pendingMarks.empty());
    }

    void timeColumn_data()
    {
        QTest::addColumn<int>("seq");
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("every");
        QTest::addColumn<QByteArray>("gutter");
        QTest::newRow("first row") << 1 << "12:30:15" << 5 << QByteArray("12:30:15 ");
        QTest::newRow("second row") << 2 << "12:30:17" << 5 << QByteArray("         ");
        QTest::newRow("fifth row") << 5 << "12:30:23" << 5 << QByteArray("         ");
        QTest::newRow("sixth row") << 6 << "12:30:25" << 5 << QByteArray("12:30:25 ");
        QTest::newRow("every row") << 7 << "12:30:27" << 1 << QByteArray("12:30:27 ");
        QTest::newRow("no labels") << 1 << "12:30:15" << 0 << QByteArray("         ");
        QTest::newRow("long text cut")
            << 1 << "2026-12-20T12:30:15" << 5 << QByteArray("2026-12- ");
        QTest::newRow("control escaped") << 1 << "\x1b[2J" << 5 << QByteArray("\\x1b[2J  ");
    }

    void timeColumn()
    {
        QFETCH(int, seq);
        QFETCH(QString, time);
        QFETCH(int, every);
        QFETCH(QByteArray, gutter);
        QCOMPARE(timeGutter(std::uint64_t(seq), time, every), gutter);
    }

    // The automatic range: robust against a lone loud bin, follows a real
    // signal, moves gradually, and the fixed ends win.
    void automaticRange()
    {
        const auto estimate = [](const QJsonObject &data) {
            return *estimateRange(*spectrumFromEvent(data, Span{}), Span{});
        };
        // One loud bin among 1000 does not set the top.
        LevelRange r = estimate(spectrumData(1000, 3, -100, {{500, 0}}));
        QCOMPARE(r.lo, -100.0);
        QCOMPARE(r.hi, -100.0 + kMinAutoDb);
        // A signal over 5 % of the band does.
        QList<QPair<int, double>> wide;
        for (int i = 400; i < 450; ++i)
            wide.append({i, -60});
        r = estimate(spectrumData(1000, 3, -100, wide));
        QCOMPARE(r.lo, -100.0);
        QCOMPARE(r.hi, -60.0);
        // Only the span counts.
        const Span cut = span(0, 1000);
        r = *estimateRange(*spectrumFromEvent(spectrumData(1000, 3, -100, wide), cut), cut);
        QCOMPARE(r.hi, -100.0 + kMinAutoDb);
        QVERIFY(!estimateRange(*spectrumFromEvent(obj("{'bins':['a','b'],'hz_per_bin':1}"), Span{}),
                               Span{}));

        const LevelRange moved = followRange(LevelRange{-100, -70}, LevelRange{-90, -60});
        QCOMPARE(moved.lo, -97.0);
        QCOMPARE(moved.hi, -67.0);
        QCOMPARE(followRange(std::nullopt, LevelRange{-90, -60}).lo, -90.0);

        RangeSetting both;
        both.min = -120;
        both.max = -40;
        QCOMPARE(appliedRange(LevelRange{-100, -70}, both).lo, -120.0);
        QCOMPARE(appliedRange(LevelRange{-100, -70}, both).hi, -40.0);
        RangeSetting min;
        min.min = -95;
        QCOMPARE(appliedRange(LevelRange{-100, -70}, min).hi, -70.0);
        min.min = -50;   // above the automatic top: the top moves up
        QCOMPARE(appliedRange(LevelRange{-100, -70}, min).hi, -50.0 + kMinAutoDb);
        RangeSetting max;
        max.max = -105;   // below the automatic floor: the floor moves down
        QCOMPARE(appliedRange(LevelRange{-100, -70}, max).lo, -105.0 - kMinAutoDb);
    }

    // Rows keep the range of their own time; the state keeps its bounds.
    void stateBounds()
    {
        State state;
        state.settings.maxRows = 10;
        state.settings.maxDecoded = 4;
        state.settings.maxMarksPerRow = 3;
        for (int i = 0; i < 25; ++i)
            QVERIFY(addSpectrum(state, spectrumData(100, 30, -110 + 2 * i), "12:00:00"));
        QCOMPARE(state.rows.size(), std::size_t(10));
        QCOMPARE(state.rows.front().seq, std::uint64_t(25));
        QCOMPARE(state.rows.back().seq, std::uint64_t(16));
        QVERIFY(state.rows.front().range.lo > state.rows.back().range.lo);
        for (int i = 0; i < 9; ++i)
            addDecoded(state, obj("{'freq_hz':1000,'body':'M" + QByteArray::number(i) + "'}"));
        QCOMPARE(state.decoded.size(), std::size_t(4));
        QVERIFY(state.decoded.back().endsWith("M8"));
        QCOMPARE(state.rows.front().marks.size(), std::size_t(3));
        QCOMPARE(state.decodedSerial, std::uint64_t(9));
    }

    void spans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("lo");   // -1: refused
        QTest::addColumn<double>("hi");
        QTest::newRow("plain") << "500-2500" << 500.0 << 2500.0;
        QTest::newRow("from zero") << "0-3000" << 0.0 << 3000.0;
        QTest::newRow("decimals") << "1400.5-1600.25" << 1400.5 << 1600.25;
        QTest::newRow("upside down") << "2500-500" << -1.0 << 0.0;
        QTest::newRow("empty span") << "1500-1500" << -1.0 << 0.0;
        QTest::newRow("no dash") << "1500" << -1.0 << 0.0;
        QTest::newRow("no low end") << "-2500" << -1.0 << 0.0;
        QTest::newRow("no high end") << "500-" << -1.0 << 0.0;
        QTest::newRow("two dashes") << "500-1000-2000" << -1.0 << 0.0;
        QTest::newRow("negative high end") << "500--100" << -1.0 << 0.0;
        QTest::newRow("letters") << "abc-def" << -1.0 << 0.0;
        QTest::newRow("exponent") << "1e3-2e3" << -1.0 << 0.0;
        QTest::newRow("infinity") << "0-inf" << -1.0 << 0.0;
        QTest::newRow("blanks") << "500 - 2500" << -1.0 << 0.0;
        QTest::newRow("lone dot") << ".-5" << -1.0 << 0.0;
        QTest::newRow("two dots") << "1.2.3-5" << -1.0 << 0.0;
        QTest::newRow("empty") << "" << -1.0 << 0.0;
        QTest::newRow("beyond every double") << "0-1" + QString(400, '0') << -1.0 << 0.0;
        // Read, but not drawn (the mode refuses them with its own line).
        QTest::newRow("too narrow to draw") << "1500-1500.0001" << 1500.0 << 1500.0001;
        QTest::newRow("too high to draw") << "0-2000000000000" << 0.0 << 2e12;
    }

    void spans()
    {
        QFETCH(QString, text);
        QFETCH(double, lo);
        QFETCH(double, hi);
        const std::optional<Span> s = parseSpan(text);
        if (lo < 0) {
            QVERIFY(!s);
            return;
        }
        QVERIFY(s);
        QCOMPARE(s->lo, lo);
        QCOMPARE(s->hi, hi);
        QCOMPARE(s->valid(), hi - lo >= 0.001 && hi <= 1e12);
    }

    void clipping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("clipped");
        QTest::newRow("short") << "HELLO" << 10 << "HELLO";
        QTest::newRow("cut") << "HELLO WORLD" << 5 << "HELLO";
        QTest::newRow("arrow counts one") << "A \u2192 B" << 4 << "A \u2192 ";
        QTest::newRow("wide counts two") << "\u65e5\u672c\u8a9e" << 5 << "\u65e5\u672c";
        QTest::newRow("combining counts none") << "e\u0301e\u0301x" << 2 << "e\u0301e\u0301";
        QTest::newRow("tab becomes a blank") << "A\tB" << 3 << "A B";
        QTest::newRow("emoji") << "\U0001F600AB" << 3 << "\U0001F600A";
        QTest::newRow("nothing") << "HELLO" << 0 << "";
    }

    void clipping()
    {
        QFETCH(QString, text);
        QFETCH(int, columns);
        QFETCH(QString, clipped);
        QCOMPARE(QString::fromUtf8(clipColumns(text.toUtf8(), columns)), clipped);
    }

    // The layout at a few sizes: every line used once, nothing off screen.
    void layouts_data()
    {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("expected");   // gutter cells picture legend list
        QTest::newRow("80x24") << 80 << 24 << "9 71 2+16 18 19+6";
        QTest::newRow("200x50") << 200 << 50 << "9 191 2+36 38 39+12";
        QTest::newRow("39x10") << 39 << 10 << "0 39 2+6 8 9+2";
        QTest::newRow("60x7") << 60 << 7 << "9 51 2+6 0 8+0";
        QTest::newRow("16x3") << 16 << 3 << "0 16 2+2 0 4+0";
        QTest::newRow("15x24") << 15 << 24 << "too small";
        QTest::newRow("80x2") << 80 << 2 << "too small";
    }

    void layouts()
    {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(QString, expected);
        const Layout l = layoutFor(cols, rows);
        const QString got = l.tooSmall ? QStringLiteral("too small")
                                       : QStringLiteral("%1 %2 %3+%4 %5 %6+%7")
                                             .arg(l.gutter)
                                             .arg(l.cells)
                                             .arg(l.pictureTop)
                                             .arg(l.pictureRows)
                                             .arg(l.legendLine)
                                             .arg(l.listTop)
                                             .arg(l.listRows);
        QCOMPARE(got, expected);
        if (!l.tooSmall) {
            QCOMPARE(l.gutter + l.cells, cols);
            QCOMPARE(l.listTop + l.listRows - 1, rows);
        }
    }

    // The whole screen as a terminal shows it: the axis on top, the newest
    // row under it with the older ones below, the legend, then the decoded
    // lines (oldest first) in the monitor layout.
    void wholeScreen()
    {
        State state;
        state.settings.look = look(ColourMode::None, true);
        state.settings.range.min = -110;
        state.settings.range.max = -70;
        // Row k has one loud bin at 300 k Hz (10 Hz bins, 0-3000 Hz).
        for (int k = 1; k <= 3; ++k)
            QVERIFY(addSpectrum(state, spectrumData(300, 10, -110, {{30 * k, -70}}),
                                QStringLiteral("12:00:0%1").arg(k)));
        addDecoded(state, obj(kLine1));
        addDecoded(state, obj(kLine2));
        const VirtualTerminal vt = shown(composeScreen(state, 69, 14), 69, 14);
        // 60 cells of 50 Hz: 300 Hz is cell 6.
        QCOMPARE(vt.line(0),
                 QString("      Hz |0--------|500------|1000-----|1500-----|2000-----|2500-----"));
        // The newest row (seq 3) carries the marks, at 300 and 1520 Hz;
        // the first row of the run (seq 1) its time.
        QString newest(60, ' ');
        newest[6] = 'X';
        newest[18] = '@';
        newest[30] = 'X';
        QCOMPARE(vt.line(1), QString(9, ' ') + newest);
        QCOMPARE(vt.line(2), QString(9, ' ') + QString(12, ' ') + '@' + QString(47, ' '));
        QCOMPARE(vt.line(3), QString("12:00:01 ") + QString(6, ' ') + "@" + QString(53, ' '));
        QCOMPARE(vt.line(4), QString(69, ' '));
        QVERIFY(vt.line(10).startsWith("-110 dB "));
        QVERIFY(vt.line(10).contains("-70 dB   0-3000 Hz"));
        QVERIFY(!vt.line(10).contains("auto"));
        QCOMPARE(vt.line(11).trimmed(),
                 QString::fromUtf8(decodedLine(obj(kLine1), Out(true))).trimmed());
        QCOMPARE(vt.line(12).trimmed(),
                 QString::fromUtf8(decodedLine(obj(kLine2), Out(true))).trimmed());
        QCOMPARE(vt.line(13), QString(69, ' '));
        // A terminal too small gets a notice only.
        QVERIFY(shown(composeScreen(state, 15, 5), 15, 5).line(0).startsWith("terminal too"));
    }

    // A received text cannot drive the terminal from the listing, and a
    // long line is cut before it could wrap.
    void listingIsSafe()
    {
        State state;
        addDecoded(state, obj("{'from':'W4ABC','body':'\\u001b[31mRED\\u009b2J"
                              + QByteArray(300, 'x') + "'}"));
        const QByteArray screen = composeScreen(state, 80, 24);
        QVERIFY(!screen.contains("\x1b[31m"));
        QVERIFY(!screen.contains("\xc2\x9b"));
        const VirtualTerminal vt = shown(screen, 80, 24);
        QVERIFY(vt.line(18).startsWith("[] +0Hz  SNR+0  W4ABC  \\x1b[31mRED\\x9b2Jxxx"));
        QCOMPARE(vt.line(18).right(1), QString(" "));   // one column left free
        QCOMPARE(vt.line(19).trimmed(), QString());
    }

    // Updates draw what a whole screen of the same state shows, after every
    // kind of change: a few new rows (scrolled in), more rows than the
    // picture holds, marks on a drawn row, new decoded lines, and nothing.
    void updatesMatchWholeScreen_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("256 colours") << int(ColourMode::Ansi256);
        QTest::newRow("truecolor") << int(ColourMode::TrueColor);
        QTest::newRow("no colour") << int(ColourMode::None);
    }

    void updatesMatchWholeScreen()
    {
        QFETCH(int, mode);
        const int cols = 90;
        const int rows = 24;   // 16 picture rows
        State state;
        state.settings.look.colour = ColourMode(mode);
        Drawn drawn;
        VirtualTerminal live(cols, rows);
        int seq = 0;
        const auto spectra = [&](int n) {
            for (int i = 0; i < n; ++i, ++seq)
                QVERIFY(addSpectrum(state,
                                    spectrumData(1024, 2.9296875, -110 - seq % 7,
                                                 {{(seq * 37) % 1024, -60 - seq % 20}}),
                                    QStringLiteral("12:00:%1").arg(seq % 60, 2, 10, QChar('0'))));
        };
        const auto decoded = [&](double hz) {
            addDecoded(state, obj("{'freq_hz':" + QByteArray::number(hz)
                                  + ",'from':'K1ABC','body':'CQ'}"));
        };
        const QList<std::function<void()>> steps = {
            [&] {},   // the first frame: an empty picture
            [&] { spectra(1); },
            [&] { spectra(3); },
            [&] { decoded(1500); },   // a mark on a drawn row
            [&] {
            spectra(1);
            decoded(700);
            decoded(2900);
            },
            [&] { spectra(15); },   // all but one row move
            [&] { spectra(16); },   // every row is new
            [&] {
            spectra(40);
            decoded(100);
        },
                                           [&] { decoded(200); },
                                           };
        for (int i = 0; i < steps.size(); ++i) {
            steps[i]();
            const QByteArray update = composeUpdate(state, cols, rows, &drawn);
            QVERIFY(!update.isEmpty());
            // Only the first frame and the first row (which brings the span) clear.
            QCOMPARE(update.count("\x1b[2J"), i <= 1 ? 1 : 0);
            live.feed(update);
            const VirtualTerminal whole = shown(composeScreen(state, cols, rows), cols, rows);
            QVERIFY2(live.sameScreen(whole),
                     qPrintable(QString("step %1:\n%2\n---- whole screen:\n%3")
                                    .arg(i)
                                    .arg(live.text().join('\n'), whole.text().join('\n'))));
            QCOMPARE(live.top, 0);   // the scroll region is reset
            QCOMPARE(live.bottom, rows - 1);
            // Nothing changed: nothing to write.
            QCOMPARE(composeUpdate(state, cols, rows, &drawn), QByteArray());
        }
        // A few new rows cost a few lines, not a screen.
        const QByteArray whole = composeScreen(state, cols, rows);
        spectra(1);
        const QByteArray one = composeUpdate(state, cols, rows, &drawn);
        QVERIFY2(one.size() * 4 < whole.size(),
                 qPrintable(QString("%1 of %2").arg(one.size()).arg(whole.size())));
        // A new size or span: the whole screen again.
        spectra(1);
        QVERIFY(composeUpdate(state, cols + 10, rows, &drawn).contains("\x1b[2J"));
        state.settings.span = span(1000, 2000);
        spectra(1);
        QVERIFY(composeUpdate(state, cols + 10, rows, &drawn).contains("\x1b[2J"));
    }

private:
    static constexpr const char *kLine1 =
        "{'time':'12:30:15','freq_hz':1520,'snr_db':-7,'from':'W4ABC','to':'W5XYZ','body':'HELLO'}";
    static constexpr const char *kLine2 =
        "{'time':'12:30:16','freq_hz':300,'snr_db':3,'from':'K1ABC','body':'CQ'}";
};

QTEST_GUILESS_MAIN(WaterfallRenderTest)
#include "test_waterfall_render.moc"
