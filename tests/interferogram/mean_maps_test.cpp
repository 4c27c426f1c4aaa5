// Mean amplitude and mean coherence on a small hand-made burst tree: divisors follow
// the dates that hold each burst, an unselected burst between selected ones holds the
// primary's amplitude alone, uncovered cells are 0.
#include "interferogram/mean_maps.h"

#include <gtest/gtest.h>

#include <gdal.h>

#include <cmath>
#include <fstream>

#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "raster_test_io.h"
#include "tests/tessellan_run.h"
#include "test_support.h"

namespace {

using testsupport::read_float;
using testsupport::write_float;

// Bursts of 40 lines and 48 samples start 30 lines apart, so neighbouring bursts overlap by 10
// lines. Looks of 2 in azimuth and 4 in range turn the 100-line mosaic into 50 rows of 12 columns.
constexpr int kL = 40, kS = 48, kShift = 30, kMa = 2, kMr = 4;
// Burst i starts at kT0 + i·kShift·kDt, which is kShift·i lines after the mosaic's own start kT0
// at the same line interval.
constexpr double kT0 = 1000.0, kDt = 1e-3, kR0 = 5e-3, kDr = 2e-8;

// Writes an h-by-w CFloat32 raster in which every cell has magnitude `amplitude`. The phase steps
// by 0.37 rad from cell to cell, so only the magnitude is the same everywhere.
void write_complex(const std::string& path, int w, int h, float amplitude)
{
    matrix<complr4> z(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w));
    for (std::uint32_t k = 0; k < z.size(); ++k) z.data()[k] = std::polar(amplitude, 0.37f * static_cast<float>(k));
    GdalImage img;
    img.create(path, kGdalCFloat32, w, h);
    img.writeBlock(0, 0, w, h, z);
    img.close();
}

// One subswath of three bursts (flags 1 0 1), the primary's 16-bit SLC with burst b at
// amplitude 5 (b + 1) (samples (3, 4) scaled), two secondary dates with burst folders.
struct Fixture {
    testsupport::TempDir dir;
    BurstParams mosaic;
    BurstSelection selection;
    MosaicEntries entries;
    std::vector<SceneRecord> products{1};

    Fixture()
    {
        mosaic.lines = 2 * kShift + kL;
        mosaic.samples = kS;
        mosaic.azimuthStart = kT0;
        mosaic.azimuthTimeInterval = kDt;
        mosaic.rangeStart = kR0;
        mosaic.rangeSampleTime = kDr;
        // Bursts 1 and 3 are selected and burst 2 is not. Burst 2 still gets the primary's
        // amplitude, as the first test checks.
        selection.IW1 = {true, false, true};
        for (int i = 0; i < 3; ++i) {
            BurstMosaicEntry e;
            e.azimuthStart = kT0 + i * kShift * kDt;
            e.azimuthTimeInterval = kDt;
            e.nearRangeTime = kR0;
            e.rangeSampleTime = kDr;
            e.linesPerBurst = kL;
            e.samplesPerBurst = kS;
            e.firstValidSample = 0;
            e.lastValidSample = kS - 1;
            entries[0].push_back(e);
        }
        SceneRecord& p = products[0];
        p.subswaths[0].burstCount = 3;
        p.subswaths[0].linesPerBurst = kL;
        p.subswaths[0].samplesPerBurst = kS;
        p.subswaths[0].numberOfLines = 3 * kL;
        p.subswaths[0].numberOfSamples = kS;
        // Only the first subswath's measurement file is written; the other two names are never
        // created here.
        p.measurementFiles = {dir / "iw1.tiff", dir / "iw2.tiff", dir / "iw3.tiff"};
        gdal_register_once();
        // A one-band complex 16-bit GeoTIFF holding all three bursts stacked, 120 lines in all.
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), p.measurementFiles[0].c_str(), kS, 3 * kL, 1,
                                     GDT_CInt16, nullptr);
        std::vector<std::int16_t> line(2 * kS);
        for (int r = 0; r < 3 * kL; ++r) {
            // Burst number 1 to 3 from the row. The sample (3b, −4b) has magnitude 5b, so the
            // bursts read 5, 10 and 15.
            const int b = r / kL + 1;
            for (int c = 0; c < kS; ++c) {
                line[2 * c] = static_cast<std::int16_t>(3 * b);
                line[2 * c + 1] = static_cast<std::int16_t>(-4 * b);
            }
            EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, r, kS, 1, line.data(), kS, 1, GDT_CInt16, 0, 0),
                      CE_None);
        }
        // Closing flushes the dataset before anything reads the measurement file.
        GDALClose(ds);

        // 20200113 holds bursts 1 and 3 (amplitudes 1 and 3), 20200125 burst 1 only (2).
        const struct {
            const char* date;
            int burst;
            float amplitude;
        } bursts[] = {{"20200113", 1, 1.0f}, {"20200113", 3, 3.0f}, {"20200125", 1, 2.0f}};
        for (const auto& b : bursts) {
            // For example burst/20200113/subswath1/burst001_10_20.
            const std::string folder = dir / "burst" + "/" + b.date + "/subswath1/burst00" + std::to_string(b.burst) + "_10_20";
            make_dirs(folder);
            write_complex(folder + "/dint1.tif", kS, kL, b.amplitude);
        }
        make_dirs(dir / "result");
        // The two pairs name three dates. 20200101 has no burst folder; the primary's 16-bit SLC
        // supplies the 5, 10 and 15 that the expected means add in.
        std::ofstream(dir / "result/IntfList.txt") << "20200101 20200113\n20200113 20200125\n";
    }
};

