// DEM-to-SAR offset correction on the synthetic generator's stacks: a DEM written shifted
// by a known number of posts (the generator records the radar displacement it causes) is
// found again and the unshifted DEM gives about zero; timing and range errors of the
// annotation are found, and with the offsets found the burst pair's phase against the
// truth is no worse than that of the exact correction (a stack without the errors).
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

// Bursts too short for the correlation windows: no burst is measured, which the hub is
// told, so every selected burst of the processed subswaths receives 0 and 0, and nothing
// else changes.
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
                                               "appendShowText         process burst 3 of 3",
                                               "appendShowText Warning: no burst could be measured, the offset "
                                               "between DEM and SAR image is not corrected (0 lines, 0 samples)"};
    EXPECT_EQ(rec.calls, expected);
    const SubswathRecord& iw2 = scenes[0].subswaths[1];
    EXPECT_EQ(iw2.azimuthOffsetLines, (std::vector<double>{0.0, 7.5, 0.0}));
    EXPECT_EQ(iw2.rangeOffsetSamples, (std::vector<double>{0.0, -2.5, 0.0}));
    for (int sw : {0, 2}) {
        EXPECT_EQ(scenes[0].subswaths[sw].azimuthOffsetLines, std::vector<double>(3, 7.5));
        EXPECT_EQ(scenes[0].subswaths[sw].rangeOffsetSamples, std::vector<double>(3, -2.5));
    }
}

// One burst of `lines` x 3400 per subswath (400 lines leave room for the 128 x 128
// windows of the 2 x 8 multilooked burst with +-16 lags), textured terrain whose
// reflectivity follows the local incidence. The stack's `config` moves the DEM against
// the data.
testsupport::GeneratedStack* offset_stack(s1sim::SimConfig c, int lines = 400)
{
    c.bursts = 1;
    c.lines_per_burst = lines;
    c.samples_per_burst = 3400;
    c.reflectivity_from_incidence = true;
    c.terrain_texture_m = 30.0;
    return new testsupport::GeneratedStack(c, "/stack");
}

LoadedProduct load_date(const testsupport::GeneratedStack& stack, int date)
{
    ProductLoadOptions options;
    options.orbitCode = kOrbitLagrange; // as Coregan loads every date
    return load_s1_product(stack.truth.dates[date].safe_path, stack.truth.orbit_dir, nullptr, options);
}

// The offsets correct_dem_sar_offset writes for burst 0 of subswath `sw` with `demPath`,
// measured on subswaths firstSw..lastSw.
void measure(const testsupport::GeneratedStack& stack, int sw, const std::string& demPath, double& azimuth,
             double& range, int firstSw = -1, int lastSw = -1)
{
    if (firstSw < 0) firstSw = lastSw = sw;
    LoadedProduct p = load_date(stack, 0);
    std::vector<SceneRecord> scenes{p.scene};
    const std::vector<Orbit> orbits{p.orbit};
    BurstSelection sel;
    for (int k = firstSw; k <= lastSw; ++k) sel.subswath(k) = {true};
    correct_dem_sar_offset(scenes, orbits, sel, firstSw, lastSw, demPath, nullptr);
    azimuth = scenes[0].subswaths[sw].azimuthOffsetLines[0];
    range = scenes[0].subswaths[sw].rangeOffsetSamples[0];
}

