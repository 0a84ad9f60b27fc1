/*
 * Turns spectrum events and decoded messages into the bytes that draw a scrolling picture on a
 * terminal. addSpectrum, addDecoded and addNotice change a State; composeScreen and composeUpdate
 * read it and return escape sequences for the caller to write. Levels are cut to the span and
 * grouped when an event arrives, and become cells and colours when its row is drawn, under the
 * level range stored in the row. Rows carry a seq and marks a serial; composeUpdate compares these
 * with the Drawn of the last frame to decide what to draw again.
 */
#include "events/waterfall_render.h"

#include "events/format.h"
#include "jsonread.h"
#include "output.h"

#include <QJsonArray>
#include <QList>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace waterfall {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Cell boundaries: a frequency right on one belongs to the upper cell even
// when the division lands a hair below it.
constexpr double kEdge = 1e-9;

// Each new automatic range moves this share of the way to the estimate.
constexpr double kFollow = 0.3;
// Used until a spectrum gave an estimate.
constexpr LevelRange kDefaultRange{-120, -80};

// The palette: 11 stops of a perceptually uniform dark-to-bright ramp
// (black, deep purple, crimson, orange, pale yellow).
constexpr Rgb kStops[] = {{0, 0, 4},      {22, 11, 57},   {66, 10, 104},  {106, 23, 110},
                          {147, 38, 103}, {188, 55, 84},  {221, 81, 58},  {243, 120, 25},
                          {252, 165, 10}, {246, 215, 70}, {252, 255, 164}};
constexpr int kStopCount = int(sizeof kStops / sizeof kStops[0]);

const char *const kBlockShades[] = {" ", "\u2591", "\u2592", "\u2593", "\u2588"};
const char *const kAsciiShades[] = {" ", ".", ":", "-", "=", "+", "*", "#", "%", "@"};

const char *markGlyph(const Look &look)
{
    return look.ascii ? "X" : "\u25c6";
}
const char *axisFill(const Look &look)
{
    return look.ascii ? "-" : "\u2500";
}
const char *axisTick(const Look &look)
{
    return look.ascii ? "|" : "\u252c";
}

bool finite(double v)
{
    return std::isfinite(v);
}

// Picks the value at the truncated rank without a full sort: of 5 values, 0.99 gives rank 3.96 and
// so the fourth smallest. Reorders v, which does not change the answer of a second call on it. v
// must not be empty, as size() - 1 would wrap.
double percentile(std::vector<double> &v, double p)
{
    const auto at = v.begin() + std::ptrdiff_t(p * double(v.size() - 1));
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

// A label's text: as many decimals as the step needs.
QByteArray hzLabel(double hz, int decimals)
{
    return QByteArray::number(hz, 'f', decimals);
}

// A valid span's steps need a few; the bound keeps anything else defined.
int stepDecimals(double step)
{
    if (!(step > 0 && step < 1))
        return 0;
    return int(std::min(std::ceil(-std::log10(step) - kEdge), 20.0));
}

// The tick step for the span and width: the smallest 1, 2 or 5 times a
// power of ten whose ticks stand far enough apart for their labels.
double tickStep(const Span &span, int cells)
{
    const double width = span.hi - span.lo;
    if (!span.valid() || cells <= 0)
        return width;
    const double hzPerCell = width / cells;
    double decade = std::pow(10.0, std::floor(std::log10(hzPerCell)));
    // For 0-3000 Hz in 72 cells a cell is 41.7 Hz and the search starts at 10. Labels are 4
    // characters, so ticks must stand 7 cells apart: 200 gives 4.8, 500 gives 12 and is returned.
    for (int guard = 0; guard < 64; ++guard, decade *= 10) {
        for (const double m : {1.0, 2.0, 5.0}) {
            const double step = m * decade;
            const int decimals = stepDecimals(step);
            const int label = int(
                std::max(hzLabel(span.lo, decimals).size(), hzLabel(span.hi, decimals).size()));
            // A tick, its label and two columns of line before the next tick.
            if (step / hzPerCell >= label + 3)
                return step;
        }
    }
    return width;
}

// The column width of a character as terminals draw it: combining and
// format characters none, East Asian wide and emoji two, the rest one.
int columnsOf(char32_t u)
{
    // Looked up before the wide ranges, because some combining marks lie inside them and must
    // still count as none.
    const QChar::Category cat = QChar::category(u);
    if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing || cat == QChar::Other_Format)
        return 0;
    const bool wide = u >= 0x1100
                   && (u <= 0x115f || u == 0x2329 || u == 0x232a
                       || (u >= 0x2e80 && u <= 0xa4cf && u != 0x303f)
                       || (u >= 0xac00 && u <= 0xd7a3) || (u >= 0xf900 && u <= 0xfaff)
                       || (u >= 0xfe30 && u <= 0xfe6f) || (u >= 0xff00 && u <= 0xff60)
                       || (u >= 0xffe0 && u <= 0xffe6) || (u >= 0x1f300 && u <= 0x1f64f)
                       || (u >= 0x1f900 && u <= 0x1f9ff) || (u >= 0x20000 && u <= 0x3fffd));
    return wide ? 2 : 1;
}

