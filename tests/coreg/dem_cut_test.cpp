// DEM cut-out on the generator's primary product: footprints in the map's order, the
// window of the selected bursts with its exact margins, a 3 arc-second source copied
// and a 1 arc-second source thinned, the outline sent before any refusal, and the
// refusals.
#include "coreg/dem_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/external_ui.h"
#include "foundation/gdal_image.h"
#include "foundation/orbit.h"
#include "foundation/proc_error.h"
#include "s1/burst_geometry.h"
#include "s1/precise_orbit.h"
#include "s1/records.h"
#include "s1/safe_reader.h"
#include "tests/generated_stack.h"
#include "tests/test_support.h"
#include "testing/s1sim.h"

namespace {

class DemCut : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 1;
        c.write_slc = false;
        c.write_truth_rasters = false;
        stack_ = std::make_unique<testsupport::GeneratedStack>(c, "/stack");
        scenes_ = new std::vector<SceneRecord>(1);
        read_safe_product((*scenes_)[0], stack_->truth.dates[0].safe_path, "vv");
        const OrbitStateVectors sv =
            read_precise_orbit((*scenes_)[0].subswaths[0], (*scenes_)[0].mission, stack_->truth.orbit_dir);
        orbits_ = new std::vector<Orbit>(1);
        (*orbits_)[0].initialize(sv, kOrbitLagrange);
        compute_burst_centres((*scenes_)[0], (*orbits_)[0]);
    }
    static void TearDownTestSuite()
    {
        delete orbits_;
        delete scenes_;
        stack_.reset();
    }

    // Selection of one burst: subswath sw (0-based), burst b.
    static BurstSelection one_burst(int sw, int b)
    {
        BurstSelection sel;
        for (int s = 0; s < 3; ++s) sel.subswath(s).assign((*scenes_)[0].subswaths[s].burstCount, false);
        sel.subswath(sw)[b] = true;
        return sel;
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static std::vector<SceneRecord>* scenes_;
    static std::vector<Orbit>* orbits_;
};
std::unique_ptr<testsupport::GeneratedStack> DemCut::stack_;
std::vector<SceneRecord>* DemCut::scenes_ = nullptr;
std::vector<Orbit>* DemCut::orbits_ = nullptr;

// The hub's outline signal, recorded on the emitting thread.
struct OutlineRecorder {
    ExternalUI ui;
    std::vector<std::vector<double>> outlines;
    OutlineRecorder()
    {
        QObject::connect(&ui, &ExternalUI::addDEMPolyline, [this](std::vector<double> v) { outlines.push_back(v); });
    }
};

// Window of the footprint box with the cut's margins on a source grid (rows, cols of
// its first sample and steps): [firstRow, lastRow, firstCol, lastCol].
struct Window {
    int r0, r1, c0, c1;
};
Window expected_window(const burst_geo& g, double west, double north, double dx, double dy)
{
    const float lats[4] = {g.lat1, g.lat2, g.lat3, g.lat4}, lons[4] = {g.lon1, g.lon2, g.lon3, g.lon4};
    const float top = static_cast<float>(*std::max_element(lats, lats + 4) + 0.2);
    const float bottom = static_cast<float>(*std::min_element(lats, lats + 4) - 0.2);
    const float left = static_cast<float>(*std::min_element(lons, lons + 4) - 0.5);
    const float right = static_cast<float>(*std::max_element(lons, lons + 4) + 0.5);
    return {static_cast<int>(std::floor((north - top) / dy)), static_cast<int>(std::ceil((north - bottom) / dy)),
            static_cast<int>(std::floor((left - west) / dx)), static_cast<int>(std::ceil((right - west) / dx))};
}

} // namespace

// Footprints: IW1's bursts first, ids running; corner 1 is the first line at near
// range, so it lies at the generator's first geolocation grid point of the burst (the
// grid is on the terrain, the footprint at height 0: a few kilometres at most).
TEST_F(DemCut, FootprintsRunSubswathByBurstWithTheMapCornerOrder)
{
    std::vector<burst_geo> fp;
    list_burst_footprints(*scenes_, *orbits_, fp);
    const SceneRecord& sc = (*scenes_)[0];
    ASSERT_EQ(fp.size(), static_cast<size_t>(sc.subswaths[0].burstCount + sc.subswaths[1].burstCount +
                                             sc.subswaths[2].burstCount));
    for (size_t k = 0; k < fp.size(); ++k) EXPECT_EQ(fp[k].id, static_cast<int>(k));
    const s1sim::SubswathTruth& iw1 = stack_->truth.dates[0].subswaths[0];
    EXPECT_NEAR(fp[0].lat1, iw1.grid_lat_deg[0], 0.03);
    EXPECT_NEAR(fp[0].lon1, iw1.grid_lon_deg[0], 0.04);
    // Far range lies west of near range on this descending-like geometry or east on an
    // ascending one; either way the far corner is the grid's last column.
    EXPECT_NEAR(fp[0].lon2, iw1.grid_lon_deg[iw1.grid_cols - 1], 0.04);
    // The first IW2 burst follows the IW1 bursts.
    const burst_geo& iw2 = fp[sc.subswaths[0].burstCount];
    EXPECT_NEAR(iw2.lon1, stack_->truth.dates[0].subswaths[1].grid_lon_deg[0], 0.04);
}

