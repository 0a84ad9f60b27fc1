#include "locator.h"

#include <cmath>

namespace locator {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadians = kPi / 180;

// The character's place in 'A'..last (either case), or -1.
int letterIndex(QChar c, char last)
{
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= char16_t(last))
        return u - u'A';
    if (u >= u'a' && u <= char16_t(last - 'A' + 'a'))
        return u - u'a';
    return -1;
}

int digitIndex(QChar c)
{
    const char16_t u = c.unicode();
    return u >= u'0' && u <= u'9' ? u - u'0' : -1;
}

// The pairs of a locator: letters A-R, digits, letters A-X, digits.
int pairIndex(QChar c, int pair)
{
    switch (pair) {
    case 0:
        return letterIndex(c, 'R');
    case 2:
        return letterIndex(c, 'X');
    default:
        return digitIndex(c);
    }
}

// How many steps each pair divides the one before into.
constexpr int kSteps[] = {18, 10, 24, 10};

}   // namespace

bool isValid(QStringView text)
{
    return centre(text).has_value();
}

std::optional<LatLon> centre(QStringView text)
{
    const qsizetype n = text.size();
    if (n != 4 && n != 6 && n != 8)
        return std::nullopt;
    // South-west corner, refined pair by pair; the cell shrinks alike.
    double lon = -180;
    double lat = -90;
    double lonCell = 360;
    double latCell = 180;
    for (int pair = 0; pair < n / 2; ++pair) {
        const int x = pairIndex(text[2 * pair], pair);
        const int y = pairIndex(text[2 * pair + 1], pair);
        if (x < 0 || y < 0)
            return std::nullopt;
        lonCell /= kSteps[pair];
        latCell /= kSteps[pair];
        lon += x * lonCell;
        lat += y * latCell;
    }
    return LatLon{lat + latCell / 2, lon + lonCell / 2};
}

namespace {

// The great circle's east and north components at `from` (y, x) and its
// cosine (z): for the bearing, and for the distance as atan2(|(x, y)|, z),
// the form that keeps its digits for neighbouring squares and antipodes
// alike (the haversine loses them near the antipodes, the law of cosines
// near the point itself).
struct Course {
    double y;
    double x;
    double z;
};

Course course(LatLon from, LatLon to)
{
    const double p1 = from.lat * kRadians;
    const double p2 = to.lat * kRadians;
    const double dl = (to.lon - from.lon) * kRadians;
    const double cosDl = std::cos(dl);
    return {std::sin(dl) * std::cos(p2),
            std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * cosDl,
            std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * cosDl};
}

}   // namespace

double distanceKm(LatLon from, LatLon to)
{
    const Course c = course(from, to);
    return kEarthRadiusKm * std::atan2(std::hypot(c.x, c.y), c.z);
}

double bearingDeg(LatLon from, LatLon to)
{
    const Course c = course(from, to);
    if (c.x == 0 && c.y == 0)
        return 0;
    double deg = std::atan2(c.y, c.x) / kRadians;
    if (deg < 0)
        deg += 360;
    // -0.0000001 + 360 rounds to 360 itself.
    return deg >= 360 ? 0 : deg;
}

}   // namespace locator
