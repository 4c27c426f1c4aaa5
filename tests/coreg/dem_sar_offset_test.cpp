// DEM-to-SAR offset correction on the synthetic generator's stacks: a DEM written shifted
// by a known number of posts (the generator records the radar displacement it causes) is
// found again, the unshifted DEM gives about zero, and with the offsets found the burst
// pair's phase against the truth is as good as with the unshifted DEM.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coreg/burst_pair.h"
#include "coreg/burst_resample.h"
#include "coreg/dem_sar_offset.h"
#include "coreg/interp_kernel.h"
#include "foundation/external_ui.h"
#include "foundation/gdal_image.h"
#include "s1/burst_geometry.h"
#include "s1/product_loader.h"
#include "s1/records.h"
#include "tests/generated_stack.h"
#include "tests/recording_hub.h"
#include "tests/test_support.h"

namespace {

// Bursts too short for the correlation windows: no burst is measured, so every selected
// burst of the processed subswaths receives 0 and 0, and nothing else changes.
TEST(DemSarOffset, NoEstimateGivesZeroToSelectedBurstsOnly)
{
    s1sim::SimConfig c;
    c.dates = 1;
    c.write_slc = false;
    const testsupport::GeneratedStack stack(c, "/stack");
    std::vector<SceneRecord> scenes;
    std::vector<Orbit> orbits;
    {
        LoadedProduct p = load_s1_product(stack.truth.dates[0].safe_path, stack.truth.orbit_dir, nullptr);
        scenes.push_back(p.scene);
        orbits.push_back(p.orbit);
    }
    for (int sw = 0; sw < 3; ++sw) {
        scenes[0].subswaths[sw].azimuthOffsetLines.assign(3, 7.5);
        scenes[0].subswaths[sw].rangeOffsetSamples.assign(3, -2.5);
    }
    BurstSelection sel;
    sel.IW1 = {true, true, true};
    sel.IW2 = {true, false, true};
    sel.IW3 = {true, true, true};

    ExternalUI hub;
    testsupport::Recorder rec;
    testsupport::connect_all(hub, rec);
    testsupport::run_on_worker(rec, [&] { correct_dem_sar_offset(scenes, orbits, sel, 1, 1, stack.truth.dem_path, &hub); });

    const std::vector<std::string> expected = {"appendShowText Correct offset between DEM and SAR image",
                                               "appendShowText     process subswath 2 of 2",
                                               "appendShowText         process burst 1 of 3",
                                               "appendShowText         process burst 3 of 3"};
    EXPECT_EQ(rec.calls, expected);
    const SubswathRecord& iw2 = scenes[0].subswaths[1];
    EXPECT_EQ(iw2.azimuthOffsetLines, (std::vector<double>{0.0, 7.5, 0.0}));
    EXPECT_EQ(iw2.rangeOffsetSamples, (std::vector<double>{0.0, -2.5, 0.0}));
    for (int sw : {0, 2}) {
        EXPECT_EQ(scenes[0].subswaths[sw].azimuthOffsetLines, std::vector<double>(3, 7.5));
        EXPECT_EQ(scenes[0].subswaths[sw].rangeOffsetSamples, std::vector<double>(3, -2.5));
    }
}

// Two dates, one 400 x 3400 burst per subswath (room for the 128 x 128 windows of the
// 2 x 8 multilooked burst with +-16 lags), textured terrain whose reflectivity follows
// the local incidence, the DEM written 2 posts south and 3 posts west of the terrain.
class ShiftedDem : public ::testing::Test {
protected:
    static constexpr int kSw = 1;
    static constexpr int kShiftRows = 2, kShiftCols = -3;

    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 2;
        c.bursts = 1;
        c.lines_per_burst = 400;
        c.samples_per_burst = 3400;
        c.bperp_m = {0.0, 150.0};
        c.reflectivity_from_incidence = true;
        c.terrain_texture_m = 30.0;
        c.dem_shift_rows = kShiftRows;
        c.dem_shift_cols = kShiftCols;
        stack_ = std::make_unique<testsupport::GeneratedStack>(c, "/stack");
        // The DEM moved back by the known shift: the terrain the data are made from.
        DemRaster shifted;
        shifted.open(stack_->truth.dem_path);
        const matrix<int16> h = shifted.readBlock(0, 0, shifted.width, shifted.height);
        matrix<int16> back(h.lines(), h.pixels());
        const int rows = static_cast<int>(h.lines()), cols = static_cast<int>(h.pixels());
        for (int r = 0; r < rows; ++r)
            for (int col = 0; col < cols; ++col)
                back[r][col] = h[std::min(std::max(r + kShiftRows, 0), rows - 1)]
                                [std::min(std::max(col + kShiftCols, 0), cols - 1)];
        GeoGrid grid;
        grid.west = shifted.west;
        grid.north = shifted.north;
        grid.lonStep = shifted.lonStep;
        grid.latStep = shifted.latStep;
        unshiftedDem_ = stack_->dir.path() + "/unshifted.tif";
        write_int16_geotiff(unshiftedDem_, back, grid);
        measure(stack_->truth.dem_path, azimuth_, range_);
        measure(unshiftedDem_, azimuth0_, range0_);
    }
    static void TearDownTestSuite() { stack_.reset(); }