// The generator's DEM is 3 arc-seconds: the window is copied sample for sample, with
// the geotransform of its first sample, and the outline is the source's.
TEST_F(DemCut, ThreeArcSecondSourceIsCopiedWithExactGeotransform)
{
    testsupport::TempDir dir;
    OutlineRecorder rec;
    cut_dem(*scenes_, *orbits_, stack_->truth.dem_path, dir / "dem90.tif", one_burst(1, 1), &rec.ui);

    DemRaster src;
    src.open(stack_->truth.dem_path);
    ASSERT_EQ(rec.outlines.size(), 1u);
    const std::vector<double> outline = {src.north, src.west, src.north, src.east,
                                         src.south, src.east, src.south, src.west};
    EXPECT_EQ(rec.outlines[0], outline);

    std::vector<burst_geo> fp;
    list_burst_footprints(*scenes_, *orbits_, fp);
    const Window w = expected_window(fp[(*scenes_)[0].subswaths[0].burstCount + 1], src.west, src.north, src.lonStep,
                                     src.latStep);
    DemRaster out;
    out.open(dir / "dem90.tif");
    EXPECT_EQ(out.width, w.c1 - w.c0 + 1);
    EXPECT_EQ(out.height, w.r1 - w.r0 + 1);
    EXPECT_EQ(out.west, src.west + w.c0 * src.lonStep);
    EXPECT_EQ(out.north, src.north - w.r0 * src.latStep);
    EXPECT_EQ(out.lonStep, src.lonStep);
    EXPECT_EQ(out.latStep, src.latStep);
    const matrix<int16> a = out.readBlock(0, 0, out.width, out.height);
    const matrix<int16> b = src.readBlock(w.c0, w.r0, out.width, out.height);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));

    // Every cut carries a mark of its own, even a cut of the same heights: a geoid
    // correction of an earlier cut is told apart by it.
    const std::string first = raster_tag(dir / "dem90.tif", "DEM_CUT_ID");
    cut_dem(*scenes_, *orbits_, stack_->truth.dem_path, dir / "dem90.tif", one_burst(1, 1), nullptr);
    const std::string second = raster_tag(dir / "dem90.tif", "DEM_CUT_ID");
    EXPECT_GE(first.size(), 32u);
    EXPECT_NE(first, second);
    EXPECT_EQ(dem_cut_tags(dir / "dem90.tif"), (RasterTags{{"DEM_CUT_ID", second}}));
}

// A 1 arc-second source (written here) is thinned to every third sample from the
// window's first; the steps triple.
TEST_F(DemCut, OneArcSecondSourceIsThinnedThreeTimes)
{
    testsupport::TempDir dir;
    DemRaster gen;
    gen.open(stack_->truth.dem_path);
    const double step = 1.0 / 3600.0;
    const int cols = static_cast<int>((gen.east - gen.west) / step) + 1;
    const int rows = static_cast<int>((gen.north - gen.south) / step) + 1;
    matrix<int16> fine(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) fine[i][j] = static_cast<int16>((i * 31 + j * 17) % 3000);
    GeoGrid grid;
    grid.west = gen.west;
    grid.north = gen.north;
    grid.lonStep = grid.latStep = step;
    write_int16_geotiff(dir / "dem30.tif", fine, grid);

    cut_dem(*scenes_, *orbits_, dir / "dem30.tif", dir / "dem90.tif", one_burst(0, 0), nullptr);
    std::vector<burst_geo> fp;
    list_burst_footprints(*scenes_, *orbits_, fp);
    const Window w = expected_window(fp[0], grid.west, grid.north, step, step);
    DemRaster out;
    out.open(dir / "dem90.tif");
    EXPECT_EQ(out.width, (w.c1 - w.c0 + 1) / 3);
    EXPECT_EQ(out.height, (w.r1 - w.r0 + 1) / 3);
    EXPECT_EQ(out.west, grid.west + w.c0 * step);
    EXPECT_EQ(out.north, grid.north - w.r0 * step);
    EXPECT_EQ(out.lonStep, 3 * step);
    EXPECT_EQ(out.latStep, 3 * step);
    const matrix<int16> a = out.readBlock(0, 0, out.width, out.height);
    for (int i = 0; i < out.height; ++i)
        for (int j = 0; j < out.width; ++j) ASSERT_EQ(a[i][j], fine[w.r0 + 3 * i][w.c0 + 3 * j]) << i << "," << j;
}

