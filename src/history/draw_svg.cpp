// The pictures as SVG (history/draw.h): the heatmap, SNR over time, the
// azimuthal plot and the field map. Coordinates are user units with at
// most one decimal.

#include "history/draw.h"
#include "history/draw_internal.h"

#include "bandplan.h"
#include "locator.h"
#include "output.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace draw {

namespace {

using detail::BandRow;

// Builds each picture by appending SVG elements to one byte string, so later elements paint over
// earlier ones. open() starts the document and leaves it open; its caller lays out the picture
// with text(), rect(), line() and mark() and appends the closing tag itself. The heatmap and the
// field map take their counts from draw::detail and colour them by level, while the SNR panels and
// the azimuthal plot place band marks with a key of bands below. The helpers write strings as
// given, so calls, locators and band names go through xmlText() first.
constexpr double kPi = 3.14159265358979323846;
const char kText[] = "#222222";
const char kFaint[] = "#bbbbbb";
const char kEmpty[] = "#f2f2f2";

// Attribute helpers: x="12.5".
QByteArray at(const char *name, double v)
{
    // The blank before the name lets attributes be chained directly behind an element's name or
    // behind each other.
    return QByteArray(" ") + name + "=\"" + num(v) + '"';
}

// The title is written twice as it stands, into a quoted attribute and into an element, so it has
// to arrive escaped. The returned bytes end inside the open root element.
QByteArray open(double w, double h, const QByteArray &title, bool standalone)
{
    QByteArray out;
    if (standalone)
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\"";
    // Without a fixed width and height an embedded picture has only its viewBox, and the page
    // around it decides the size.
    if (standalone)
        out += at("width", w) + at("height", h);
    out += " viewBox=\"0 0 " + num(w) + ' ' + num(h) + "\" role=\"img\" aria-label=\"" + title
         + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<title>" + title + "</title>\n";
    // The white ground has to come first, or it would cover the drawing. It also shows through as
    // the grid lines between the cells of the maps.
    out += "<rect" + at("width", w) + at("height", h) + " fill=\"#ffffff\"/>\n";
    return out;
}

// y is the baseline of the text, not its top, which is why callers add a few units to centre a
// label on a cell or a line.
QByteArray text(double x, double y, const QByteArray &escaped, const char *anchor = "start",
                double size = 12, const char *fill = kText)
{
    QByteArray out = "<text" + at("x", x) + at("y", y);
    if (qstrcmp(anchor, "start") != 0)
        out += QByteArray(" text-anchor=\"") + anchor + '"';
    // 12 is the font size set on the root element, so it is inherited and need not be repeated;
    // the two have to change together.
    if (size != 12)
        out += at("font-size", size);
    if (qstrcmp(fill, kText) != 0)
        out += QByteArray(" fill=\"") + fill + '"';
    out += '>' + escaped + "</text>\n";
    return out;
}

// `extra` is pasted in as finished attributes and must bring its own leading blank.
QByteArray rect(double x, double y, double w, double h, const QByteArray &fill,
                const QByteArray &extra = {})
{
    return "<rect" + at("x", x) + at("y", y) + at("width", w) + at("height", h) + " fill=\"" + fill
         + '"' + extra + "/>\n";
}

QByteArray line(double x1, double y1, double x2, double y2, const char *stroke,
                const QByteArray &extra = {})
{
    return "<line" + at("x1", x1) + at("y1", y1) + at("x2", x2) + at("y2", y2) + " stroke=\""
         + stroke + '"' + extra + "/>\n";
}

// A band's mark, centred on (x, y): its colour, its shape.
QByteArray mark(double x, double y, double r, const QString &band)
{
    const QByteArray fill = hexOf(bandRgb(band));
    const QByteArray style = " fill=\"" + fill + "\" stroke=\"#333333\" stroke-width=\"0.8\"";
    switch (bandShape(band)) {
    case 1:
        return "<rect" + at("x", x - r) + at("y", y - r) + at("width", 2 * r) + at("height", 2 * r)
             + style + "/>";
    case 2:
        // A diamond from four points, each 1.3 r from the centre. With points at r its area would
        // be 2 r², clearly smaller than the circle's 3.14 r²; at 1.3 r it is 3.38 r², so the
        // shapes look about equally large.
        return "<path d=\"M" + num(x) + ' ' + num(y - r * 1.3) + 'L' + num(x + r * 1.3) + ' '
             + num(y) + 'L' + num(x) + ' ' + num(y + r * 1.3) + 'L' + num(x - r * 1.3) + ' '
             + num(y) + "Z\"" + style + "/>";
    default:
        return "<circle" + at("cx", x) + at("cy", y) + at("r", r) + style + "/>";
    }
}

// A spot without a band still gets a name in keys and tooltips. The result is escaped and can be
// placed in the picture directly.
QByteArray bandName(const QString &band)
{
    return band.isEmpty() ? QByteArray("none") : xmlText(band);
}

// The bands of a key, in band-plan order.
std::vector<QString> sortedBands(std::vector<QString> bands)
{
    // A band the plan does not know has a negative index; counting it as 1000 moves it behind the
    // known ones. The sort is stable, so several unknown bands keep the order in which they came.
    std::stable_sort(bands.begin(), bands.end(), [](const QString &a, const QString &b) {
        const int ia = bandplan::bandIndex(a);
        const int ib = bandplan::bandIndex(b);
        return (ia < 0 ? 1000 : ia) < (ib < 0 ? 1000 : ib);
    });
    return bands;
}

// A key of bands along a line from (x, y), at most `width` wide, more
// lines below when needed; returns the height it took.
double bandKey(QByteArray &out, double x, double y, double width, const std::vector<QString> &bands)
{
    double cx = x;
    double cy = y;
    for (const QString &band : bands) {
        // There are no font metrics here, so the width is an estimate: 22 units for the mark and
        // the gaps, 7.5 per byte of the name. "20m" takes 22 + 22.5 = 44.5 units.
        const double w = 22 + 7.5 * double(bandName(band).size());
        // The test cx > x keeps a band that is wider than the whole line from leaving an empty
        // line before it.
        if (cx > x && cx + w > x + width) {
            cx = x;
            cy += 18;
        }
        out += mark(cx + 5, cy - 4, 4.5, band) + '\n';
        out += text(cx + 13, cy, bandName(band));
        cx += w;
    }
    // One line counts 18 units, two count 36; an empty list also returns 18.
    return cy - y + 18;
}

// The ramp's key: a swatch and the counts of each level in use.
void levelKey(QByteArray &out, double x, double y, qint64 max, const char *what)
{
    out += text(x, y, what);
    double cx = x;
    // From here on y is the top edge of the swatches, 8 units below the baseline of the heading.
    y += 8;
    for (int level = 1; level <= kLevels; ++level) {
        qint64 lo = 0;
        qint64 hi = 0;
        // Levels for which levelRange() reports no counts are skipped without leaving a gap, since
        // cx advances only for drawn swatches.
        if (!levelRange(level, max, &lo, &hi))
            continue;
        QByteArray range = QByteArray::number(lo);
        if (hi != lo)
            range += "\u2013" + QByteArray::number(hi);
        out += rect(cx, y, 14, 14, hexOf(levelRgb(level)));
        out += text(cx + 18, y + 11, range, "start", 11);
        // The size is in bytes, and the dash takes three of them in UTF-8: "5–9" counts as 5, so
        // the next swatch starts 26 + 35 = 61 units further on.
        cx += 26 + 7 * double(range.size());
    }
}

// The colour of a count's text on its level's colour.
const char *inkOn(int level)
{
    // White on levels up to 5, black above, which relies on the ramp of levelRgb() running from
    // dark to light. cell() in the terminal's source uses the same limit, so a change of the ramp
    // concerns both.
    return level <= 5 ? "#ffffff" : "#000000";
}

}   // namespace

