// Range-Doppler conversions on a burst seen from an analytic circular orbit, whose
// zero-Doppler time is known in closed form (tests/foundation/circular_orbit.h).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "tests/foundation/circular_orbit.h"

namespace {

constexpr double kPi = 3.141592653589793;

using geomtest::CircularOrbit;

// The analytic orbit, a burst-sized window seen from it, and the orbit's 17 state vectors.
struct Scene {
    CircularOrbit truth;
    Ellipsoid ell;
    BurstParams burst = geomtest::burstAlong(truth, ell);

    Orbit orbit(int code) const { return truth.orbit(code); }
};

const double kLines[] = {0.0, 1.0, 377.25, 749.5, 1200.0, 1499.0};
const double kPixels[] = {0.0, 0.5, 6000.0, 12499.75, 20000.0, 24999.0};

TEST(RangeDoppler, LineAndPixelRoundTripOverABurst)
{
    const Scene s;
    for (int code : {kOrbitAutoPolynomial, kOrbitLagrange}) {
        const Orbit orbit = s.orbit(code);
        ASSERT_FALSE(orbit.empty()) << orbit.failureReason();
        for (double h : {0.0, 1800.0})
            for (double line : kLines)
                for (double pixel : kPixels) {
                    double lat = 0, lon = 0, line2 = -1, pixel2 = -1;
                    EXPECT_LT(lp2ell(line, pixel, s.ell, s.burst, orbit, lat, lon, h), 10);
                    EXPECT_LT(ell2lp(line2, pixel2, s.ell, s.burst, orbit, lat, lon, h), 10);
                    EXPECT_NEAR(line2, line, 1e-3) << code << " " << h << " " << line << " " << pixel;
                    EXPECT_NEAR(pixel2, pixel, 1e-3) << code << " " << h << " " << line << " " << pixel;
                }
    }
}

TEST(RangeDoppler, GroundPointsSatisfyTheClosedFormGeometry)
{
    const Scene s;
    const Orbit orbit = s.orbit(kOrbitLagrange);
    for (double h : {-200.0, 0.0, 3000.0})
        for (double line : kLines)
            for (double pixel : kPixels) {
                Vec3 P;
                lp2xyz(line, pixel, s.ell, s.burst, orbit, P, h);
                const double tAz = s.burst.azimuthStart + line * s.burst.azimuthTimeInterval;
                const double range = (s.burst.rangeStart + pixel * s.burst.rangeSampleTime) * kSpeedOfLight;
                const Vec3 d = P - s.truth.pos(tAz);
                EXPECT_NEAR(norm(d), range, 1e-5);
                EXPECT_NEAR(dot(d, s.truth.vel(tAz)) / (norm(d) * norm(s.truth.vel(tAz))), 0.0, 1e-11);
                // On the ellipsoid raised by h: its geodetic height is h (to Bowring's
                // and the raised-ellipsoid approximation, a few cm at 3 km).
                double lat = 0, lon = 0;
                s.ell.xyz2ell(P, lat, lon);
                const Vec3 foot = s.ell.ell2xyz(lat, lon, 0.0);
                EXPECT_NEAR(norm(P) - norm(foot), h, 0.05 + 1e-5 * std::fabs(h));
                // Right-looking: the point lies on the right of the velocity.
                EXPECT_GT(dot(cross(s.truth.vel(tAz), s.truth.pos(tAz)), d), 0.0);

                // Back through the closed-form zero-Doppler time.
                double tAz2 = 0, tRg2 = 0;
                xyz2times(tAz2, tRg2, s.burst, orbit, P, 10, 1e-10);
                const double tTrue = s.truth.zeroDopplerTime(P);
                EXPECT_NEAR(tAz2, tTrue, 1e-8);
                EXPECT_NEAR(tRg2 * kSpeedOfLight, norm(P - s.truth.pos(tTrue)), 1e-5);
            }
}

// Points iterated side by side (more than one group of lanes, converging after
// different numbers of steps from the burst's mid time) give the results of one call
// per point to the bit (times, satellite, line and pixel), and the closed-form
// zero-Doppler time.
TEST(RangeDoppler, PointsSideBySideGiveTheResultsOfOneByOne)
{
    const Scene s;
    const Orbit orbit = s.orbit(kOrbitAutoPolynomial);
    std::vector<Vec3> points;
    for (double h : {-200.0, 3000.0})
        for (double line : kLines)
            for (double pixel : {0.0, 12499.75, 24999.0}) {
                Vec3 P;
                lp2xyz(line, pixel, s.ell, s.burst, orbit, P, h);
                points.push_back(P);
            }
    points.resize(points.size() - 3); // not a whole number of groups
    const int n = static_cast<int>(points.size());
    std::vector<double> tAz(n), tRg(n);
    std::vector<Vec3> sat(n);
    xyz2times(n, tAz.data(), tRg.data(), s.burst, orbit, points.data(), 10, 1e-10, sat.data());
    std::vector<double> line(n), pixel(n);
    xyz2lp(n, line.data(), pixel.data(), s.burst, orbit, points.data());
    std::vector<int> steps;
    for (int k = 0; k < n; ++k) {
        double tAz1 = 0, tRg1 = 0, line1 = 0, pixel1 = 0;
        Vec3 sat1;
        steps.push_back(xyz2times(tAz1, tRg1, s.burst, orbit, points[k], 10, 1e-10, &sat1));
        xyz2lp(line1, pixel1, s.burst, orbit, points[k]);
        EXPECT_EQ(line[k], line1) << k;
        EXPECT_EQ(pixel[k], pixel1) << k;
        EXPECT_EQ(tAz[k], tAz1) << k;
        EXPECT_EQ(tRg[k], tRg1) << k;
        EXPECT_EQ(sat[k], sat1) << k;
        EXPECT_EQ(sat1, orbit.position(tAz1)) << k;
        // The fitted polynomial is within 0.5 mm of the orbit: 1e-7 s along it.
        EXPECT_NEAR(tAz[k], s.truth.zeroDopplerTime(points[k]), 2e-7) << k;
    }
    EXPECT_NE(*std::min_element(steps.begin(), steps.end()), *std::max_element(steps.begin(), steps.end()));

    // Started from a time near each point's own (its radar line's, say), a second off
    // either way: the same times, to well within the criterion's reach.
    std::vector<double> guesses(n), tAzG(n), tRgG(n);
    for (int k = 0; k < n; ++k) guesses[k] = tAz[k] + (k % 2 ? 1.0 : -0.3);
    xyz2times(n, tAzG.data(), tRgG.data(), s.burst, orbit, points.data(), 10, 1e-10, nullptr, guesses.data());
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(tAzG[k], tAz[k], 1e-9) << k;
        EXPECT_NEAR(tRgG[k], tRg[k], 1e-15) << k;
    }

