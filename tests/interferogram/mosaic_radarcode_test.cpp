// Radar coding of the mosaic against the synthetic generator's own geometry: its orbit,
// its zero-Doppler solver and its geolocation on the terrain (testing/, independent of
// foundation/), on the generator's DEM, a DEM of zeros and a finer DEM cut into blocks.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coreg/burst_pair.h"
#include "foundation/external_ui.h"
#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "interferogram/mosaic_geometry.h"
#include "interferogram/mosaic_radarcode.h"
#include "s1/product_loader.h"
#include "tests/generated_stack.h"
#include "tests/test_support.h"
#include "testing/sim_internal.h"

namespace {

std::vector<float> read_floats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> v(std::filesystem::file_size(path) / sizeof(float));
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    return v;
}

// A DEM file as a surface: bilinear between its posts, voids 0 m (as the generator's
// data terrain is bilinear between the posts it writes).
class DemSurface {
public:
    explicit DemSurface(const std::string& path)
    {
        DemRaster dem;
        dem.open(path);
        north_ = dem.north;
        west_ = dem.west;
        latStep_ = dem.latStep;
        lonStep_ = dem.lonStep;
        posts_ = dem.readBlock(0, 0, dem.width, dem.height);
    }
    double operator()(double lat_deg, double lon_deg) const
    {
        const double fr = (north_ - lat_deg) / latStep_, fc = (lon_deg - west_) / lonStep_;
        const int r = std::clamp(static_cast<int>(std::floor(fr)), 0, static_cast<int>(posts_.lines()) - 2);
        const int c = std::clamp(static_cast<int>(std::floor(fc)), 0, static_cast<int>(posts_.pixels()) - 2);
        const double a = fr - r, b = fc - c;
        auto h = [&](int i, int j) { return posts_[i][j] == -32768 ? 0.0 : double(posts_[i][j]); };
        return (1 - a) * ((1 - b) * h(r, c) + b * h(r, c + 1)) + a * ((1 - b) * h(r + 1, c) + b * h(r + 1, c + 1));
    }

private:
    double north_ = 0, west_ = 0, latStep_ = 0, lonStep_ = 0;
    matrix<int16> posts_;
};

// The five output files of one run.
struct RadarLlh {
    int rows = 0, cols = 0;
    std::vector<float> lat, lon, dem, inc, azi;
    size_t at(int r, int c) const { return size_t(r) * cols + c; }
};

// Largest differences between a run and the generator's geometry.
struct Deviation {
    double lat_deg = 0, lon_deg = 0, height_m = 0, inc_deg = 0, azi_deg = 0;
    int compared = 0, uncovered = 0;
};

