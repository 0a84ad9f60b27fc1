// Locators and great circles for the tests that check distances and
// bearings (heard's rows, watch's hook variables), computed apart from
// the code under test (src/shared/locator.h).
#pragma once

#include <QString>

#include <array>
#include <cmath>

// Sphere geometry apart from the code under test: a locator's centre from
// its characters in minutes of arc, the distance and initial bearing with
// 3-D unit vectors (atan2 of cross and dot product; the bearing in the
// tangent plane at the first point).
struct Where {
    double lat;
    double lon;
};

inline Where centreOf(const QString &loc)
{
    const QString u = loc.toUpper();
    double lonMin = (u[0].unicode() - 'A') * 1200.0 + (u[2].unicode() - '0') * 120.0 - 180 * 60;
    double latMin = (u[1].unicode() - 'A') * 600.0 + (u[3].unicode() - '0') * 60.0 - 90 * 60;
    double wLon = 120;
    double wLat = 60;
    if (u.size() >= 6) {
        lonMin += (u[4].unicode() - 'A') * 5.0;
        latMin += (u[5].unicode() - 'A') * 2.5;
        wLon = 5;
        wLat = 2.5;
    }
    return {(latMin + wLat / 2) / 60, (lonMin + wLon / 2) / 60};
}

inline void sphere(const Where &a, const Where &b, double *km, double *bearing)
{
    const double r = M_PI / 180;
    auto vec = [r](const Where &w) {
        return std::array<double, 3>{std::cos(w.lat * r) * std::cos(w.lon * r),
                                     std::cos(w.lat * r) * std::sin(w.lon * r),
                                     std::sin(w.lat * r)};
    };
    const auto p = vec(a);
    const auto q = vec(b);
    const std::array<double, 3> c{p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2],
                                  p[0] * q[1] - p[1] * q[0]};
    const double dot = p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
    *km = 6371 * std::atan2(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), dot);
    const std::array<double, 3> north{-std::sin(a.lat * r) * std::cos(a.lon * r),
                                      -std::sin(a.lat * r) * std::sin(a.lon * r),
                                      std::cos(a.lat * r)};
    const std::array<double, 3> east{-std::sin(a.lon * r), std::cos(a.lon * r), 0};
    const double n = q[0] * north[0] + q[1] * north[1] + q[2] * north[2];
    const double e = q[0] * east[0] + q[1] * east[1];
    *bearing = std::fmod(std::atan2(e, n) / r + 360, 360);
}
