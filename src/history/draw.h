// Pictures of the station history, as pure functions over plain data: the
// band x UTC-hour heatmap, SNR over time, the Maidenhead field map (and
// one field's squares) for the terminal; the same as SVG, the azimuthal
// plot centred on the station, and the one self-contained HTML page that
// holds them all. Nothing here reads the store or the terminal: the
// history commands hand in what they read and write what comes back.
//
// Terminal forms follow the width they are given (every line fits in it)
// and fall back to narrower layouts. With colour (waterfall::ColourMode
// other than None) cells are drawn on a colour ramp; without it they are
// plain ASCII (counts, or shade characters when the counts do not fit),
// with a legend either way.
//
// SVG and HTML: every station text is escaped (and characters XML does not
// allow replaced), every number is written with at most one decimal, and
// nothing refers to anything outside the document (no script, link, image
// or font).
#pragma once

#include "events/waterfall_render.h"
#include "history/store.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace draw {

// ---- Palette ----------------------------------------------------------------

using waterfall::ColourMode;
using waterfall::Rgb;

// One colour per band, the same in every picture: the colour-blind-safe
// set of seven (orange, sky blue, bluish green, yellow, blue, vermillion,
// reddish purple), given to the bands in band-plan order, so that 80, 40,
// 30, 20, 17, 15 and 10 m have seven different colours. The bands that
// share a colour (160 m with 15 m and 70 cm, ...) get another mark shape
// (bandShape). A band outside the plan, or none, is grey.
Rgb bandRgb(QStringView band);
// "#rrggbb".
QByteArray hexOf(Rgb c);
// 0: circle, 1: square, 2: diamond.
int bandShape(QStringView band);

// The ramp counts are drawn on, levels 1 (few) to kLevels (most): dark
// blue-purple through green to yellow, readable for colour-blind users.
constexpr int kLevels = 9;
Rgb levelRgb(int level);

// The level (0 for none, else 1 .. kLevels) of a count when `max` is the
// largest one drawn.
int levelOf(qint64 count, qint64 max);
// The counts that have level `level`: [*lo, *hi]; false when none has.
bool levelRange(int level, qint64 max, qint64 *lo, qint64 *hi);

// ---- Text --------------------------------------------------------------------

// A number with at most one decimal, no "-0" ("12", "-3.5", "0").
QByteArray num(double v);
// Text for XML and HTML: & < > " ' escaped, and the characters XML 1.0
// cannot hold (controls but tab, line feed and carriage return, U+FFFE,
// U+FFFF, lone surrogates) as U+FFFD.
QByteArray xmlText(const QString &text);
// "2027-01-03 00:50" (UTC).
QByteArray utcMinute(qint64 utcMs);

// ---- Data ----------------------------------------------------------------------

// One reception's SNR, for the charts.
struct SnrPoint {
    qint64 utcMs = 0;
    int snr = 0;
    QString band;
};

// The receptions of one call, for the report's charts.
struct Series {
    QString call;
    std::vector<SnrPoint> points;   // oldest first
};

// A station on the map and the azimuthal plot.
struct Spot {
    QString call;
    QString grid;               // its locator; empty: unknown
    QString band;               // the band it is drawn in
    std::optional<double> km;   // from the station's own locator
    std::optional<double> bearing;
};

// The `n` most heard calls (highest count first; ties: call A to Z).
QStringList mostHeard(const std::vector<history::HeardRow> &heard, int n);

// A spot per heard call: its latest locator, distance and bearing, drawn
// in the band of its best reception. `best`: Store::receptions with best
// (one row per call and band); a call with none there is drawn in no band.
// In the order of the calls.
std::vector<Spot> spotsOf(const std::vector<history::HeardRow> &heard,
                          const std::vector<history::Row> &best);

// At most about `max` points of a chart over [fromMs, toMs]: all of them
// when there are no more; else, in each of max / 4 slices of the span, the
// lowest and the highest SNR of each band (the chart's shape stays, and
// every band shows where it was heard).
std::vector<SnrPoint> thinned(const std::vector<SnrPoint> &points, qint64 fromMs, qint64 toMs,
                              std::size_t max);

// ---- Terminal ------------------------------------------------------------------

// Distinct stations per UTC hour, a row per band (band-plan order, those
// with any station; "other" for none), and "all" (allBands: a station on
// two bands counted once) when there is more than one row.
QByteArray hoursHeatmap(const std::vector<history::HourCell> &cells,
                        const std::vector<history::HourCell> &allBands, int width, ColourMode mode);

// SNR over time: SNR dB up, time (UTC) across, a mark per reception
// (coloured by band, or a character per band), the axes labelled.
QByteArray snrChart(const std::vector<SnrPoint> &points, int width, ColourMode mode);

// Distinct stations per Maidenhead field, 18 x 18 (A-R; north up), the
// own field (of ownGrid; none when empty or no locator) in [ ]. With
// `field` ("JO", any case) the 10 x 10 squares of that field instead.
// Stations without a locator are counted in a line of their own.
QByteArray fieldMap(const std::vector<Spot> &spots, const QString &ownGrid, int width,
                    ColourMode mode, const QString &field = QString());

// Whether `text` names a field ("JO", "jo": two letters A-R).
bool isField(QStringView text);

// ---- SVG -------------------------------------------------------------------------

// `standalone`: a file of its own (an XML declaration, width and height);
// else for inside an HTML page (viewBox only: it scales to its box).
QByteArray heatmapSvg(const std::vector<history::HourCell> &cells,
                      const std::vector<history::HourCell> &allBands, bool standalone);

// One call's SNR over [fromMs, toMs] (the charts of one report share it).
QByteArray snrSvg(const Series &series, qint64 fromMs, qint64 toMs, bool standalone);
// Several of them one under the other, as one file.
QByteArray snrPanelsSvg(const std::vector<Series> &series, qint64 fromMs, qint64 toMs);

// Azimuthal equidistant plot centred on the station (ownGrid names it in
// the middle): each spot with a distance and bearing as a dot, coloured by
// band, rings every 2,000 km out to the farthest, the compass points.
QByteArray azimuthalSvg(const std::vector<Spot> &spots, const QString &ownGrid, bool standalone);

// Geometry of azimuthalSvg, for checking where a dot lands: the centre
// and the radius in user units of the outermost ring, and its km.
struct AzimuthalFrame {
    double cx = 0;
    double cy = 0;
    double radius = 0;
    double ringKm = 0;
    double width = 0;
    double height = 0;
};
AzimuthalFrame azimuthalFrame(const std::vector<Spot> &spots);
// Where a spot at km / bearing is drawn.
void azimuthalPoint(const AzimuthalFrame &f, double km, double bearing, double *x, double *y);

QByteArray fieldMapSvg(const std::vector<Spot> &spots, const QString &ownGrid, bool standalone);

// ---- The page ------------------------------------------------------------------

struct Report {
    qint64 madeMs = 0;    // when it was made
    qint64 firstMs = 0;   // the span of what it covers (0, 0: nothing)
    qint64 lastMs = 0;
    QString selection;   // what was asked ("since 7d, band 20m"); empty: everything
    QStringList receivers;
    QString ownGrid;   // empty: unknown
    std::vector<history::HeardRow> heard;
    std::vector<history::HourCell> cells;
    std::vector<history::HourCell> allBands;
    std::vector<Series> series;   // the most heard calls
    std::vector<Spot> spots;
};

// The heard rows best SNR first (no SNR last), then by count, then call.
void sortBestFirst(std::vector<history::HeardRow> &rows);

QByteArray reportHtml(const Report &report);

}   // namespace draw
