// The truth of a synthetic pair with a long baseline, relief, desynchronised bursts and
// deformation, checked through the processing code's own view of the products: primary
// pixels are placed on the ground with foundation's range-Doppler code (orbits read from
// the EOF files, heights from the truth), projected into the secondary burst, the
// secondary is deramped with the TOPS model computed from its annotation, interpolated
// there, reramped, and the terrain phase k (tau_P - tau_S) is removed. What is left must
// be the truth's expected phase of the pair, and a second date with a coherence below 1
// must show that coherence.
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/range_doppler.h"
#include "s1/burst_geometry.h"
#include "s1/precise_orbit.h"
#include "s1/records.h"
#include "s1/safe_reader.h"
#include "s1/tops_doppler.h"
#include "tests/test_support.h"
#include "tests/testing/sim_test_support.h"

namespace {

using simtest::kPi;
const int kLines = 200, kSamples = 320;

struct Date {
    SceneRecord scene;
    Orbit orbit;
};

void load(Date& d, const s1sim::StackTruth& t, int index)
{
    read_safe_product(d.scene, t.dates[index].safe_path, "vv");
    compute_doppler_rate(d.scene);
    compute_deramp_reference(d.scene);
    d.orbit.initialize(read_precise_orbit(d.scene.subswaths[0], d.scene.mission, t.orbit_dir), kOrbitLagrange);
}

struct PairResult {
    double coherence = 0;     // |sum r| / sqrt(sum |p|^2 sum |s|^2) of the flattened pair
    double mean_phase = 0;    // phase of sum r (rad)
    double truth_span = 0;    // range of the truth phase over the pixels used (rad)
};

// Forms the flattened interferogram of subswath k of the pair (0, date) with the truth
// phase removed, on every third line and fifth sample of the valid part of the burst.
PairResult flattened_pair(const s1sim::StackTruth& t, Date& p, Date& q, int date, int k, const s1sim::SimKernel& kernel)
{
    const Ellipsoid ellipsoid;
    const SubswathRecord& ps = p.scene.subswaths[k];
    const SubswathRecord& qs = q.scene.subswaths[k];
    BurstParams bp, bq;
    get_burst_params(ps, bp, 0);
    get_burst_params(qs, bq, 0);
    const double lat0 = t.dates[0].subswaths[k].grid_lat_deg[0] * kPi / 180, lon0 = t.dates[0].subswaths[k].grid_lon_deg[0] * kPi / 180;
    bp.centre = bq.centre = ellipsoid.ell2xyz(lat0, lon0, 1000.0);

    const std::string iw = "_iw" + std::to_string(k + 1) + ".tif";
    const matrix<compli16> prim = simtest::read_rows<compli16>(t.dates[0].subswaths[k].measurement_path, 0, kLines, kSamples);
    const simtest::DerampedBurst sec = simtest::deramp(
        simtest::read_rows<compli16>(t.dates[date].subswaths[k].measurement_path, 0, kLines, kSamples), qs, 0);
    const matrix<real4> height = simtest::read_rows<real4>(t.truth_dir + "/height" + iw, 0, kLines, kSamples);
    matrix<real4> truth_phase;
    if (date > 0 && t.los_velocity_m_per_year != 0)
        truth_phase = simtest::read_rows<real4>(t.truth_dir + "/phase_" + t.dates[date].date + iw, 0, kLines, kSamples);

    const double k_geo = -4 * kPi * 299792458.0 / qs.wavelength;
    complr8 sum(0, 0);
    double pp = 0, ss = 0, tmin = 1e30, tmax = -1e30;
    const int margin = 14;
    for (int l = ps.firstValidLine[0] + margin; l <= ps.lastValidLine[0] - margin; l += 3)
        for (int s = ps.firstValidSample + margin; s <= ps.lastValidSample - margin; s += 5) {
            Vec3 x;
            lp2xyz(l, s, ellipsoid, bp, p.orbit, x, height[l][s], 20, 1e-6);
            double ta = 0, tr = 0;
            xyz2times(ta, tr, bq, q.orbit, x, 20, 1e-10);
            const double y = (ta - bq.azimuthStart) / bq.azimuthTimeInterval;
            const double xs = (tr - bq.rangeStart) / bq.rangeSampleTime;
            if (y < qs.firstValidLine[0] + 9 || y > qs.lastValidLine[0] - 9 || xs < qs.firstValidSample + 9 ||
                xs > qs.lastValidSample - 9)
                continue;
            const double tau_p = bp.rangeStart + s * bp.rangeSampleTime;
            const complr8 z = simtest::reramped_at(sec, kernel, y, xs);
            const complr8 a = simtest::value(prim[l][s]);
            const double truth = truth_phase.empty() ? 0.0 : truth_phase[l][s];
            tmin = std::min(tmin, truth);
            tmax = std::max(tmax, truth);
            sum += a * std::conj(z) * std::polar(1.0, -k_geo * (tau_p - tr) - truth);
            pp += std::norm(a);
            ss += std::norm(z);
        }
    PairResult r;
    r.coherence = std::abs(sum) / std::sqrt(pp * ss);
    r.mean_phase = std::arg(sum);
    r.truth_span = tmax - tmin;
    return r;
}

// Generates the pair of a config and forms the flattened interferogram of IW1..IW3.
struct PairRun {
    double bperp_m = 0;  // realised perpendicular baseline at the scene centre
    PairResult iw[3];
    // What the primary's annotation says of each subswath's range.
    struct Range {
        double nearRangeTime, samplingRate, wavelength, bandwidth, windowCoefficient, incidence_deg;
        int samples;
    } range[3];
};

PairRun run_pair(const s1sim::SimConfig& c)
{
    testsupport::TempDir dir;
    const s1sim::StackTruth t = s1sim::generate_stack(c, dir.path());
    Date p, q;
    load(p, t, 0);
    load(q, t, 1);
    const s1sim::SimKernel kernel(16);
    PairRun run;
    run.bperp_m = t.dates[1].bperp_m;
    for (int k = 0; k < 3; ++k) {
        run.iw[k] = flattened_pair(t, p, q, 1, k, kernel);
        const SubswathRecord& ps = p.scene.subswaths[k];
        const s1sim::SubswathTruth& grid = t.dates[0].subswaths[k];
        double incidence = 0;
        for (int i = 0; i < grid.grid_cols; ++i) incidence += grid.grid_incidence_deg[i] / grid.grid_cols;
        run.range[k] = {ps.nearRangeTime, ps.rangeSamplingRate, ps.wavelength, ps.rangeBandwidth,
                        ps.rangeWindowCoefficient, incidence, ps.samplesPerBurst};
    }
    release_scene_arrays(p.scene);
    release_scene_arrays(q.scene);
    return run;
}

// A bowl below one cycle, and one of tens of radians (a pair that needs unwrapping).
TEST(SimPhase, FlattenedPairLeavesExactlyTheTruthDeformationPhase)
{
    const struct {
        double velocity_m_per_year, sigma_m, min_span_rad;
    } cases[] = {{-0.25, 600, 1.0}, {4.0, 700, 20.0}};
    for (const auto& cs : cases) {
        SCOPED_TRACE("velocity " + std::to_string(cs.velocity_m_per_year));
        s1sim::SimConfig c = simtest::small_pair(kLines, kSamples);
        c.bperp_m = {0, 150};
        c.bpar_m = {0, 30};
        c.burst_sync_s = {0, 0.0029};
        c.los_velocity_m_per_year = cs.velocity_m_per_year;
        c.bowl_sigma_m = cs.sigma_m;
        // Both dates see the same spectrum: what is left is the phase alone.
        c.own_spectral_support = false;
        const PairRun run = run_pair(c);
        EXPECT_NEAR(run.bperp_m, 150.0, 1.0);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("IW" + std::to_string(k + 1));
            EXPECT_GT(run.iw[k].coherence, 0.98);
            EXPECT_LT(std::fabs(run.iw[k].mean_phase), 0.05);
        }
        EXPECT_GT(run.iw[1].truth_span, cs.min_span_rad) << "the deformation must show in the pair";
    }
}

