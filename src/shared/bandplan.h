// The amateur band plan: which band a dial frequency lies in, 160 m up to
// 70 cm, with the edges that ADIF gives each band (the widest of the
// regions). Shared by the history (src/history/) and anything else that
// files a frequency under a band.
#pragma once

#include <QStringView>

namespace bandplan {

struct Band {
    const char *name;   // as ADIF writes it: "160m" ... "70cm"
    double lowKhz;      // both edges inclusive
    double highKhz;
};

// The bands from the lowest to the highest, ending with a null name.
extern const Band kBands[];

// The band that `khz` lies in; null outside every band (and for NaN).
const char *bandOfKhz(double khz);

// The band named `name` ("20m", "20M", "70cm"); null when there is none.
const Band *bandNamed(QStringView name);

// The place of a band's name in kBands (low to high); -1 for none.
int bandIndex(QStringView name);

}   // namespace bandplan
