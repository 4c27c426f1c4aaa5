// The truth as functions of (date, subswath, line, sample): the same values as the truth
// rasters of the same configuration, at every burst and date, and refusals of positions
// outside the stack.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/proc_error.h"
#include "tests/generated_stack.h"
#include "tests/raster_test_io.h"
#include "testing/s1sim.h"

namespace {

// The model and the rasters come from the same configuration `c`, so the values at each position
// must agree; the refusal cases at the end depend on the sizes set here.
TEST(SimTruthModel, GivesTheValuesOfTheTruthRastersOfTheSameConfig)
{
    s1sim::SimConfig c;
    c.dates = 3;
    c.bursts = 2;
    c.lines_per_burst = 160;
    c.samples_per_burst = 300;
    c.los_velocity_m_per_year = -0.9;
    c.bowl_sigma_m = 900;
    c.coherence_min = 0.4;
    c.coherence_max = 0.9;
    c.terrain_texture_m = 20;
    c.write_slc = false;
    const testsupport::GeneratedStack stack(c);
    const s1sim::TruthModel model(c);
    ASSERT_EQ(model.dates(), 3);
    // `k` is the 0-based subswath index the model takes, while the raster names use `k + 1` (IW1
    // to IW3).
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("IW" + std::to_string(k + 1));
        const std::string iw = "_iw" + std::to_string(k + 1) + ".tif";
        const std::string dir = stack.truth.truth_dir + "/";
        const matrix<real4> height = testsupport::read_raster<real4>(dir + "height" + iw);
        const matrix<real4> velocity = testsupport::read_raster<real4>(dir + "velocity" + iw);
        const matrix<real4> coherence = testsupport::read_raster<real4>(dir + "coherence" + iw);
        const matrix<real4> los2 = testsupport::read_raster<real4>(dir + "los_" + stack.truth.dates[2].date + iw);
        const matrix<real4> phase1 = testsupport::read_raster<real4>(dir + "phase_" + stack.truth.dates[1].date + iw);
        ASSERT_EQ(model.lines(k), static_cast<int>(height.lines()));
        ASSERT_EQ(model.samples(k), static_cast<int>(height.pixels()));
        double maxPhase = 0, maxHeight = 0;
        int compared = 0;
        // Every burst, the first and last lines of both and the first and last sample.
        std::vector<int> lines{159, 160, 319}, samples{299};
        // With 320 lines and 300 samples, the stride of 7 adds 46 lines and 43 samples. Together
        // with the explicit edges that gives 49 × 44 = 2156 positions, above the 1500 required
        // below.
        for (int l = 0; l < model.lines(k); l += 7) lines.push_back(l);
        for (int s = 0; s < model.samples(k); s += 7) samples.push_back(s);
        for (int l : lines) {
            for (int s : samples) {
                const s1sim::TruthModel::Pixel p = model.at(k, l, s);
                EXPECT_NEAR(p.height_m, height[l][s], 1e-3);
                EXPECT_NEAR(p.velocity_m_per_year, velocity[l][s], 1e-6);
                EXPECT_NEAR(p.coherence, coherence[l][s], 1e-6);
                EXPECT_NEAR(model.los_m(2, k, l, s), los2[l][s], 1e-7);
                // The tolerance is relative. A phase of 20 rad is allowed an error of 1e-4 × 21 =
                // 2.1e-3 rad.
                EXPECT_NEAR(model.phase_rad(1, k, l, s), phase1[l][s], 1e-4 * (1 + std::fabs(phase1[l][s])));
                // The first date's phase must be exactly zero, not merely near it, at every
                // position.
                EXPECT_EQ(model.phase_rad(0, k, l, s), 0.0);
                maxPhase = std::max(maxPhase, std::fabs(double(phase1[l][s])));
                maxHeight = std::max(maxHeight, double(height[l][s]));
                ++compared;
            }
        }
        // The positions compared see the bowl and the relief.
        EXPECT_GT(maxPhase, 1.0);
        EXPECT_GT(maxHeight, 1000.0);
        // These checks keep the comparison from passing on too few positions, or on flat terrain
        // with no deformation.
        EXPECT_GT(compared, 1500);
    }
    for (auto bad : {+[](const s1sim::TruthModel& m) { m.at(3, 0, 0); },
                     +[](const s1sim::TruthModel& m) { m.at(1, 320, 0); },
                     +[](const s1sim::TruthModel& m) { m.at(1, -1, 0); },
                     +[](const s1sim::TruthModel& m) { m.at(1, 0, 300); },
                     +[](const s1sim::TruthModel& m) { m.phase_rad(3, 1, 0, 0); }})
        EXPECT_THROW(bad(model), ProcError);
}

} // namespace