class MosaicRadarcode : public ::testing::Test {
protected:
    static constexpr int kMa = 2, kMr = 5;

    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 1;
        c.write_slc = false;
        c.write_truth_rasters = false;
        stack_ = std::make_unique<testsupport::GeneratedStack>(c, "/stack");
        scene_ = std::make_unique<s1sim::Scene>(s1sim::build_scene(c));
        product_ = std::make_unique<LoadedProduct>(
            load_s1_product(stack_->truth.dates[0].safe_path, stack_->truth.orbit_dir, nullptr));
        BurstSelection all;
        for (int k = 0; k < 3; ++k) all.subswath(k).assign(product_->scene.subswaths[k].burstCount, true);
        MosaicEntries entries;
        compute_mosaic_geometry(mosaic_, {product_->scene}, 0, 2, all, entries);
    }
    static void TearDownTestSuite()
    {
        product_.reset();
        scene_.reset();
        stack_.reset();
    }

    static std::string path(const std::string& name) { return stack_->dir / name; }

    // Runs the radar coding into folder `name` and reads what it wrote.
    static RadarLlh run(const std::string& demPath, const std::string& name, int ma, int mr, bool angles = true,
                        ExternalUI* ui = nullptr)
    {
        const std::string dir = path(name);
        std::filesystem::create_directories(dir);
        const std::string f[5] = {dir + "/outlat.dat", dir + "/outlon.dat", dir + "/outdem.dat",
                                  dir + "/aziAngle.dat", dir + "/incAngle.dat"};
        compute_radar_llh(demPath, mosaic_, product_->stateVectors, ma, mr, f[0].c_str(), f[1].c_str(),
                          f[2].c_str(), angles ? f[3].c_str() : nullptr, angles ? f[4].c_str() : nullptr, ui);
        RadarLlh out;
        out.rows = mosaic_.lines / ma;
        out.cols = mosaic_.samples / mr;
        out.lat = read_floats(f[0]);
        out.lon = read_floats(f[1]);
        out.dem = read_floats(f[2]);
        if (angles) {
            out.azi = read_floats(f[3]);
            out.inc = read_floats(f[4]);
        }
        return out;
    }

    // Every rowStep-th row and colStep-th column against the point the generator's orbit sees at the cell's
    // azimuth time and slant range on the terrain `height` (its own zero-Doppler
    // geolocation), with the look angle and flight direction of its own orbit there.
    static Deviation compare(const RadarLlh& out, int ma, int mr, int rowStep, int colStep,
                             const std::function<double(double, double)>& height)
    {
        const s1sim::SimOrbit& orbit = scene_->dates[0].orbit;
        Deviation d;
        for (int r = 0; r < out.rows; r += rowStep)
            for (int c = 0; c < out.cols; c += colStep) {
                const size_t k = out.at(r, c);
                if (out.lat[k] == 0 && out.lon[k] == 0 && out.dem[k] == 0) {
                    ++d.uncovered;
                    continue;
                }
                // The cell's centre: the middle of the ma lines and mr samples it averages.
                const double line = r * ma + 0.5 * (ma - 1), sample = c * mr + 0.5 * (mr - 1);
                const double t = mosaic_.azimuthStart + line * mosaic_.azimuthTimeInterval;
                const double range = s1sim::kLightSpeed * (mosaic_.rangeStart + sample * mosaic_.rangeSampleTime);
                double la, lo;
                const double h = s1sim::geolocate_on_terrain(orbit, t, range, height, la, lo);
                d.lat_deg = std::max(d.lat_deg, std::fabs(out.lat[k] - la / s1sim::kDeg));
                d.lon_deg = std::max(d.lon_deg, std::fabs(out.lon[k] - lo / s1sim::kDeg));
                d.height_m = std::max(d.height_m, std::fabs(out.dem[k] - h));
                if (!out.inc.empty()) {
                    const s1sim::Vec3 p = s1sim::geodetic_to_ecef(la, lo, h);
                    const s1sim::Vec3 s = orbit.position(t), v = orbit.velocity(t);
                    const double look = std::acos(s1sim::dot(s1sim::unit((-1.0) * s), s1sim::unit(p - s)));
                    const s1sim::Vec3 north{-s.x * s.z, -s.y * s.z, s.x * s.x + s.y * s.y};
                    const double flight = -std::acos(s1sim::dot(s1sim::unit(north), s1sim::unit(v)));
                    d.inc_deg = std::max(d.inc_deg, std::fabs(out.inc[k] - look / s1sim::kDeg));
                    d.azi_deg = std::max(d.azi_deg, std::fabs(out.azi[k] - flight / s1sim::kDeg));
                }
                ++d.compared;
            }
        return d;
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static std::unique_ptr<s1sim::Scene> scene_;
    static std::unique_ptr<LoadedProduct> product_;
    static BurstParams mosaic_;
};
std::unique_ptr<testsupport::GeneratedStack> MosaicRadarcode::stack_;
std::unique_ptr<s1sim::Scene> MosaicRadarcode::scene_;
std::unique_ptr<LoadedProduct> MosaicRadarcode::product_;
BurstParams MosaicRadarcode::mosaic_;