// Refusals: nothing written, the outline already sent when the source was open.
TEST_F(DemCut, RefusalsWriteNothingAndSendTheOutlineFirst)
{
    testsupport::TempDir dir;
    DemRaster gen;
    gen.open(stack_->truth.dem_path);
    std::vector<burst_geo> fp;
    list_burst_footprints(*scenes_, *orbits_, fp);
    const Window w = expected_window(fp[0], gen.west, gen.north, gen.lonStep, gen.latStep);

    // A source that ends 10 samples above the window's last row and starts 4 columns
    // inside the window's first column.
    const int rows = w.r1 - 10, cols = gen.width - (w.c0 + 4);
    const matrix<int16> part = gen.readBlock(w.c0 + 4, 0, cols, rows);
    GeoGrid grid;
    grid.west = gen.west + (w.c0 + 4) * gen.lonStep;
    grid.north = gen.north;
    grid.lonStep = gen.lonStep;
    grid.latStep = gen.latStep;
    write_int16_geotiff(dir / "small.tif", part, grid);
    const float lons[4] = {fp[0].lon1, fp[0].lon2, fp[0].lon3, fp[0].lon4};
    const float left = static_cast<float>(*std::min_element(lons, lons + 4) - 0.5);
    OutlineRecorder rec;
    const std::string text = testsupport::error_text(
        [&] { cut_dem(*scenes_, *orbits_, dir / "small.tif", dir / "dem90.tif", one_burst(0, 0), &rec.ui); });
    EXPECT_EQ(text, "For the security of calculation, dem needs a larger scope!\n\n" +
                        strfmt("needs %f degrees more on the bottom.\n", (w.r1 - rows) * gen.latStep) +
                        strfmt("needs %f degrees more on the left.\n", grid.west - left));
    EXPECT_EQ(rec.outlines.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "dem90.tif"));

    // Neither 1 nor 3 arc-seconds.
    grid.lonStep = grid.latStep = 0.001;
    grid.west = gen.west;
    write_int16_geotiff(dir / "odd.tif", gen.readBlock(0, 0, gen.width, gen.height), grid);
    EXPECT_EQ(testsupport::error_text(
                  [&] { cut_dem(*scenes_, *orbits_, dir / "odd.tif", dir / "dem90.tif", one_burst(0, 0), nullptr); }),
              "not 90 or 30 meter DEM " + (dir / "odd.tif") + " \n");

    // A geotransform that is not finite places nothing (NaN passes every coverage test).
    const double nan = std::nan(""), inf = HUGE_VAL;
    const struct {
        const char* name;
        double west, north, step;
    } notFinite[] = {{"NaN west", nan, gen.north, gen.latStep},
                     {"NaN north", gen.west, nan, gen.latStep},
                     {"infinite step", gen.west, gen.north, inf}};
    for (const auto& c : notFinite) {
        SCOPED_TRACE(c.name);
        grid.west = c.west;
        grid.north = c.north;
        grid.lonStep = grid.latStep = c.step;
        write_int16_geotiff(dir / "notfinite.tif", gen.readBlock(0, 0, gen.width, gen.height), grid);
        const std::string text = testsupport::error_text([&] {
            cut_dem(*scenes_, *orbits_, dir / "notfinite.tif", dir / "dem90.tif", one_burst(0, 0), nullptr);
        });
        const std::string ending = "), such rasters can not be used: " + (dir / "notfinite.tif") + " !\n";
        EXPECT_EQ(text.rfind("DEM has a geotransform that is not finite (", 0), 0u) << text;
        EXPECT_TRUE(text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
            << text;
        EXPECT_FALSE(std::filesystem::exists(dir / "dem90.tif"));
    }

    BurstSelection none = one_burst(0, 0);
    none.IW1[0] = false;
    EXPECT_EQ(testsupport::error_text(
                  [&] { cut_dem(*scenes_, *orbits_, stack_->truth.dem_path, dir / "dem90.tif", none, &rec.ui); }),
              "no burst is selected, the DEM can not be cut \n");
    EXPECT_EQ(testsupport::error_text(
                  [&] { cut_dem(*scenes_, *orbits_, dir / "none.tif", dir / "dem90.tif", one_burst(0, 0), nullptr); }),
              "can not open image file: " + (dir / "none.tif") + " \n");
    EXPECT_FALSE(std::filesystem::exists(dir / "dem90.tif"));
}