// ---- The heatmap ---------------------------------------------------------------

QByteArray heatmapSvg(const std::vector<history::HourCell> &cells,
                      const std::vector<history::HourCell> &allBands, bool standalone)
{
    const std::vector<BandRow> rows = detail::bandRows(cells, allBands);
    // One maximum over every row, "all" included, so that equal counts get equal colours anywhere
    // in the picture.
    qint64 max = 0;
    for (const BandRow &r : rows) {
        for (const qint64 n : r.stations)
            max = std::max(max, n);
    }
    constexpr double kCell = 26;
    constexpr double kRow = 20;
    constexpr double kLeft = 60;
    constexpr double kTop = 44;
    const double w = kLeft + 24 * kCell + 10;
    // At least one row's height is reserved, which leaves room for the "No stations heard." line:
    // 44 + 20 + 72 = 136 units without rows, 176 with three.
    const double h = kTop + std::max<double>(1, double(rows.size())) * kRow + 72;
    QByteArray out = open(w, h, "Distinct stations heard per UTC hour", standalone);
    out += text(8, 18, "Distinct stations heard per UTC hour", "start", 14);
    for (int hour = 0; hour < 24; ++hour) {
        out += text(kLeft + hour * kCell + kCell / 2, kTop - 8,
                    QByteArray::number(hour).rightJustified(2, '0'), "middle", 11);
    }
    if (rows.empty())
        out += text(kLeft, kTop + 14, "No stations heard.");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const BandRow &r = rows[i];
        const double y = kTop + double(i) * kRow;
        const QString name = detail::bandLabel(r);
        // The "all" row belongs to no single band and so has no mark.
        if (!r.all)
            out += mark(10, y + kRow / 2, 4.5, r.band) + '\n';
        out += text(kLeft - 6, y + 14, xmlText(name), "end");
        for (int hour = 0; hour < 24; ++hour) {
            const qint64 n = r.stations[std::size_t(hour)];
            const int level = levelOf(n, max);
            const double x = kLeft + hour * kCell;
            // One unit less than the cell's pitch each way leaves the white ground visible as a
            // grid.
            out += rect(x, y, kCell - 1, kRow - 1, level ? hexOf(levelRgb(level)) : kEmpty);
            if (n > 0) {
                // Counts of four digits are set at 8 instead of 11 to fit the 25-unit square.
                out += text(x + (kCell - 1) / 2, y + 14, QByteArray::number(n), "middle",
                            n >= 1000 ? 8 : 11, inkOn(level));
            }
        }
    }
    const double keyY = kTop + std::max<double>(1, double(rows.size())) * kRow + 22;
    out += text(kLeft, keyY - 2, "UTC hour across; 'all' counts a station on two bands once.",
                "start", 11);
    if (max > 0)
        levelKey(out, kLeft, keyY + 16, max, "");
    out += "</svg>\n";
    return out;
}

