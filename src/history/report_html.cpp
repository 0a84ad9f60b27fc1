// The history's report (history/draw.h): one HTML page that holds all it
// shows. The pictures are inline SVG; the only style is the page's own
// <style>; there is no script and nothing that loads anything.

#include "history/draw.h"

#include "output.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace draw {

namespace {

// Narrow screens get one column and tables that scroll sideways; wide
// ones more room for the pictures.
const char kStyle[] =
    "*{box-sizing:border-box}\n"
    "body{font-family:sans-serif;color:#222;background:#fff;margin:0 auto;max-width:72rem;"
    "padding:0 .75rem 2rem;line-height:1.4}\n"
    "h1{font-size:1.5rem;margin:1rem 0 .25rem}\n"
    "h2{font-size:1.15rem;margin:1.75rem 0 .5rem;border-bottom:1px solid #ddd}\n"
    ".about{margin:0;color:#444}\n"
    ".about dt{font-weight:bold;float:left;clear:left;margin-right:.5rem}\n"
    ".about dd{margin:0 0 .1rem 0}\n"
    "svg{display:block;width:100%;height:auto}\n"
    ".wide{max-width:44rem;overflow-x:auto}\n"
    ".wide svg{min-width:34rem}\n"
    ".square{max-width:36rem}\n"
    ".panels{display:grid;grid-template-columns:repeat(auto-fill,minmax(17rem,1fr));gap:.75rem}\n"
    ".scroll{overflow-x:auto}\n"
    "table{border-collapse:collapse;font-size:.9rem;white-space:nowrap}\n"
    "th,td{padding:.15rem .6rem;text-align:right;border-bottom:1px solid #eee}\n"
    "th{background:#f6f6f6}\n"
    "td.t,th.t{text-align:left}\n"
    "summary{cursor:pointer;margin:.4rem 0;color:#0b57a4}\n"
    "@media (max-width:40rem){body{padding:0 .4rem 1rem}table{font-size:.8rem}"
    "th,td{padding:.1rem .35rem}}\n";

// Gives UTC time to the second, such as "1970-01-01 00:00:00" for 0. The text carries no zone, so
// the caller adds " UTC". The format holds only digits and ASCII signs, so toLatin1 loses nothing.
QByteArray utcSecond(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toLatin1();
}

// Leaves the div, the table and its tbody open; heardTable closes them after the last row. The
// nine headings stand in the order in which tableRow writes its cells, so a column must be added
// or moved in both.
QByteArray tableHead()
{
    return "<div class=\"scroll\"><table>\n<thead><tr><th class=\"t\">Call</th>"
           "<th class=\"t\">Grid</th><th>km</th><th>Bearing</th><th>Count</th><th>Best SNR</th>"
           "<th class=\"t\">Bands</th><th class=\"t\">First (UTC)</th>"
           "<th class=\"t\">Last (UTC)</th></tr></thead>\n<tbody>\n";
}

// A value the row lacks becomes an empty cell, not a missing one, so the later cells stay under
// their headings. The tests ask whether a value is present, so a best SNR of 0 is still printed.
void tableRow(QByteArray &out, const history::HeardRow &r)
{
    QStringList bands;
    // A reception without a band is named, since an empty string would vanish in the
    // space-separated list: "20m" and "" give "20m none".
    for (const QString &b : r.bands)
        bands << (b.isEmpty() ? QStringLiteral("none") : b);
    out += "<tr><td class=\"t\">" + xmlText(r.call) + "</td><td class=\"t\">" + xmlText(r.grid)
         + "</td><td>" + (r.km ? num(*r.km) : QByteArray()) + "</td><td>"
         + (r.bearing ? num(*r.bearing) : QByteArray()) + "</td><td>" + QByteArray::number(r.count)
         + "</td><td>" + (r.bestSnr ? QByteArray::number(*r.bestSnr) : QByteArray())
         + "</td><td class=\"t\">" + xmlText(bands.join(QLatin1Char(' '))) + "</td><td class=\"t\">"
         + utcMinute(r.firstMs) + "</td><td class=\"t\">" + utcMinute(r.lastMs) + "</td></tr>\n";
}

// The first kTableShown rows open, the rest (up to kTableMax) folded
// below them, so that the pictures are not far down a long page.
constexpr std::size_t kTableShown = 25;
// Counts the open rows too, so at most 975 are folded.
constexpr std::size_t kTableMax = 1000;

// Takes the rows by value because it sorts them; the report's own order stays as it was. With 1200
// rows, 25 are open, 975 are folded and a last line says that 1000 of 1200 are listed.
void heardTable(QByteArray &out, std::vector<history::HeardRow> rows)
{
    // Must come before the cut below, which keeps the first rows of the vector.
    sortBestFirst(rows);
    if (rows.empty()) {
        out += "<p>No stations heard.</p>\n";
        return;
    }
    const std::size_t listed = std::min(rows.size(), kTableMax);
    out += tableHead();
    for (std::size_t i = 0; i < std::min(listed, kTableShown); ++i)
        tableRow(out, rows[i]);
    out += "</tbody></table></div>\n";
    // With 25 rows or fewer there is no fold; 26 give "1 more".
    if (listed > kTableShown) {
        appendf(out, "<details><summary>%zu more</summary>\n", listed - kTableShown);
        out += tableHead();
        // Starts at the index where the open table stopped, so no row is repeated or skipped.
        for (std::size_t i = kTableShown; i < listed; ++i)
            tableRow(out, rows[i]);
        out += "</tbody></table></div>\n</details>\n";
    }
    if (rows.size() > listed)
        appendf(out, "<p>The %zu best of %zu stations are listed.</p>\n", listed, rows.size());
}

}   // namespace

