// The pictures for the terminal (history/draw.h): the heatmap, the SNR
// chart and the field map, as lines that fit a given width.

#include "history/draw.h"
#include "history/draw_internal.h"

#include "output.h"
#include "terminalsafe.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace draw {

namespace {

using detail::BandRow;

// Prints the pictures as lines of text, each in the widest layout that fits the given width. The
// heatmap and the field map first fix one CellLook from the cell width and the largest count, then
// send every count through cell() and explain the same look in legend(). The SNR chart instead
// fills a grid with band numbers and prints it row by row. Escape sequences take bytes but no
// columns, so code that breaks coloured lines counts columns separately; ColourMode::None writes
// no such sequences.
const char kShades[] = " .:-=+*#%@";   // level 0 .. kLevels

int nearest256(Rgb want)
{
    // The 6x6x6 cube (16-231) and the grey ramp (232-255); the first 16
    // are left out, every terminal theme redefines them.
    const int cube[] = {0, 95, 135, 175, 215, 255};
    long best = -1;
    int bestIndex = 16;
    for (int k = 0; k < 240; ++k) {
        // k below 216 is read as three digits to base 6, one per channel: 123 gives 3, 2, 3 and so
        // (175, 135, 175), index 139. The other 24 are greys from 8 to 238.
        const Rgb c = k < 216 ? Rgb{cube[k / 36], cube[k / 6 % 6], cube[k % 6]}
                              : Rgb{8 + 10 * (k - 216), 8 + 10 * (k - 216), 8 + 10 * (k - 216)};
        const long dr = c.r - want.r;
        const long dg = c.g - want.g;
        const long db = c.b - want.b;
        // A squared distance with weights, green the heaviest, because the eye notices differences
        // in green most. On a tie the earlier entry stays.
        const long d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
        if (best < 0 || d < best) {
            best = d;
            bestIndex = 16 + k;
        }
    }
    return bestIndex;
}

// Layer 38 sets the colour of the text, 48 that of the background. Any mode other than TrueColor
// gets the 256-colour form, so callers deal with ColourMode::None before they come here, and they
// write the reset themselves.
void sgr(QByteArray &out, int layer, Rgb c, ColourMode mode)
{
    if (mode == ColourMode::TrueColor)
        appendf(out, "\x1b[%d;2;%d;%d;%dm", layer, c.r, c.g, c.b);
    else
        appendf(out, "\x1b[%d;5;%dm", layer, nearest256(c));
}

// A line without trailing blanks (the plain form; the colour form ends
// with its reset).
void endLine(QByteArray &out, QByteArray line)
{
    // Works on a copy, so the caller's line is unchanged. A coloured cell at the end stops the
    // loop at its reset sequence, and its blanks, which show the background colour, survive.
    while (line.endsWith(' '))
        line.chop(1);
    out += line;
    out += '\n';
}

// Decimal digits of a count that is not negative: 1 for 0, 3 for 999.
int digits(qint64 v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// How the cells of a heatmap or map are drawn: `width` columns each, the
// first a separator, the rest the count (when every count fits) or the
// count's shade.
struct CellLook {
    int width = 3;
    bool numbers = true;
    qint64 max = 0;
    ColourMode mode = ColourMode::None;
};

CellLook cellLook(int width, qint64 max, ColourMode mode)
{
    CellLook l;
    l.width = width;
    l.max = max;
    l.mode = mode;
    // Decided once from the largest count, so that a picture never mixes numbers and shades. A
    // maximum of 120 is shown as numbers in cells of 4 columns and as shades in cells of 3.
    l.numbers = digits(max) <= width - 1;
    return l;
}

// One cell: the separator (' ', or '[' / ']' around the own one), then
// width - 1 columns.
void cell(QByteArray &out, qint64 count, const CellLook &l, char sep)
{
    // The separator goes out before any colour is set, so the blanks and brackets between cells
    // keep the terminal's own colours.
    out += sep;
    const int w = l.width - 1;
    const int level = levelOf(count, l.max);
    QByteArray text;
    if (l.numbers)
        text = count > 0 ? QByteArray::number(count) : QByteArray(".");
    else if (l.mode == ColourMode::None)
        text = QByteArray(w, kShades[level]);
    // Right-aligns the number or dot. In colour without numbers the text is still empty here and
    // becomes w blanks, on which the background colour shows.
    text = QByteArray(std::max<qsizetype>(0, w - text.size()), ' ') + text;
    if (l.mode == ColourMode::None) {
        out += text;
        return;
    }
    // An empty cell gets no background: a grey dot among numbers, plain blanks otherwise.
    if (level == 0) {
        if (l.numbers) {
            sgr(out, 38, Rgb{128, 128, 128}, l.mode);
            out += text;
            out += "\x1b[0m";
        } else {
            out += text;
        }
        return;
    }
    sgr(out, 48, levelRgb(level), l.mode);
    // The same limit between white and black ink as inkOn() has for the SVG pictures.
    sgr(out, 38, level <= 5 ? Rgb{255, 255, 255} : Rgb{0, 0, 0}, l.mode);
    out += text;
    out += "\x1b[0m";
}

// Text of words, broken into lines of at most `width` columns (a word
// longer than that cut).
void wrapped(QByteArray &out, const QByteArray &text, int width)
{
    QByteArray line;
    for (const QByteArray &word : text.split(' ')) {
        // Lengths are in bytes, which equal columns only for text of one-byte characters.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            endLine(out, line);
            line.clear();
        }
        if (!line.isEmpty())
            line += ' ';
        line += word;
        // Cuts a word that is too long for a line of its own. The width must be at least 1, since
        // with 0 nothing would be taken off and the loop would not end.
        while (line.size() > width) {
            endLine(out, line.left(width));
            line = line.mid(width);
        }
    }
    if (!line.isEmpty())
        endLine(out, line);
}

// The legend, wrapped to `width`: what a cell's number, shade or colour
// stands for.
void legend(QByteArray &out, const CellLook &l, const char *what, int width)
{
    struct Item {
        QByteArray bytes;
        // Columns on the screen, kept beside the bytes because a coloured swatch holds escape
        // sequences that take no room.
        int cols;
        int gap;   // blanks before it on a line
    };
    std::vector<Item> items;
    // Plain numbers explain themselves, so this form needs no list of levels.
    if (l.mode == ColourMode::None && l.numbers) {
        wrapped(out, QByteArray("Numbers: ") + what + "; . none", width);
        return;
    }
    const QByteArray head = (l.mode == ColourMode::None ? "Shades of " : "Colours of ")
                          + QByteArray(what) + ':';
    for (const QByteArray &word : head.split(' '))
        items.push_back({word, int(word.size()), 1});
    // The entry for empty cells matches what cell() draws for them: a blank in the plain form, an
    // uncoloured cell in colour.
    if (l.mode == ColourMode::None)
        items.push_back({"' ' none", 8, 2});
    else if (!l.numbers)
        items.push_back({"none", 4, 2});
    for (int level = 1; level <= kLevels; ++level) {
        qint64 lo = 0;
        qint64 hi = 0;
        if (!levelRange(level, l.max, &lo, &hi))
            continue;
        QByteArray range = QByteArray::number(lo);
        if (hi != lo)
            range += '-' + QByteArray::number(hi);
        if (l.mode == ColourMode::None) {
            items.push_back(
                {QByteArray(1, kShades[level]) + ' ' + range, int(range.size() + 2), 2});
        } else {
            QByteArray b;
            sgr(b, 48, levelRgb(level), l.mode);
            // Two coloured blanks, the reset and one plain blank make the 3 columns added to the
            // range's length below.
            b += "  \x1b[0m ";
            b += range;
            items.push_back({b, int(range.size() + 3), 2});
        }
    }
    QByteArray line;
    int cols = 0;
    for (const Item &it : items) {
        // The first item of a line is taken whatever its width, so no empty line can arise. The
        // gap is written only between items and dropped where a line breaks.
        if (cols > 0 && cols + it.gap + it.cols > width) {
            endLine(out, line);
            line.clear();
            cols = 0;
        }
        if (cols > 0) {
            line += QByteArray(it.gap, ' ');
            cols += it.gap;
        }
        line += it.bytes;
        cols += it.cols;
    }
    if (cols > 0)
        endLine(out, line);
}

// A label from the store, right-aligned in `cols` columns, made safe.
QByteArray label(const QString &text, int cols)
{
    // Cleaned first and clipped second, so the limit applies to the text that is really printed.
    QByteArray t = waterfall::clipColumns(terminalSafe(text), cols);
    return QByteArray(std::max<qsizetype>(0, cols - t.size()), ' ') + t;
}

}   // namespace