// ---- SNR over time -----------------------------------------------------------------

namespace {

// The panel's size, used for the viewBox and for stacking panels. The plot area in snrPanel() is
// given in fixed units within it and does not follow a change here.
constexpr double kPanelW = 360;
constexpr double kPanelH = 150;

// Draws one series into the 360 by 150 units from the origin of the SVG element that is open at
// the moment; it neither opens nor closes one.
void snrPanel(QByteArray &out, const Series &s, qint64 fromMs, qint64 toMs)
{
    constexpr double x0 = 44;
    constexpr double x1 = 350;
    constexpr double y0 = 30;
    constexpr double y1 = 118;
    int lo = 0;
    int hi = 0;
    int best = 0;
    bool any = false;
    for (const SnrPoint &p : s.points) {
        // The first point sets the limits, because a start from 0 would stretch the range of a
        // series with only negative values. `best` is kept apart since hi is rounded up below.
        lo = any ? std::min(lo, p.snr) : p.snr;
        hi = any ? std::max(hi, p.snr) : p.snr;
        best = any ? std::max(best, p.snr) : p.snr;
        any = true;
    }
    // Both limits move outward to multiples of 5: -13 to -3 dB becomes -15 to 0.
    lo = int(std::floor(lo / 5.0)) * 5;
    hi = int(std::ceil(hi / 5.0)) * 5;
    // Equal limits, from a series on one multiple of 5 or from no points, would make the scale
    // below divide by zero.
    if (hi == lo)
        hi = lo + 5;
    // Over a range above 20 dB the lines are 10 dB apart, so the limits move out to tens to put a
    // line on each end: -25 to 5 becomes -30 to 10.
    if (hi - lo > 20) {
        lo = int(std::floor(lo / 10.0)) * 10;
        hi = int(std::ceil(hi / 10.0)) * 10;
    }
    QByteArray title = xmlText(s.call);
    appendf(title, " \u2014 %lld reception%s", (long long)s.points.size(),
            s.points.size() == 1 ? "" : "s");
    if (any)
        title += ", best " + QByteArray::number(best) + " dB";
    out += text(8, 17, title, "start", 13);
    // A line at every 5 dB (every 10 dB over a wider range), labelled.
    const int step = hi - lo <= 20 ? 5 : 10;
    for (int v = lo; v <= hi; v += step) {
        // SVG's y grows downward, so lo lies on y1 and hi on y0. In a range of -15 to 5, the line
        // for -5 is at 118 - 10/20 * 88 = 74.
        const double y = y1 - double(v - lo) / double(hi - lo) * (y1 - y0);
        out += line(x0, y, x1, y, "#e4e4e4");
        out += text(x0 - 4, y + 4, QByteArray::number(v), "end", 10);
    }
    out += line(x0, y1, x1, y1, kFaint);
    out += line(x0, y0, x0, y1, kFaint);
    out += text(8, y0 - 2, "dB", "start", 10);
    out += text(x0, y1 + 14, utcMinute(fromMs), "start", 10);
    if (toMs != fromMs)
        out += text(x1, y1 + 14, utcMinute(toMs) + " UTC", "end", 10);
    std::vector<QString> bands;
    for (const SnrPoint &p : s.points) {
        // With a single instant there is no span to divide by, and the points go to the middle.
        // The clamp below puts receptions outside the span on its nearer edge.
        const double t = toMs == fromMs ? 0.5 : double(p.utcMs - fromMs) / double(toMs - fromMs);
        const double x = x0 + std::clamp(t, 0.0, 1.0) * (x1 - x0);
        const double y = y1 - double(p.snr - lo) / double(hi - lo) * (y1 - y0);
        out += mark(x, y, 2.6, p.band) + '\n';
        if (std::find(bands.begin(), bands.end(), p.band) == bands.end())
            bands.push_back(p.band);
    }
    bandKey(out, x0 + 6, kPanelH - 4, x1 - x0, sortedBands(bands));
}

}   // namespace

