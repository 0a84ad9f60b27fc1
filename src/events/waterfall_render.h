// The waterfall's picture as pure functions: a spectrum resampled to the
// terminal's width, levels to colours (or shade characters), the frequency
// axis, the time column, decoded-message marks, and the whole screen as the
// bytes to write for a given terminal size. Nothing here touches the
// terminal; WaterfallScreen (events/waterfall.h) does.
//
// Screen layout, top to bottom: the frequency axis; the picture, newest row
// at the top right under the axis, older rows falling away below it; a
// legend line (the dB range and the colour ramp); the decoded messages, one
// line each in the monitor layout, newest at the bottom as in a log.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace waterfall {

// ---- Colour mode ---------------------------------------------------------

enum class ColourMode { None, Ansi256, TrueColor };

// From the environment's values (null for an unset variable): none when
// NO_COLOR is set to a non-empty value or TERM is "dumb"; truecolor when
// COLORTERM is "truecolor" or "24bit"; else 256 colours.
ColourMode colourModeFor(const char *colorterm, const char *noColor, const char *term);
// The same from getenv().
ColourMode colourModeFromEnvironment();

// How cells and lines are drawn. `ascii` replaces the block, box and mark
// characters by ASCII ones (meant for the no-colour form).
struct Look {
    ColourMode colour = ColourMode::Ansi256;
    bool ascii = false;
};

// ---- Frequencies and levels ------------------------------------------------

// The spans that can be drawn: they end by kMaxHz and are at least
// kMinWidthHz wide, and at least kMinRelativeWidth of their top end, so
// that the cells of even the widest terminal have edges a double tells
// apart, the scale (cells per Hz) is finite and the axis labels have a few
// decimals at most.
constexpr double kMaxHz = 1e12;
constexpr double kMinWidthHz = 1e-3;
constexpr double kMinRelativeWidth = 1e-9;

// A frequency span in Hz, [lo, hi). Not valid (the default) means "all
// the bins"; a span that cannot be drawn (above) is not valid either.
struct Span {
    double lo = 0;
    double hi = 0;
    bool valid() const;
};

// "LO-HI" in Hz: two non-negative decimal numbers, LO below HI
// ("500-2500", "1400.5-1600"). Nothing for anything else. What it gives
// may still be a span that cannot be drawn (Span::valid).
std::optional<Span> parseSpan(const QString &text);

// The dB levels drawn darkest (lo and below) to brightest (hi and above).
struct LevelRange {
    double lo = 0;
    double hi = 0;
};

// --min / --max: a fixed end of the range; an end not given follows the data.
struct RangeSetting {
    std::optional<double> min;
    std::optional<double> max;
};

// One spectrum as kept for drawing: bin i covers the hzPerBin Hz from
// firstHz + i * hzPerBin on (bin i of the server's spectrum is at i times
// its "hz_per_bin");
// NaN for a bin that was not a number. fullHz is where the server's whole
// spectrum ends (it starts at 0 Hz), the span shown when none is set.
struct Spectrum {
    std::vector<float> levels;
    double firstHz = 0;
    double hzPerBin = 0;
    double fullHz = 0;
};

// At most this many bins are kept per row: a spectrum with more (within
// the span) is reduced to this many by taking the maximum of neighbours.
constexpr int kMaxKeptBins = 8192;

// The "spectrum" event's data ("bins": array of dB numbers, "hz_per_bin":
// number), cut to `span` (with a bin of margin on each side). Nothing when
// there are no bins, "hz_per_bin" is not a positive number or the whole
// spectrum (0 to bins times "hz_per_bin" Hz) is not a span that can be
// drawn: such an event cannot be placed on the frequency axis.
std::optional<Spectrum> spectrumFromEvent(const QJsonObject &data, const Span &span);

// The span drawn: `requested` when valid, else all of the spectrum.
Span shownSpan(const Spectrum &s, const Span &requested);

// The cell (0 .. cells-1 inside the span) of a frequency when the span is
// cut into `cells` equal slices; below 0 or from `cells` on outside it.
// The picture, the axis and the marks all place frequencies with it.
int cellOf(double hz, const Span &span, int cells);

// The spectrum resampled to `cells` slices of `span`: each the maximum of
// the bins that cover any of its slice, so that no signal is lost or moved
// (zoomed in past the bin width, one bin covers several cells); NaN where
// no bin with a number does, and in every cell when the span is not valid.
std::vector<double> resample(const Spectrum &s, int cells, const Span &span);

// A robust range for the bins inside the span: from the median (the noise
// floor, which most of a band is) to the 99th percentile, at least
// kMinAutoDb wide, so that one loud bin does not set the top and the noise
// is drawn dark (a cell shows the maximum of its bins, which lifts the
// noise a little above the median). Nothing when no bin in the span is a
// number.
constexpr double kMinAutoDb = 25;
std::optional<LevelRange> estimateRange(const Spectrum &s, const Span &span);

// The automatic range carried from row to row: the first estimate as it
// is, then moving a share of the way towards each new estimate, so that
// neighbouring rows are drawn alike and the picture does not flicker.
LevelRange followRange(const std::optional<LevelRange> &previous, const LevelRange &estimate);

// The range a row is drawn with: the automatic one with the fixed ends of
// `setting` put in; an end that would cross a fixed one is moved to keep
// kMinAutoDb between them.
LevelRange appliedRange(const std::optional<LevelRange> &automatic, const RangeSetting &setting);

// ---- Cells ---------------------------------------------------------------

// Levels are drawn in kShades steps, 0 the darkest.
constexpr int kShades = 32;

// A level's shade: the range clamps (below lo is 0, from hi on the top
// shade); -1 for NaN (no data).
int shadeOf(double db, const LevelRange &range);

