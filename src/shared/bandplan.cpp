/*
 * Looks bands up by frequency or by name in one static table, scanned from the front. The scans
 * stop only at the null name, so that entry must stay last.
 */
#include "bandplan.h"

#include <QString>

namespace bandplan {

const Band kBands[] = {
    {"160m", 1800, 2000},   {"80m", 3500, 4000},       {"60m", 5060, 5450},
    {"40m", 7000, 7300},    {"30m", 10100, 10150},     {"20m", 14000, 14350},
    {"17m", 18068, 18168},  {"15m", 21000, 21450},     {"12m", 24890, 24990},
    {"10m", 28000, 29700},  {"6m", 50000, 54000},      {"4m", 70000, 71000},
    {"2m", 144000, 148000}, {"1.25m", 222000, 225000}, {"70cm", 420000, 450000},
    {nullptr, 0, 0},
};

const char *bandOfKhz(double khz)
{
    for (const Band *b = kBands; b->name; ++b) {
        if (khz >= b->lowKhz && khz <= b->highKhz)
            return b->name;
    }
    return nullptr;
}

const Band *bandNamed(QStringView name)
{
    for (const Band *b = kBands; b->name; ++b) {
        if (name.compare(QLatin1String(b->name), Qt::CaseInsensitive) == 0)
            return b;
    }
    return nullptr;
}

int bandIndex(QStringView name)
{
    const Band *b = bandNamed(name);
    // The distance from the table's start: "160m" gives 0, "20m" gives 5. Reordering kBands
    // changes these numbers.
    return b ? int(b - kBands) : -1;
}

}   // namespace bandplan