QByteArray snrSvg(const Series &series, qint64 fromMs, qint64 toMs, bool standalone)
{
    QByteArray out = open(kPanelW, kPanelH, "SNR of " + xmlText(series.call) + " over time",
                          standalone);
    snrPanel(out, series, fromMs, toMs);
    out += "</svg>\n";
    return out;
}

QByteArray snrPanelsSvg(const std::vector<Series> &series, qint64 fromMs, qint64 toMs)
{
    // An empty list still gets the height of one panel, for the line that says so.
    const double h = kPanelH * std::max<double>(1, double(series.size()));
    QByteArray out = open(kPanelW, h, "SNR over time of the most heard calls", true);
    if (series.empty())
        out += text(8, 20, "No receptions.");
    for (std::size_t i = 0; i < series.size(); ++i) {
        // Each nested element moves the origin down by one panel, so snrPanel() can use the same
        // coordinates each time. All panels share one time span and can be compared along it.
        out += "<svg" + at("y", double(i) * kPanelH) + at("width", kPanelW) + at("height", kPanelH)
             + ">\n";
        snrPanel(out, series[i], fromMs, toMs);
        out += "</svg>\n";
    }
    out += "</svg>\n";
    return out;
}

// ---- The azimuthal plot ----------------------------------------------------------

AzimuthalFrame azimuthalFrame(const std::vector<Spot> &spots)
{
    double far = 0;
    for (const Spot &s : spots) {
        // Only spots that have both distance and bearing can be placed, so others do not widen the
        // plot; an infinite distance would push the outer ring to its limit.
        if (s.km && s.bearing && std::isfinite(*s.km))
            far = std::max(far, *s.km);
    }
    AzimuthalFrame f;
    f.width = 560;
    f.height = 600;
    f.cx = 280;
    f.cy = 300;
    f.radius = 230;
    // The outer ring is the farthest distance rounded up to 2,000 km: 4,300 gives 6,000, and no
    // distance at all gives 2,000. The upper limit of 20,000 is about half the Earth's
    // circumference; anything beyond is drawn on the rim.
    f.ringKm = std::clamp(std::ceil(far / 2000) * 2000, 2000.0, 20000.0);
    return f;
}

// The bearing runs clockwise from north, hence sine for x and a subtracted cosine for y. With an
// outer ring of 6,000 km, a station at 3,000 km and 90° has r = 115 and lies at (395, 300).
void azimuthalPoint(const AzimuthalFrame &f, double km, double bearing, double *x, double *y)
{
    const double r = std::clamp(km, 0.0, f.ringKm) / f.ringKm * f.radius;
    const double a = bearing * kPi / 180;
    *x = f.cx + r * std::sin(a);
    *y = f.cy - r * std::cos(a);
}

