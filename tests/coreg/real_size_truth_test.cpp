// A real-size product (three 1500 x 25000 bursts per subswath at the real incidence
// angles, textured terrain) radar-coded burst by burst at 2 x 8 looks, against the
// generator's truth evaluated as a function of (subswath, line, sample): no truth raster
// is written at this size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "coreg/burst_radarcode.h"
#include "s1/product_loader.h"
#include "s1/records.h"
#include "tests/generated_stack.h"
#include "tests/raster_test_io.h"
#include "testing/s1sim.h"

namespace {

using testsupport::read_raw_floats;

TEST(RealSizeTruth, RadarCodedBurstsHoldTheTerrainUnderEveryPixel)
{
    s1sim::SimConfig c;
    c.dates = 1;
    c.use_real_burst_size(3);
    c.terrain_texture_m = 30;
    c.write_slc = false;
    const testsupport::GeneratedStack stack(c);
    const s1sim::TruthModel truth(c);
    ProductLoadOptions options;
    options.orbitCode = kOrbitLagrange;
    const LoadedProduct p = load_s1_product(stack.truth.dates[0].safe_path, stack.truth.orbit_dir, nullptr, options);
    constexpr int kMlAz = 2, kMlRg = 8;
    // The middle burst of IW1 and the last of IW3: the incidence range's two ends.
    for (const auto& [sw, burst] : {std::pair{0, 1}, std::pair{2, 2}}) {
        SCOPED_TRACE("IW" + std::to_string(sw + 1) + " burst " + std::to_string(burst));
        const SubswathRecord& s = p.scene.subswaths[sw];
        ASSERT_EQ(s.linesPerBurst, 1500);
        ASSERT_EQ(s.samplesPerBurst, 25000);
        ASSERT_EQ(s.burstCount, 3);
        const std::string out = stack.dir.path() + "/rc" + std::to_string(sw);
        std::filesystem::create_directories(out);
        radarcode_burst(s, p.orbit, burst, kMlAz, kMlRg, stack.truth.dem_path, out + "/outdem.dat",
                        out + "/outlat.dat", out + "/outlon.dat");
        const std::vector<float> lat = read_raw_floats(out + "/outlat.dat"), lon = read_raw_floats(out + "/outlon.dat"),
                                 dem = read_raw_floats(out + "/outdem.dat");
        const int rows = s.linesPerBurst / kMlAz, cols = s.samplesPerBurst / kMlRg;
        ASSERT_EQ(dem.size(), size_t(rows) * cols);
        double h2 = 0, hMax = 0, dMax = 0;
        long covered = 0, big = 0;
        // Every cell: the truth at its full-resolution line and sample.
#pragma omp parallel for schedule(dynamic, 8) reduction(+ : h2, covered, big) reduction(max : hMax, dMax)
        for (int r = 0; r < rows; ++r)
            for (int q = 0; q < cols; ++q) {
                const size_t i = size_t(r) * cols + q;
                if (dem[i] == 0 && lat[i] == 0) continue;
                const s1sim::TruthModel::Pixel t = truth.at(sw, burst * s.linesPerBurst + kMlAz * r, kMlRg * q);
                const double e = dem[i] - t.height_m;
                h2 += e * e;
                hMax = std::max(hMax, std::fabs(e));
                // Ground distance between the radar-coded and the true point (m).
                const double dN = (lat[i] - t.lat_deg) * 111320.0;
                const double dE = (lon[i] - t.lon_deg) * 111320.0 * std::cos(t.lat_deg * 3.141592653589793 / 180);
                dMax = std::max(dMax, std::hypot(dN, dE));
                ++covered;
                if (std::fabs(e) > 2.0) ++big;
            }
        std::printf("IW%d burst %d (1500 x 25000, %d x %d cells): %ld cells radar-coded; height against the truth rms "
                    "%.3f m, max %.3f m; position max %.3f m; %ld cells off by more than 2 m\n",
                    sw + 1, burst, rows, cols, covered, std::sqrt(h2 / covered), hMax, dMax, big);
        // The DEM's posts triangulated in radar geometry against the generator's bilinear
        // surface through the same posts, over 600 m of relief with 30 m of texture at the
        // posts' scale: a few tenths of a metre, a few metres where slopes face IW1's steep
        // look. (A triangulation plane squeezed by the 2 x 8 looks gave 2 m rms, 30 m at
        // most and a fifth of the cells off by more than 2 m.)
        EXPECT_GT(covered, long(rows) * cols * 99 / 100);
        EXPECT_LT(std::sqrt(h2 / covered), 0.4);
        EXPECT_LT(hMax, 8.0);
        EXPECT_LT(dMax, 12.0);
        EXPECT_LT(big, covered / 20000);
    }
}

} // namespace
