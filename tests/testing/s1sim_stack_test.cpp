// The generator as a tool: the same seed gives the same bytes whatever the number of
// threads, a different seed gives different speckle, a second run into a folder leaves
// only its own stack there, bad configurations are refused,
// and the DEM covers the scene with the margins of a DEM cut-out in the georeferencing
// convention the processing code reads (sample (r, c) at north - r*step, west + c*step).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <omp.h>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include "foundation/proc_error.h"
#include "testing/s1sim.h"
#include "tests/test_support.h"

namespace {

// Base configuration for these tests: two dates, one burst of 100 lines by 200 samples, invalid
// margins of 4 lines and 8 samples, and coherence between 0.7 and 0.9. Each test copies it and
// edits a few fields.
s1sim::SimConfig tiny()
{
    s1sim::SimConfig c;
    c.dates = 2;
    c.bursts = 1;
    c.lines_per_burst = 100;
    c.samples_per_burst = 200;
    c.invalid_lines = 4;
    c.invalid_samples = 8;
    c.coherence_min = 0.7;
    c.coherence_max = 0.9;
    return c;
}

void write_text(const std::string& path)
{
    // The written content does not matter; the file only has to exist so that a later run can be
    // checked to have left it in place.
    std::ofstream out(path);
    out << "kept\n";
    // An ASSERT inside a void helper returns only from the helper, so a failed write is reported
    // here but the calling test still goes on.
    ASSERT_TRUE(out.good()) << path;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string bytes_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SimStack, SameSeedSameBytesOnAnyThreadCountAndOtherSeedOtherSpeckle)
{
    testsupport::TempDir a, b, c;
    // The thread count is saved so it can be restored before any check runs, which keeps a failing
    // assertion from leaving it changed for later tests.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const s1sim::StackTruth ta = s1sim::generate_stack(tiny(), a.path());
    omp_set_num_threads(std::max(3, threads));
    const s1sim::StackTruth tb = s1sim::generate_stack(tiny(), b.path());
    s1sim::SimConfig other = tiny();
    other.seed = 2;
    // Same configuration with only the seed changed: the data bytes must differ, while the
    // annotation (checked below) must not.
    const s1sim::StackTruth tc = s1sim::generate_stack(other, c.path());
    // Restored before the loop because an ASSERT there returns early.
    omp_set_num_threads(threads);
    for (int d = 0; d < 2; ++d)
        for (int k = 0; k < 3; ++k) {
            const std::string pa = bytes_of(ta.dates[d].subswaths[k].measurement_path);
            // 100 x 200 samples at 4 bytes each is 80000. A file at least this large rules out two
            // empty reads comparing equal.
            ASSERT_GT(pa.size(), 100u * 200u * 4u);
            EXPECT_EQ(pa, bytes_of(tb.dates[d].subswaths[k].measurement_path));
            EXPECT_NE(pa, bytes_of(tc.dates[d].subswaths[k].measurement_path));
            // The seed changes the speckle but not the metadata, so the annotations of the two
            // seeds are byte-identical.
            EXPECT_EQ(bytes_of(ta.dates[d].subswaths[k].annotation_path),
                      bytes_of(tc.dates[d].subswaths[k].annotation_path));
        }
    // The truth phase raster of the pair (date 1, IW2) must also be the same at one thread and at
    // several.
    EXPECT_EQ(bytes_of(ta.truth_dir + "/phase_" + ta.dates[1].date + "_iw2.tif"),
              bytes_of(tb.truth_dir + "/phase_" + tb.dates[1].date + "_iw2.tif"));
}

// Lists file names one level deep, sorted so the comparisons below do not depend on directory
// iteration order.
std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SimStack, ASecondRunIntoTheSameFolderLeavesOnlyItsOwnStack)
{
    testsupport::TempDir dir;
    const std::string stack = dir / "stack";
    s1sim::SimConfig first = tiny();
    // The first run has three dates and zipped products. The second has two dates and a different
    // first date, so its product names differ from the first run's.
    first.dates = 3;
    first.write_slc = false;
    first.write_zip = true;
    s1sim::generate_stack(first, stack);
    // What the generator did not write stays: a note, a product of the user's, and a
    // file outside the stack that a damaged output list names.
    write_text(stack + "/secondary/notes.txt");
    // A product-like folder the generator did not create; it must survive the second run.
    const std::string users = "S1A_IW_SLC__1SDV_20190101T000000_20190101T000030_025000_02C000_ABCD.SAFE";
    std::filesystem::create_directories(stack + "/primary/" + users);
    write_text(dir / "outside.txt");
    // Appends a relative and an absolute entry, both naming the file outside the stack. The second
    // run must not delete what these entries name.
    std::ofstream(stack + "/truth/outputs.txt", std::ios::app) << "../outside.txt\n/" << dir.path() << "/outside.txt\n";
    s1sim::SimConfig second = tiny();
    second.write_slc = false;
    second.first_date = "20210302";
    const s1sim::StackTruth t = s1sim::generate_stack(second, stack);
    // The file outside the stack is still there despite being listed.
    EXPECT_TRUE(std::filesystem::exists(dir / "outside.txt"));
    auto name = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
    // The primary folder holds only the user's folder and the new primary product; the first run's
    // primary is gone.
    EXPECT_EQ(names_in(t.primary_dir), (std::vector<std::string>{users, name(t.dates[0].safe_path)}));
    // The first run's second and third dates are gone from secondary; only the new secondary
    // product and the note remain.
    EXPECT_EQ(names_in(t.secondary_dir), (std::vector<std::string>{name(t.dates[1].safe_path), "notes.txt"}));
    EXPECT_EQ(names_in(t.orbit_dir), (std::vector<std::string>{name(t.dates[0].orbit_path), name(t.dates[1].orbit_path)}));
    // Only the new pair's truth rasters may remain: every phase_ or los_ file must carry date 1's
    // name, and there are two kinds times three subswaths, six in all.
    int pair_rasters = 0;
    for (const std::string& f : names_in(t.truth_dir))
        if (f.rfind("phase_", 0) == 0 || f.rfind("los_", 0) == 0) {
            EXPECT_NE(f.find(t.dates[1].date), std::string::npos) << f;
            ++pair_rasters;
        }
    EXPECT_EQ(pair_rasters, 6) << "phase and los rasters of the one pair, IW1..IW3";
}

