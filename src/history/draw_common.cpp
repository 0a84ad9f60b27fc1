// The pictures' palette, levels and text helpers (history/draw.h).

#include "history/draw.h"
#include "history/draw_internal.h"

#include "bandplan.h"
#include "locator.h"
#include "output.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <map>

namespace draw {

namespace {

// The seven colours of the colour-blind-safe set, black left out (it is
// the text's colour, and no colour on a dark terminal).
constexpr Rgb kBandColours[] = {
    {230, 159, 0},     // orange
    {86, 180, 233},    // sky blue
    {0, 158, 115},     // bluish green
    {240, 228, 66},    // yellow
    {0, 114, 178},     // blue
    {213, 94, 0},      // vermillion
    {204, 121, 167},   // reddish purple
};
// Taken from the table, so that bandRgb and bandShape wrap at the same index when a colour is
// added or removed.
constexpr int kBandColourCount = int(sizeof kBandColours / sizeof kBandColours[0]);
constexpr Rgb kNoBand{153, 153, 153};

// A perceptually uniform ramp from dark blue-purple over teal and green to
// yellow, at kLevels stops.
constexpr Rgb kRamp[kLevels] = {
    {68, 1, 84},    {71, 45, 123}, {59, 82, 139},  {44, 114, 142}, {33, 145, 140},
    {40, 174, 128}, {94, 201, 98}, {173, 220, 48}, {253, 231, 37},
};

}   // namespace

// The index wraps round the seven colours: index 7 is orange again, and bandShape then gives 1
// instead of 0, which keeps it apart from index 0.
Rgb bandRgb(QStringView band)
{
    const int i = bandplan::bandIndex(band);
    return i < 0 ? kNoBand : kBandColours[i % kBandColourCount];
}

// Counts how often the colours have wrapped, held at 2, the last shape there is. Past index 20,
// colour and shape together would repeat.
int bandShape(QStringView band)
{
    const int i = bandplan::bandIndex(band);
    return i < 0 ? 0 : std::min(2, i / kBandColourCount);
}

QByteArray hexOf(Rgb c)
{
    QByteArray out;
    appendf(out, "#%02x%02x%02x", c.r & 0xff, c.g & 0xff, c.b & 0xff);
    return out;
}

Rgb levelRgb(int level)
{
    // Level 0 comes out in the colour of level 1, so a caller that wants empty cells to look
    // different has to test for 0 itself.
    return kRamp[std::clamp(level, 1, kLevels) - 1];
}

int levelOf(qint64 count, qint64 max)
{
    if (count <= 0 || max <= 0)
        return 0;
    // ceil(kLevels * count / max), exactly.
    const __int128 c = std::min(count, max);
    // Rounding up gives even a single reception a visible level: 1 of 1000 is (9 + 999) / 1000 =
    // 1. Capping the count at max keeps the result within kLevels, and the 128-bit product cannot
    // overflow.
    return int((c * kLevels + max - 1) / max);
}

// The inverse of levelOf, for legends; the two must change together. With max 20, level 1 is 1 to
// 2 and level 2 is 3 to 4. When max is below kLevels some levels hold no whole number: with max 4,
// level 1 would run from 1 to 0, so it returns false and leaves *lo and *hi alone.
bool levelRange(int level, qint64 max, qint64 *lo, qint64 *hi)
{
    if (level < 1 || level > kLevels || max <= 0)
        return false;
    // The counts c with level - 1 < kLevels c / max <= level.
    const qint64 first = qint64(__int128(max) * (level - 1) / kLevels) + 1;
    const qint64 last = qint64(__int128(max) * level / kLevels);
    if (first > last)
        return false;
    *lo = first;
    *hi = last;
    return true;
}

QByteArray num(double v)
{
    // Infinity and NaN have no form as an SVG number, so they are written as 0.
    if (!std::isfinite(v))
        return "0";
    double r = std::round(v * 10) / 10;
    // Negative zero compares equal to 0, so -0.04, which rounds to -0, is replaced by plain zero
    // here.
    if (r == 0)
        r = 0;   // no "-0"
    QByteArray out = QByteArray::number(r, 'f', 1);
    if (out.endsWith(".0"))
        out.chop(2);
    return out;
}

// Works in two passes: first over UTF-16 units, where surrogates can be paired and forbidden
// characters replaced, then over UTF-8 bytes for the escapes. The second may go byte by byte
// because every byte of a multi-byte UTF-8 sequence is above 0x7F and so never looks like one of
// the five escaped characters.
QByteArray xmlText(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A complete pair is copied whole and its second half skipped; a surrogate that gets past
        // this test is alone and gets replaced.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            clean += c;
            clean += text.at(++i);
            continue;
        }
        const char16_t u = c.unicode();
        if (c.isSurrogate() || u == 0xfffe || u == 0xffff
            || (u < 0x20 && u != '\t' && u != '\n' && u != '\r'))
            clean += QChar(0xfffd);
        else
            clean += c;
    }
    QByteArray out;
    const QByteArray utf8 = clean.toUtf8();
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