void moveTo(QByteArray &out, int line)
{
    appendf(out, "\x1b[%d;1H", line);
}

// A text line at `line`: attributes reset, the text, the rest of the line
// erased. One column is left free, so that a character whose width this
// side guessed too small cannot make the terminal wrap.
void textLine(QByteArray &out, int line, const QByteArray &utf8, int cols)
{
    moveTo(out, line);
    out += "\x1b[0m";
    out += clipColumns(utf8, cols - 1);
    out += "\x1b[K";
}

void pictureLine(QByteArray &out, const State &state, const Layout &layout, const Span &span,
                 int index)
{
    const int line = layout.pictureTop + index;
    if (index >= int(state.rows.size())) {
        moveTo(out, line);
        out += "\x1b[0m\x1b[K";
        return;
    }
    // The row's own stored range is used, so a later change of the automatic range does not
    // recolour it. composeUpdate depends on this when it scrolls old lines instead of drawing them
    // again.
    const Row &row = state.rows[std::size_t(index)];
    std::vector<double> marks;
    marks.reserve(row.marks.size());
    for (const Mark &m : row.marks)
        marks.push_back(m.hz);
    moveTo(out, line);
    out += "\x1b[0m";
    if (layout.gutter)
        out += timeGutter(row.seq, row.time, state.settings.timeEvery);
    out += cellBytes(rowCells(row.spectrum, layout.cells, row.range, span, marks),
                     state.settings.look);
}

void axis(QByteArray &out, const State &state, const Layout &layout, const Span &span)
{
    moveTo(out, layout.axisLine);
    out += "\x1b[0m";
    if (layout.gutter)
        out += QByteArray(kGutter - 3, ' ') + "Hz ";
    if (span.valid())
        out += axisLine(span, layout.cells, state.settings.look);
    else
        out += "\x1b[K";   // nothing to place yet
}

void legend(QByteArray &out, const State &state, const Layout &layout, int cols)
{
    const LevelRange r = state.rows.empty() ? appliedRange(state.automatic, state.settings.range)
                                            : state.rows.front().range;
    const Look &look = state.settings.look;
    std::vector<Cell> ramp;
    for (int s = 0; s < kShades; s += 2)
        ramp.push_back(Cell{s, false});
    const RangeSetting &fixed = state.settings.range;
    QByteArray after;
    appendf(after, " %.0f dB", r.hi);
    const Span span = screenSpan(state);
    if (span.valid())
        appendf(after, "   %s-%s Hz",
                hzLabel(span.lo, stepDecimals(tickStep(span, layout.cells))).constData(),
                hzLabel(span.hi, stepDecimals(tickStep(span, layout.cells))).constData());
    if (!fixed.min || !fixed.max)
        after += "   auto range";
    QByteArray before;
    appendf(before, "%.0f dB ", r.lo);
    moveTo(out, layout.legendLine);
    out += "\x1b[0m";
    const int rampCols = int(ramp.size());
    // before and after are plain ASCII, so bytes count as columns. The ramp can hold escape
    // sequences, which clipColumns would count and cut like text; a legend too long for the line
    // therefore drops the ramp and clips the words alone.
    if (int(before.size() + after.size()) + rampCols < cols) {
        out += before;
        out += cellBytes(ramp, look);
        out += clipColumns(after, cols - 1 - rampCols - int(before.size()));
    } else {
        out += clipColumns(before + after, cols - 1);
    }
    out += "\x1b[K";
}