// ---- The heatmap -------------------------------------------------------------------

QByteArray hoursHeatmap(const std::vector<history::HourCell> &cells,
                        const std::vector<history::HourCell> &allBands, int width, ColourMode mode)
{
    const std::vector<BandRow> rows = detail::bandRows(cells, allBands);
    QByteArray out;
    if (rows.empty()) {
        out += "No stations heard.\n";
        return out;
    }
    qint64 max = 0;
    for (const BandRow &r : rows) {
        for (const qint64 n : r.stations)
            max = std::max(max, n);
    }
    constexpr int kLabel = 6;   // "1.25m "
    // Widest cells first, then more blocks of fewer hours each.
    const int choices[][2] = {{1, 5}, {1, 4}, {1, 3}, {2, 4}, {2, 3}, {1, 2},
                              {2, 2}, {3, 3}, {3, 2}, {4, 2}, {6, 2}};
    int blocks = 6;
    int w = 2;
    for (const auto &c : choices) {
        // Takes the first layout that fits, with the need being 6 columns of label plus the hours
        // of a block times the cell width. At 80 columns that is one block of 3-column cells (78),
        // at 60 two blocks of 4 (54). If nothing fits, the six blocks of 2-column cells set above
        // remain, which need 14.
        if (kLabel + 24 / c[0] * c[1] <= width) {
            blocks = c[0];
            w = c[1];
            break;
        }
    }
    const CellLook look = cellLook(w, max, mode);
    const int perBlock = 24 / blocks;
    wrapped(out, "Distinct stations heard per UTC hour", width);
    for (int b = 0; b < blocks; ++b) {
        QByteArray head = "   UTC";
        for (int h = b * perBlock; h < (b + 1) * perBlock; ++h) {
            // Either way an hour takes exactly w columns and stands over its cells. At a width of
            // 2 the numbers would touch, so only every third hour is named.
            if (w >= 3)
                appendf(head, "%*s%02d", w - 2, "", h);
            else
                head += (h % 3 == 0) ? QByteArray::number(h).rightJustified(2, '0') : "  ";
        }
        endLine(out, head);
        for (const BandRow &r : rows) {
            // Five columns and a blank make up kLabel, the width of "   UTC" in the heading.
            QByteArray line = label(detail::bandLabel(r), kLabel - 1) + ' ';
            for (int h = b * perBlock; h < (b + 1) * perBlock; ++h)
                cell(line, r.stations[std::size_t(h)], look, ' ');
            endLine(out, line);
        }
    }
    legend(out, look, "distinct stations", width);
    return out;
}