TEST(SimPhase, NoiseGivesTheConfiguredCoherence)
{
    s1sim::SimConfig c = simtest::small_pair(kLines, kSamples);
    c.bperp_m = {0, 40};
    c.bpar_m = {0, 0};
    c.los_velocity_m_per_year = 0;
    c.coherence_min = c.coherence_max = 0.6;
    c.seed = 7;
    const PairRun run = run_pair(c);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("IW" + std::to_string(k + 1));
        EXPECT_NEAR(run.iw[k].coherence, 0.6, 0.04);
        EXPECT_LT(std::fabs(run.iw[k].mean_phase), 0.1);
    }
}

// With temporal decorrelation every pair keeps exp(-dt / tau) of its coherence: 12 and
// 24 days at tau = 30 days leave 0.670 and 0.449.
TEST(SimPhase, TemporalDecorrelationGrowsWithTheTimeSpan)
{
    s1sim::SimConfig c = simtest::small_pair(kLines, kSamples);
    c.dates = 3;
    c.bperp_m = {0, 20, -30};
    c.bpar_m = {0, 0, 0};
    c.los_velocity_m_per_year = 0;
    c.own_spectral_support = false;
    c.temporal_decorrelation_days = 30;
    c.seed = 11;
    testsupport::TempDir dir;
    const s1sim::StackTruth t = s1sim::generate_stack(c, dir.path());
    Date p, q1, q2;
    load(p, t, 0);
    load(q1, t, 1);
    load(q2, t, 2);
    const s1sim::SimKernel kernel(16);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("IW" + std::to_string(k + 1));
        const double g12 = flattened_pair(t, p, q1, 1, k, kernel).coherence;
        const double g24 = flattened_pair(t, p, q2, 2, k, kernel).coherence;
        std::printf("IW%d, tau 30 days: coherence after 12 days %.4f (expected %.4f), after 24 days %.4f (%.4f)\n", k + 1,
                    g12, std::exp(-12.0 / 30), g24, std::exp(-24.0 / 30));
        EXPECT_NEAR(g12, std::exp(-12.0 / 30), 0.04);
        EXPECT_NEAR(g24, std::exp(-24.0 / 30), 0.04);
    }
    EXPECT_NEAR(s1sim::temporal_coherence(c, -24), std::exp(-24.0 / 30), 1e-12);
    release_scene_arrays(p.scene);
    release_scene_arrays(q1.scene);
    release_scene_arrays(q2.scene);
}

