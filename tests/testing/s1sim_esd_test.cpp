// An along-track timing error of a date is what enhanced spectral diversity measures:
// coregistered with the annotated (late) times, the interferograms of two consecutive
// bursts differ in their common lines by 2 pi * kt * T * dt, kt the Doppler-centroid
// rate, T the burst repeat and dt the timing error. The test recovers dt from that
// double difference. When the error drifts along the track, each burst carries its own,
// e0 and e1, and the double difference is 2 pi (f0 e0 - f1 e1), f0 and f1 the two bursts'
// Doppler centroids (kt times the time from the deramp reference, plus the data
// centroid) where they overlap: an error between the two, weighted by their Doppler.
#include <algorithm>
#include <cmath>
#include <cstdio>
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
    struct Case {
        const char* what;
        double error_s, drift;  // the second date's timing error and its drift (s per s)
    };
    // A drift of 5.5e-4: the second burst is about 0.4 ms later than the first.
    const Case cases[] = {{"constant error", 4e-4, 0.0}, {"drifting error", 2e-4, 5.5e-4}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        testsupport::TempDir dir;
        s1sim::SimConfig c = simtest::small_pair(kLines, kSamples);
        c.bursts = 2;
        c.bperp_m = {0, 0};
        c.bpar_m = {0, 0};
        c.burst_sync_s = {0, 0};
        c.timing_error_s = {0, cs.error_s};
        c.timing_error_drift = {0, cs.drift};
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
            const std::vector<double>& errors = t.dates[1].subswaths[k].burst_timing_error_s;
            ASSERT_EQ(errors.size(), 2u);
            // Each burst annotated late by the error at its start, to the whole microsecond.
            EXPECT_NEAR(errors[1] - errors[0], cs.drift * (ps.burstStartTime[1] - ps.burstStartTime[0]), 1.1e-6);
            const matrix<complr8> i0 = burst_interferogram(t, p, q, k, 0, kernel);
            const matrix<complr8> i1 = burst_interferogram(t, p, q, k, 1, kernel);
            // Lines of burst 0 and burst 1 that see the same ground (same time).
            const double repeat = ps.burstStartTime[1] - ps.burstStartTime[0];
            const int offset = static_cast<int>(std::lround(repeat / ps.azimuthTimeInterval));
            complr8 sum(0, 0);
            int used = 0;
            double lineSum = 0;
            for (int l1 = 0; l1 + offset < kLines; ++l1)
                for (int s = 0; s < kSamples; ++s) {
                    const complr8 a = i0[l1 + offset][s], b = i1[l1][s];
                    if (a == complr8(0, 0) || b == complr8(0, 0)) continue;
                    sum += a * std::conj(b);
                    lineSum += l1;
                    ++used;
                }
            ASSERT_GT(used, 1000) << "too few common lines";
            // The second date's Doppler centroid in each burst at the overlap's mean line.
            const SubswathRecord& qs = q.subswaths[k];
            const int mid = qs.samplesPerBurst / 2;
            const auto doppler = [&](int b, double primaryLine) {
                const double line =
                    primaryLine + (ps.burstStartTime[b] - qs.burstStartTime[b]) / qs.azimuthTimeInterval;
                return qs.dopplerRate[b][mid] * (line * qs.azimuthTimeInterval - qs.derampReference[b][mid]) +
                       qs.dopplerCentroid[b][mid];
            };
            const double f0 = doppler(0, lineSum / used + offset), f1 = doppler(1, lineSum / used);
            const double expected = (f0 * errors[0] - f1 * errors[1]) / (f0 - f1);
            const double estimate = std::arg(sum) / (2 * simtest::kPi * (f0 - f1));
            std::printf("IW%d: burst errors %.3e and %.3e s, overlap Doppler %+.1f and %+.1f Hz: expected %.4e s, "
                        "estimated %.4e s\n",
                        k + 1, errors[0], errors[1], f0, f1, expected, estimate);
            EXPECT_NEAR(estimate, expected, 0.03 * std::max(std::fabs(errors[0]), std::fabs(errors[1])))
                << "timing error from the overlap (s)";
        }
        release_scene_arrays(p);
        release_scene_arrays(q);
    }
}

} // namespace
