// Maidenhead locators: the squares radio amateurs name their place by, and
// the great-circle distance and initial bearing between two of them.
//
// Accepted are locators of 4, 6 or 8 characters, in either case and with
// nothing around them (no blanks): a field of two letters A-R (longitude,
// then latitude), a square of two digits, optionally a subsquare of two
// letters A-X, and after a subsquare optionally an extended square of two
// digits. "FN42", "fn42", "FN42ab", "FN42AB01" are locators; "FN4", "FN42a",
// "SN42" (field letter beyond R), "FN42ay" (subsquare letter beyond X),
// "FN42ab0", "FN42ab01cd", " FN42" are not. Two-character fields are not
// accepted either: a word of two letters is far more often anything else.
#pragma once

#include <QStringView>

#include <optional>

namespace locator {

constexpr double kEarthRadiusKm = 6371.0;   // the mean earth radius

struct LatLon {
    double lat = 0;   // degrees, north positive
    double lon = 0;   // degrees, east positive
};

bool isValid(QStringView text);

// The centre of the locator's square (of its smallest part); nothing when
// it is no locator.
std::optional<LatLon> centre(QStringView text);

// Along a great circle of a sphere of kEarthRadiusKm, in km.
double distanceKm(LatLon from, LatLon to);

// The initial bearing of that great circle at `from`, in degrees clockwise
// from true north, 0 up to (not including) 360. Two equal points give 0.
// (The centre of a square never lies on a pole, where it would be none.)
double bearingDeg(LatLon from, LatLon to);

}   // namespace locator
