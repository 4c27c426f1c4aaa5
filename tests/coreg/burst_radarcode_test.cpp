// Burst radar coding against the synthetic generator's truth: its geolocation grid
// (points found by its own zero-Doppler solver on the terrain) and its terrain height
// under every primary pixel.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "coreg/burst_radarcode.h"
#include "foundation/external_ui.h"
#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "s1/burst_geometry.h"
#include "s1/meta_writer.h"
#include "s1/product_loader.h"
#include "s1/records.h"
#include "s1/safe_reader.h"
#include "s1/tops_doppler.h"
#include "tests/generated_stack.h"
#include "tests/raster_test_io.h"
#include "tests/test_support.h"
#include "testing/s1sim.h"

namespace {

constexpr int kSw = 1; // IW2

using testsupport::read_raw_floats;

// Bilinear value of a row-major grid of `cols` columns at fractional (line, pixel);
// NaN when one of the four samples is 0 (not covered).
double bilinear(const std::vector<float>& g, int cols, double line, double pixel)
{
    const int l0 = static_cast<int>(std::floor(line)), p0 = static_cast<int>(std::floor(pixel));
    const int l1 = std::min(l0 + 1, static_cast<int>(g.size() / cols) - 1), p1 = std::min(p0 + 1, cols - 1);
    const double fl = line - l0, fp = pixel - p0;
    const double v00 = g[size_t(l0) * cols + p0], v01 = g[size_t(l0) * cols + p1];
    const double v10 = g[size_t(l1) * cols + p0], v11 = g[size_t(l1) * cols + p1];
    // A single uncovered neighbour makes the whole interpolated value NaN rather than mixing a 0
    // into it.
    if (v00 == 0 || v01 == 0 || v10 == 0 || v11 == 0) return std::nan("");
    return (1 - fl) * ((1 - fp) * v00 + fp * v01) + fl * ((1 - fp) * v10 + fp * v11);
}

// One product is generated and loaded once for the whole suite, and every test reads it: a single
// date of three bursts, with no SLC data written.
class SyntheticRadarcode : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 1;
        c.bursts = 3;
        c.write_slc = false;
        stack_ = std::make_unique<testsupport::GeneratedStack>(c, "/stack");
        ProductLoadOptions options;
        options.orbitCode = kOrbitLagrange;
        product_ = std::make_unique<LoadedProduct>(
            load_s1_product(stack_->truth.dates[0].safe_path, stack_->truth.orbit_dir, nullptr, options));
        // These are raw pointers into product_ and are valid only until TearDownTestSuite resets
        // it.
        scene_ = &product_->scene;
        stateVectors_ = &product_->stateVectors;
        orbit_ = &product_->orbit;
    }
    static void TearDownTestSuite()
    {
        // The loaded product is released before the stack whose files it was loaded from.
        product_.reset();
        stack_.reset();
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static std::unique_ptr<LoadedProduct> product_;
    static SceneRecord* scene_;
    static OrbitStateVectors* stateVectors_;
    static Orbit* orbit_;
};
std::unique_ptr<testsupport::GeneratedStack> SyntheticRadarcode::stack_;
std::unique_ptr<LoadedProduct> SyntheticRadarcode::product_;
SceneRecord* SyntheticRadarcode::scene_ = nullptr;
OrbitStateVectors* SyntheticRadarcode::stateVectors_ = nullptr;
Orbit* SyntheticRadarcode::orbit_ = nullptr;

