// What the pictures' sources share (history/draw_*.cpp): the rows of the
// heatmap and the counts of the field map, the same in the terminal and in
// SVG.
#pragma once

#include "history/draw.h"

#include <QSet>
#include <QString>

#include <array>
#include <vector>

namespace draw::detail {

struct BandRow {
    QString band;
    bool all = false;                    // the row of every band together
    std::array<qint64, 24> stations{};   // by UTC hour
};

// The heatmap's rows: a band's per hour, band-plan order (bands the plan
// does not know last), and "all" after them when there is more than one.
std::vector<BandRow> bandRows(const std::vector<history::HourCell> &cells,
                              const std::vector<history::HourCell> &allBands);
// "20m", "other", "all".
QString bandLabel(const BandRow &row);

struct FieldCounts {
    int cols = 18;                      // west to east
    int rows = 18;                      // south to north
    std::vector<QSet<QString>> calls;   // [row * cols + col]
    qint64 max = 0;
    qint64 located = 0;     // distinct calls drawn
    qint64 unlocated = 0;   // distinct calls never with a locator
};
// Per field (field empty), or per square of `field`.
FieldCounts fieldCounts(const std::vector<Spot> &spots, const QString &field);
// The cell of the own locator (row * cols + col); -1 for none.
int ownCell(const QString &ownGrid, const QString &field);

}   // namespace draw::detail