QByteArray azimuthalSvg(const std::vector<Spot> &spots, const QString &ownGrid, bool standalone)
{
    const AzimuthalFrame f = azimuthalFrame(spots);
    const QByteArray own = locator::isValid(ownGrid) ? xmlText(ownGrid) : QByteArray();
    const QByteArray title = own.isEmpty()
                               ? QByteArray("Stations heard, by bearing and distance")
                               : "Stations heard from " + own + ", by bearing and distance";
    QByteArray out = open(f.width, f.height, title, standalone);
    out += text(8, 18, title, "start", 14);
    out += text(8, 34, "Azimuthal equidistant, rings every 2,000 km", "start", 11);
    // azimuthalFrame() makes ringKm a multiple of 2,000 between 2,000 and 20,000, so this gives 1
    // to 10 rings and the division by it below holds.
    const int rings = int(std::lround(f.ringKm / 2000));
    for (int k = 1; k <= rings; ++k) {
        const double r = f.radius * k / rings;
        out += "<circle" + at("cx", f.cx) + at("cy", f.cy) + at("r", r) + " fill=\"none\" stroke=\""
             + (k == rings ? "#888888" : kFaint) + "\"/>\n";
        // With more than five rings only every second one is labelled, plus the outermost: of
        // seven rings, those at 4,000, 8,000, 12,000 and 14,000 km.
        if (rings <= 5 || k % 2 == 0 || k == rings) {
            out += text(f.cx + 3, f.cy - r - 3, QByteArray::number(2000 * k) + " km", "start", 9,
                        "#666666");
        }
    }
    const char *const points[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
    for (int i = 0; i < 8; ++i) {
        const double a = i * 45 * kPi / 180;
        const double sx = std::sin(a);
        const double cy = std::cos(a);
        // Odd steps are the diagonals NE, SE, SW and NW, dashed and with smaller letters than the
        // four main directions.
        out += line(f.cx, f.cy, f.cx + f.radius * sx, f.cy - f.radius * cy, "#dddddd",
                    i % 2 ? " stroke-dasharray=\"3 3\"" : QByteArray());
        out += text(f.cx + (f.radius + 16) * sx, f.cy - (f.radius + 16) * cy + 4, points[i],
                    "middle", i % 2 ? 11 : 13);
    }
    // The station in the middle.
    out += line(f.cx - 6, f.cy, f.cx + 6, f.cy, "#000000", " stroke-width=\"1.5\"");
    out += line(f.cx, f.cy - 6, f.cx, f.cy + 6, "#000000", " stroke-width=\"1.5\"");
    if (!own.isEmpty())
        out += text(f.cx + 5, f.cy + 15, own, "start", 10);
    // One mark per pixel and band (the calls of one square heard on one
    // band lie on one point, and a dot over another hides it): its
    // tooltip names its calls (the first 20).
    struct Mark {
        double x = 0;
        double y = 0;
        // Points into the caller's `spots`, which stays unchanged while the marks are in use.
        const Spot *first = nullptr;
        QStringList calls;
    };
    std::vector<Mark> marks;
    // From the rounded position and the band to the index in `marks`; an index stays valid when
    // the vector grows. The name hides the at() attribute helper for the rest of this function.
    std::map<std::tuple<long, long, QString>, std::size_t> at;
    std::vector<QString> bands;
    for (const Spot &s : spots) {
        // Rounding a value that is not finite has no defined result, so such spots are left out
        // before the key is built.
        if (!s.km || !s.bearing || !std::isfinite(*s.km) || !std::isfinite(*s.bearing))
            continue;
        double x = 0;
        double y = 0;
        azimuthalPoint(f, *s.km, *s.bearing, &x, &y);
        const auto key = std::make_tuple(std::lround(x), std::lround(y), s.band);
        const auto it = at.find(key);
        if (it == at.end()) {
            at.emplace(key, marks.size());
            // The mark keeps the exact position of its first spot; the rounded one serves only as
            // the key.
            marks.push_back(Mark{x, y, &s, {s.call}});
        } else {
            marks[it->second].calls << s.call;
        }
        if (std::find(bands.begin(), bands.end(), s.band) == bands.end())
            bands.push_back(s.band);
    }
    constexpr int kNamed = 20;
    for (const Mark &m : marks) {
        const Spot &s = *m.first;
        QByteArray tip;
        for (int i = 0; i < std::min<int>(kNamed, int(m.calls.size())); ++i)
            tip += (i ? " " : "") + xmlText(m.calls[i]);
        // With 23 calls the tooltip lists 20 and ends the list with " and 3 more".
        if (m.calls.size() > kNamed)
            appendf(tip, " and %d more", int(m.calls.size()) - kNamed);
        if (!s.grid.isEmpty())
            tip += ", " + xmlText(s.grid);
        // Locator, distance and bearing are those of the first spot; the others of the mark round
        // to the same pixel.
        tip += ", " + num(*s.km) + " km, " + num(*s.bearing) + "\u00b0, " + bandName(s.band);
        out += "<g><title>" + tip + "</title>" + mark(m.x, m.y, 5, s.band) + "</g>\n";
        // Labels are written only while there are at most 40 marks, as more would run into each
        // other. A mark with three calls shows the first and "+2".
        if (marks.size() <= 40) {
            QByteArray label = xmlText(m.calls.first());
            if (m.calls.size() > 1)
                appendf(label, " +%d", int(m.calls.size()) - 1);
            out += text(m.x + 7, m.y - 5, label, "start", 9, "#444444");
        }
    }
    const std::size_t drawn = marks.size();
    if (drawn == 0)
        out += text(f.cx, f.cy + f.radius + 40, "No station with a known distance.", "middle");
    bandKey(out, 12, f.height - 14, f.width - 24, sortedBands(bands));
    out += "</svg>\n";
    return out;
}

// ---- The field map -----------------------------------------------------------------

QByteArray fieldMapSvg(const std::vector<Spot> &spots, const QString &ownGrid, bool standalone)
{
    // An empty field name asks for the whole world, 18 by 18 fields, which the literal 18s below
    // rely on.
    const detail::FieldCounts fc = detail::fieldCounts(spots, QString());
    const int own = detail::ownCell(ownGrid, QString());
    constexpr double kCell = 26;
    constexpr double kLeft = 24;
    constexpr double kTop = 48;
    const double w = kLeft + 18 * kCell + 24;
    const double h = kTop + 18 * kCell + 74;
    QByteArray out = open(w, h, "Distinct stations heard per Maidenhead field", standalone);
    out += text(8, 18, "Distinct stations heard per Maidenhead field", "start", 14);
    for (int col = 0; col < 18; ++col) {
        const QByteArray name(1, char('A' + col));
        out += text(kLeft + col * kCell + kCell / 2, kTop - 6, name, "middle", 11);
    }
    for (int row = 0; row < 18; ++row) {
        // Row 0 is the southernmost but y grows downward, so the rows are turned over: R (17) is
        // at y = 48, A (0) at 490.
        const double y = kTop + (17 - row) * kCell;
        out += text(kLeft - 6, y + kCell / 2 + 4, QByteArray(1, char('A' + row)), "end", 11);
        for (int col = 0; col < 18; ++col) {
            const qint64 n = fc.calls[std::size_t(row * 18 + col)].size();
            const int level = levelOf(n, fc.max);
            const double x = kLeft + col * kCell;
            out += rect(x, y, kCell - 1, kCell - 1, level ? hexOf(levelRgb(level)) : kEmpty);
            if (n > 0) {
                out += text(x + (kCell - 1) / 2, y + kCell / 2 + 4, QByteArray::number(n), "middle",
                            n >= 1000 ? 8 : 11, inkOn(level));
            }
        }
    }
    // The equator (between fields I and J) and the prime meridian (from J on).
    const double mx = kLeft + 9 * kCell - 0.5;
    // Half a unit back puts the line in the middle of the one-unit gap between two rows of cells,
    // here at 281.5 between J, which ends at 281, and I, which starts at 282.
    const double my = kTop + 9 * kCell - 0.5;
    out += line(mx, kTop, mx, kTop + 18 * kCell, "#999999", " stroke-dasharray=\"2 3\"");
    out += line(kLeft, my, kLeft + 18 * kCell, my, "#999999", " stroke-dasharray=\"2 3\"");
    if (own >= 0) {
        // The cell index taken apart again: 238 is column 4 and row 13, field EN. The frame comes
        // after all cells so that no neighbour covers it, and without a fill so that the count
        // stays readable.
        const double x = kLeft + (own % 18) * kCell;
        const double y = kTop + (17 - own / 18) * kCell;
        out += rect(x - 1, y - 1, kCell + 1, kCell + 1, "none",
                    " stroke=\"#000000\" stroke-width=\"2.5\"");
    }
    QByteArray note = "North up; dashed: the equator and the prime meridian";
    if (own >= 0)
        note += "; framed: own field " + xmlText(ownGrid.left(2).toUpper());
    out += text(kLeft, kTop + 18 * kCell + 18, note + '.', "start", 11);
    if (fc.max > 0)
        levelKey(out, kLeft, kTop + 18 * kCell + 36, fc.max, "");
    if (fc.unlocated > 0) {
        out += text(kLeft, kTop + 18 * kCell + 64,
                    QByteArray::number(fc.unlocated) + " stations heard without a locator.",
                    "start", 11);
    }
    out += "</svg>\n";
    return out;
}

}   // namespace draw