    // With too few steps: the error of the first point's own call (the points' last
    // steps differ, and so do their messages).
    const auto error = [&](int count, const Vec3* P) {
        try {
            xyz2times(count, tAz.data(), tRg.data(), s.burst, orbit, P, 1, 1e-10);
        } catch (const ProcError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const std::string first = error(1, &points[0]);
    EXPECT_EQ(first.rfind("x,y,z -> line, pix: maximum iterations (1) reached.", 0), 0u) << first;
    EXPECT_NE(error(1, &points[7]), first);
    EXPECT_EQ(error(n, points.data()), first);
}

TEST(RangeDoppler, NonConvergenceThrowsItsMessage)
{
    const Scene s;
    const Orbit orbit = s.orbit(kOrbitLagrange);
    Vec3 P;
    try {
        times2xyz(s.truth.tRef, s.burst.midRangeTime, s.ell, s.burst, orbit, P, 0.0, 0, 1e-6);
        FAIL() << "no error";
    } catch (const ProcError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "line, pix -> x,y,z: maximum iterations (0) reached. Criterium (m): 1e-06dx,dy,dz=0, 0, 0");
    }
    double tAz = 0, tRg = 0;
    try {
        xyz2times(tAz, tRg, s.burst, orbit, s.burst.centre, 0, 1e-10);
        FAIL() << "no error";
    } catch (const ProcError& e) {
        EXPECT_EQ(std::string(e.what()), "x,y,z -> line, pix: maximum iterations (0) reached. Criterium (s):1e-10dta (s)=0");
    }
    // One step cannot reach 1 nm from 40 km away; the message carries the last step.
    try {
        times2xyz(s.truth.tRef, s.burst.rangeStart, s.ell, s.burst, orbit, P, 0.0, 1, 1e-9);
        FAIL() << "no error";
    } catch (const ProcError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("line, pix -> x,y,z: maximum iterations (1) reached. Criterium (m): 1e-09dx,dy,dz=", 0), 0u)
            << e.what();
    }
    // A start point at the Earth's centre makes the system singular: an error, not garbage.
    BurstParams bad = s.burst;
    bad.centre = Vec3{};
    double lat = 0, lon = 0;
    EXPECT_THROW(lp2ell(10, 10, s.ell, bad, orbit, lat, lon, 0.0), ProcError);
    // An empty orbit reaches the caller as an error.
    EXPECT_THROW(lp2ell(10, 10, s.ell, s.burst, Orbit(), lat, lon, 0.0), ProcError);
    double line = 0, pixel = 0;
    EXPECT_THROW(ell2lp(line, pixel, s.ell, s.burst, Orbit(), 0.1, 0.1, 0.0), ProcError);
}