TEST_F(SyntheticRadarcode, BurstPixelsMatchTheGeneratorsGeolocationAndHeights)
{
    const SubswathRecord& sw = scene_->subswaths[kSw];
    // Burst 1 is the middle of the three generated bursts.
    const int burst = 1, L = sw.linesPerBurst, S = sw.samplesPerBurst;
    const std::string out = stack_->dir.path() + "/one";
    std::filesystem::create_directories(out);
    // Writes three raw float32 files of L x S values each: height, latitude and longitude per
    // burst pixel.
    radarcode_burst(sw, *orbit_, burst, 1, 1, stack_->truth.dem_path, out + "/outdem.dat", out + "/outlat.dat",
                    out + "/outlon.dat");
    const std::vector<float> lat = read_raw_floats(out + "/outlat.dat"), lon = read_raw_floats(out + "/outlon.dat"),
                             dem = read_raw_floats(out + "/outdem.dat");
    ASSERT_EQ(lat.size(), size_t(L) * S);
    ASSERT_EQ(lon.size(), size_t(L) * S);
    ASSERT_EQ(dem.size(), size_t(L) * S);

    // Every geolocation-grid point that falls inside the burst.
    const s1sim::SubswathTruth& t = stack_->truth.dates[0].subswaths[kSw];
    // Converts a range-time difference into pixels, with each sample spanning 0.5 /
    // rangeSamplingRate of range time.
    const double rangeSampleTime = 0.5 / sw.rangeSamplingRate;
    double maxLat = 0, maxLon = 0, maxH = 0;
    int compared = 0, inside = 0;
    for (size_t k = 0; k < t.grid_time_s.size(); ++k) {
        const double line = (t.grid_time_s[k] - sw.burstStartTime[burst]) / sw.azimuthTimeInterval;
        const double pixel = (t.grid_range_time_s[k] - sw.nearRangeTime) / rangeSampleTime;
        if (line < -1e-6 || line > L - 1 || pixel < -1e-6 || pixel > S - 1) continue;
        ++inside;
        const double la = bilinear(lat, S, std::max(line, 0.0), std::max(pixel, 0.0));
        const double lo = bilinear(lon, S, std::max(line, 0.0), std::max(pixel, 0.0));
        const double h = bilinear(dem, S, std::max(line, 0.0), std::max(pixel, 0.0));
        // The coverage test uses latitude alone; such points still count in inside, but not in
        // compared.
        if (std::isnan(la)) continue;
        ++compared;
        maxLat = std::max(maxLat, std::fabs(la - t.grid_lat_deg[k]));
        maxLon = std::max(maxLon, std::fabs(lo - t.grid_lon_deg[k]));
        maxH = std::max(maxH, std::fabs(h - t.grid_height_m[k]));
    }
    // Dense check of the heights against the terrain under every primary pixel.
    matrix<real4> hTruth(L, S);
    {
        GdalImage img;
        img.openRead(stack_->truth.truth_dir + "/height_iw2.tif");
        // Reads the burst's L rows starting at row burst * L of the truth raster for this
        // subswath.
        img.readBlock(0, burst * L, S, L, hTruth);
        img.close();
    }
    double h2 = 0, hMax = 0;
    long covered = 0;
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < S; ++j) {
            const float v = dem[size_t(i) * S + j];
            // A pixel is skipped only when height and latitude are both 0, because a true terrain
            // height of 0 can occur.
            if (v == 0 && lat[size_t(i) * S + j] == 0) continue;
            const double e = v - hTruth[i][j];
            h2 += e * e;
            hMax = std::max(hMax, std::fabs(e));
            ++covered;
        }
    std::printf("radar coding: %d of %d grid points inside the burst compared, max error lat %.2e deg, lon %.2e deg, "
                "height %.3f m; heights of %ld of %d pixels: rms %.3f m, max %.3f m\n",
                compared, inside, maxLat, maxLon, maxH, covered, L * S, std::sqrt(h2 / covered), hMax);
    // Integer division: with 25 points inside, at least 22 must be compared.
    EXPECT_GE(compared, inside * 9 / 10);
    EXPECT_GT(compared, 10);
    EXPECT_LT(maxLat, 1e-5);
    EXPECT_LT(maxLon, 1e-5);
    EXPECT_LT(maxH, 1.0);
    // At least 95 % of the burst's pixels must carry a radar-coded value.
    EXPECT_GT(covered, long(L) * S * 95 / 100);
    EXPECT_LT(hMax, 1.0);
}