// ---- SNR over time ---------------------------------------------------------------

QByteArray snrChart(const std::vector<SnrPoint> &points, int width, ColourMode mode)
{
    QByteArray out;
    if (points.empty()) {
        out += "No SNR to draw.\n";
        return out;
    }
    int lo = points.front().snr;
    int hi = lo;
    // The span is searched for, not read off the ends, so the points may come in any order.
    qint64 t0 = points.front().utcMs;
    qint64 t1 = t0;
    for (const SnrPoint &p : points) {
        lo = std::min(lo, p.snr);
        hi = std::max(hi, p.snr);
        t0 = std::min(t0, p.utcMs);
        t1 = std::max(t1, p.utcMs);
    }
    lo = int(std::floor(lo / 5.0)) * 5;
    hi = int(std::ceil(hi / 5.0)) * 5;
    // A flat series on a multiple of 5 would otherwise give a range of zero, by which the rows
    // below are divided.
    if (hi == lo)
        hi = lo + 5;
    constexpr int kHeight = 11;   // ten steps: the middle label a round number
    constexpr int kAxis = 6;      // "-25 |"
    // One column at the right stays free: a width of 80 leaves 73 for the plot. Below 17 columns
    // the plot keeps its minimum of 10.
    const int plot = std::max(10, width - kAxis - 1);
    // The bands in the order first heard, each with its mark.
    std::vector<QString> bands;
    for (const SnrPoint &p : points) {
        if (std::find(bands.begin(), bands.end(), p.band) == bands.end())
            bands.push_back(p.band);
    }
    const char kMarks[] = "*o+x#@%&";
    const auto markOf = [&](const QString &band) {
        const auto i = std::size_t(std::find(bands.begin(), bands.end(), band) - bands.begin());
        // sizeof counts the closing zero too, so the last usable index is 7. From the eighth band
        // on, all share '&'.
        return kMarks[std::min<std::size_t>(i, sizeof kMarks - 2)];
    };
    // The grid: the band drawn in each place ('\0': none).
    std::vector<std::vector<int>> grid(kHeight, std::vector<int>(std::size_t(plot), -1));
    for (const SnrPoint &p : points) {
        const double x = t1 == t0 ? 0.0 : double(p.utcMs - t0) / double(t1 - t0);
        const int col = std::clamp(int(std::lround(x * (plot - 1))), 0, plot - 1);
        // Row 0 is the top and stands for hi. In a range of -15 to 0 dB, -6 lands on 6/15 * 10 =
        // row 4.
        const int row = std::clamp(int(std::lround(double(hi - p.snr) / double(hi - lo)
                                                   * (kHeight - 1))),
                                   0, kHeight - 1);
        // The place holds the index into `bands`, with -1 for empty. When two points fall on one
        // place, the later one in `points` replaces the earlier.
        grid[std::size_t(row)][std::size_t(col)] = int(std::find(bands.begin(), bands.end(), p.band)
                                                       - bands.begin());
    }
    wrapped(out, "SNR (dB) over time (UTC)", width);
    const int mid = (kHeight - 1) / 2;
    for (int row = 0; row < kHeight; ++row) {
        QByteArray line;
        const double at = hi - double(hi - lo) * row / (kHeight - 1);
        if (row == 0 || row == kHeight - 1 || row == mid)
            appendf(line, "%4s |", num(std::round(at)).constData());
        else
            line += "     |";
        for (int col = 0; col < plot; ++col) {
            const int b = grid[std::size_t(row)][std::size_t(col)];
            if (b < 0) {
                line += ' ';
            } else if (mode == ColourMode::None) {
                line += markOf(bands[std::size_t(b)]);
            } else {
                sgr(line, 38, bandRgb(bands[std::size_t(b)]), mode);
                line += "\u25cf\x1b[0m";
            }
        }
        endLine(out, line);
    }
    // Five blanks put the corner under the bars of the rows above.
    out += "     +" + QByteArray(plot, '-') + '\n';
    // The time labels: the first, the last, and the middle when there is room.
    const QByteArray first = utcMinute(t0);
    const QByteArray last = utcMinute(t1);
    QByteArray axis(kAxis + plot, ' ');
    const auto put = [&axis](int at, const QByteArray &text) {
        // Shifts a label inward rather than let it run over an end, because replacing past the end
        // would lengthen the axis. The label must not be longer than the axis, which has at least
        // 16 columns.
        at = std::clamp(at, 0, int(axis.size() - text.size()));
        axis.replace(at, text.size(), text);
    };
    put(kAxis - 1, first);
    if (t1 != t0) {
        put(kAxis + plot - int(last.size()), last);
        const QByteArray middle = utcMinute(t0 + (t1 - t0) / 2);
        // The middle label needs room for three labels and six more columns, so that it stays
        // clear of its neighbours.
        if (plot >= 3 * int(middle.size()) + 6)
            put(kAxis + plot / 2 - int(middle.size()) / 2, middle);
    }
    // True only where the plot was held at its minimum of 10 columns, that is at widths below 16.
    if (kAxis + plot > width) {
        // Too narrow for both: the first and last one under the other.
        endLine(out, "     " + first);
        if (t1 != t0)
            endLine(out, "     " + last);
    } else {
        endLine(out, axis);
    }
    // The bands.
    QByteArray key = "Bands:";
    int cols = int(key.size());
    for (const QString &band : bands) {
        const QByteArray name = band.isEmpty() ? QByteArray("none") : terminalSafe(band);
        QByteArray item;
        if (mode == ColourMode::None) {
            item = QByteArray(1, markOf(band)) + ' ' + name;
        } else {
            sgr(item, 38, bandRgb(band), mode);
            item += "\u25cf\x1b[0m " + name;
        }
        // The mark and the blank after it count 2 columns; the bytes of `item` would also include
        // the colour sequences.
        const int itemCols = int(name.size()) + 2;
        if (cols + 2 + itemCols > width) {
            endLine(out, key);
            // Six blanks, the width of "Bands:", line up the following lines of the key with the
            // first.
            key = "      ";
            cols = 6;
        }
        key += "  " + item;
        cols += 2 + itemCols;
    }
    endLine(out, key);
    return out;
}