void listing(QByteArray &out, const State &state, const Layout &layout, int cols)
{
    const std::size_t shown = std::min<std::size_t>(std::size_t(layout.listRows),
                                                    state.decoded.size());
    // The newest entries are shown with the latest lowest: with 5 lines stored and 3 rows, indices
    // 2, 3 and 4. With 2 stored, the third row is written empty, which erases what stood there.
    const std::size_t first = state.decoded.size() - shown;
    for (int i = 0; i < layout.listRows; ++i) {
        const std::size_t k = first + std::size_t(i);
        textLine(out, layout.listTop + i,
                 k < state.decoded.size() ? state.decoded[k] : QByteArray(), cols);
    }
}

void beginFrame(QByteArray &out)
{
    // Mode 2026 is synchronized output: a terminal that knows it holds the display until endFrame,
    // so a cleared or half-drawn picture does not show. A beginFrame must be followed by its
    // endFrame.
    out += "\x1b[?2026h";
}
void endFrame(QByteArray &out)
{
    out += "\x1b[0m\x1b[?2026l";
}

Drawn drawnFor(const State &state, int cols, int rows)
{
    Drawn d;
    d.valid = true;
    d.cols = cols;
    d.rows = rows;
    d.span = screenSpan(state);
    d.topSeq = state.rows.empty() ? 0 : state.rows.front().seq;
    d.markSerial = state.markSerial;
    d.decodedSerial = state.decodedSerial;
    return d;
}

bool sameSpan(const Span &a, const Span &b)
{
    // Two invalid spans count as equal whatever they hold, so a screen still waiting for its first
    // spectrum is not redrawn whole each time.
    return a.valid() == b.valid() && (!a.valid() || (a.lo == b.lo && a.hi == b.hi));
}

}   // namespace

// ---- Colour mode ---------------------------------------------------------

