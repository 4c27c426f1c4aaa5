// The export's geometry grids on a generated scene: the radar-coded heights, latitudes and
// longitudes of the multilooked grid against the generator's own geolocation on its
// terrain, the geocoded mean maps against the generator's radar positions of the DEM posts
// (with the rule of the last grid row and column), the mean coherence of the pairs, and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/platform.h"
#include "testing/sim_internal.h"
#include "tests/generated_stack.h"
#include "tests/raster_test_io.h"
#include "tests/test_support.h"
#include "vartrance/dem_radarcode.h"
#include "vartrance/export_state.h"
#include "vartrance/product_scan.h"
#include "vartrance/ps_mean_maps.h"

namespace fs = std::filesystem;
using testsupport::error_text;

namespace {

constexpr int kMa = 4, kMr = 16;
constexpr double kDeg = 3.14159265358979323846 / 180;

class ExportGrids : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 2;
        c.bursts = 2;
        c.write_slc = false;
        c.write_truth_rasters = false;
        stack_ = std::make_unique<testsupport::GeneratedStack>(c);
        scene_ = s1sim::build_scene(c);
        BurstSelection all;
        all.IW1 = all.IW2 = all.IW3 = {true, true};
        std::string date;
        scan_s1_images(stack_->truth.primary_dir, stack_->truth.orbit_dir, all, 0, 2, date, primary_, vectors_);
        rows_ = primary_.lines / kMa;
        cols_ = primary_.samples / kMr;
    }
    static void TearDownTestSuite() { stack_.reset(); }

    // Full-resolution line and sample of a ground point on the primary orbit of the generator.
    static void radar_position(double lat_deg, double lon_deg, double h, double& line, double& sample)
    {
        const s1sim::SimOrbit& o = scene_.dates[0].orbit;
        const s1sim::Vec3 p = s1sim::geodetic_to_ecef(lat_deg * kDeg, lon_deg * kDeg, h);
        const double t = s1sim::zero_doppler_time(o, p, primary_.midAzimuthTime);
        const double range = s1sim::norm(p - o.position(t)) / s1sim::kLightSpeed;
        line = (t - primary_.azimuthStart) / primary_.azimuthTimeInterval;
        sample = (range - primary_.rangeStart) / primary_.rangeSampleTime;
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static s1sim::Scene scene_;
    static BurstParams primary_;
    static OrbitStateVectors vectors_;
    static int rows_, cols_;
    testsupport::TempDir dir;
};
std::unique_ptr<testsupport::GeneratedStack> ExportGrids::stack_;
s1sim::Scene ExportGrids::scene_;
BurstParams ExportGrids::primary_;
OrbitStateVectors ExportGrids::vectors_;
int ExportGrids::rows_ = 0, ExportGrids::cols_ = 0;

} // namespace

TEST_F(ExportGrids, RadarCodedPositionsLieOnTheGeneratorsTerrain)
{
    radar_code_dem(stack_->truth.dem_path, primary_, vectors_, kMa, kMr, dir / "outlat.dat", dir / "outlon.dat",
                   dir / "outdem.dat");
    matrix<real4> lat(rows_, cols_), lon(rows_, cols_), hgt(rows_, cols_);
    for (const char* name : {"outlat.dat", "outlon.dat", "outdem.dat"})
        EXPECT_EQ(fs::file_size(dir / name), static_cast<std::uintmax_t>(rows_) * cols_ * 4) << name;
    read_binary_float(dir / "outlat.dat", lat);
    read_binary_float(dir / "outlon.dat", lon);
    read_binary_float(dir / "outdem.dat", hgt);
    // Where the generator's radar sees the cell's ground point on its terrain.
    const s1sim::SimConfig& config = stack_->config;
    const auto terrain = [&](double la, double lo) { return s1sim::terrain_height_m(config, la, lo); };
    double worstGround = 0, worstH = 0;
    int checked = 0;
    for (int r = 0; r < rows_; r += 7)
        for (int c = 0; c < cols_; c += 11) {
            // The cell's centre: the middle of the lines and samples it averages.
            const double t = primary_.azimuthStart + (r * kMa + 0.5 * (kMa - 1)) * primary_.azimuthTimeInterval;
            const double range =
                s1sim::kLightSpeed * (primary_.rangeStart + (c * kMr + 0.5 * (kMr - 1)) * primary_.rangeSampleTime);
            double la = 0, lo = 0;
            const double h = s1sim::geolocate_on_terrain(scene_.dates[0].orbit, t, range, terrain, la, lo);
            const double north = (lat[r][c] * kDeg - la) * 6371e3;
            const double east = (lon[r][c] * kDeg - lo) * 6371e3 * std::cos(la);
            worstGround = std::max(worstGround, std::hypot(north, east));
            worstH = std::max(worstH, std::fabs(hgt[r][c] - h));
            ++checked;
        }
    std::printf("radar coding against the generator over %d cells: ground %.2f m, height %.2f m\n", checked,
                worstGround, worstH);
    // The DEM holds whole metres interpolated between posts; a height error of dh moves the
    // point by dh / tan(incidence) in ground range, about 1.5 dh here.
    EXPECT_LT(worstH, 1.0);
    EXPECT_LT(worstGround, 1.5);
}

