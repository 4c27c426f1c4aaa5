// The whole chain on a stack generated with every realism option of the generator on at
// its real-data value (real incidence, timing errors, terrain texture, reflectivity, DEM
// heights above the geoid with a DEM error, decorrelation, each date's own spectrum):
// Coregan with the geoid and DEM-to-SAR offset corrections, Tessellan's run, the
// unwrapper on every pair and the stacking task. Tessellan's radar-coded heights are
// compared with the generator's ellipsoidal terrain, and the geocoded rate map with the
// generator's velocity field (referenced like the stack at the mosaic's centre cell, times
// the rate conversion's known bias), over the cells of mean coherence 0.5 and more, apart
// for the cells within two cells of no data and for the interior. The same stack without
// the decorrelation shows the processing's own error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "interferogram/pair_list.h"
#include "tests/coregan_run.h"
#include "tests/raster_test_io.h"
#include "tests/stack_chain.h"
#include "tests/tessellan_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMultiAz = 2, kMultiRg = 8;

// Coregan, Tessellan (12 pairs of up to 36 days), the unwrapping and the stacking on
// `config`; the radar-coded heights checked against the terrain; the geocoded rate
// compared with the truth over the cells of mean coherence 0.5 and more.
testsupport::RateComparison run_chain(const s1sim::SimConfig& config)
{
    testsupport::CoreganProject project(config);
    project.geoidFlag = "1";
    project.demSarOffsetFlag = "1";
    testsupport::Recorder coregan, tessellan;
    project.run(0, coregan);
    const std::string resultDir = project.stack.dir / "intf";
    project.set_tessellan_params(resultDir, kMultiAz, kMultiRg, 36);
    testsupport::run_tessellan(0, tessellan);
    const std::vector<IntfPair> pairs = read_intf_list(resultDir + "/IntfList.txt");
    EXPECT_EQ(pairs.size(), 12u);

    // Tessellan's heights are those of the geoid-corrected DEM: above the ellipsoid, as the
    // generator's terrain (the DEM file holds them above the geoid, some 20 m apart here).
    const std::string primaryDate = project.stack.truth.dates[0].date;
    const matrix<real4> radarRate0 = testsupport::read_float(resultDir + "/" + primaryDate + "-" +
                                                             project.stack.truth.dates[1].date + "/coh_multi.tif");
    const unsigned rows = radarRate0.lines(), cols = radarRate0.pixels();
    matrix<real4> outLat(rows, cols), outLon(rows, cols), outDem(rows, cols);
    EXPECT_TRUE(read_binary_matrix(resultDir + "/outlat.dat", outLat));
    EXPECT_TRUE(read_binary_matrix(resultDir + "/outlon.dat", outLon));
    EXPECT_TRUE(read_binary_matrix(resultDir + "/outdem.dat", outDem));
    double sum = 0, ss = 0;
    long n = 0;
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c) {
            if (outLat[r][c] == 0 && outLon[r][c] == 0) continue;
            const double d = outDem[r][c] - s1sim::terrain_height_m(config, outLat[r][c], outLon[r][c]);
            sum += d;
            ss += d * d;
            ++n;
        }
    EXPECT_GT(n, long(rows) * cols / 2);
    n = std::max(n, 1L);
    const double undulation = s1sim::egm96_grid_undulation_m(config.centre_lat_deg, config.centre_lon_deg);
    std::printf("radar-coded heights against the ellipsoidal terrain over %ld cells: mean %+.2f m, rms %.2f m (the "
                "geoid lies %.1f m from the ellipsoid here; the DEM error is %.1f m rms)\n",
                n, sum / n, std::sqrt(ss / n), undulation, config.dem_error_rms_m);
    EXPECT_GT(std::fabs(undulation), 10.0);
    EXPECT_LT(std::fabs(sum / n), 2.0);
    EXPECT_LT(std::sqrt(ss / n), 2 * config.dem_error_rms_m);

    // Unwrapping and stacking, as the window's tasks run them; the geocoded rate against
    // the truth over the cells of mean coherence 0.5 and more.
    testsupport::unwrap_and_stack(resultDir, pairs);
    const testsupport::RateComparison rate =
        testsupport::compare_geocoded_rate(config, project.stack.truth, resultDir, 0.5);
    EXPECT_GT(rate.interior.mm.size(), 2000u);
    EXPECT_GT(rate.border.mm.size(), 100u);
    const testsupport::RateErrors all = rate.all();
    for (const testsupport::RateErrors* e : {&all, &rate.interior, &rate.border})
        std::printf("%s: %zu cells of mean coherence >= 0.5, rms %.3f, p95 %.3f, max %.3f mm/yr\n",
                    e == &all ? "all" : (e == &rate.interior ? "interior" : "within two cells of no data"),
                    e->mm.size(), e->rms(), e->quantile(0.95), e->quantile(1.0));
    return rate;
}

} // namespace

// Without decorrelation the error is the processing's own: within 1 mm/year over the
// interior and next to the borders of the data alike (0.4 mm/year is seen).
TEST(RealisticChain, WithoutDecorrelationTheRateHoldsTheTruthWithinAMillimetrePerYear)
{
    const testsupport::RateComparison rate = run_chain(testsupport::realistic_bowl_stack(false));
    EXPECT_LT(rate.interior.rms(), 1.0);
    EXPECT_LT(rate.border.rms(), 1.0);
    EXPECT_LT(rate.interior.quantile(0.95), 2.0);
    EXPECT_LT(rate.border.quantile(0.95), 2.0);
}

// With the scene's decorrelation (coherence 0.6 to 0.95, 180 days) about 2 mm/year of
// noise remain in the cells of mean coherence 0.5 and more over this stack's 60 days.
TEST(RealisticChain, GeocodedRateMatchesTheTruthUpToTheBordersOfTheData)
{
    const testsupport::RateComparison rate = run_chain(testsupport::realistic_bowl_stack(true));
    const testsupport::RateErrors& interior = rate.interior;
    const testsupport::RateErrors& border = rate.border;
    ASSERT_GT(border.mm.size(), 100u);
    // The cells near no data lie at the mosaic's edges, where the scene's coherence is
    // lowest: they are compared with interior cells of the same coherence (bands of 0.05),
    // each band's mean square error of the interior weighted by the border's cells in it.
    std::vector<double> interiorSum(10, 0.0), interiorCount(10, 0.0);
    const auto band = [](double coh) { return std::min(9, static_cast<int>((coh - 0.5) / 0.05)); };
    for (size_t k = 0; k < interior.mm.size(); ++k) {
        interiorSum[band(interior.coherence[k])] += interior.mm[k] * interior.mm[k];
        interiorCount[band(interior.coherence[k])] += 1;
    }
    double expected = 0, matched = 0;
    for (size_t k = 0; k < border.mm.size(); ++k) {
        const int b = band(border.coherence[k]);
        if (interiorCount[b] < 20) continue;
        expected += interiorSum[b] / interiorCount[b];
        matched += 1;
    }
    ASSERT_GT(matched, 0.9 * border.mm.size());
    const double interiorAtBorderCoherence = std::sqrt(expected / matched);
    std::printf("interior cells at the coherence of the cells near no data: rms %.3f mm/yr\n",
                interiorAtBorderCoherence);
    EXPECT_LT(border.rms(), 1.25 * interiorAtBorderCoherence);
    EXPECT_LT(border.quantile(1.0), 3 * border.quantile(0.95));
    EXPECT_LT(interior.rms(), 2.5);
}