// The DEM written 2 posts south and 3 posts west of the terrain the data are made from
// (about 180 m and 210 m, some 16 lines and 49 samples), and the same DEM moved back.
// Each subswath's 800-line burst is measured on its own.
TEST(DemSarOffset, KnownDemShiftIsFoundAndTheTrueDemGivesAboutZero)
{
    constexpr int kShiftRows = 2, kShiftCols = -3;
    s1sim::SimConfig c;
    c.dates = 1;
    c.dem_shift_rows = kShiftRows;
    c.dem_shift_cols = kShiftCols;
    const std::unique_ptr<testsupport::GeneratedStack> stack(offset_stack(c, 800));
    // The DEM moved back by the known shift: the terrain the data are made from.
    DemRaster shifted;
    shifted.open(stack->truth.dem_path);
    const matrix<int16> h = shifted.readBlock(0, 0, shifted.width, shifted.height);
    matrix<int16> back(h.lines(), h.pixels());
    const int rows = static_cast<int>(h.lines()), cols = static_cast<int>(h.pixels());
    for (int r = 0; r < rows; ++r)
        for (int col = 0; col < cols; ++col)
            back[r][col] = h[std::min(std::max(r + kShiftRows, 0), rows - 1)][std::min(std::max(col + kShiftCols, 0), cols - 1)];
    GeoGrid grid;
    grid.west = shifted.west;
    grid.north = shifted.north;
    grid.lonStep = shifted.lonStep;
    grid.latStep = shifted.latStep;
    const std::string trueDem = stack->dir.path() + "/unshifted.tif";
    write_int16_geotiff(trueDem, back, grid);

    for (int sw = 0; sw < 3; ++sw) {
        SCOPED_TRACE("IW" + std::to_string(sw + 1));
        const double trueLines = -stack->truth.dem_shift_lines[sw], trueSamples = -stack->truth.dem_shift_samples[sw];
        // The shift is worth many lines and samples, not a fraction of one.
        ASSERT_GT(std::fabs(trueLines), 10.0);
        ASSERT_GT(std::fabs(trueSamples), 30.0);
        double az, rg, az0, rg0;
        measure(*stack, sw, stack->truth.dem_path, az, rg);
        measure(*stack, sw, trueDem, az0, rg0);
        std::printf("IW%d: DEM shifted %d rows, %d columns: correction expected %.3f lines %.3f samples, found "
                    "%.3f lines %.3f samples (error %+.3f, %+.3f); true DEM: %+.3f lines %+.3f samples\n",
                    sw + 1, kShiftRows, kShiftCols, trueLines, trueSamples, az, rg, az - trueLines, rg - trueSamples,
                    az0, rg0);
        // One burst of 400 x 425 multilooked pixels whose 200 windows overlap almost
        // wholly: the speckle of 16 looks leaves up to about half a line and one and a
        // half samples (spread over six seeds: 0.3 line and 0.65 samples rms; without
        // speckle the error is below 0.2 line and 0.4 samples). The speckle is the same
        // with either DEM, so the two estimates differ by the shift to a tenth of that.
        EXPECT_NEAR(az, trueLines, 0.6);
        EXPECT_NEAR(rg, trueSamples, 2.0);
        EXPECT_NEAR(az0, 0.0, 0.6);
        EXPECT_NEAR(rg0, 0.0, 2.0);
        EXPECT_NEAR(az - az0, trueLines, 0.1);
        EXPECT_NEAR(rg - rg0, trueSamples, 0.3);
    }
}

// Box phases (4 lines x 16 samples) of a burst interferogram against the truth: their
// rms about their mean phase, and that mean.
struct PairPhase {
    double rms = 0, mean = 0;
};