TEST_F(ExportGrids, DemThatDoesNotCoverTheImageIsAnError)
{
    // A DEM of 50 x 50 posts a degree north of the scene.
    DemRaster full;
    full.open(stack_->truth.dem_path);
    GeoGrid grid;
    grid.west = full.west;
    grid.north = full.north + 1.0;
    grid.latStep = full.latStep;
    grid.lonStep = full.lonStep;
    full.close();
    write_int16_geotiff(dir / "far.tif", matrix<int16>(50, 50), grid);
    EXPECT_EQ(error_text([&] {
                  radar_code_dem(dir / "far.tif", primary_, vectors_, kMa, kMr, dir / "lat", dir / "lon", dir / "dem");
              }),
              "the size of dem is smaller than it is needed \n");
    EXPECT_FALSE(file_exists(dir / "dem"));
}

TEST_F(ExportGrids, GeocodedMapsTakeTheRadarValueOfEveryPost)
{
    // Two radar grids holding their own row and column numbers plus 1 (0 would be no data):
    // a geocoded post shows where the geocoding placed it.
    matrix<real4> rowGrid(rows_, cols_), colGrid(rows_, cols_);
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c) rowGrid[r][c] = r + 1, colGrid[r][c] = c + 1;
    matrix<real4> geoRow, geoCol;
    PsGridExtent e, e2, direct;
    geocode_mean_maps(stack_->truth.dem_path, primary_, vectors_, kMa, kMr, rowGrid, geoRow, e);
    geocode_mean_maps(stack_->truth.dem_path, primary_, vectors_, kMa, kMr, colGrid, geoCol, e2);
    ps_grid_extent(stack_->truth.dem_path, primary_, vectors_, kMa, kMr, direct);
    ASSERT_EQ(geoRow.lines(), static_cast<unsigned>(e.rows));
    ASSERT_EQ(geoRow.pixels(), static_cast<unsigned>(e.cols));
    for (const PsGridExtent& x : {e2, direct}) {
        EXPECT_EQ(x.rows, e.rows);
        EXPECT_EQ(x.cols, e.cols);
        EXPECT_EQ(x.latMax, e.latMax);
        EXPECT_EQ(x.lonMin, e.lonMin);
    }
    DemRaster dem;
    dem.open(stack_->truth.dem_path);
    EXPECT_EQ(e.latStep, dem.latStep);
    EXPECT_EQ(e.lonStep, dem.lonStep);
    const double i0 = (dem.north - e.latMax) / dem.latStep, j0 = (e.lonMin - dem.west) / dem.lonStep;
    EXPECT_NEAR(i0, std::round(i0), 1e-6); // on the DEM's post lattice
    EXPECT_NEAR(j0, std::round(j0), 1e-6);
    const matrix<int16> heights = dem.readBlockClipped(static_cast<int>(std::round(j0)),
                                                       static_cast<int>(std::round(i0)), e.cols, e.rows);

    int inside = 0, edge = 0, outside = 0;
    const double lastLine = primary_.lines - 1.0, lastSample = primary_.samples - 1.0;
    for (int i = 0; i < e.rows; ++i)
        for (int j = 0; j < e.cols; ++j) {
            double line = 0, sample = 0;
            radar_position(e.latMax - i * e.latStep, e.lonMin + j * e.lonStep, heights[i][j], line, sample);
            // Cells stand at the centres of the lines and samples they average; before the
            // first centre the first row or column holds.
            const double row = (line - 0.5 * (kMa - 1)) / kMa, col = (sample - 0.5 * (kMr - 1)) / kMr;
            const float gr = geoRow[i][j], gc = geoCol[i][j];
            const auto near = [](double v, double at, double tol) { return std::fabs(v - at) < tol; };
            if (near(line, 0, 0.04) || near(line, lastLine, 0.04) || near(sample, 0, 0.16) ||
                near(sample, lastSample, 0.16) || near(row, 0, 0.01) || near(col, 0, 0.01) ||
                near(row, rows_ - 1, 0.01) || near(col, cols_ - 1, 0.01))
                continue; // too close to a border to tell on which side it falls
            if (line < 0 || line > lastLine || sample < 0 || sample > lastSample) {
                ++outside;
                EXPECT_EQ(gr, 0.0f) << i << " " << j;
                EXPECT_EQ(gc, 0.0f) << i << " " << j;
            } else if (row > rows_ - 1 || col > cols_ - 1) {
                // The last grid row or column: the grid's bottom-right cell.
                ++edge;
                EXPECT_EQ(gr, rows_) << i << " " << j;
                EXPECT_EQ(gc, cols_) << i << " " << j;
            } else {
                ++inside;
                EXPECT_NEAR(gr, std::max(row, 0.0) + 1, 0.005) << i << " " << j;
                EXPECT_NEAR(gc, std::max(col, 0.0) + 1, 0.005) << i << " " << j;
            }
        }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(edge, 10);
    EXPECT_GT(outside, 100);
}