TEST(RangeDoppler, SharedOrbitGivesTheSameResultsOnAllThreads)
{
    const Scene s;
    const Orbit orbit = s.orbit(kOrbitAutoPolynomial);
    const int n = 2000;
    std::vector<double> serial(2 * n), parallel(2 * n);
    const auto convert = [&](int i, std::vector<double>& out) {
        const double line = (i * 7) % 1500, pixel = (i * 131) % 25000;
        double lat = 0, lon = 0;
        lp2ell(line, pixel, s.ell, s.burst, orbit, lat, lon, 0.0);
        ell2lp(out[2 * i], out[2 * i + 1], s.ell, s.burst, orbit, lat, lon, 0.0);
    };
    for (int i = 0; i < n; ++i) convert(i, serial);
    OmpExceptionCapture capture;
#pragma omp parallel for schedule(dynamic, 16)
    for (int i = 0; i < n; ++i) capture.run([&] { convert(i, parallel); });
    capture.rethrow();
    EXPECT_EQ(serial, parallel);
}

TEST(RangeDoppler, LatLonExtentOfWindows)
{
    const Scene s;
    const Orbit orbit = s.orbit(kOrbitAutoPolynomial);
    const double toDeg = 180.0 / kPi;

    // One pixel: minimum and maximum coincide before the margins.
    RadarWindow one{700, 700, 9000, 9000};
    double latMin, latMax, lonMin, lonMax;
    one.latLonExtent(s.ell, orbit, s.burst, 0.001, 0.002, latMin, latMax, lonMin, lonMax);
    EXPECT_NEAR(latMax - latMin, 0.002 * toDeg, 1e-12);
    EXPECT_NEAR(lonMax - lonMin, 0.004 * toDeg, 1e-12);
    double lat, lon;
    lp2ell(700, 9000, s.ell, s.burst, orbit, lat, lon, 0.0);
    EXPECT_NEAR(0.5 * (latMin + latMax), lat * toDeg, 1e-12);
    EXPECT_NEAR(0.5 * (lonMin + lonMax), lon * toDeg, 1e-12);

    // The whole burst without margins holds every point of its outline, and each
    // bound is reached at a corner.
    RadarWindow burst{0, 1499, 0, 24999};
    burst.latLonExtent(s.ell, orbit, s.burst, 0.0, 0.0, latMin, latMax, lonMin, lonMax);
    EXPECT_GT(latMax - latMin, 0.1);
    EXPECT_GT(lonMax - lonMin, 0.3);
    for (int k = 0; k <= 10; ++k) {
        const double edge[4][2] = {{0.0, 2499.9 * k}, {1499.0, 2499.9 * k}, {149.9 * k, 0.0}, {149.9 * k, 24999.0}};
        for (const auto& p : edge) {
            lp2ell(p[0], p[1], s.ell, s.burst, orbit, lat, lon, 0.0);
            EXPECT_GE(lat * toDeg, latMin - 1e-9);
            EXPECT_LE(lat * toDeg, latMax + 1e-9);
            EXPECT_GE(lon * toDeg, lonMin - 1e-9);
            EXPECT_LE(lon * toDeg, lonMax + 1e-9);
        }
    }
}

} // namespace