TEST(MeanAmplitude, EachBurstIsDividedByTheDatesThatHoldIt)
{
    Fixture f;
    compute_mean_amplitude(f.mosaic, f.selection, f.entries, f.products, 0, 0, kMa, kMr, f.dir / "burst",
                           f.dir / "result", f.dir / "result/meanAMP_multi.tif", nullptr);
    const matrix<real4> m = read_float(f.dir / "result/meanAMP_multi.tif");
    // 100 / 2 = 50 rows and 48 / 4 = 12 columns.
    ASSERT_EQ(m.lines(), static_cast<std::uint32_t>((2 * kShift + kL) / kMa));
    ASSERT_EQ(m.pixels(), static_cast<std::uint32_t>(kS / kMr));
    // Burst 1: (1 + 2 + 5) / 3; burst 2 (flag clear): the primary's 10 alone; burst 3:
    // (3 + 15) / 2. Rows at the middle of each burst's own part, a middle column.
    const int c = kS / kMr / 2;
    EXPECT_NEAR(m[(0 * kShift + 10) / kMa][c], 8.0f / 3.0f, 1e-5);
    EXPECT_NEAR(m[(1 * kShift + 20) / kMa][c], 10.0f, 1e-5);
    EXPECT_NEAR(m[(2 * kShift + 30) / kMa][c], 9.0f, 1e-5);
    // Trimmed edges stay 0: the first two rows and columns and the last one.
    for (int r = 0; r < static_cast<int>(m.lines()); ++r) {
        EXPECT_EQ(m[r][0], 0.0f);
        EXPECT_EQ(m[r][1], 0.0f);
        EXPECT_EQ(m[r][m.pixels() - 1], 0.0f);
    }
    // Along the middle column, rows 0 and 1 must be 0 while row 2 already carries a value, so
    // exactly two multilooked rows are trimmed at the top.
    EXPECT_EQ(m[0][c], 0.0f);
    EXPECT_EQ(m[1][c], 0.0f);
    EXPECT_GT(m[2][c], 0.0f);
}

TEST(MeanAmplitude, AMissingPairListOrNoDateFolderIsAnError)
{
    Fixture f;
    // The pair list is read from the result folder that is passed in. "none" holds no list, so the
    // error names none/IntfList.txt.
    EXPECT_EQ(testsupport::error_text([&] {
                  compute_mean_amplitude(f.mosaic, f.selection, f.entries, f.products, 0, 0, kMa, kMr, f.dir / "burst",
                                         f.dir / "none", f.dir / "result/meanAMP_multi.tif", nullptr);
              }),
              " can not read intferometry dates from file " + f.dir / "none/IntfList.txt" +
                  " ,\n please check intf_list_path");
    // The list is now readable, but no 2021 date has a folder under burst.
    std::ofstream(f.dir / "result/IntfList.txt") << "20210101 20210113\n";
    EXPECT_EQ(testsupport::error_text([&] {
                  compute_mean_amplitude(f.mosaic, f.selection, f.entries, f.products, 0, 0, kMa, kMr, f.dir / "burst",
                                         f.dir / "result", f.dir / "result/meanAMP_multi.tif", nullptr);
              }),
              "No intf fold in path " + f.dir / "burst" + " \n");
    // After either failure no map file is left at the output path.
    EXPECT_FALSE(file_exists(f.dir / "result/meanAMP_multi.tif"));
}

