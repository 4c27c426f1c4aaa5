#pragma once
// An analytic circular orbit and a Sentinel-1-sized burst seen from it, the known truth
// for the orbit and range-Doppler tests and the geometry benchmark.
//
// S(t) = R (cos th e1 + sin th e2), th = w (t - tRef), w from Kepler's third law; e1 and
// e2 are orthonormal and span a plane inclined to the equator. The velocity is
// perpendicular to S, so the zero-Doppler condition V . (P - S) = 0 reduces to
//   -sin th (P . e1) + cos th (P . e2) = 0,  th = atan2(P . e2, P . e1),
// which gives the azimuth time of any ground point in closed form.
#include <cmath>

#include "foundation/burst_params.h"
#include "foundation/ellipsoid.h"
#include "foundation/orbit.h"
#include "foundation/range_doppler.h"

namespace geomtest {

struct CircularOrbit {
    double R = 7071000.0; // m, about 693 km above the equatorial radius
    double w = std::sqrt(3.986004418e14 / (7071000.0 * 7071000.0 * 7071000.0)); // rad/s
    double tRef = 50000.0; // s of day
    Vec3 e1{0.6, 0.8, 0.0};
    Vec3 e2{-0.8 * 0.2, 0.6 * 0.2, std::sqrt(1 - 0.04)};

    Vec3 pos(double t) const
    {
        const double th = w * (t - tRef);
        return R * (std::cos(th) * e1 + std::sin(th) * e2);
    }
    Vec3 vel(double t) const
    {
        const double th = w * (t - tRef);
        return (R * w) * (-std::sin(th) * e1 + std::cos(th) * e2);
    }
    Vec3 acc(double t) const { return (-w * w) * pos(t); }
    double zeroDopplerTime(const Vec3& P) const { return tRef + std::atan2(dot(P, e2), dot(P, e1)) / w; }

    // n state vectors from tStart, `step` seconds apart.
    OrbitStateVectors sample(int n, double tStart, double step) const
    {
        OrbitStateVectors sv;
        sv.count = n;
        for (int i = 0; i < n; ++i) {
            const double t = tStart + i * step;
            const Vec3 p = pos(t), v = vel(t);
            sv.time.push_back(t);
            sv.x.push_back(p.x), sv.y.push_back(p.y), sv.z.push_back(p.z);
            sv.vx.push_back(v.x), sv.vy.push_back(v.y), sv.vz.push_back(v.z);
        }
        return sv;
    }

    // 17 state vectors 10 s apart centred on tRef, as in an annotation.
    Orbit orbit(int code) const
    {
        Orbit o;
        o.initialize(sample(17, tRef - 80.0, 10.0), code);
        return o;
    }
};

// A burst of 1500 lines x 25000 samples looking right, centred on tRef and on a ground
// point 4.5 degrees of central angle from the track (about 870 km slant range).
inline BurstParams burstAlong(const CircularOrbit& orbit, const Ellipsoid& ell)
{
    const double kPi = 3.141592653589793;
    const Vec3 S = orbit.pos(orbit.tRef), V = orbit.vel(orbit.tRef);
    const Vec3 up = (1.0 / norm(S)) * S;
    Vec3 right = cross(V, up);
    right = (1.0 / norm(right)) * right;
    const double alpha = 4.5 * kPi / 180.0;
    BurstParams burst;
    burst.centre = ell.a * (std::cos(alpha) * up + std::sin(alpha) * right);
    burst.lines = 1500;
    burst.samples = 25000;
    burst.azimuthTimeInterval = 0.002055556;
    burst.rangeSampleTime = 0.5 / 64.34523812e6;
    burst.azimuthStart = orbit.tRef - 750 * burst.azimuthTimeInterval;
    burst.midAzimuthTime = burst.azimuthStart + (burst.lines / 2) * burst.azimuthTimeInterval;
    burst.rangeStart = norm(burst.centre - S) / kSpeedOfLight - 12500 * burst.rangeSampleTime;
    burst.midRangeTime = burst.rangeStart + (burst.samples / 2) * burst.rangeSampleTime;
    return burst;
}

} // namespace geomtest