TEST(SimStack, RefusesConfigurationsItCannotMake)
{
    // Captureless lambdas convert to the plain function pointer `edit`.
    struct Case {
        const char* what;
        void (*edit)(s1sim::SimConfig&);
    };
    // Each case breaks tiny() in exactly one way, and every one must make generate_stack throw
    // ProcError.
    const Case cases[] = {
        {"no date", [](s1sim::SimConfig& c) { c.dates = 0; }},
        {"baseline on the primary", [](s1sim::SimConfig& c) { c.bperp_m = {10.0, 50.0}; }},
        {"bad date text", [](s1sim::SimConfig& c) { c.first_date = "2020-05-11"; }},
        {"bursts too short", [](s1sim::SimConfig& c) { c.lines_per_burst = 30; }},
        {"coherence above 1", [](s1sim::SimConfig& c) { c.coherence_max = 1.2; }},
        {"odd kernel", [](s1sim::SimConfig& c) { c.kernel_taps = 7; }},
        {"unknown mission", [](s1sim::SimConfig& c) { c.mission = "S1C"; }},
        {"negative decorrelation time", [](s1sim::SimConfig& c) { c.temporal_decorrelation_days = -5; }},
        {"negative DEM error", [](s1sim::SimConfig& c) { c.dem_error_rms_m = -1; }},
        {"burst jitter of several lines", [](s1sim::SimConfig& c) { c.burst_jitter_s = 0.01; }},
        {"timing error drifting by lines per burst", [](s1sim::SimConfig& c) { c.timing_error_drift = {0, 0.01}; }},
        {"amplitude bands down to nothing", [](s1sim::SimConfig& c) {
             c.amplitude_band_period_s = 0.1;
             c.amplitude_band_contrast = 1.0;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh folder per case, so output from one case cannot affect the next.
        testsupport::TempDir dir;
        s1sim::SimConfig c = tiny();
        c.write_slc = false;
        k.edit(c);
        EXPECT_THROW(s1sim::generate_stack(c, dir.path() + "/stack"), ProcError);
    }
}

TEST(SimStack, DemCoversTheScenePlusCutMarginsWithTheKnownRelief)
{
    testsupport::TempDir dir;
    s1sim::SimConfig c = tiny();
    c.write_slc = false;
    c.dem_voids = true;
    const s1sim::StackTruth t = s1sim::generate_stack(c, dir.path());
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(t.dem_path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(ds);
    double gt[6];
    ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
    // One sample is 1/1200 degree in both directions. The row step is negative, so rows run from
    // north to south.
    EXPECT_NEAR(gt[1], 1.0 / 1200, 1e-12);
    EXPECT_NEAR(gt[5], -1.0 / 1200, 1e-12);
    GDALRasterBand* band = ds->GetRasterBand(1);
    EXPECT_EQ(band->GetRasterDataType(), GDT_Int16);
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    // gt[3] is the north edge and gt[0] the west edge; the south and east edges follow from the
    // raster size.
    const double south = gt[3] + h * gt[5], east = gt[0] + w * gt[1];
    for (const s1sim::DateTruth& d : t.dates)
        for (const s1sim::SubswathTruth& s : d.subswaths)
            for (size_t i = 0; i < s.grid_lat_deg.size(); ++i) {
                // Every grid point lies at least 0.2 degrees inside the north and south edges and
                // 0.5 degrees inside the west and east edges.
                EXPECT_GT(gt[3] - 0.2, s.grid_lat_deg[i]);
                EXPECT_LT(south + 0.2, s.grid_lat_deg[i]);
                EXPECT_LT(gt[0] + 0.5, s.grid_lon_deg[i]);
                EXPECT_GT(east - 0.5, s.grid_lon_deg[i]);
                // The stored sample nearest to the point holds the analytic relief there.
                const int col = static_cast<int>(std::lround((s.grid_lon_deg[i] - gt[0]) / gt[1]));
                // Dividing by the negative gt[5] turns a latitude south of the north edge into a
                // positive row.
                const int row = static_cast<int>(std::lround((s.grid_lat_deg[i] - gt[3]) / gt[5]));
                std::int16_t v = 0;
                ASSERT_EQ(band->RasterIO(GF_Read, col, row, 1, 1, &v, 1, 1, GDT_Int16, 0, 0), CE_None);
                // -32768 is the band's no-data value (checked below) and marks the voids that
                // dem_voids asks for.
                if (v == -32768) continue;  // one of the voids
                // The height is evaluated at the stored sample's own position and rounded,
                // matching what an Int16 sample can hold.
                const double expected =
                    std::round(s1sim::terrain_height_m(c, gt[3] + row * gt[5], gt[0] + col * gt[1]));
                EXPECT_EQ(v, expected);
                // And the grid's height is the terrain's at the point, within the relief's
                // change over one DEM step.
                EXPECT_NEAR(s.grid_height_m[i], s1sim::terrain_height_m(c, s.grid_lat_deg[i], s.grid_lon_deg[i]), 3.0);
            }
    int has_nodata = 0;
    EXPECT_EQ(band->GetNoDataValue(&has_nodata), -32768.0);
    EXPECT_TRUE(has_nodata);
    std::vector<std::int16_t> all(static_cast<size_t>(w) * h);
    ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, w, h, all.data(), w, h, GDT_Int16, 0, 0), CE_None);
    // With voids requested, more than 50 samples must be no-data.
    EXPECT_GT(std::count(all.begin(), all.end(), std::int16_t(-32768)), 50);
}

} // namespace