TEST(MeanAmplitude, AnUnreadableBurstRasterFailsTheMapInItsTurn)
{
    Fixture f;
    // The last burst is read while the one before it is averaged.
    const std::string lost = f.dir / "burst/20200113/subswath1/burst003_10_20/dint1.tif";
    // Overwriting the raster with text keeps its name, so the read fails on opening the file
    // rather than on a missing path.
    std::ofstream(lost, std::ios::trunc) << "not a raster";
    EXPECT_EQ(testsupport::error_text([&] {
                  compute_mean_amplitude(f.mosaic, f.selection, f.entries, f.products, 0, 0, kMa, kMr, f.dir / "burst",
                                         f.dir / "result", f.dir / "result/meanAMP_multi.tif", nullptr);
              }),
              "can not open image file: " + lost + " \n");
    EXPECT_FALSE(file_exists(f.dir / "result/meanAMP_multi.tif"));
}

TEST(MeanCoherence, SumOfThePairsDividedByTheirCount)
{
    testsupport::TempDir dir;
    BurstParams mosaic;
    mosaic.lines = 21;
    mosaic.samples = 33;
    // 21 / 3 = 7 rows, and 33 / 4 = 8 columns with the last sample cut.
    const int rows = 21 / 3, cols = 33 / 4;
    // The pairs average to (0.3 + 0.6 + 0.9) / 3 = 0.6. The 0.01·r added per row is common to all
    // three, so the expected mean is 0.6 + 0.01·r. Columns 0 and 1 are never written and are
    // expected as 0.
    const float values[3] = {0.3f, 0.6f, 0.9f};
    const char* pairs[3] = {"20200101-20200113", "20200101-20200125", "20200113-20200125"};
    for (int p = 0; p < 3; ++p) {
        matrix<real4> coh(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 2; c < cols; ++c) coh[r][c] = values[p] + 0.01f * r;
        make_dirs(dir / pairs[p]);
        write_float(dir / pairs[p] + "/coh_multi.tif", coh);
    }
    // The three pairs sit on one line as six dates. They match the folder names only when read two
    // at a time as first-second.
    std::ofstream(dir / "IntfList.txt") << "20200101 20200113 20200101 20200125 20200113 20200125\n";
    compute_mean_coherence(mosaic, 3, 4, dir.path(), dir / "meanCOH_multi.tif");
    const matrix<real4> m = read_float(dir / "meanCOH_multi.tif");
    ASSERT_EQ(m.lines(), static_cast<std::uint32_t>(rows));
    ASSERT_EQ(m.pixels(), static_cast<std::uint32_t>(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) EXPECT_NEAR(m[r][c], c < 2 ? 0.0 : 0.6 + 0.01 * r, 1e-6) << r << "," << c;

    // A commit cut short by a kill in a pair folder (its journal left, a new coherence
    // that is no raster in place) is rolled back before the folder is read, and said: the
    // mean is that of the earlier rasters.
    const std::string cut = "a set whose commit was cut short", pair0 = dir / pairs[0];
    // Leaves a journal in the first pair folder, with both rasters replaced by the text `cut`.
    ASSERT_NO_FATAL_FAILURE(testsupport::kill_commit_midway(pair0, {"coh_multi.tif", "dint_multi.tif"},
                                                            {{"coh_multi.tif", cut}, {"dint_multi.tif", cut}}));
    ASSERT_EQ(testsupport::file_bytes(pair0 + "/coh_multi.tif"), cut);
    std::vector<std::string> settled;
    // The optional callback receives each line the run reports; here only the rollback notice is
    // expected.
    compute_mean_coherence(mosaic, 3, 4, dir.path(), dir / "meanCOH_multi.tif",
                           [&](const std::string& line) { settled.push_back(line); });
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].rfind("A commit cut short in " + pair0 + " was rolled back", 0), 0u) << settled[0];
    // Cell (3, 5) keeps 0.6 + 0.03 = 0.63, so the rolled-back raster was averaged and the text was
    // not.
    EXPECT_EQ(read_float(dir / "meanCOH_multi.tif")[3][5], m[3][5]);

    // A pair of the list without its coherence raster.
    std::ofstream(dir / "IntfList.txt") << "20200101 20200113 20200125 20200206\n";
    // The second pair, 20200125-20200206, has no folder, so the run throws ProcError and writes no
    // file.
    EXPECT_THROW(compute_mean_coherence(mosaic, 3, 4, dir.path(), dir / "meanCOH2.tif"), ProcError);
    EXPECT_FALSE(file_exists(dir / "meanCOH2.tif"));
}

} // namespace
