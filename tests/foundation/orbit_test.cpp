// Orbit interpolation against an analytic circular orbit, the set-up rules and the
// numeric helpers against closed-form values.
#include <cmath>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/matrix_ops.h"
#include "foundation/orbit.h"
#include "foundation/proc_error.h"
#include "tests/foundation/circular_orbit.h"

namespace {

using geomtest::CircularOrbit;

struct ModeCase {
    const char* name;
    int code;
    int skipEnds;   // intervals left out at each end (natural spline end conditions)
    double posTol;  // m
    double velTol;  // m/s
    double accTol;  // m/s^2
};

// 17 state vectors 10 s apart, as in an annotation; positions and velocities halfway
// between the state vectors against the analytic orbit.
TEST(Orbit, FollowsCircularOrbitBetweenStateVectors)
{
    const CircularOrbit truth;
    const OrbitStateVectors sv = truth.sample(17, truth.tRef - 80.0, 10.0);
    const ModeCase cases[] = {
        {"auto polynomial (-12)", kOrbitAutoPolynomial, 0, 5e-4, 1e-4, 2e-5},
        {"Lagrange (-14)", kOrbitLagrange, 0, 1e-7, 1e-8, 1e-5},
        {"Hermite (-13)", kOrbitHermite, 0, 5e-4, 1e-6, 1e-5},
        {"natural spline (-11)", kOrbitSpline, 6, 2e-2, 2e-3, 2e-2},
    };
    for (const ModeCase& c : cases) {
        Orbit orbit;
        orbit.initialize(sv, c.code);
        ASSERT_FALSE(orbit.empty()) << c.name << ": " << orbit.failureReason();
        double maxPos = 0, maxVel = 0, maxAcc = 0;
        for (int i = c.skipEnds; i < 16 - c.skipEnds; ++i) {
            const double t = sv.time[i] + 5.0;
            maxPos = std::max(maxPos, norm(orbit.position(t) - truth.pos(t)));
            maxVel = std::max(maxVel, norm(orbit.velocity(t) - truth.vel(t)));
            maxAcc = std::max(maxAcc, norm(orbit.acceleration(t) - truth.acc(t)));
            // The combined evaluation the zero-Doppler iteration uses.
            Vec3 p, v, a;
            orbit.evaluate(t, p, v, a);
            maxPos = std::max(maxPos, norm(p - truth.pos(t)));
            maxVel = std::max(maxVel, norm(v - truth.vel(t)));
            maxAcc = std::max(maxAcc, norm(a - truth.acc(t)));
        }
        std::cout << c.name << ": max position error " << maxPos << " m, velocity " << maxVel
                  << " m/s, acceleration " << maxAcc << " m/s^2\n";
        EXPECT_LT(maxPos, c.posTol) << c.name;
        EXPECT_LT(maxVel, c.velTol) << c.name;
        EXPECT_LT(maxAcc, c.accTol) << c.name;
    }
}

TEST(Orbit, AutomaticDegreeAndTimeOrigin)
{
    const CircularOrbit truth;
    struct Case {
        int n;
        double step;
        int degree;
    };
    // More than 6 vectors: degree 5; else n - 2; ~480 s spacing: n - 1.
    const Case cases[] = {{9, 10, 5}, {17, 10, 5}, {7, 10, 5}, {6, 10, 4}, {5, 10, 3}, {2, 10, 0}, {4, 480, 3}};
    for (const Case& c : cases) {
        const OrbitStateVectors sv = truth.sample(c.n, truth.tRef - 40.0, c.step);
        Orbit orbit;
        orbit.initialize(sv, kOrbitAutoPolynomial);
        ASSERT_FALSE(orbit.empty()) << c.n << ": " << orbit.failureReason();
        EXPECT_EQ(orbit.interpolation, c.degree) << c.n;
        EXPECT_EQ(orbit.coefX.lines(), static_cast<unsigned>(c.degree + 1)) << c.n;
    }

    // With 9 vectors the origin of the fit is the fifth: the constant terms are that
    // state vector's position (up to the fit's residual), 40 km away from its neighbours.
    const OrbitStateVectors sv = truth.sample(9, 1000.0, 10.0);
    Orbit orbit;
    orbit.initialize(sv, kOrbitAutoPolynomial);
    EXPECT_NEAR(orbit.coefX[0][0], sv.x[4], 1e-3);
    EXPECT_NEAR(orbit.coefY[0][0], sv.y[4], 1e-3);
    EXPECT_NEAR(orbit.coefZ[0][0], sv.z[4], 1e-3);

    // Degree 0 from two vectors: their mean, standing still.
    const OrbitStateVectors two = truth.sample(2, 1000.0, 10.0);
    Orbit still;
    still.initialize(two, kOrbitAutoPolynomial);
    const Vec3 mid = 0.5 * (truth.pos(1000.0) + truth.pos(1010.0));
    EXPECT_LT(norm(still.position(1003.0) - mid), 1e-6);
    EXPECT_EQ(still.velocity(1003.0), Vec3{});
}

// The combined evaluation of the zero-Doppler iteration and the position take the
// Horner steps of the polynomial and its derivatives one by one, so every caller sees
// the same geometry to the bit, inside the state vectors' span and beyond it.
TEST(Orbit, PolynomialEvaluationsAgreeToTheBit)
{
    const CircularOrbit truth;
    const OrbitStateVectors sv = truth.sample(17, truth.tRef - 80.0, 10.0);
    for (const int degree : {0, 1, 2, 3, 5, 7}) {
        Orbit orbit;
        orbit.initialize(sv, degree);
        ASSERT_FALSE(orbit.empty()) << degree << ": " << orbit.failureReason();
        for (const double t : {truth.tRef, truth.tRef - 3.7, truth.tRef + 61.25, truth.tRef - 95.0, truth.tRef + 130.0}) {
            const double u = (t - sv.time[8]) / 10.0;
            const Vec3 horner{polyval(u, orbit.coefX), polyval(u, orbit.coefY), polyval(u, orbit.coefZ)};
            EXPECT_EQ(orbit.position(t), horner) << degree << " " << t;
            Vec3 p, v, a;
            orbit.evaluate(t, p, v, a);
            EXPECT_EQ(p, horner) << degree << " " << t;
            EXPECT_EQ(v, orbit.velocity(t)) << degree << " " << t;
            EXPECT_EQ(a, orbit.acceleration(t)) << degree << " " << t;
        }
    }
}

TEST(Orbit, UnusableStateVectorsLeaveTheOrbitEmpty)
{
    const CircularOrbit truth;
    const OrbitStateVectors good = truth.sample(10, 2000.0, 10.0);

    OrbitStateVectors repeated = good;
    repeated.time[4] = repeated.time[3];
    OrbitStateVectors decreasing = good;
    std::swap(decreasing.time[2], decreasing.time[3]);
    OrbitStateVectors uneven = truth.sample(4, 2000.0, 10.0);
    uneven.time[3] += 0.002; // spacings 10, 10, 10.002 s
    OrbitStateVectors one = truth.sample(1, 2000.0, 10.0);
    OrbitStateVectors shortLists = good;
    shortLists.count = 11;

    struct Case {
        const char* name;
        const OrbitStateVectors* sv;
        int code;
        const char* reason; // expected in failureReason(); nullptr: the orbit is usable
    };
    const OrbitStateVectors none;
    const Case cases[] = {
        {"empty list", &none, kOrbitAutoPolynomial, "at least 2 state vectors"},
        {"one vector, auto degree", &one, kOrbitAutoPolynomial, "at least 2 state vectors"},
        {"one vector, Lagrange", &one, kOrbitLagrange, "at least 2 state vectors"},
        {"repeated time", &repeated, kOrbitLagrange, "orbit time axis: require distinct, time sorted data"},
        {"unsorted time", &decreasing, kOrbitAutoPolynomial, "orbit time axis: require distinct, time sorted data"},
        {"uneven spacing, polynomial", &uneven, kOrbitAutoPolynomial,
         "Orbit: data does not have equidistant time interval?"},
        {"uneven spacing, Lagrange", &uneven, kOrbitLagrange, nullptr},
        {"count beyond the lists", &shortLists, kOrbitLagrange, "fewer than 11 entries"},
        {"degree above the points", &uneven, 4,
         "polyfit: Number of points is smaller than parameters solved for."},
        {"unknown negative code", &good, -3, "degree of polynomial < 0"},
    };
    for (const Case& c : cases) {
        Orbit orbit;
        orbit.initialize(truth.sample(12, 0.0, 10.0), kOrbitLagrange); // earlier content must go
        orbit.initialize(*c.sv, c.code);
        if (!c.reason) {
            EXPECT_FALSE(orbit.empty()) << c.name;
            continue;
        }
        EXPECT_TRUE(orbit.empty()) << c.name;
        EXPECT_NE(orbit.failureReason().find(c.reason), std::string::npos) << c.name << ": " << orbit.failureReason();
        EXPECT_THROW(orbit.position(2005.0), ProcError) << c.name;
        EXPECT_THROW(orbit.velocity(2005.0), ProcError) << c.name;
        EXPECT_THROW(orbit.acceleration(2005.0), ProcError) << c.name;
    }
    EXPECT_THROW(Orbit().position(0.0), ProcError);

    // Assigning an empty orbit over a fitted one leaves nothing of the fit behind.
    Orbit fitted;
    fitted.initialize(good, kOrbitAutoPolynomial);
    ASSERT_FALSE(fitted.coefX.empty());
    fitted = Orbit();
    const Orbit emptyOrbit;
    Orbit copied;
    copied.initialize(good, kOrbitAutoPolynomial);
    copied = emptyOrbit;
    for (const Orbit* o : {&fitted, &copied}) {
        EXPECT_TRUE(o->empty());
        EXPECT_TRUE(o->coefX.empty() && o->time.empty() && o->positions.empty());
        EXPECT_THROW(o->position(2005.0), ProcError);
    }
}

TEST(Orbit, LagrangeWindowStaysInsideTheList)
{
    const CircularOrbit truth;
    const OrbitStateVectors sv = truth.sample(12, truth.tRef, 10.0);
    Orbit orbit;
    orbit.initialize(sv, kOrbitLagrange);
    ASSERT_FALSE(orbit.empty());
    // At a state-vector time the interpolation returns that state vector.
    for (int i = 0; i < 12; ++i) {
        EXPECT_LT(norm(orbit.position(sv.time[i]) - Vec3{sv.x[i], sv.y[i], sv.z[i]}), 1e-6) << i;
        EXPECT_LT(norm(orbit.velocity(sv.time[i]) - Vec3{sv.vx[i], sv.vy[i], sv.vz[i]}), 1e-9) << i;
    }
    // Near and just beyond both ends the window keeps 8 real state vectors, so the
    // orbit stays exact there (missing nodes would pull it towards the origin).
    const double times[] = {sv.time[0] - 5.0, sv.time[0] + 2.5, sv.time[1] + 7.0, sv.time[10] + 3.0,
                            sv.time[11] + 5.0};
    for (double t : times) {
        EXPECT_LT(norm(orbit.position(t) - truth.pos(t)), 1e-5) << t;
        EXPECT_LT(norm(orbit.velocity(t) - truth.vel(t)), 1e-6) << t;
    }
    // Fewer than 8 vectors: all of them are used.
    Orbit small;
    small.initialize(truth.sample(5, truth.tRef, 10.0), kOrbitLagrange);
    EXPECT_LT(norm(small.position(truth.tRef + 15.0) - truth.pos(truth.tRef + 15.0)), 2e-3);
}

TEST(Orbit, FindIntervalBracketsTheTime)
{
    const CircularOrbit truth;
    Orbit orbit;
    orbit.initialize(truth.sample(9, 100.0, 10.0), kOrbitSpline);
    const double times[] = {100.0, 134.5, 141.0, 179.99, 180.0, 105.0};
    for (double t : times) {
        orbit.findInterval(t);
        EXPECT_EQ(orbit.khi, orbit.klo + 1) << t;
        EXPECT_LE(orbit.time[orbit.klo][0], t) << t;
        EXPECT_GE(orbit.time[orbit.khi][0], t) << t;
    }
}

TEST(OrbitHelpers, PolyfitRecoversAPolynomial)
{
    // 8 samples 10 s apart; the origin is the upper middle sample 4 (t = 140), the unit 10 s.
    matrix<real8> t(8, 1), v(8, 1);
    for (int i = 0; i < 8; ++i) {
        t[i][0] = 100.0 + 10.0 * i;
        const double u = (t[i][0] - 140.0) / 10.0;
        v[i][0] = 3.0 + 2.0 * u - 0.5 * u * u + 0.25 * u * u * u;
    }
    const matrix<real8> c = polyfit(t, v, 3);
    ASSERT_EQ(c.lines(), 4u);
    EXPECT_NEAR(c[0][0], 3.0, 1e-9);
    EXPECT_NEAR(c[1][0], 2.0, 1e-9);
    EXPECT_NEAR(c[2][0], -0.5, 1e-9);
    EXPECT_NEAR(c[3][0], 0.25, 1e-9);

    matrix<real8> row(1, 8), shorter(7, 1);
    EXPECT_TRUE(polyfit(row, row, 1).empty());      // not a column
    EXPECT_TRUE(polyfit(t, shorter, 1).empty());    // lengths differ
    EXPECT_TRUE(polyfit(t, v, 8).empty());          // 9 unknowns from 8 points
    matrix<real8> uneven = t;
    uneven[7][0] += 0.01;
    EXPECT_TRUE(polyfit(uneven, v, 2).empty());     // spacing differs by 10 ms
}

TEST(OrbitHelpers, NaturalSplineSecondDerivatives)
{
    // Through (0,0), (1,1), (2,0) with zero end curvature: 4 M1 = 6 (-1 - 1), M1 = -3.
    matrix<real8> t(3, 1), v(3, 1);
    t[0][0] = 0, t[1][0] = 1, t[2][0] = 2;
    v[0][0] = 0, v[1][0] = 1, v[2][0] = 0;
    const matrix<real8> y2 = splineinterpol(t, v);
    ASSERT_EQ(y2.lines(), 3u);
    EXPECT_DOUBLE_EQ(y2[0][0], 0.0);
    EXPECT_DOUBLE_EQ(y2[1][0], -3.0);
    EXPECT_DOUBLE_EQ(y2[2][0], 0.0);
    EXPECT_TRUE(splineinterpol(t, matrix<real8>(2, 1)).empty());
}

TEST(OrbitHelpers, LagrangeInterpolate)
{
    const double t[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    double v[12];
    const auto f = [](double x) { return 1.0 - 2.0 * x + 0.5 * x * x * x - 0.01 * x * x * x * x * x; };
    const auto g = [](double x) { return 1.0 - 2.0 * x + 0.5 * x * x * x; };
    for (int i = 0; i < 12; ++i) v[i] = f(t[i]);
    double w[12];
    for (int i = 0; i < 12; ++i) w[i] = g(t[i]);
    EXPECT_EQ(lagrange_interpolate(t, v, 0, 3.3), 0.0);
    EXPECT_EQ(lagrange_interpolate(t, v, 1, 3.3), v[0]);
    EXPECT_DOUBLE_EQ(lagrange_interpolate(t, v, 2, 0.25), v[0] + 0.25 * (v[1] - v[0]));
    // The window holds four nodes before the first node at or after x and up to four
    // from it: a cubic is exact everywhere (at least 4 nodes), a quintic where the
    // window is full.
    for (double x : {0.0, 0.5, 2.25, 5.5, 9.9, 11.0})
        EXPECT_NEAR(lagrange_interpolate(t, w, 12, x), g(x), 1e-9) << x;
    for (double x : {4.5, 5.5, 6.75})
        EXPECT_NEAR(lagrange_interpolate(t, v, 12, x), f(x), 1e-9) << x;
}

} // namespace

// Slices of one date: state vectors of a second product merged onto the first one's
// 10 s grid, checked against the analytic orbit.
TEST(OrbitMerge, ContinuesTheFirstProductsGrid)
{
    struct Case {
        const char* name;
        double secondStart;   // first vector of the second product, s after the first's first
        double dayShift;      // the second product's times are of the next day (0 or 86400)
        bool interpolated;    // appended vectors are interpolated, not copied
    };
    const Case cases[] = {
        {"same grid", 150.0, 0.0, false},
        {"5 s offset", 155.0, 0.0, true},
        {"same grid after midnight", 150.0, 86400.0, false},
        {"5 s offset after midnight", 155.0, 86400.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        geomtest::CircularOrbit truth;
        truth.tRef = 86300.0; // the first product ends shortly before midnight
        const double t0 = 86200.0;
        const OrbitStateVectors a = truth.sample(21, t0, 10.0); // t0 .. t0 + 200
        OrbitStateVectors b = truth.sample(21, t0 + c.secondStart, 10.0);
        for (double& t : b.time) t -= c.dayShift;
        const double bSecondToLast = t0 + c.secondStart + 19 * 10.0;

        const OrbitStateVectors m = merge_state_vectors({a, b});
        ASSERT_EQ(m.count, static_cast<int>(m.time.size()));
        ASSERT_GT(m.count, a.count);
        for (int k = 0; k < a.count; ++k) EXPECT_EQ(m.time[k], a.time[k]);
        for (int k = 1; k < m.count; ++k) EXPECT_EQ(m.time[k] - m.time[k - 1], 10.0) << k;
        // Appended up to the last grid time before the second product's second-to-last vector
        // (same grid: its last vector, which lies exactly 10 s on).
        const double lastExpected = c.interpolated ? bSecondToLast - 5.0 : bSecondToLast + 10.0;
        EXPECT_EQ(m.time.back(), lastExpected);
        for (int k = a.count; k < m.count; ++k) {
            const Vec3 p{m.x[k], m.y[k], m.z[k]}, v{m.vx[k], m.vy[k], m.vz[k]};
            EXPECT_LT(norm(p - truth.pos(m.time[k])), 1e-3) << k;
            EXPECT_LT(norm(v - truth.vel(m.time[k])), 1e-5) << k;
            if (!c.interpolated) {
                const size_t j = static_cast<size_t>(k - a.count + 6); // b's vector at this time
                EXPECT_EQ(m.x[k], b.x[j]);
                EXPECT_EQ(m.vz[k], b.vz[j]);
            }
        }
    }
}

TEST(OrbitMerge, RefusesWhatCannotBeMerged)
{
    EXPECT_THROW(merge_state_vectors({}), ProcError);
    const OrbitStateVectors one = geomtest::CircularOrbit().sample(21, 50000.0, 10.0);
    EXPECT_EQ(merge_state_vectors({one}).time, one.time);
    OrbitStateVectors empty;
    EXPECT_THROW(merge_state_vectors({one, empty}), ProcError);
}