struct Cell {
    int shade = -1;      // -1: no data, drawn blank
    bool mark = false;   // a decoded message at this cell's frequency
};

// One row of the picture: the spectrum resampled to `cells` slices of
// `span`, each slice's shade over `range`, with the cells of markHz marked.
std::vector<Cell> rowCells(const Spectrum &s, int cells, const LevelRange &range, const Span &span,
                           const std::vector<double> &markHz = {});

// The palette, dark to bright (a perceptually uniform ramp from near
// black through purple and orange to pale yellow).
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};
Rgb shadeRgb(int shade);
// The nearest colour of the 256-colour cube and grey ramp (16-255; the
// first 16 are left out because every terminal theme redefines them).
int shade256(int shade);

// A row of cells as the bytes to write. Colour modes: each cell a blank on
// the shade's background colour (the escape written only where the colour
// changes), marks a bold glyph, attributes reset at the end. None: shade
// characters (" ░▒▓█", or " .:-=+*#%@" with ascii) and no escape at all.
QByteArray cellBytes(const std::vector<Cell> &cells, const Look &look);

// ---- Axis and time column --------------------------------------------------

// The frequency axis for `cells` columns over `span`: a line with a tick
// at the cell of every step (1, 2 or 5 times a power of ten Hz, the
// smallest that leaves room for the labels) and the frequency in Hz after
// it. Exactly `cells` columns, no escapes.
QByteArray axisLine(const Span &span, int cells, const Look &look);
// The frequencies the ticks of axisLine stand at.
std::vector<double> axisTicks(const Span &span, int cells);

// The time column: 9 columns; the time of rows 1, 1 + every, 1 + 2 every,
// ... (counted from the first row of the run, so that a label stays with
// its row as the picture scrolls) and blanks for the others.
constexpr int kGutter = 9;
QByteArray timeGutter(std::uint64_t seq, const QString &time, int every);

// ---- The picture's state ---------------------------------------------------

struct Mark {
    double hz = 0;
    std::uint64_t serial = 0;   // in order of arrival, for redrawing what changed
};

struct Row {
    std::uint64_t seq = 0;   // 1 for the run's first row
    QString time;            // when it arrived, "HH:MM:SS"
    Spectrum spectrum;
    LevelRange range;   // drawn with the range of its own time
    std::vector<Mark> marks;
};

struct Settings {
    RangeSetting range;
    Span span;   // not valid: every bin
    Look look;
    int timeEvery = 5;           // a time label every this many rows (0: none)
    std::size_t maxRows = 256;   // rows kept: more than a terminal shows
    std::size_t maxDecoded = 200;
    std::size_t maxMarksPerRow = 64;
};

struct State {
    Settings settings;
    std::deque<Row> rows;               // newest first
    std::deque<QByteArray> decoded;     // listing lines (UTF-8, terminal-safe), newest last
    std::vector<double> pendingMarks;   // decoded before the first row: they mark it
    std::optional<LevelRange> automatic;
    std::uint64_t nextSeq = 1;
    std::uint64_t markSerial = 0;
    std::uint64_t decodedSerial = 0;
};

// A "spectrum" event's data: a new row at the top. False (and nothing
// changes) when the data cannot be drawn (spectrumFromEvent).
bool addSpectrum(State &state, const QJsonObject &data, const QString &time);
// A "message.decoded" event's data: its line in the listing, and a mark at
// its "freq_hz" in the newest row (when "freq_hz" is a number).
void addDecoded(State &state, const QJsonObject &msg);
// A line of the tool's own ("Reconnected to ..."): listed with the decoded
// messages, escaped, marking nothing.
void addNotice(State &state, const QString &text);

// ---- The screen ----------------------------------------------------------

// Where everything goes on a terminal of cols x rows (lines 1-based).
struct Layout {
    bool tooSmall = false;   // below 16 x 3: only a short notice
    int gutter = 0;          // kGutter from 40 columns on, else 0
    int cells = 0;           // picture columns
    int axisLine = 1;
    int pictureTop = 2;
    int pictureRows = 0;
    int legendLine = 0;   // 0: none (fewer than 8 lines)
    int listTop = 0;
    int listRows = 0;
};
Layout layoutFor(int cols, int rows);

// The span drawn for the state: the setting's, else the newest row's
// whole spectrum; not valid while there is no row and no setting.
Span screenSpan(const State &state);

// A text line cut to at most `columns` terminal columns (wide characters
// count two, combining ones none; tabs become blanks).
QByteArray clipColumns(const QByteArray &utf8, int columns);
// The same, then blanks up to exactly `columns` columns.
QByteArray fitColumns(const QByteArray &utf8, int columns);

// What the terminal shows, as far as composeUpdate needs to know.
struct Drawn {
    bool valid = false;
    int cols = 0;
    int rows = 0;
    Span span;
    std::uint64_t topSeq = 0;       // newest row drawn
    std::uint64_t markSerial = 0;   // marks drawn up to this one
    std::uint64_t decodedSerial = 0;
};

// The whole screen, from a cleared one: one frame, wrapped in the
// synchronized-update brackets (terminals that do not know them ignore
// them) so that the terminal shows it at once.
QByteArray composeScreen(const State &state, int cols, int rows);

// The bytes that bring the terminal from *drawn to the state: the whole
// screen when nothing valid is drawn or the size or span changed; else the
// new rows scrolled in at the top of the picture (the rows below move down
// inside a scroll region, so only the new ones are written), the rows
// given new marks, the legend and, when it changed, the listing. Empty
// when nothing changed. Updates *drawn.
QByteArray composeUpdate(const State &state, int cols, int rows, Drawn *drawn);

}   // namespace waterfall