// On flat ground a 150 m baseline shifts the second date's range spectrum by
// f0 Bperp / (R tan theta) against the primary's; the coherence of the pair is the
// overlap of the two Hamming-weighted spectra. Computed here from the annotation and
// the realised baseline, independently of the generator's own band placement.
TEST(SimPhase, BaselineDecorrelationMatchesTheSpectralOverlap)
{
    s1sim::SimConfig c = simtest::small_pair(kLines, kSamples);
    c.relief_m = 0;
    c.bperp_m = {0, 150};
    c.bpar_m = {0, 30};
    c.burst_sync_s = {0, 0};
    c.doppler_centroid_hz = {-32, -32};
    c.los_velocity_m_per_year = 0;
    const PairRun run = run_pair(c);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("IW" + std::to_string(k + 1));
        const PairRun::Range& ps = run.range[k];
        const double range = 299792458.0 * (ps.nearRangeTime + 0.5 * ps.samples / (2 * ps.samplingRate));
        const double incidence = ps.incidence_deg;
        const double f0 = 299792458.0 / ps.wavelength;
        const double shift = f0 * run.bperp_m / (range * std::tan(incidence * kPi / 180));
        // Overlap of two Hamming windows of the range processing band, `shift` apart.
        const double band = ps.bandwidth, a = ps.windowCoefficient;
        double cross = 0, power = 0;
        for (int i = 0; i < 20000; ++i) {
            const double f = ((i + 0.5) / 20000 - 0.5) * band;
            auto w = [&](double x) { return std::fabs(x) > band / 2 ? 0.0 : a + (1 - a) * std::cos(2 * kPi * x / band); };
            cross += w(f) * w(f - shift);
            power += w(f) * w(f);
        }
        const double predicted = cross / power;
        const PairResult& r = run.iw[k];
        std::printf("IW%d, Bperp %.1f m, flat ground: range spectral shift %.3f MHz, coherence %.4f, spectral-overlap "
                    "prediction %.4f\n", k + 1, run.bperp_m, shift * 1e-6, r.coherence, predicted);
        EXPECT_LT(predicted, 0.995);
        EXPECT_NEAR(r.coherence, predicted, 0.004);
    }
}

} // namespace
