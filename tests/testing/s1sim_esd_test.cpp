// An along-track timing error of a date is what enhanced spectral diversity measures:
// coregistered with the annotated (late) times, the interferograms of two consecutive
// bursts differ in their common lines by 2 pi * kt * T * dt, kt the Doppler-centroid
// rate, T the burst repeat and dt the timing error. The test recovers dt from that
// double difference.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/gdal_image.h"
#include "s1/records.h"
#include "s1/safe_reader.h"
#include "s1/tops_doppler.h"
#include "testing/s1sim.h"
#include "testing/sim_internal.h"
#include "tests/test_support.h"

namespace {

constexpr double kPi = 3.141592653589793;
const int kLines = 400, kSamples = 200;

// Interferogram primary x conj(secondary resampled at the annotated positions) of one
// burst of subswath k, on the primary burst grid (zero where the secondary does not reach).
matrix<complr8> burst_interferogram(const s1sim::StackTruth& t, const SceneRecord& p, const SceneRecord& q, int k,
                                    int b, const s1sim::SimKernel& kernel)
{
    const SubswathRecord& ps = p.subswaths[k];
    const SubswathRecord& qs = q.subswaths[k];
    auto read = [&](const std::string& path) {
        GdalImage img;
        img.openRead(path);
        matrix<compli16> m(kLines, kSamples);
        img.readBlock(0, b * kLines, kSamples, kLines, m);
        return m;
    };
    const matrix<compli16> prim = read(t.dates[0].subswaths[k].measurement_path);
    const matrix<compli16> sec = read(t.dates[1].subswaths[k].measurement_path);
    matrix<complr4> field(kLines, kSamples), ramp(kLines, kSamples);
    for (int l = 0; l < kLines; ++l)
        for (int s = 0; s < kSamples; ++s) {
            const double eta = l * qs.azimuthTimeInterval - qs.derampReference[b][s];
            const double phi = -kPi * qs.dopplerRate[b][s] * eta * eta;
            field[l][s] = complr4(complr8(sec[l][s].re, sec[l][s].im) * std::polar(1.0, phi));
            ramp[l][s] = complr4(static_cast<float>(phi), 0.0f);
        }
    const double shift = (ps.burstStartTime[b] - qs.burstStartTime[b]) / qs.azimuthTimeInterval;
    matrix<complr8> out(kLines, kSamples);
    for (int l = ps.firstValidLine[b]; l <= ps.lastValidLine[b]; ++l) {
        const double y = l + shift;
        if (y < qs.firstValidLine[b] + 8 || y > qs.lastValidLine[b] - 9) continue;
        for (int s = ps.firstValidSample + 8; s <= ps.lastValidSample - 9; ++s) {
            const complr8 z = s1sim::interpolate(field, kernel, y, s) *
                              std::polar(1.0, -s1sim::interpolate(ramp, kernel, y, s).real());
            out[l][s] = complr8(prim[l][s].re, prim[l][s].im) * std::conj(z);
        }
    }
    return out;
}

TEST(SimEsd, TimingErrorShowsAsTheBurstOverlapPhaseDifference)
{
    const double dt = 4e-4;
    testsupport::TempDir dir;
    s1sim::SimConfig c;
    c.dates = 2;
    c.bursts = 2;
    c.lines_per_burst = kLines;
    c.samples_per_burst = kSamples;
    c.invalid_lines = 6;
    c.invalid_samples = 8;
    c.bperp_m = {0, 0};
    c.bpar_m = {0, 0};
    c.burst_sync_s = {0, 0};
    c.timing_error_s = {0, dt};
    c.los_velocity_m_per_year = 0;
    const s1sim::StackTruth t = s1sim::generate_stack(c, dir.path());
    SceneRecord p, q;
    read_safe_product(p, t.dates[0].safe_path, "vv");
    read_safe_product(q, t.dates[1].safe_path, "vv");
    for (SceneRecord* s : {&p, &q}) {
        compute_doppler_rate(*s);
        compute_deramp_reference(*s);
    }
    const s1sim::SimKernel kernel(16);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("IW" + std::to_string(k + 1));
        const SubswathRecord& ps = p.subswaths[k];
        const matrix<complr8> i0 = burst_interferogram(t, p, q, k, 0, kernel);
        const matrix<complr8> i1 = burst_interferogram(t, p, q, k, 1, kernel);
        // Lines of burst 0 and burst 1 that see the same ground (same time).
        const double repeat = ps.burstStartTime[1] - ps.burstStartTime[0];
        const int offset = static_cast<int>(std::lround(repeat / ps.azimuthTimeInterval));
        complr8 sum(0, 0);
        int used = 0;
        for (int l1 = 0; l1 + offset < kLines; ++l1)
            for (int s = 0; s < kSamples; ++s) {
                const complr8 a = i0[l1 + offset][s], b = i1[l1][s];
                if (a == complr8(0, 0) || b == complr8(0, 0)) continue;
                sum += a * std::conj(b);
                ++used;
            }
        ASSERT_GT(used, 1000) << "too few common lines";
        const double kt = ps.dopplerRate[0][ps.samplesPerBurst / 2];
        const double estimate = std::arg(sum) / (2 * kPi * kt * repeat);
        EXPECT_NEAR(estimate, dt, 0.03 * dt) << "timing error from the overlap (s)";
    }
    release_scene_arrays(p);
    release_scene_arrays(q);
}

} // namespace