// Appends the page from top to bottom to one buffer. Each section closes the div it opens, so a
// section can be moved or dropped whole.
QByteArray reportHtml(const Report &r)
{
    QByteArray out;
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
           "<title>Station history</title>\n<style>\n";
    out += kStyle;
    out += "</style>\n</head>\n<body>\n<h1>Station history</h1>\n<dl class=\"about\">\n";
    out += "<dt>Covers</dt><dd>";
    // Both times at 0 mean that nothing was heard; one that is not 0 is enough to print the range.
    if (r.firstMs || r.lastMs)
        out += utcMinute(r.firstMs) + " to " + utcMinute(r.lastMs) + " UTC";
    else
        out += "nothing heard";
    // Follows either outcome, so a selection that matched nothing is still shown.
    if (!r.selection.isEmpty())
        out += " (" + xmlText(r.selection) + ')';
    out += "</dd>\n<dt>Receivers</dt><dd>";
    out += r.receivers.isEmpty() ? QByteArray("none")
                                 : xmlText(r.receivers.join(QStringLiteral(", ")));
    out += "</dd>\n";
    if (!r.ownGrid.isEmpty())
        out += "<dt>Locator</dt><dd>" + xmlText(r.ownGrid) + "</dd>\n";
    // The full number of stations, which can be higher than the number of rows the table lists.
    appendf(out, "<dt>Stations</dt><dd>%lld</dd>\n", (long long)r.heard.size());
    out += "<dt>Made</dt><dd>" + utcSecond(r.madeMs) + " UTC</dd>\n</dl>\n";

    out += "<h2 id=\"heard\">Heard, best SNR first</h2>\n";
    heardTable(out, r.heard);

    out += "<h2 id=\"hours\">When the bands were open</h2>\n<div class=\"wide\">\n";
    out += heatmapSvg(r.cells, r.allBands, false);
    out += "</div>\n";

    out += "<h2 id=\"snr\">SNR over time, the most heard calls</h2>\n";
    if (r.series.empty()) {
        out += "<p>No receptions.</p>\n";
    } else {
        out += "<div class=\"panels\">\n";
        // Every panel is given the report's whole time span, not the span of its own series.
        for (const Series &s : r.series) {
            out += "<div>\n" + snrSvg(s, r.firstMs, r.lastMs, false) + "</div>\n";
        }
        out += "</div>\n";
    }

    out += "<h2 id=\"bearing\">Where they are</h2>\n<div class=\"square\">\n";
    // Called even when ownGrid is empty, as is the field map below, so both must accept a report
    // without a locator.
    out += azimuthalSvg(r.spots, r.ownGrid, false);
    out += "</div>\n";

    out += "<h2 id=\"fields\">Maidenhead fields</h2>\n<div class=\"square\">\n";
    out += fieldMapSvg(r.spots, r.ownGrid, false);
    out += "</div>\n";

    out += "</body>\n</html>\n";
    return out;
}

}   // namespace draw
