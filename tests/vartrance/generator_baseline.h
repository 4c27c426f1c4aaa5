#pragma once
// The perpendicular baseline and look angle of a generated stack as the generator's own
// orbits and geolocation give them (testing/, independent of the processing code's
// orbit interpolation, range-Doppler solvers and baseline model), at any position of the
// primary mosaic: what the baseline model and the StaMPS baseline files are checked
// against.
#include <cmath>
#include <cstddef>

#include "foundation/burst_params.h"
#include "testing/sim_geometry.h"
#include "testing/sim_internal.h"

namespace testsupport {

struct GeneratorBaseline {
    double bperp;     // m, with the generator's sign (towards the scene positive)
    double lookAngle; // rad, between the primary position vector and the look vector
};

// Date `date` of `scene` against its primary at mosaic line L, pixel P (fractional, as the
// primary parameters place them in time and range) and ellipsoidal height h (m). The sign
// is that of the date's baseline at the scene centre, as the generator realised it.
inline GeneratorBaseline generator_baseline(const s1sim::Scene& scene, int date, const BurstParams& primary,
                                            double L, double P, double h)
{
    const s1sim::DateLayout& secondary = scene.dates[static_cast<std::size_t>(date)];
    const s1sim::SimOrbit& o1 = scene.dates[0].orbit;
    const s1sim::SimOrbit& o2 = secondary.orbit;
    const double t = primary.azimuthStart + L * primary.azimuthTimeInterval;
    const double range = s1sim::kLightSpeed * (primary.rangeStart + P * primary.rangeSampleTime);
    double lat = 0, lon = 0;
    const s1sim::Vec3 G = s1sim::geolocate(o1, t, range, h, lat, lon);
    const s1sim::Vec3 S1 = o1.position(t);
    const s1sim::Vec3 S2 = o2.position(s1sim::zero_doppler_time(o2, G, t));
    const double B = s1sim::norm(S1 - S2), dr = s1sim::norm(S1 - G) - s1sim::norm(S2 - G);
    const s1sim::Vec3 look = S1 - G;
    return {(secondary.bperp_m >= 0 ? 1 : -1) * std::sqrt(B * B - dr * dr),
            std::acos(s1sim::dot(S1, look) / (s1sim::norm(S1) * s1sim::norm(look)))};
}

} // namespace testsupport