// Every date annotated 3.1 ms (1.5 lines) late and 20 ns (2.6 samples) far in range, as
// a timing bias and a range delay the annotation does not know of would put them: the
// DEM lies off the data by that much in the geometry as annotated, the same for every
// date (the burst pair moves the secondary by the primary's offsets). Bursts of 800
// lines; the offsets are the medians of the three subswaths. With the offsets found
// the burst pair's phase against the truth is no worse than with the exact correction
// (the phase a stack without the errors gives): the same rms within 0.005 rad and the
// same mean within 0.05 rad (a range offset off by 0.4 samples moves the mean of this
// 150 m pair by about 0.045 rad; the speckle of these small bursts leaves the medians
// 0.2 line and 0.35 samples rms off over six seeds, and nothing without it). Without
// a correction the topographic phase is off.
class TimingOffset : public ::testing::Test {
protected:
    static constexpr int kSw = 1;

    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 2;
        c.bperp_m = {0.0, 150.0};
        c.timing_error_s = {0.0031, 0.0031};
        c.range_timing_error_s = {2.0e-8, 2.0e-8};
        stack_.reset(offset_stack(c, 800));
    }
    static void TearDownTestSuite() { stack_.reset(); }

    static PairPhase pair_phase(double azimuthOffset, double rangeOffset, const std::string& name)
    {
        const LoadedProduct p = load_date(*stack_, 0), s = load_date(*stack_, 1);
        SubswathRecord primarySw = p.scene.subswaths[kSw];
        primarySw.azimuthOffsetLines[0] = azimuthOffset;
        primarySw.rangeOffsetSamples[0] = rangeOffset;
        SincTable sinc;
        sinc.setSize(kResampleTableTaps, kResampleTablePositions);
        sinc.build();
        DemBlock block;
        read_burst_dem_block(primarySw, 0, p.orbit, block, stack_->truth.dem_path);
        const std::string out = stack_->dir.path() + "/" + name;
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
        std::vector<std::complex<double>> boxes;
        for (int i = l0; i + 4 <= l1 + 1; i += 4)
            for (int j = s0; j + 16 <= s1 + 1; j += 16) {
                std::complex<double> acc = 0;
                bool covered = true;
                for (int a = i; a < i + 4; ++a)
                    for (int b = j; b < j + 16; ++b) {
                        covered = covered && std::abs(dint[a][b]) > 0;
                        acc += std::complex<double>(dint[a][b]) * std::polar(1.0, -double(truth[a][b]));
                    }
                if (covered) boxes.push_back(acc);
            }
        EXPECT_GT(boxes.size(), 1000u);
        std::complex<double> mean = 0;
        for (const std::complex<double>& z : boxes) mean += z / std::abs(z);
        double sum2 = 0;
        for (const std::complex<double>& z : boxes) sum2 += std::norm(std::arg(z * std::conj(mean)));
        return {std::sqrt(sum2 / boxes.size()), std::arg(mean)};
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
};
std::unique_ptr<testsupport::GeneratedStack> TimingOffset::stack_;

TEST_F(TimingOffset, OffsetsFoundGiveThePhaseOfTheExactCorrection)
{
    const double trueLines = -stack_->truth.dem_shift_lines[kSw], trueSamples = -stack_->truth.dem_shift_samples[kSw];
    ASSERT_NEAR(trueLines, 0.0031 / stack_->truth.dates[0].subswaths[kSw].azimuth_time_interval_s, 1e-9);
    ASSERT_GT(trueSamples, 2.0);
    double az, rg;
    measure(*stack_, kSw, stack_->truth.dem_path, az, rg, 0, 2);
    const PairPhase exact = pair_phase(trueLines, trueSamples, "exact");
    const PairPhase found = pair_phase(az, rg, "found");
    const PairPhase none = pair_phase(0.0, 0.0, "none");
    std::printf("timing errors: correction expected %.3f lines %.3f samples, found %.3f lines %.3f samples; "
                "pair phase against the truth (4 x 16 box rms about the mean, mean; rad): exact correction %.4f "
                "%+.4f, offsets found %.4f %+.4f, no correction %.4f %+.4f\n",
                trueLines, trueSamples, az, rg, exact.rms, exact.mean, found.rms, found.mean, none.rms, none.mean);
    EXPECT_NEAR(az, trueLines, 0.3);
    EXPECT_NEAR(rg, trueSamples, 0.6);
    EXPECT_GT(none.rms, 4 * exact.rms);
    EXPECT_LT(std::fabs(exact.mean), 0.02);
    EXPECT_LT(found.rms, exact.rms + 0.005);
    EXPECT_NEAR(found.mean, exact.mean, 0.05);
}

} // namespace