QByteArray utcMinute(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
        .toLatin1();
}

bool isField(QStringView text)
{
    if (text.size() != 2)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.toUpper().unicode();
        if (u < 'A' || u > 'R')
            return false;
    }
    return true;
}

void sortBestFirst(std::vector<history::HeardRow> &rows)
{
    // The comparison must stay a strict ordering, as std::stable_sort requires. Once the first
    // test is passed, both rows have an SNR or neither has, so the second may read both values.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const history::HeardRow &a, const history::HeardRow &b) {
        if (a.bestSnr.has_value() != b.bestSnr.has_value())
            return a.bestSnr.has_value();
        if (a.bestSnr && *a.bestSnr != *b.bestSnr)
            return *a.bestSnr > *b.bestSnr;
        if (a.count != b.count)
            return a.count > b.count;
        return a.call < b.call;
    });
}

QStringList mostHeard(const std::vector<history::HeardRow> &heard, int n)
{
    // Sorts pointers, so the caller's rows are neither copied nor reordered. They stay valid
    // because `heard` outlives this call.
    std::vector<const history::HeardRow *> rows;
    for (const history::HeardRow &r : heard)
        rows.push_back(&r);
    std::stable_sort(rows.begin(), rows.end(), [](const auto *a, const auto *b) {
        return a->count != b->count ? a->count > b->count : a->call < b->call;
    });
    QStringList calls;
    for (std::size_t i = 0; i < rows.size() && int(i) < n; ++i)
        calls << rows[i]->call;
    return calls;
}

std::vector<Spot> spotsOf(const std::vector<history::HeardRow> &heard,
                          const std::vector<history::Row> &best)
{
    QHash<QString, const history::Row *> bestOf;
    for (const history::Row &r : best) {
        // A reference into the hash: a call's first row finds a null pointer here, and assigning
        // to b updates the entry itself.
        const history::Row *&b = bestOf[r.call];
        // -1000 stands for a missing SNR, so a row with a measured one wins over a row without. On
        // equal SNR the earlier reception wins, which makes the chosen band independent of row
        // order unless the times are equal too.
        const int snr = r.snr.value_or(-1000);
        if (!b || snr > b->snr.value_or(-1000)
            || (snr == b->snr.value_or(-1000) && r.utcMs < b->utcMs))
            b = &r;
    }
    std::vector<Spot> spots;
    spots.reserve(heard.size());
    for (const history::HeardRow &h : heard) {
        Spot s;
        s.call = h.call;
        s.grid = h.grid;
        s.km = h.km;
        s.bearing = h.bearing;
        if (const history::Row *b = bestOf.value(h.call))
            s.band = b->band;
        spots.push_back(s);
    }
    // In the order of the calls, whatever order the store gave: the same
    // history draws the same picture.
    std::sort(spots.begin(), spots.end(),
              [](const Spot &a, const Spot &b) { return a.call < b.call; });
    return spots;
}

std::vector<SnrPoint> thinned(const std::vector<SnrPoint> &points, qint64 fromMs, qint64 toMs,
                              std::size_t max)
{
    // Below 4 there would be no slice at all, so the points are returned as they are.
    if (points.size() <= max || max < 4)
        return points;
    // Each slice keeps up to two points per band, so max 400 gives 100 slices and at most 400
    // points for two bands, but up to 600 for three.
    const std::size_t slices = max / 4;
    // At least 1, so that a span of a single moment does not divide by zero.
    const double span = double(std::max<qint64>(1, toMs - fromMs));
    // (slice, band) -> the lowest and the highest point's index.
    std::map<std::pair<std::size_t, QString>, std::pair<std::size_t, std::size_t>> keep;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double t = std::clamp(double(points[i].utcMs - fromMs) / span, 0.0, 1.0);
        // A point exactly at toMs has t = 1 and would land one past the end; it belongs to the
        // last slice. The clamp above likewise puts points outside the span into the first or last
        // slice.
        const std::size_t slice = std::min(slices - 1, std::size_t(t * double(slices)));
        const auto key = std::make_pair(slice, points[i].band);
        const auto it = keep.find(key);
        if (it == keep.end()) {
            keep.emplace(key, std::make_pair(i, i));
            continue;
        }
        if (points[i].snr < points[it->second.first].snr)
            it->second.first = i;
        if (points[i].snr > points[it->second.second].snr)
            it->second.second = i;
    }
    std::vector<std::size_t> kept;
    for (const auto &[key, lowHigh] : keep) {
        kept.push_back(lowHigh.first);
        // When one point is both lowest and highest, it is kept once.
        if (lowHigh.second != lowHigh.first)
            kept.push_back(lowHigh.second);
    }
    // The map yields points by slice and then band; sorting the indices restores the input's
    // order, oldest first if it came that way.
    std::sort(kept.begin(), kept.end());
    std::vector<SnrPoint> out;
    out.reserve(kept.size());
    for (const std::size_t i : kept)
        out.push_back(points[i]);
    return out;
}