TEST_F(ExportGrids, MeanCoherenceOfThePairsAndItsGeocodedMaps)
{
    const std::string list = dir / "intf";
    const auto constant = [&](float v) {
        matrix<real4> m(rows_, cols_);
        for (real4& x : m) x = v;
        return m;
    };
    for (const auto& [pair, value] : {std::pair<std::string, float>{"20200511-20200523", 0.2f},
                                      std::pair<std::string, float>{"20200523-20200604", 0.6f}}) {
        fs::create_directories(list + "/" + pair);
        testsupport::write_float(list + "/" + pair + "/coh_multi.tif", constant(value));
    }
    PsGridExtent extent;
    // Without the mean amplitude: the mean coherence is written, then the refusal.
    EXPECT_EQ(error_text([&] {
                  compute_ps_mean_maps({"20200511-20200523"}, primary_, vectors_, stack_->truth.dem_path, list, kMa,
                                       kMr, extent, nullptr);
              }),
              "file don't exist: " + list + "/meanAMP_multi.tif\nUse \"Tessellan.exe\" to generate meanAMP first.");
    EXPECT_EQ(testsupport::read_float(list + "/meanCOH_multi.tif")[3][5], 0.2f);
    EXPECT_FALSE(file_exists(list + "/meanCOH_geocode.tif"));

    testsupport::write_float(list + "/meanAMP_multi.tif", constant(3.0f));
    compute_ps_mean_maps({"20200511-20200523", "20200523-20200604"}, primary_, vectors_, stack_->truth.dem_path, list,
                         kMa, kMr, extent, nullptr);
    const matrix<real4> mean = testsupport::read_float(list + "/meanCOH_multi.tif");
    ASSERT_EQ(mean.lines(), static_cast<unsigned>(rows_));
    ASSERT_EQ(mean.pixels(), static_cast<unsigned>(cols_));
    for (real4 v : mean) ASSERT_NEAR(v, 0.4f, 1e-6);
    PsGridExtent direct;
    ps_grid_extent(stack_->truth.dem_path, primary_, vectors_, kMa, kMr, direct);
    EXPECT_EQ(extent.rows, direct.rows);
    EXPECT_EQ(extent.cols, direct.cols);
    for (const auto& [name, value] : {std::pair<const char*, float>{"meanCOH_geocode.tif", 0.4f},
                                      std::pair<const char*, float>{"meanAMP_geocode.tif", 3.0f}}) {
        SCOPED_TRACE(name);
        const matrix<real4> geo = testsupport::read_float(list + "/" + name);
        ASSERT_EQ(geo.lines(), static_cast<unsigned>(extent.rows));
        ASSERT_EQ(geo.pixels(), static_cast<unsigned>(extent.cols));
        int filled = 0;
        for (real4 v : geo) {
            if (v == 0.0f) continue;
            ++filled;
            ASSERT_NEAR(v, value, 1e-5);
        }
        EXPECT_GT(filled, static_cast<int>(geo.size() / 4));
        EXPECT_LT(filled, static_cast<int>(geo.size()));
        // Georeferenced on the grid of the extent.
        DemRaster asDem;
        asDem.open(list + "/" + name);
        EXPECT_NEAR(asDem.north, extent.latMax, 1e-9);
        EXPECT_NEAR(asDem.west, extent.lonMin, 1e-9);
    }
}