    static LoadedProduct load(int date)
    {
        ProductLoadOptions options;
        options.orbitCode = date == 0 ? kOrbitAutoPolynomial : kOrbitLagrange;
        return load_s1_product(stack_->truth.dates[date].safe_path, stack_->truth.orbit_dir, nullptr, options);
    }

    // The offsets correct_dem_sar_offset writes for IW2's burst with `demPath`.
    static void measure(const std::string& demPath, double& azimuth, double& range)
    {
        LoadedProduct p = load(0);
        std::vector<SceneRecord> scenes{p.scene};
        const std::vector<Orbit> orbits{p.orbit};
        BurstSelection sel;
        sel.IW2 = {true};
        correct_dem_sar_offset(scenes, orbits, sel, kSw, kSw, demPath, nullptr);
        azimuth = scenes[0].subswaths[kSw].azimuthOffsetLines[0];
        range = scenes[0].subswaths[kSw].rangeOffsetSamples[0];
    }

    // Box RMS (4 lines x 16 samples) of the burst pair's phase against the truth, with
    // the primary record `primarySw` (its offsets applied) and the DEM at demPath.
    static double pair_phase_error(const SubswathRecord& primarySw, const std::string& demPath, const std::string& out)
    {
        const LoadedProduct p = load(0), s = load(1);
        SincTable sinc;
        sinc.setSize(kResampleTableTaps, kResampleTablePositions);
        sinc.build();
        DemBlock block;
        read_burst_dem_block(primarySw, 0, p.orbit, block, demPath);
        std::filesystem::create_directories(out);
        EXPECT_TRUE(process_burst_pair(sinc, primarySw, s.scene.subswaths[kSw], p.orbit, s.orbit, 0, 0, block,
                                       p.scene.measurementFiles[kSw], s.scene.measurementFiles[kSw],
                                       out + "/dint1.tif", out + "/coh.tif", out + "/DopplerRate.dat"));
        const int L = primarySw.linesPerBurst, S = primarySw.samplesPerBurst;
        matrix<complr4> dint(L, S);
        matrix<real4> truth(L, S);
        GdalImage img;
        img.openRead(out + "/dint1.tif");
        img.readBlock(0, 0, S, L, dint);
        img.close();
        img.openRead(stack_->truth.truth_dir + "/phase_" + stack_->truth.dates[1].date + "_iw2.tif");
        img.readBlock(0, 0, S, L, truth);
        img.close();
        const int l0 = primarySw.firstValidLine[0] + 4, l1 = primarySw.lastValidLine[0] - 4;
        const int s0 = primarySw.firstValidSample + 10, s1 = primarySw.lastValidSample - 10;
        double sum2 = 0;
        long boxes = 0;
        for (int i = l0; i + 4 <= l1 + 1; i += 4)
            for (int j = s0; j + 16 <= s1 + 1; j += 16) {
                std::complex<double> acc = 0;
                bool covered = true;
                for (int a = i; a < i + 4; ++a)
                    for (int b = j; b < j + 16; ++b) {
                        covered = covered && std::abs(dint[a][b]) > 0;
                        acc += std::complex<double>(dint[a][b]) * std::polar(1.0, -double(truth[a][b]));
                    }
                if (!covered) continue;
                sum2 += std::arg(acc) * std::arg(acc);
                ++boxes;
            }
        EXPECT_GT(boxes, 1000);
        return std::sqrt(sum2 / boxes);
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static std::string unshiftedDem_;
    static double azimuth_, range_, azimuth0_, range0_;
};
std::unique_ptr<testsupport::GeneratedStack> ShiftedDem::stack_;
std::string ShiftedDem::unshiftedDem_;
double ShiftedDem::azimuth_ = 0, ShiftedDem::range_ = 0, ShiftedDem::azimuth0_ = 0, ShiftedDem::range0_ = 0;

TEST_F(ShiftedDem, KnownShiftIsFoundAndNoShiftGivesAboutZero)
{
    const double trueLines = -stack_->truth.dem_shift_lines[kSw], trueSamples = -stack_->truth.dem_shift_samples[kSw];
    // The shift is worth several lines and samples, not a fraction of one.
    ASSERT_GT(std::fabs(trueLines), 2.0);
    ASSERT_GT(std::fabs(trueSamples), 5.0);
    const double az = azimuth_, rg = range_, az0 = azimuth0_, rg0 = range0_;
    std::printf("DEM shifted %d rows, %d columns: correction expected %.3f lines %.3f samples, found %.3f lines "
                "%.3f samples; unshifted DEM: %.3f lines %.3f samples\n",
                kShiftRows, kShiftCols, trueLines, trueSamples, az, rg, az0, rg0);
    // Accuracy reached: a few tenths of a line and about 2.5 samples, the range part
    // mostly the half cell between a 2 x 8 look (centred 3.5 samples in) and the simulated
    // node it is compared with (at its first sample).
    EXPECT_NEAR(az, trueLines, 0.5);
    EXPECT_NEAR(rg, trueSamples, 3.5);
    EXPECT_NEAR(az0, 0.0, 0.5);
    EXPECT_NEAR(rg0, 0.0, 3.5);
}

TEST_F(ShiftedDem, PairPhaseWithTheFoundOffsetsIsAsGoodAsWithoutAShift)
{
    const SubswathRecord plain = load(0).scene.subswaths[kSw];
    auto withOffsets = [&](double azimuth, double range) {
        SubswathRecord sw = plain;
        sw.azimuthOffsetLines[0] = azimuth;
        sw.rangeOffsetSamples[0] = range;
        return sw;
    };
    const std::string dir = stack_->dir.path();
    const double trueDem = pair_phase_error(plain, unshiftedDem_, dir + "/pair_true");
    const double trueDemCorrected = pair_phase_error(withOffsets(azimuth0_, range0_), unshiftedDem_, dir + "/pair_true_corr");
    const double shifted = pair_phase_error(plain, stack_->truth.dem_path, dir + "/pair_shifted");
    const double corrected = pair_phase_error(withOffsets(azimuth_, range_), stack_->truth.dem_path, dir + "/pair_corr");
    std::printf("pair phase against the truth (4 x 16 box rms, rad): unshifted DEM %.4f, with its offsets %.4f; "
                "shifted DEM %.4f, with its offsets %.4f\n",
                trueDem, trueDemCorrected, shifted, corrected);
    // The shift spoils the topographic phase; with the offsets found the shifted DEM does
    // as well as the unshifted one run through the same correction.
    EXPECT_GT(shifted, 3 * trueDem);
    EXPECT_LT(corrected, trueDemCorrected * 1.1 + 0.02);
    EXPECT_LT(corrected, 0.5);
}

} // namespace