namespace detail {

std::vector<BandRow> bandRows(const std::vector<history::HourCell> &cells,
                              const std::vector<history::HourCell> &allBands)
{
    std::vector<BandRow> rows;
    // Finds or adds a row. The reference it returns lasts only until the next row is added, since
    // push_back may move the vector's storage.
    const auto rowOf = [&rows](const QString &band, bool all) -> BandRow & {
        for (BandRow &r : rows) {
            if (r.all == all && (all || r.band == band))
                return r;
        }
        BandRow r;
        r.band = band;
        r.all = all;
        rows.push_back(r);
        return rows.back();
    };
    for (const history::HourCell &c : cells) {
        // The hour is used as an index below, so anything outside 0 to 23 must be dropped first.
        // Skipping zero counts also keeps a band with no stations from getting a row.
        if (c.hour < 0 || c.hour > 23 || c.stations <= 0)
            continue;
        rowOf(c.band, false).stations[std::size_t(c.hour)] += c.stations;
    }
    // Band-plan order; a band the plan does not know (none) after them.
    std::stable_sort(rows.begin(), rows.end(), [](const BandRow &a, const BandRow &b) {
        const int ia = bandplan::bandIndex(a.band);
        const int ib = bandplan::bandIndex(b.band);
        // 1000 stands for "not in the plan", to sort behind the plan's indices; such bands keep
        // the order in which they first appeared.
        return (ia < 0 ? 1000 : ia) < (ib < 0 ? 1000 : ib);
    });
    if (rows.size() > 1) {
        // Added after the sort so that it stays last. Its counts come from allBands, because
        // adding up the band rows would count a station heard on two bands twice.
        BandRow &all = rowOf(QString(), true);
        for (const history::HourCell &c : allBands) {
            if (c.hour >= 0 && c.hour <= 23 && c.stations > 0)
                all.stations[std::size_t(c.hour)] += c.stations;
        }
    }
    return rows;
}

QString bandLabel(const BandRow &row)
{
    // Must come first: the "all" row has an empty band and would otherwise be looked up as one.
    if (row.all)
        return QStringLiteral("all");
    if (bandplan::bandNamed(row.band))
        return QString::fromLatin1(bandplan::bandNamed(row.band)->name);
    return QStringLiteral("other");
}

// Cells are sets of calls, so a call with several spots in one cell counts once. Row 0 is the
// southernmost, so a drawing with north up goes through the rows backwards. JO62 falls in column
// 9, row 14 of the whole map (cell 261), or in column 6, row 2 of field JO (cell 26).
FieldCounts fieldCounts(const std::vector<Spot> &spots, const QString &field)
{
    FieldCounts fc;
    const bool squares = !field.isEmpty();
    fc.cols = squares ? 10 : 18;
    fc.rows = squares ? 10 : 18;
    fc.calls.assign(std::size_t(fc.cols * fc.rows), {});
    const QString f = field.toUpper();
    QSet<QString> located;
    QSet<QString> all;
    for (const Spot &s : spots) {
        all.insert(s.call);
        if (!locator::isValid(s.grid))
            continue;
        const QString g = s.grid.toUpper();
        int col = 0;
        int row = 0;
        if (squares) {
            if (!g.startsWith(f))
                continue;
            col = g.at(2).unicode() - '0';
            row = g.at(3).unicode() - '0';
        } else {
            col = g.at(0).unicode() - 'A';
            row = g.at(1).unicode() - 'A';
        }
        located.insert(s.call);
        fc.calls[std::size_t(row * fc.cols + col)].insert(s.call);
    }
    for (const QSet<QString> &cell : fc.calls)
        fc.max = std::max<qint64>(fc.max, cell.size());
    fc.located = located.size();
    // Without a locator: calls that never came with one (one heard with a
    // locator outside the field drawn is not among them).
    for (const Spot &s : spots) {
        if (locator::isValid(s.grid))
            all.remove(s.call);
    }
    fc.unlocated = all.size();
    return fc;
}

// The index has to match the row * cols + col layout of fieldCounts, 18 wide for the map and 10
// for one field. -1 means no cell to mark: no valid locator, or one outside the field drawn.
int ownCell(const QString &ownGrid, const QString &field)
{
    if (!locator::isValid(ownGrid))
        return -1;
    const QString g = ownGrid.toUpper();
    if (field.isEmpty())
        return (g.at(1).unicode() - 'A') * 18 + (g.at(0).unicode() - 'A');
    if (!g.startsWith(field.toUpper()))
        return -1;
    return (g.at(3).unicode() - '0') * 10 + (g.at(2).unicode() - '0');
}

}   // namespace detail

}   // namespace draw
