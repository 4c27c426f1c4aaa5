// Amplitude simulation against the synthetic generator's truth: the radar-coded heights
// against the terrain height under every primary pixel, the flat-terrain backscatter
// against the incidence of the generator's geolocation grid, and the DEM refinement
// against polynomials it must (or, at the block's edges, need not) reproduce.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "coreg/amp_sim.h"
#include "coreg/interp_kernel.h"
#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "s1/burst_geometry.h"
#include "s1/product_loader.h"
#include "tests/generated_stack.h"
#include "tests/test_support.h"

namespace {

constexpr int kSw = 1; // IW2
constexpr int kMlAz = 2, kMlRg = 8;

struct SimulatedBurst {
    std::unique_ptr<testsupport::GeneratedStack> stack;
    std::unique_ptr<LoadedProduct> product;
    BurstParams bp;
    matrix<real4> simAmp, radardem, truthHeight;

    explicit SimulatedBurst(const s1sim::SimConfig& c, int burst = 1)
    {
        stack = std::make_unique<testsupport::GeneratedStack>(c, "/stack");
        ProductLoadOptions options;
        product = std::make_unique<LoadedProduct>(
            load_s1_product(stack->truth.dates[0].safe_path, stack->truth.orbit_dir, nullptr, options));
        get_burst_params(product->scene.subswaths[kSw], bp, burst);
        simAmp.resize(bp.lines / kMlAz, bp.samples / kMlRg);
        radardem.resize(bp.lines / kMlAz, bp.samples / kMlRg);
        EXPECT_TRUE(simulate_radarcode_amp(simAmp, radardem, bp, product->orbit, kMlAz, kMlRg,
                                           stack->truth.dem_path, 2));
        truthHeight.resize(bp.lines, bp.samples);
        GdalImage img;
        img.openRead(stack->truth.truth_dir + "/height_iw2.tif");
        img.readBlock(0, burst * bp.lines, bp.samples, bp.lines, truthHeight);
        img.close();
    }
};

s1sim::SimConfig metadata_only()
{
    s1sim::SimConfig c;
    c.dates = 1;
    c.write_slc = false;
    return c;
}

TEST(AmpSim, RadarCodedHeightsFollowTheTerrainUnderEveryPixel)
{
    const SimulatedBurst s(metadata_only());
    const int rows = static_cast<int>(s.radardem.lines()), cols = static_cast<int>(s.radardem.pixels());
    double e2 = 0, eMax = 0;
    long covered = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const float h = s.radardem[r][c];
            if (h == 0.0f) continue;
            const double e = h - s.truthHeight[r * kMlAz][c * kMlRg];
            e2 += e * e;
            eMax = std::max(eMax, std::fabs(e));
            ++covered;
        }
    // Every node lies inside the triangulated DEM block but the very last row or column.
    EXPECT_GE(covered, static_cast<long>(rows - 1) * (cols - 1));
    // 600 m of smooth relief on 3" posts: the DEM's metre rounding and the interpolations.
    EXPECT_LT(std::sqrt(e2 / covered), 0.5);
    EXPECT_LT(eMax, 2.0);
    // Slopes facing the radar (height rising with range) are bright, slopes facing away
    // dark: the simulated amplitude follows the truth's height change along range.
    double sa = 0, sd = 0, saa = 0, sdd = 0, sad = 0;
    long n = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c) {
            ASSERT_GE(s.simAmp[r][c], 0.0f);
            const double a = s.simAmp[r][c];
            const double d = s.truthHeight[r * kMlAz][(c + 1) * kMlRg] - s.truthHeight[r * kMlAz][c * kMlRg];
            sa += a, sd += d, saa += a * a, sdd += d * d, sad += a * d;
            ++n;
        }
    const double corr = (sad - sa * sd / n) / std::sqrt((saa - sa * sa / n) * (sdd - sd * sd / n));
    EXPECT_GT(corr, 0.8);
}

TEST(AmpSim, FlatTerrainGivesTheIncidenceModel)
{
    s1sim::SimConfig cfg = metadata_only();
    cfg.relief_m = 0.0;
    cfg.bursts = 2;
    const SimulatedBurst s(cfg, 0);
    const s1sim::SubswathTruth& t = s.stack->truth.dates[0].subswaths[kSw];
    const double rho = s.bp.rangePixelSpacing, alpha = s.bp.azimuthPixelSpacing;
    // Grid points of the first geolocation row (the burst's first line) inside the burst.
    int compared = 0;
    for (int k = 0; k < t.grid_cols; ++k) {
        const double pixel = (t.grid_range_time_s[k] - s.bp.rangeStart) / s.bp.rangeSampleTime;
        const int c = static_cast<int>(std::lround(pixel / kMlRg));
        if (c < 1 || c >= static_cast<int>(s.simAmp.pixels()) - 1) continue;
        const double theta = t.grid_incidence_deg[k] * 3.141592653589793 / 180.0;
        const double expected = rho * std::cos(theta) / std::sin(theta) * alpha * std::cos(theta) * std::cos(theta);
        // The simulation's incidence is geocentric, the generator's geodetic (up to 0.2
        // degree apart), and its slope term sees the DEM's metre rounding: 1.5%.
            EXPECT_NEAR(s.simAmp[1][c], expected, 0.015 * expected) << "column " << c;
        EXPECT_NEAR(s.radardem[1][c], cfg.base_height_m, 1.0);
        ++compared;
    }
    EXPECT_GE(compared, 10);
}

