// An along-track timing error of a date is what enhanced spectral diversity measures:
// coregistered with the annotated (late) times, the interferograms of two consecutive
// bursts differ in their common lines by 2 pi * kt * T * dt, kt the Doppler-centroid
// rate, T the burst repeat and dt the timing error. The test recovers dt from that
// double difference.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "s1/records.h"
#include "s1/safe_reader.h"
#include "s1/tops_doppler.h"
#include "tests/test_support.h"
#include "tests/testing/sim_test_support.h"

namespace {

const int kLines = 400, kSamples = 200;

// Interferogram primary x conj(secondary resampled at the annotated positions) of one
// burst of subswath k, on the primary burst grid (zero where the secondary does not reach).
matrix<complr8> burst_interferogram(const s1sim::StackTruth& t, const SceneRecord& p, const SceneRecord& q, int k,
                                    int b, const s1sim::SimKernel& kernel)
{
    const SubswathRecord& ps = p.subswaths[k];
    const SubswathRecord& qs = q.subswaths[k];
    const matrix<compli16> prim =
        simtest::read_rows<compli16>(t.dates[0].subswaths[k].measurement_path, b * kLines, kLines, kSamples);
    const simtest::DerampedBurst sec = simtest::deramp(
        simtest::read_rows<compli16>(t.dates[1].subswaths[k].measurement_path, b * kLines, kLines, kSamples), qs, b);
    const double shift = (ps.burstStartTime[b] - qs.burstStartTime[b]) / qs.azimuthTimeInterval;
    matrix<complr8> out(kLines, kSamples);
    for (int l = ps.firstValidLine[b]; l <= ps.lastValidLine[b]; ++l) {
        const double y = l + shift;
        if (y < qs.firstValidLine[b] + 8 || y > qs.lastValidLine[b] - 9) continue;
        for (int s = ps.firstValidSample + 8; s <= ps.lastValidSample - 9; ++s) {
            out[l][s] = simtest::value(prim[l][s]) * std::conj(simtest::reramped_at(sec, kernel, y, s));
        }
    }
    return out;
}

TEST(SimEsd, TimingErrorShowsAsTheBurstOverlapPhaseDifference)
{
    const double dt = 4e-4;
    testsupport::TempDir dir;
    s1sim::SimConfig c = simtest::small_pair(kLines, kSamples);
    c.bursts = 2;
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
        const double estimate = std::arg(sum) / (2 * simtest::kPi * kt * repeat);
        EXPECT_NEAR(estimate, dt, 0.03 * dt) << "timing error from the overlap (s)";
    }
    release_scene_arrays(p);
    release_scene_arrays(q);
}

} // namespace