ColourMode colourModeFor(const char *colorterm, const char *noColor, const char *term)
{
    if ((noColor && *noColor) || (term && std::strcmp(term, "dumb") == 0))
        return ColourMode::None;
    if (colorterm
        && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return ColourMode::TrueColor;
    return ColourMode::Ansi256;
}

ColourMode colourModeFromEnvironment()
{
    return colourModeFor(std::getenv("COLORTERM"), std::getenv("NO_COLOR"), std::getenv("TERM"));
}

// ---- Frequencies and levels ------------------------------------------------

bool Span::valid() const
{
    // Later code divides by hi - lo, so it asks valid() first. The least width is the larger of a
    // fixed one and a share of hi.
    return finite(lo) && finite(hi) && lo >= 0 && lo < hi && hi <= kMaxHz
        && hi - lo >= std::max(kMinWidthHz, hi * kMinRelativeWidth);
}

std::optional<Span> parseSpan(const QString &text)
{
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash <= 0)
        return std::nullopt;
    // Plain decimals only: no sign, exponent, blank, "inf" or "nan".
    const auto number = [](const QString &t, double *v) {
        if (t.isEmpty())
            return false;
        int dots = 0;
        for (const QChar c : t) {
            if (c == QLatin1Char('.'))
                ++dots;
            else if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        bool ok = false;
        *v = t.toDouble(&ok);
        return ok && dots <= 1 && t != QLatin1String(".");
    };
    Span s;
    // Checks syntax and order but not valid(), so a caller can tell a mistyped span from one that
    // cannot be drawn, and must ask valid() itself.
    if (!number(text.left(dash), &s.lo) || !number(text.mid(dash + 1), &s.hi) || !finite(s.hi)
        || !(s.lo < s.hi))
        return std::nullopt;
    return s;
}

std::optional<Spectrum> spectrumFromEvent(const QJsonObject &data, const Span &span)
{
    const QJsonArray bins = readArray(data, QLatin1String("bins"));
    const double hz = readNumber(data, QLatin1String("hz_per_bin"));
    if (bins.isEmpty() || !(hz > 0) || !finite(hz))
        return std::nullopt;
    const qsizetype n = bins.size();
    Spectrum s;
    s.fullHz = double(n) * hz;
    if (!Span{0, s.fullHz}.valid())
        return std::nullopt;
    qsizetype first = 0;
    qsizetype last = n - 1;
    // One spare bin is kept on both sides, so that rounding in the division cannot drop an edge
    // bin: with 300 bins of 10 Hz and a span of 500-1000, bins 49 to 101 stay.
    if (span.valid()) {
        // In doubles first: a span far beyond the bins does not fit an integer.
        first = qsizetype(std::clamp(std::floor(span.lo / hz) - 1, 0.0, double(n)));
        last = qsizetype(std::clamp(std::ceil(span.hi / hz) + 1, -1.0, double(n - 1)));
    }
    if (first > last) {   // the span lies beyond the bins
        s.firstHz = span.lo;
        s.hzPerBin = hz;
        return s;
    }
    const qsizetype count = last - first + 1;
    // Rounded up, so at most kMaxKeptBins levels are stored: exactly that many bins stay single,
    // one more makes pairs. A group keeps its highest level, so a narrow signal is not averaged
    // away.
    const qsizetype group = (count + kMaxKeptBins - 1) / kMaxKeptBins;
    s.firstHz = double(first) * hz;
    s.hzPerBin = double(group) * hz;
    s.levels.reserve(std::size_t((count + group - 1) / group));
    for (qsizetype i = first; i <= last; i += group) {
        double best = kNaN;
        for (qsizetype j = i; j < std::min(i + group, last + 1); ++j) {
            const QJsonValue v = bins[j];
            const double level = v.isDouble() ? v.toDouble() : kNaN;
            // Written as a negated <= because best starts as NaN: that comparison is false with
            // NaN, so the first finite level gets in. resample uses the same test.
            if (finite(level) && !(level <= best))
                best = level;
        }
        s.levels.push_back(float(best));
    }
    return s;
}

Span shownSpan(const Spectrum &s, const Span &requested)
{
    return requested.valid() ? requested : Span{0, s.fullHz};
}

int cellOf(double hz, const Span &span, int cells)
{
    // With 60 cells over 0-3000 Hz, 1500 gives cell 30 and 3000 gives 60, which is off the right
    // end. Values far outside are answered before the cast, since converting them to int could be
    // undefined. Callers pass a valid span and check the result against 0 and cells.
    const double x = (hz - span.lo) * cells / (span.hi - span.lo);
    if (!(x > -1))   // far below, or NaN
        return -1;
    if (x >= cells)
        return cells;
    return int(std::floor(x + kEdge));
}

std::vector<double> resample(const Spectrum &s, int cells, const Span &span)
{
    std::vector<double> out(std::size_t(std::max(cells, 0)), kNaN);
    if (cells <= 0 || !span.valid() || !(s.hzPerBin > 0))
        return out;
    const double scale = cells / (span.hi - span.lo);   // cells per Hz, finite for a valid span
    // A bin's level goes to all cells it touches, and a cell keeps the highest it gets, so this
    // both widens coarse bins and thins out fine ones. With 10 Hz bins and 60 cells over 0-300 Hz,
    // bin 3 spans 6 to 8 and fills cells 6 and 7. A cell no bin reaches stays NaN and gets no
    // shade.
    for (std::size_t i = 0; i < s.levels.size(); ++i) {
        const double v = s.levels[i];
        if (!finite(v))
            continue;
        // The bin's slice of the band, in cells (clamped before the cast;
        // a bin placed beyond every double is no data).
        const double lo = (s.firstHz + double(i) * s.hzPerBin - span.lo) * scale;
        const double hi = lo + s.hzPerBin * scale;
        if (!finite(lo) || !finite(hi) || hi <= kEdge || lo >= cells - kEdge)
            continue;
        const int first = int(std::floor(std::clamp(lo, 0.0, double(cells)) + kEdge));
        const int last = int(std::ceil(std::clamp(hi, 0.0, double(cells)) - kEdge)) - 1;
        for (int c = first; c <= std::min(last, cells - 1); ++c) {
            double &cell = out[std::size_t(c)];
            if (!(v <= cell))
                cell = v;
        }
    }
    return out;
}

std::optional<LevelRange> estimateRange(const Spectrum &s, const Span &span)
{
    const Span shown = shownSpan(s, span);
    std::vector<double> in;
    in.reserve(s.levels.size());
    for (std::size_t i = 0; i < s.levels.size(); ++i) {
        const double f = s.firstHz + double(i) * s.hzPerBin;
        if (f >= shown.lo && f < shown.hi && finite(s.levels[i]))
            in.push_back(s.levels[i]);
    }
    if (in.empty())
        return std::nullopt;
    // The median serves as the floor and the 99th percentile as the top, so a lone strong bin
    // among many does not stretch the range. kMinAutoDb keeps a flat spectrum from giving a range
    // of no width.
    const double floor = percentile(in, 0.5);
    const double top = percentile(in, 0.99);
    return LevelRange{floor, std::max(top, floor + kMinAutoDb)};
}

LevelRange followRange(const std::optional<LevelRange> &previous, const LevelRange &estimate)
{
    if (!previous)
        return estimate;
    // From -120 towards an estimate of -110, lo becomes -117 and then -114.9, so colours drift
    // instead of jumping between rows. The first estimate is taken whole.
    return LevelRange{previous->lo + kFollow * (estimate.lo - previous->lo),
                      previous->hi + kFollow * (estimate.hi - previous->hi)};
}

LevelRange appliedRange(const std::optional<LevelRange> &automatic, const RangeSetting &setting)
{
    LevelRange r = automatic ? *automatic : kDefaultRange;
    if (setting.min)
        r.lo = *setting.min;
    if (setting.max)
        r.hi = *setting.max;
    if (r.lo < r.hi || (setting.min && setting.max))
        return r;
    // One fixed end has crossed the automatic other: with min at -60 and an automatic hi of -80,
    // hi moves to -60 + kMinAutoDb. The fixed end stays put, and two fixed ends were returned as
    // given, even without width.
    if (setting.min)
        r.hi = r.lo + kMinAutoDb;
    else
        r.lo = r.hi - kMinAutoDb;
    return r;
}

// ---- Cells ---------------------------------------------------------------

int shadeOf(double db, const LevelRange &range)
{
    if (!finite(db))
        return -1;
    if (!(range.hi > range.lo))   // a range of no width: a step at hi
        return db >= range.hi ? kShades - 1 : 0;
    const double t = (db - range.lo) / (range.hi - range.lo);
    if (!(t > 0))   // also NaN, from a range of infinite width
        return 0;
    if (t >= 1)
        return kShades - 1;
    return std::min(kShades - 1, int(t * kShades));
}

std::vector<Cell> rowCells(const Spectrum &s, int cells, const LevelRange &range, const Span &span,
                           const std::vector<double> &markHz)
{
    const std::vector<double> levels = resample(s, cells, span);
    std::vector<Cell> out(levels.size());
    for (std::size_t c = 0; c < levels.size(); ++c)
        out[c].shade = shadeOf(levels[c], range);
    if (span.valid())
        for (const double hz : markHz) {
            const int c = cellOf(hz, span, cells);
            if (c >= 0 && c < cells)
                out[std::size_t(c)].mark = true;
        }
    return out;
}

Rgb shadeRgb(int shade)
{
    const double t = double(std::clamp(shade, 0, kShades - 1)) / (kShades - 1) * (kStopCount - 1);
    // With 11 stops t runs from 0 to 10. The index stops at 9, so the brightest shade mixes stops
    // 9 and 10 with f = 1 instead of reading past the table.
    const int i = std::min(kStopCount - 2, int(t));
    const double f = t - i;
    const Rgb &a = kStops[i];
    const Rgb &b = kStops[i + 1];
    const auto mix = [f](int x, int y) { return int(std::lround(x + f * (y - x))); };
    return Rgb{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

int shade256(int shade)
{
    // Built once, on the first call. Colours 0-15 are left out, since terminals let users redefine
    // them; that is why index k becomes 16 + k.
    static const std::vector<int> table = [] {
        // The 6x6x6 cube (16-231) and the grey ramp (232-255).
        const int cube[] = {0, 95, 135, 175, 215, 255};
        std::vector<Rgb> colours;
        for (int i = 0; i < 216; ++i)
            colours.push_back(Rgb{cube[i / 36], cube[i / 6 % 6], cube[i % 6]});
        for (int i = 0; i < 24; ++i)
            colours.push_back(Rgb{8 + 10 * i, 8 + 10 * i, 8 + 10 * i});
        std::vector<int> t;
        for (int s = 0; s < kShades; ++s) {
            const Rgb want = shadeRgb(s);
            long best = -1;
            int bestIndex = 16;
            for (std::size_t k = 0; k < colours.size(); ++k) {
                const long dr = colours[k].r - want.r;
                const long dg = colours[k].g - want.g;
                const long db = colours[k].b - want.b;
                // Squared distance with green weighted most; on a tie the lower index stays. Shade
                // 0 wants 0,0,4: cube black scores 3 * 16 = 48 and the darkest grey 432, so it
                // becomes 16.
                const long d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
                if (best < 0 || d < best) {
                    best = d;
                    bestIndex = 16 + int(k);
                }
            }
            t.push_back(bestIndex);
        }
        return t;
    }();
    return table[std::size_t(std::clamp(shade, 0, kShades - 1))];
}

QByteArray cellBytes(const std::vector<Cell> &cells, const Look &look)
{
    QByteArray out;
    if (look.colour == ColourMode::None) {
        out.reserve(qsizetype(cells.size() * 3));
        for (const Cell &c : cells) {
            if (c.mark)
                out += markGlyph(look);
            else if (c.shade < 0)
                out += ' ';
            else if (look.ascii)
                out += kAsciiShades[c.shade * 10 / kShades];
            else
                out += kBlockShades[c.shade * 5 / kShades];
        }
        return out;
    }
    const bool truecolor = look.colour == ColourMode::TrueColor;
    out.reserve(qsizetype(cells.size() * 8));
    int current = -2;   // no style yet
    for (const Cell &c : cells) {
        // Neighbours with the same key share one escape sequence. Marked cells are shifted to 999
        // and up (a mark without data is 999), so keys stay distinct only while plain shades stay
        // below that.
        const int key = c.mark ? 1000 + c.shade : c.shade;
        if (key != current) {
            current = key;
            out += "\x1b[0";
            if (c.shade >= 0) {
                if (truecolor) {
                    const Rgb rgb = shadeRgb(c.shade);
                    appendf(out, ";48;2;%d;%d;%d", rgb.r, rgb.g, rgb.b);
                } else {
                    appendf(out, ";48;5;%d", shade256(c.shade));
                }
            }
            if (c.mark) {
                // White on the dark half of the ramp, black on the bright one.
                const bool dark = c.shade < kShades / 2;
                if (truecolor)
                    out += dark ? ";1;38;2;255;255;255" : ";1;38;2;0;0;0";
                else
                    out += dark ? ";1;38;5;231" : ";1;38;5;16";
            }
            out += 'm';
        }
        out += c.mark ? markGlyph(look) : " ";
    }
    out += "\x1b[0m";
    return out;
}

// ---- Axis and time column --------------------------------------------------

std::vector<double> axisTicks(const Span &span, int cells)
{
    std::vector<double> ticks;
    if (!span.valid() || cells <= 0)
        return ticks;
    const double step = tickStep(span, cells);
    // Ticks are multiples of the step, multiplied out so that no error builds up: 200-3000 Hz with
    // step 500 gives 500 to 2500. hi itself is left out, as cellOf would put it past the last
    // cell; the edge keeps a tick that falls on lo.
    for (double k = std::ceil(span.lo / step - kEdge); k * step < span.hi; k += 1) {
        if (ticks.size() > std::size_t(cells))
            break;
        ticks.push_back(k * step);
    }
    return ticks;
}

QByteArray axisLine(const Span &span, int cells, const Look &look)
{
    if (cells <= 0)
        return QByteArray();
    std::vector<QByteArray> col(std::size_t(cells), QByteArray(axisFill(look)));
    if (span.valid()) {
        const int decimals = stepDecimals(tickStep(span, cells));
        int freeFrom = 0;   // the first column a label may use
        for (const double f : axisTicks(span, cells)) {
            const int c = cellOf(f, span, cells);
            if (c < 0 || c >= cells)
                continue;
            col[std::size_t(c)] = axisTick(look);
            const QByteArray label = hzLabel(f, decimals);
            // A label that would touch the one before or run off the end is dropped whole, while
            // its tick stays. Label "500" after a tick in column 12 takes 13 to 15, and the next
            // label may start at 17.
            if (c + 1 < freeFrom || c + 1 + label.size() > cells)
                continue;
            for (qsizetype k = 0; k < label.size(); ++k)
                col[std::size_t(c + 1 + k)] = QByteArray(1, label[k]);
            freeFrom = c + 1 + int(label.size()) + 1;
        }
    }
    QByteArray out;
    for (const QByteArray &c : col)
        out += c;
    return out;
}

QByteArray timeGutter(std::uint64_t seq, const QString &time, int every)
{
    QByteArray out;
    // Tied to the row's number and not its place on screen, so a time scrolls down with its row:
    // with every = 10, rows 1, 11 and 21 are labelled.
    if (every > 0 && seq > 0 && (seq - 1) % std::uint64_t(every) == 0)
        out = clipColumns(terminalSafe(time), kGutter - 1);
    // Plain ASCII by then (a time); pad what is short.
    while (out.size() < kGutter)
        out += ' ';
    return out;
}

// ---- The picture's state ---------------------------------------------------

bool addSpectrum(State &state, const QJsonObject &data, const QString &time)
{
    std::optional<Spectrum> s = spectrumFromEvent(data, state.settings.span);
    if (!s)
        return false;
    // The range moves before the row takes it, so the new row is shaded with its own levels
    // counted in. A spectrum without finite levels in the span leaves the range as it was.
    if (const std::optional<LevelRange> estimate = estimateRange(*s, state.settings.span))
        state.automatic = followRange(state.automatic, *estimate);
    Row row;
    row.seq = state.nextSeq++;
    row.time = time;
    row.spectrum = std::move(*s);
    row.range = appliedRange(state.automatic, state.settings.range);
    for (const double hz : state.pendingMarks)
        row.marks.push_back(Mark{hz, ++state.markSerial});
    state.pendingMarks.clear();
    state.rows.push_front(std::move(row));
    while (state.rows.size() > state.settings.maxRows)
        state.rows.pop_back();
    return true;
}

void addDecoded(State &state, const QJsonObject &msg)
{
    // The monitor's line, its server texts escaped as for a terminal.
    QByteArray line = decodedLine(msg, Out(true));
    line.chop(1);   // its line break
    state.decoded.push_back(line);
    while (state.decoded.size() > state.settings.maxDecoded)
        state.decoded.pop_front();
    // A running count and not the list's length, which stops changing once old lines are dropped;
    // composeUpdate compares it to see that the listing is stale.
    ++state.decodedSerial;
    const QJsonValue freq = msg.value(QLatin1String("freq_hz"));
    if (!freq.isDouble())
        return;
    if (state.rows.empty()) {
        if (state.pendingMarks.size() < state.settings.maxMarksPerRow)
            state.pendingMarks.push_back(freq.toDouble());
        return;
    }
    // The message marks the newest row, which may be on screen already; the new serial makes
    // composeUpdate draw that row again. Past maxMarksPerRow a message is listed but not marked.
    std::vector<Mark> &marks = state.rows.front().marks;
    if (marks.size() < state.settings.maxMarksPerRow)
        marks.push_back(Mark{freq.toDouble(), ++state.markSerial});
}

void addNotice(State &state, const QString &text)
{
    state.decoded.push_back(terminalSafe(text));
    while (state.decoded.size() > state.settings.maxDecoded)
        state.decoded.pop_front();
    ++state.decodedSerial;
}

// ---- The screen ----------------------------------------------------------

Layout layoutFor(int cols, int rows)
{
    Layout l;
    if (cols < 16 || rows < 3) {
        l.tooSmall = true;
        return l;
    }
    l.gutter = cols >= 40 ? kGutter : 0;
    l.cells = cols - l.gutter;
    // With 24 rows: 6 for the list, 1 for the legend, 1 for the axis, 16 for the picture. With 8
    // rows it is 2, 1, 1 and 4; below 8 the list and legend go and the rest is picture.
    l.listRows = rows >= 14 ? std::clamp(rows / 4, 3, 12) : rows >= 8 ? 2 : 0;
    const int legendRows = rows >= 8 ? 1 : 0;
    l.pictureRows = rows - 1 - legendRows - l.listRows;
    l.legendLine = legendRows ? l.pictureTop + l.pictureRows : 0;
    l.listTop = l.pictureTop + l.pictureRows + legendRows;
    return l;
}

Span screenSpan(const State &state)
{
    // A requested span stays fixed. Otherwise the newest spectrum's full band is shown, so a
    // change of bandwidth in the events changes the span and makes composeUpdate draw the whole
    // screen.
    if (state.settings.span.valid())
        return state.settings.span;
    if (state.rows.empty())
        return Span{};
    return shownSpan(state.rows.front().spectrum, Span{});
}

namespace {

// clipColumns, telling how many columns the text it gives takes.
QByteArray clipped(const QByteArray &utf8, int columns, int *used)
{
    const QList<uint> text = QString::fromUtf8(utf8).toUcs4();
    QString out;
    *used = 0;
    for (uint u : text) {
        if (u == '\t')
            u = ' ';
        const int w = columnsOf(char32_t(u));
        // A character that does not fit is left out whole: of three two-column characters, 5
        // columns take two and used is 4, which fitColumns then pads. A combining mark has width 0
        // and still gets in after the last letter.
        if (*used + w > columns)
            break;
        *used += w;
        const char32_t c = char32_t(u);
        out += QString::fromUcs4(&c, 1);
    }
    return out.toUtf8();
}

}   // namespace

QByteArray clipColumns(const QByteArray &utf8, int columns)
{
    int used = 0;
    return clipped(utf8, columns, &used);
}

QByteArray fitColumns(const QByteArray &utf8, int columns)
{
    int used = 0;
    QByteArray out = clipped(utf8, columns, &used);
    if (used < columns)
        out += QByteArray(columns - used, ' ');
    return out;
}

QByteArray composeScreen(const State &state, int cols, int rows)
{
    const Layout layout = layoutFor(cols, rows);
    QByteArray out;
    beginFrame(out);
    // Clears everything first, so nothing is assumed about the old content, and picture lines
    // without a row need no writing.
    out += "\x1b[0m\x1b[2J";
    if (layout.tooSmall) {
        if (cols > 1 && rows > 0)
            textLine(out, 1, "terminal too small", cols);
        endFrame(out);
        return out;
    }
    const Span span = screenSpan(state);
    axis(out, state, layout, span);
    for (int i = 0; i < layout.pictureRows && i < int(state.rows.size()); ++i)
        pictureLine(out, state, layout, span, i);
    if (layout.legendLine)
        legend(out, state, layout, cols);
    listing(out, state, layout, cols);
    endFrame(out);
    return out;
}

QByteArray composeUpdate(const State &state, int cols, int rows, Drawn *drawn)
{
    const Span span = screenSpan(state);
    // The update below builds on what the last frame left on screen, so a changed size or span, or
    // an invalid Drawn, calls for a whole screen. Past this point the axis still fits and is not
    // drawn again.
    if (!drawn->valid || drawn->cols != cols || drawn->rows != rows
        || !sameSpan(drawn->span, span)) {
        *drawn = drawnFor(state, cols, rows);
        return composeScreen(state, cols, rows);
    }
    const Layout layout = layoutFor(cols, rows);
    int fresh = 0;   // rows that arrived since the last frame
    while (fresh < int(state.rows.size()) && state.rows[std::size_t(fresh)].seq > drawn->topSeq)
        ++fresh;
    const bool newMarks = state.markSerial != drawn->markSerial;
    const bool newDecoded = state.decodedSerial != drawn->decodedSerial;
    if (layout.tooSmall || (!fresh && !newMarks && !newDecoded)) {
        *drawn = drawnFor(state, cols, rows);
        return QByteArray();
    }
    QByteArray out;
    beginFrame(out);
    const int visible = std::min(layout.pictureRows, int(state.rows.size()));
    const int redrawn = std::min(fresh, layout.pictureRows);
    if (fresh > 0 && fresh < layout.pictureRows) {
        // Move what is drawn down by `fresh` lines inside the picture.
        const int bottom = layout.pictureTop + layout.pictureRows - 1;
        appendf(out, "\x1b[0m\x1b[%d;%dr\x1b[%d;1H\x1b[%dL\x1b[r", layout.pictureTop, bottom,
                layout.pictureTop, fresh);
    }
    // New rows are drawn in any case; an older one is drawn again when it got a mark since the
    // last frame.
    for (int i = 0; i < visible; ++i) {
        bool redraw = i < redrawn;
        if (!redraw && newMarks)
            for (const Mark &m : state.rows[std::size_t(i)].marks)
                redraw = redraw || m.serial > drawn->markSerial;
        if (redraw)
            pictureLine(out, state, layout, span, i);
    }
    if (layout.legendLine)
        legend(out, state, layout, cols);
    if (newDecoded)
        listing(out, state, layout, cols);
    endFrame(out);
    *drawn = drawnFor(state, cols, rows);
    return out;
}

}   // namespace waterfall