// ---- The field map ---------------------------------------------------------------

QByteArray fieldMap(const std::vector<Spot> &spots, const QString &ownGrid, int width,
                    ColourMode mode, const QString &field)
{
    const detail::FieldCounts fc = detail::fieldCounts(spots, field);
    const int own = detail::ownCell(ownGrid, field);
    const bool squares = !field.isEmpty();
    const QByteArray f = field.toUpper().toLatin1();
    QByteArray out;
    QByteArray title = squares ? "Distinct stations heard per square of field " + f
                               : QByteArray("Distinct stations heard per Maidenhead field");
    if (own >= 0)
        title += squares ? " (own square in [ ])" : " (own field in [ ])";
    wrapped(out, title, width);
    // Widest cells first, then two halves one under the other.
    const int maxW = squares ? 9 : 7;
    int blocks = 2;
    int w = 2;
    bool found = false;
    for (int b = 1; b <= 2 && !found; ++b) {
        for (int cw = b == 1 ? maxW : 4; cw >= 2; --cw) {
            // Two columns for the row's name, the cells, and one for a closing bracket behind the
            // last cell. At 80 columns the 18 fields get cells of 4 (75 columns), the ten squares
            // cells of 7 (73). One block is tried at all its widths before the map is halved.
            if (2 + fc.cols / b * cw + 1 <= width) {
                blocks = b;
                w = cw;
                found = true;
                break;
            }
        }
    }
    const CellLook look = cellLook(w, fc.max, mode);
    const int perBlock = fc.cols / blocks;
    const auto colName = [&](int col) -> char {
        return squares ? char('0' + col) : char('A' + col);
    };
    for (int b = 0; b < blocks; ++b) {
        QByteArray head = "  ";
        // The name stands over the last column of its cell, where the right-aligned counts end.
        for (int col = b * perBlock; col < (b + 1) * perBlock; ++col)
            appendf(head, "%*s%c", w - 1, "", colName(col));
        endLine(out, head);
        // Rows count from the south, so they are printed from the last down to 0 to have north at
        // the top.
        for (int row = fc.rows - 1; row >= 0; --row) {
            QByteArray line(1, colName(row));
            line += ' ';
            for (int col = b * perBlock; col < (b + 1) * perBlock; ++col) {
                const int i = row * fc.cols + col;
                // The own cell's closing bracket takes the separator of the cell to its right. The
                // test on col is needed because own + 1 can also be the first cell of a line, in
                // the next row or the second half, where a bracket would close nothing.
                const char sep = i == own ? '[' : (i == own + 1 && col > b * perBlock ? ']' : ' ');
                cell(line, fc.calls[std::size_t(i)].size(), look, sep);
            }
            // The own cell at the end of the line closes after it.
            if (own >= 0 && own / fc.cols == row && own % fc.cols == (b + 1) * perBlock - 1)
                line += ']';
            endLine(out, line);
        }
    }
    legend(out, look, "distinct stations", width);
    if (fc.unlocated > 0)
        wrapped(out, QByteArray::number(fc.unlocated) + " stations heard without a locator.",
                width);
    return out;
}

}   // namespace draw
