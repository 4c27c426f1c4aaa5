// WGS84 conversions against closed-form points and round trips over the whole globe.
#include <cmath>

#include <gtest/gtest.h>

#include "foundation/ellipsoid.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

TEST(Ellipsoid, ClosedFormPoints)
{
    const Ellipsoid e;
    EXPECT_EQ(e.name, "WGS84");
    // b and ep2 follow from a and e2: b = a sqrt(1 - e2), ep2 = e2 / (1 - e2).
    EXPECT_NEAR(e.b, e.a * std::sqrt(1.0 - e.e2), 1e-6);
    EXPECT_NEAR(e.ep2, e.e2 / (1.0 - e.e2), 1e-15);

    struct Case {
        double lat_deg, lon_deg, h;
        Vec3 xyz;
    };
    const Case cases[] = {
        {0, 0, 0, {6378137.0, 0, 0}},
        {0, 90, 100, {0, 6378237.0, 0}},
        {0, 180, -50, {-6378087.0, 0, 0}},
        {90, 0, 0, {0, 0, 6356752.314245179}},
        {-90, 0, 1000, {0, 0, -6357752.314245179}},
    };
    for (const Case& c : cases) {
        const Vec3 p = e.ell2xyz(c.lat_deg * kDeg, c.lon_deg * kDeg, c.h);
        EXPECT_NEAR(p.x, c.xyz.x, 1e-6) << c.lat_deg << " " << c.lon_deg;
        EXPECT_NEAR(p.y, c.xyz.y, 1e-6) << c.lat_deg << " " << c.lon_deg;
        EXPECT_NEAR(p.z, c.xyz.z, 1e-6) << c.lat_deg << " " << c.lon_deg;
    }

    // At 45 degrees: the normal through the point meets the z axis at -e2 N sin(lat).
    const double lat = 45 * kDeg;
    const double N = e.a / std::sqrt(1 - e.e2 * 0.5);
    const Vec3 p = e.ell2xyz(lat, 0, 0);
    EXPECT_NEAR(p.x, N * std::cos(lat), 1e-6);
    EXPECT_NEAR(std::atan2(p.z + e.e2 * N * std::sin(lat), p.x), lat, 1e-14);

    double la = 1, lo = 1;
    e.xyz2ell({6378137.0, 0, 0}, la, lo);
    EXPECT_DOUBLE_EQ(la, 0.0);
    EXPECT_DOUBLE_EQ(lo, 0.0);
}

TEST(Ellipsoid, RoundTripOverTheGlobe)
{
    const Ellipsoid e;
    const double lats[] = {-90, -89.999, -60, -33.3, -1e-7, 0, 12.5, 45, 78.9, 89.99, 90};
    const double lons[] = {-180, -179.9999, -90, -0.1, 0, 33, 120, 179.9999, 180};
    const double heights[] = {-430, -100, 0, 250, 4800, 8848};
    for (double latd : lats)
        for (double lond : lons)
            for (double h : heights) {
                const double lat = latd * kDeg, lon = lond * kDeg;
                double lat2 = 0, lon2 = 0;
                e.xyz2ell(e.ell2xyz(lat, lon, h), lat2, lon2);
                EXPECT_NEAR(lat2, lat, 1e-9) << latd << " " << lond << " " << h;
                if (std::fabs(latd) < 90) {
                    // Longitude is meaningless at the poles; compare on the circle
                    // so that -180 and 180 are the same meridian.
                    const double dlon = std::remainder(lon2 - lon, 2 * kPi);
                    EXPECT_NEAR(dlon, 0.0, 1e-12) << latd << " " << lond << " " << h;
                }
            }
}

} // namespace