TEST(AmpSim, RefusesWrongOutputsAndTooSmallDems)
{
    const SimulatedBurst s(metadata_only());
    matrix<real4> amp(s.simAmp), dem(s.radardem), small(3, 3);
    // Sizes are checked before the DEM is opened.
    try {
        simulate_radarcode_amp(small, dem, s.bp, s.product->orbit, kMlAz, kMlRg, "/nonexistent/dem.tif", 2);
        FAIL() << "a wrong output size was accepted";
    } catch (const ProcError& e) {
        EXPECT_STREQ(e.what(), "problems about size of return sim_amp and radardem");
    }
    // A DEM cut tight around the burst's footprint: the height margin and the ten-pixel
    // pad reach beyond it.
    DemRaster full;
    full.open(s.stack->truth.dem_path);
    double latMin = 90, latMax = -90, lonMin = 180, lonMax = -180;
    const s1sim::SubswathTruth& t = s.stack->truth.dates[0].subswaths[kSw];
    for (size_t k = 0; k < t.grid_lat_deg.size(); ++k) {
        latMin = std::min(latMin, t.grid_lat_deg[k]);
        latMax = std::max(latMax, t.grid_lat_deg[k]);
        lonMin = std::min(lonMin, t.grid_lon_deg[k]);
        lonMax = std::max(lonMax, t.grid_lon_deg[k]);
    }
    const int r0 = static_cast<int>((full.north - latMax) / full.latStep);
    const int r1 = static_cast<int>((full.north - latMin) / full.latStep) + 1;
    const int c0 = static_cast<int>((lonMin - full.west) / full.lonStep);
    const int c1 = static_cast<int>((lonMax - full.west) / full.lonStep) + 1;
    const matrix<int16> tight = full.readBlock(c0, r0, c1 - c0 + 1, r1 - r0 + 1);
    GeoGrid grid;
    grid.west = full.west + c0 * full.lonStep;
    grid.north = full.north - r0 * full.latStep;
    grid.lonStep = full.lonStep;
    grid.latStep = full.latStep;
    const std::string tightPath = s.stack->dir.path() + "/tight.tif";
    write_int16_geotiff(tightPath, tight, grid);
    try {
        simulate_radarcode_amp(amp, dem, s.bp, s.product->orbit, kMlAz, kMlRg, tightPath, 2);
        FAIL() << "a DEM without margins was accepted";
    } catch (const ProcError& e) {
        EXPECT_STREQ(e.what(), "input dem region is smaller than required in SAR imge amplitude simulation");
    }
}

// A 7 x 7 block refined twice: nodes of the block stay, the last row and column copy
// the block, the interior follows the cubic kernel (which reproduces a quadratic) and
// the border band is bilinear (the chord of the quadratic).
TEST(AmpSim, OversampledDemKeepsNodesAndUsesTheKernelInside)
{
    matrix<int16> block(7, 7);
    auto quad = [](double i, double j) { return 10.0 * i * i + 3.0 * j; };
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) block[i][j] = static_cast<int16>(quad(i, j));
    InterpKernel cubic;
    ASSERT_TRUE(create_cubic_kernel(cubic, kCubicKernelType, 1000, 6));
    matrix<real4> out(13, 13);
    ASSERT_TRUE(oversample_dem(out, block, 2, cubic));
    for (int j = 0; j < 13; ++j) EXPECT_EQ(out[12][j], block[6][j / 2]) << j;
    for (int i = 0; i < 13; ++i) EXPECT_EQ(out[i][12], block[i / 2][6]) << i;
    for (int i = 0; i < 12; i += 2)
        for (int j = 0; j < 12; j += 2) EXPECT_NEAR(out[i][j], block[i / 2][j / 2], 1e-3) << i << "," << j;
    // Interior node (5, 5): block position 2.5 (table row 500 of 1000: fraction 500/999).
    const double frac = 500.0 / 999.0;
    EXPECT_NEAR(out[5][5], quad(2 + frac, 2 + frac), 0.05);
    // Border nodes (1, 1) and (9, 9): bilinear, the chord between block nodes.
    EXPECT_NEAR(out[1][1], 0.5 * (quad(0, 0.5) + quad(1, 0.5)), 1e-3);
    EXPECT_NEAR(out[9][9], 0.5 * (quad(4, 4.5) + quad(5, 4.5)), 1e-3);

    matrix<real4> wrong(12, 13);
    EXPECT_THROW(oversample_dem(wrong, block, 2, cubic), ProcError);
    EXPECT_THROW(oversample_dem(out, block, 1, cubic), ProcError);
}

} // namespace
