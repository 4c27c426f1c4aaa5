// The synthetic stack's DEM in heights above the geoid, with and without DEM errors,
// brought back to ellipsoidal heights by the processing's own geoid correction (the
// EGM96 synthesis, independent of the PROJ grid the generator subtracted): it must give
// the generator's analytic terrain, up to the rounding of the two Int16 rasters, the
// difference of the two geoid interpolations and the configured DEM error.
#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "coreg/geoid.h"
#include "testing/s1sim.h"
#include "tests/generated_stack.h"
#include "tests/test_support.h"

namespace {

struct Raster {
    int w = 0, h = 0;
    double gt[6] = {};
    std::vector<double> v;
};

Raster read_raster(const std::string& path)
{
    Raster r;
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    EXPECT_NE(ds, nullptr) << path;
    if (!ds) return r;
    r.w = GDALGetRasterXSize(ds);
    r.h = GDALGetRasterYSize(ds);
    GDALGetGeoTransform(ds, r.gt);
    r.v.resize(static_cast<size_t>(r.w) * r.h);
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, r.w, r.h, r.v.data(), r.w, r.h, GDT_Float64, 0, 0),
              CE_None);
    GDALClose(ds);
    return r;
}

TEST(GeneratedDem, GeoidHeightsComeBackToTheTerrainThroughTheGeoidCorrection)
{
    const std::shared_ptr<const Egm96Geoid> model = load_egm96(testsupport::bin_dir() + "/");
    const struct {
        double error_rms_m;
    } cases[] = {{0.0}, {6.0}};
    for (const auto& cs : cases) {
        SCOPED_TRACE("DEM error rms " + std::to_string(cs.error_rms_m));
        s1sim::SimConfig c;
        c.dates = 1;
        c.bursts = 1;
        c.lines_per_burst = 120;
        c.samples_per_burst = 400;
        c.write_slc = false;
        c.dem_geoid_heights = true;
        c.dem_error_rms_m = cs.error_rms_m;
        testsupport::GeneratedStack stack(c);
        const std::string corrected = stack.dir.path() + "/dem_ellipsoid.tif";
        correct_dem_geoid(corrected, stack.truth.dem_path, *model);
        const Raster geoid = read_raster(stack.truth.dem_path), ell = read_raster(corrected);
        ASSERT_EQ(geoid.v.size(), ell.v.size());
        double raw_sum = 0, worst = 0, err_sq = 0;
        size_t n = 0;
        for (int r = 0; r < geoid.h; r += 7)
            for (int col = 0; col < geoid.w; col += 7) {
                // Sample (r, col) holds the height at (north - r step, west + col step).
                const double lat = geoid.gt[3] + r * geoid.gt[5];
                const double lon = geoid.gt[0] + col * geoid.gt[1];
                const double terrain = s1sim::terrain_height_m(c, lat, lon);
                const size_t i = static_cast<size_t>(r) * geoid.w + col;
                const double error = s1sim::dem_error_m(c, lat, lon);
                raw_sum += geoid.v[i] - terrain;
                worst = std::max(worst, std::fabs(ell.v[i] - terrain - error));
                err_sq += (ell.v[i] - terrain) * (ell.v[i] - terrain);
                ++n;
            }
        const double raw_mean = raw_sum / n, rms = std::sqrt(err_sq / n);
        std::printf("DEM file - terrain: mean %.2f m (minus the undulation); corrected - terrain - configured error: "
                    "max %.2f m; corrected - terrain rms %.2f m\n", raw_mean, worst, rms);
        // Around 38.9 N 116.6 W the geoid lies about 20 m below the ellipsoid.
        EXPECT_GT(raw_mean, 15.0);
        EXPECT_LT(raw_mean, 25.0);
        // Three roundings to whole metres (terrain grid, DEM file, corrected file) and the
        // two geoid interpolations.
        EXPECT_LT(worst, 2.0);
        EXPECT_NEAR(rms, cs.error_rms_m, 0.15 * cs.error_rms_m + 0.6);
    }
}

} // namespace