TEST_F(SyntheticRadarcode, SelectedBurstsGoToTheirFoldersWithMetadata)
{
    // Two frames of three bursts each (the product twice); only the second frame's
    // first burst of IW2 is selected: its running number over the subswath is 4.
    BurstSelection selection;
    // Each flag vector has six entries, one per burst of the two concatenated frames.
    selection.IW1.assign(6, false);
    selection.IW2 = {false, false, false, true, false, false};
    selection.IW3.assign(6, true); // outside the subswath range below
    ExternalUI ui;
    std::vector<std::string> lines;
    // Collects every progress line the UI object emits, so the exact messages can be compared
    // below.
    QObject::connect(&ui, &ExternalUI::appendShowText, [&](QString text) { lines.push_back(text.toStdString()); });
    const std::string root = stack_->dir.path() + "/Burst_Radarcode";
    radarcode_bursts({*scene_, *scene_}, {*orbit_, *orbit_}, {*stateVectors_, *stateVectors_}, selection, 0, 1,
                     stack_->truth.dem_path, root, 1, 1, &ui);

    // Mid time of burst 0 = its first line + half the burst's duration.
    const SubswathRecord& sw = scene_->subswaths[kSw];
    // The selected burst is the first burst of the second frame. That frame is the same product,
    // so its mid time equals burst 0's.
    const double mid = stack_->truth.dates[0].subswaths[kSw].burst_start_s[0] + sw.linesPerBurst * sw.azimuthTimeInterval / 2;
    // Only the minutes and seconds within the hour enter the folder name. Example: mid = 7384.6 s
    // gives s = 184, and the name ends in burst004_03_04.
    const long s = static_cast<long>(mid) % 3600;
    char name[64];
    std::snprintf(name, sizeof name, "subswath2/burst004_%02ld_%02ld", s / 60, s % 60);
    const std::string folder = root + "/" + name;
    for (const char* f : {"outdem.dat", "outlat.dat", "outlon.dat"})
        EXPECT_EQ(std::filesystem::file_size(folder + "/" + f), 4u * sw.linesPerBurst * sw.samplesPerBurst) << f;
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + burst_meta_name(*scene_, kSw, 0)));
    int folders = 0;
    // Counts directories only; the bool from is_directory adds 0 or 1.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) folders += e.is_directory();
    EXPECT_EQ(folders, 2); // subswath2 and its one burst folder
    EXPECT_EQ(lines, (std::vector<std::string>{"Start Burst Radarcode compution ",
                                               "    Process subswath= 2 of 2, burst= 4"}));
}

TEST_F(SyntheticRadarcode, FailuresLeaveNoFiles)
{
    const SubswathRecord& sw = scene_->subswaths[kSw];
    // An elevation model that covers only a corner of the burst.
    const std::string tiny = stack_->dir.path() + "/tiny.tif";
    {
        GdalImage img;
        // Builds a 30 x 30 grid at 1/1200 degree steps with its west and north edges on the scene
        // centre, far smaller than one burst's footprint.
        img.create(tiny, kGdalFloat32, 30, 30);
        GeoGrid g;
        g.west = stack_->config.centre_lon_deg;
        g.north = stack_->config.centre_lat_deg;
        g.lonStep = g.latStep = 1.0 / 1200;
        img.setGeoWgs84(g);
        matrix<real4> h(30, 30);
        h.fill(500.0f);
        img.writeBlock(0, 0, 30, 30, h);
        img.close();
    }
    const std::string out = stack_->dir.path() + "/fail";
    std::filesystem::create_directories(out);
    try {
        // Expected to throw because the elevation model is too small.
        radarcode_burst(sw, *orbit_, 0, 1, 1, tiny, out + "/outdem.dat", out + "/outlat.dat", out + "/outlon.dat");
        ADD_FAILURE() << "no error";
    } catch (const ProcError& e) {
        EXPECT_STREQ(e.what(), "the size of dem is small than it is needed");
    }
    // The height file cannot be created: none of the three is left.
    const std::string dem = out + "/missing/outdem.dat";
    try {
        radarcode_burst(sw, *orbit_, 0, 1, 1, stack_->truth.dem_path, dem, out + "/outlat.dat", out + "/outlon.dat");
        ADD_FAILURE() << "no error";
    } catch (const ProcError& e) {
        // The message names the latitude and longitude paths before the height path.
        EXPECT_EQ(std::string(e.what()),
                  "binary file " + out + "/outlat.dat  " + out + "/outlon.dat  " + dem + " open  error !\n");
    }
    // Neither failed call may leave any output file behind, including those that could be opened.
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

} // namespace