// A DEM over the generator's scene: posts latStep x lonStep apart, `margin_deg` beyond
// the extent of the generator's geolocation grids, heights from `height`.
void write_dem(const std::string& path, const s1sim::StackTruth& truth, double margin_deg, double latStep,
               double lonStep, const std::function<double(double, double)>& height)
{
    double latMin = 90, latMax = -90, lonMin = 180, lonMax = -180;
    for (const auto& sw : truth.dates[0].subswaths)
        for (size_t k = 0; k < sw.grid_lat_deg.size(); ++k) {
            latMin = std::min(latMin, sw.grid_lat_deg[k]);
            latMax = std::max(latMax, sw.grid_lat_deg[k]);
            lonMin = std::min(lonMin, sw.grid_lon_deg[k]);
            lonMax = std::max(lonMax, sw.grid_lon_deg[k]);
        }
    GeoGrid g;
    g.north = latMax + margin_deg;
    g.west = lonMin - margin_deg;
    g.latStep = latStep;
    g.lonStep = lonStep;
    const int rows = static_cast<int>((latMax - latMin + 2 * margin_deg) / latStep) + 1;
    const int cols = static_cast<int>((lonMax - lonMin + 2 * margin_deg) / lonStep) + 1;
    matrix<int16> h(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            h[i][j] = static_cast<int16>(std::lround(height(g.north - i * latStep, g.west + j * lonStep)));
    write_int16_geotiff(path, h, g);
}

TEST(RadarLlhBlocks, BlockHeightFollowsTheDemPostingAndIsNeverZero)
{
    struct Case {
        int lines, ma;
        double lonStep;
        int oversample, rowsPerBlock, blocks, lastBlockFirst, lastBlockLast;
    } cases[] = {
        {13000, 4, 8.333e-4, 1, 3375, 1, 0, 3249},     // 3 arc-seconds: one block
        {20000, 4, 1.0 / 3600, 3, 375, 14, 4875, 4999}, // 1 arc-second: 3375 / 9 rows
        {3002, 4, 1.0 / 3600, 3, 375, 3, 750, 749},     // 750 rows, lines not a multiple of 4: last block empty
        {3000, 4, 1.0 / 3600, 3, 375, 2, 375, 749},     // the same with lines a multiple of 4
        {15000, 6, 8.333e-4, 1, 2250, 2, 2250, 2499},
        {15000, 6, 1.0 / 3600, 3, 250, 10, 2250, 2499},
        {50, 1, 1e-6, 833, 1, 50, 49, 49},              // a very fine DEM: one row per block, not 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines, " << c.ma << " looks, step " << c.lonStep);
        const RadarLlhBlocks b = radar_llh_blocks(c.lines, c.ma, c.lonStep);
        EXPECT_EQ(b.oversample, c.oversample);
        EXPECT_EQ(b.rowsPerBlock, c.rowsPerBlock);
        EXPECT_EQ(b.blocks, c.blocks);
        EXPECT_EQ(b.firstRow(b.blocks - 1), c.lastBlockFirst);
        EXPECT_EQ(b.lastRow(b.blocks - 1), c.lastBlockLast);
        // The blocks cover rows 0 .. rows - 1 once, in order.
        int next = 0;
        for (int k = 0; k < b.blocks; ++k) {
            EXPECT_EQ(b.firstRow(k), next);
            next = std::max(next, b.lastRow(k) + 1);
        }
        EXPECT_EQ(next, c.lines / c.ma);
    }
    EXPECT_THROW(radar_llh_blocks(100, 0, 8.333e-4), ProcError);
    EXPECT_THROW(radar_llh_blocks(100, 1, 0.0), ProcError);
}

TEST_F(MosaicRadarcode, GroundPixelRatioDividesByStepsOrByCounts)
{
    // The generator's own corners at height 0 and their spacing over S - 1 / L - 1
    // steps or over S / L samples and lines.
    const s1sim::SimOrbit& orbit = scene_->dates[0].orbit;
    auto corner = [&](int line, int sample) {
        double la, lo;
        return s1sim::geolocate(orbit, mosaic_.azimuthStart + line * mosaic_.azimuthTimeInterval,
                                s1sim::kLightSpeed * (mosaic_.rangeStart + sample * mosaic_.rangeSampleTime), 0.0,
                                la, lo);
    };
    const int L = mosaic_.lines, S = mosaic_.samples;
    const s1sim::Vec3 a = corner(0, 0), b = corner(0, S - 1), c = corner(L - 1, 0), d = corner(L - 1, S - 1);
    const double rangeEdges = (s1sim::norm(a - b) + s1sim::norm(c - d)) / 2;
    const double azimuthEdges = (s1sim::norm(a - c) + s1sim::norm(b - d)) / 2;
    const double steps = (rangeEdges / (S - 1)) / (azimuthEdges / (L - 1));
    const double counts = (rangeEdges / S) / (azimuthEdges / L);
    EXPECT_NEAR(ground_pixel_ratio(mosaic_, product_->orbit, PixelSizeDivisor::Steps), steps, 1e-6 * steps);
    EXPECT_NEAR(ground_pixel_ratio(mosaic_, product_->orbit, PixelSizeDivisor::Count), counts, 1e-6 * counts);
    EXPECT_NE(steps, counts);
    BurstParams oneLine = mosaic_;
    oneLine.lines = 1;
    EXPECT_THROW(ground_pixel_ratio(oneLine, product_->orbit, PixelSizeDivisor::Steps), ProcError);
}

TEST_F(MosaicRadarcode, CellsMatchTheGeneratorsGeolocationAndViewingGeometry)
{
    ExternalUI ui;
    std::vector<std::string> lines;
    QObject::connect(&ui, &ExternalUI::appendShowText, [&](QString text) { lines.push_back(text.toStdString()); });
    const RadarLlh out = run(stack_->truth.dem_path, "generated", kMa, kMr, true, &ui);
    const size_t cells = size_t(out.rows) * out.cols;
    for (const auto* v : {&out.lat, &out.lon, &out.dem, &out.inc, &out.azi}) ASSERT_EQ(v->size(), cells);
    EXPECT_EQ(lines, (std::vector<std::string>{"  Geocode lon lat hgt in radar coordinate",
                                               "        Compute Geo info for block 1 of 1"}));

    const DemSurface terrain(stack_->truth.dem_path);
    const Deviation d = compare(out, kMa, kMr, 3, 3, std::cref(terrain));
    std::printf("mosaic radar coding, %d x %d cells, %d compared (%d uncovered): max error lat %.2e deg, lon %.2e "
                "deg, height %.3f m, look angle %.2e deg, flight direction %.2e deg\n",
                out.rows, out.cols, d.compared, d.uncovered, d.lat_deg, d.lon_deg, d.height_m, d.inc_deg, d.azi_deg);
    EXPECT_EQ(d.uncovered, 0);
    EXPECT_LT(d.lat_deg, 1e-5);
    EXPECT_LT(d.lon_deg, 1e-5);
    EXPECT_LT(d.height_m, 1.0);
    EXPECT_LT(d.inc_deg, 1e-4);
    EXPECT_LT(d.azi_deg, 1e-3);

    // The generator's geolocation grid, where it falls inside the mosaic: the look angle
    // it annotates as elevation angle.
    double incGrid = 0;
    int gridPoints = 0;
    for (const auto& sw : stack_->truth.dates[0].subswaths)
        for (size_t k = 0; k < sw.grid_time_s.size(); ++k) {
            const double line = (sw.grid_time_s[k] - mosaic_.azimuthStart) / mosaic_.azimuthTimeInterval;
            const double sample = (sw.grid_range_time_s[k] - mosaic_.rangeStart) / mosaic_.rangeSampleTime;
            const double r = (line - 0.5 * (kMa - 1)) / kMa, c = (sample - 0.5 * (kMr - 1)) / kMr;
            const int r0 = static_cast<int>(std::floor(r)), c0 = static_cast<int>(std::floor(c));
            if (r0 < 0 || c0 < 0 || r0 + 1 >= out.rows || c0 + 1 >= out.cols) continue;
            const double fr = r - r0, fc = c - c0;
            auto at = [&](const std::vector<float>& g) {
                return (1 - fr) * ((1 - fc) * g[out.at(r0, c0)] + fc * g[out.at(r0, c0 + 1)]) +
                       fr * ((1 - fc) * g[out.at(r0 + 1, c0)] + fc * g[out.at(r0 + 1, c0 + 1)]);
            };
            EXPECT_NEAR(at(out.lat), sw.grid_lat_deg[k], 1e-5);
            EXPECT_NEAR(at(out.lon), sw.grid_lon_deg[k], 1e-5);
            EXPECT_NEAR(at(out.dem), sw.grid_height_m[k], 1.0);
            incGrid = std::max(incGrid, std::fabs(at(out.inc) - sw.grid_elevation_deg[k]));
            ++gridPoints;
        }
    std::printf("%d geolocation grid points inside the mosaic: largest look angle difference %.2e deg\n", gridPoints,
                incGrid);
    EXPECT_GT(gridPoints, 30);
    EXPECT_LT(incGrid, 1e-4);
}

TEST_F(MosaicRadarcode, FlatDemJustCoveringTheSceneGivesHeightsZeroAndNoAngleFiles)
{
    // Heights 0 everywhere: no terrain margins, so a DEM reaching only a few posts
    // beyond the scene (far less than the 0.16 degree of the height survey) is enough.
    const std::string dem = path("flat.tif");
    write_dem(dem, stack_->truth, 0.03, 1.0 / 1200, 1.0 / 1200, [](double, double) { return 0.0; });
    const RadarLlh out = run(dem, "flat", 3, 7, false);
    EXPECT_FALSE(std::filesystem::exists(path("flat/aziAngle.dat")));
    EXPECT_FALSE(std::filesystem::exists(path("flat/incAngle.dat")));
    ASSERT_EQ(out.dem.size(), size_t(out.rows) * out.cols);
    EXPECT_EQ(*std::max_element(out.dem.begin(), out.dem.end()), 0.0f);
    EXPECT_EQ(*std::min_element(out.dem.begin(), out.dem.end()), 0.0f);
    const Deviation d = compare(out, 3, 7, 4, 4, [](double, double) { return 0.0; });
    EXPECT_EQ(d.uncovered, 0);
    EXPECT_LT(d.lat_deg, 1e-5);
    EXPECT_LT(d.lon_deg, 1e-5);
}

TEST_F(MosaicRadarcode, FinerDemIsRadarCodedInBlocksWithoutSeams)
{
    // Posts six times denser in longitude (the posting the block height follows): with
    // 2 azimuth looks a block holds 13500 / 2 / 36 = 187 rows.
    const std::string dem = path("fine.tif");
    const s1sim::SimConfig& config = stack_->config;
    auto relief = [&](double lat, double lon) { return s1sim::terrain_height_m(config, lat, lon); };
    write_dem(dem, stack_->truth, 0.06, 1.0 / 1200, 1.0 / 7200, relief);
    ExternalUI ui;
    std::vector<std::string> lines;
    QObject::connect(&ui, &ExternalUI::appendShowText, [&](QString text) { lines.push_back(text.toStdString()); });
    const RadarLlh out = run(dem, "fine", kMa, kMr, true, &ui);
    const RadarLlhBlocks blocks = radar_llh_blocks(mosaic_.lines, kMa, 1.0 / 7200);
    ASSERT_EQ(blocks.rowsPerBlock, 187);
    ASSERT_GE(blocks.blocks, 2);
    ASSERT_EQ(lines.size(), size_t(blocks.blocks) + 1);
    EXPECT_EQ(lines.back(), strfmt("        Compute Geo info for block %d of %d", blocks.blocks, blocks.blocks));

    // Every row (every fourth column), so the rows on both sides of each block seam
    // are compared.
    const DemSurface terrain(dem);
    const Deviation d = compare(out, kMa, kMr, 1, 4, std::cref(terrain));
    std::printf("finer DEM in %d blocks: %d cells compared, max error lat %.2e deg, lon %.2e deg, height %.3f m\n",
                blocks.blocks, d.compared, d.lat_deg, d.lon_deg, d.height_m);
    // Posts 15 m apart carry the DEM's rounding to whole metres as slopes of up to 1/15:
    // the triangles' planes and the bilinear surface part by up to 0.9 m in height (0.89 m
    // at the cells' centres; the first lines and samples of the cells, compared before,
    // happened to meet at most 0.53 m of that same difference), and the ground point seen
    // at a cell by about twice that in range (1.2e-5 degree).
    EXPECT_EQ(d.uncovered, 0);
    EXPECT_LT(d.lat_deg, 1e-5);
    EXPECT_LT(d.lon_deg, 1.2e-5);
    EXPECT_LT(d.height_m, 1.0);
}

TEST_F(MosaicRadarcode, DemTooSmallForTheTerrainOrUnwritableOutputsFailWithoutFiles)
{
    // High terrain over a DEM that reaches only a few posts beyond the scene: the
    // terrain margins leave it.
    const std::string dem = path("tight.tif");
    write_dem(dem, stack_->truth, 0.004, 1.0 / 1200, 1.0 / 1200, [](double, double) { return 3000.0; });
    try {
        run(dem, "tight", kMa, kMr);
        FAIL() << "no error";
    } catch (const ProcError& e) {
        EXPECT_STREQ(e.what(), "the size of dem is smaller than it is needed \n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(path("tight")));

    // An output folder that does not exist.
    const std::string missing = path("none") + "/outlat.dat";
    const std::string lon = path("gone/outlon.dat"), hgt = path("gone/outdem.dat");
    std::filesystem::create_directories(path("gone"));
    try {
        compute_radar_llh(stack_->truth.dem_path, mosaic_, product_->stateVectors, kMa, kMr, missing.c_str(),
                          lon.c_str(), hgt.c_str(), nullptr, nullptr, nullptr);
        FAIL() << "no error";
    } catch (const ProcError& e) {
        EXPECT_EQ(std::string(e.what()), strfmt("binary file %s  %s  %s create  error !\n", missing.c_str(),
                                                lon.c_str(), hgt.c_str()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(path("gone")));

    // Position files missing or short for the look angles.
    const std::string azi = path("gone/aziAngle.dat"), inc = path("gone/incAngle.dat");
    {
        std::ofstream(hgt) << "short";
        std::ofstream(lon) << "short";
        std::ofstream(path("gone/outlat.dat")) << "short";
    }
    const std::string lat = path("gone/outlat.dat");
    try {
        compute_look_angles(mosaic_, product_->orbit, hgt.c_str(), lat.c_str(), lon.c_str(), kMa, kMr, azi.c_str(),
                            inc.c_str());
        FAIL() << "no error";
    } catch (const ProcError& e) {
        EXPECT_EQ(std::string(e.what()),
                  strfmt("binary file %s  %s  %s open  error !\n", lat.c_str(), lon.c_str(), hgt.c_str()));
    }
    EXPECT_FALSE(std::filesystem::exists(azi));
    EXPECT_FALSE(std::filesystem::exists(inc));
}

} // namespace
