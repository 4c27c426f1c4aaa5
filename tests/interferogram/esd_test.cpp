// ESD azimuth offsets: one overlap given to the estimate directly (a burst decorrelated
// where the other is not), small burst products with a known double-difference phase
// (the files byte for byte), and Coregan's burst pair on a synthetic stack whose dates
// carry known along-track timing errors.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "coreg/burst_pair.h"
#include "coreg/burst_resample.h"
#include "coreg/interp_kernel.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "interferogram/esd.h"
#include "interferogram/pair_list.h"
#include "s1/burst_geometry.h"
#include "s1/product_loader.h"
#include "testing/noisy_phase.h"
#include "tests/generated_stack.h"
#include "tests/test_support.h"

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Bursts of L lines x W samples, line interval dt, constant Doppler-centroid rate kt,
// consecutive bursts overlapping by n lines (so an overlap holds 2 x 2 cells of 6 x 23).
// The double difference of overlap j (bursts j, j + 1) carries the phase of offsets[j].
// `groundRamp` adds a phase that grows along the ground (rad per line interval of
// azimuth time), the same in every burst at the same time, as deformation or left-over
// topography do: it cancels only when lines of the same time are paired.
struct SmallBursts {
    static constexpr int L = 60, W = 46, n = 12;
    static constexpr double dt = 0.002, kt = 2000.0;
    std::vector<BurstMosaicEntry> entries;

    // Burst numbers first .. first + count - 1; `write` lists the numbers given a folder.
    SmallBursts(const std::string& folder, int first, int count, const std::vector<int>& write,
                const std::vector<double>& offsets, float coherence = 0.9f, double groundRamp = 0.0)
    {
        const double df = (L - n - 1) * dt * kt; // (a0 + k) dt kt - (k + 1) dt kt
        for (int j = 0; j < count; ++j) {
            BurstMosaicEntry e;
            e.azimuthStart = 1000.0 + j * (L - 1 - n) * dt;
            e.azimuthTimeInterval = dt;
            e.linesPerBurst = L;
            e.samplesPerBurst = W;
            entries.push_back(e);
        }
        for (int number : write) {
            const int j = number - first;
            const std::string dir = folder + "/" + strfmt("burst%03d_00_00", number);
            std::filesystem::create_directories(dir);
            matrix<complr4> z(L, W);
            matrix<real4> c(L, W);
            for (int l = 0; l < L; ++l)
                for (int m = 0; m < W; ++m) {
                    // The last n lines lead the next burst by the overlap's phase.
                    const double ground = groundRamp * ((entries[j].azimuthStart - entries[0].azimuthStart) / dt + l);
                    const double phase = ground + (l >= L - n && j < static_cast<int>(offsets.size())
                                                       ? 2 * M_PI * df * offsets[j] * dt
                                                       : 0.0);
                    z[l][m] = complr4(std::polar(2.0, phase));
                    c[l][m] = coherence;
                }
            GdalImage zi, ci;
            zi.create(dir + "/dint1.tif", kGdalCFloat32, W, L);
            zi.writeBlock(0, 0, W, L, z);
            zi.close();
            ci.create(dir + "/coh.tif", kGdalFloat32, W, L);
            ci.writeBlock(0, 0, W, L, c);
            ci.close();
            std::vector<double> rate(W, kt);
            std::FILE* f = std::fopen((dir + "/DopplerRate.dat").c_str(), "wb");
            std::fwrite(rate.data(), sizeof(double), rate.size(), f);
            std::fclose(f);
        }
    }
};

// One overlap of two bursts of L = a0 + n lines, its 13 columns of 2 x 1 cells (6 x 23
// samples) coherent in both bursts, in one only or in neither. Where a burst is
// decorrelated its phase is noise (coherence 0.1); the coherent samples carry the
// signal without noise, so the estimate is exact up to its search grid.
//
// The truth, from the timing error alone: a date whose annotated times are late by
// dt_err sees at burst time t the phase 2 pi f_DC(t) dt_err, and the Doppler centroid
// of a TOPS burst sweeps through it, f_DC = kt (t - t_mid), zero at its middle line
// (L - 1) / 2. Overlap line k is line a0 + k of A and line k + 1 of B, so the double
// difference carries 2 pi (f_A - f_B) dt_err and the offset is dt_err / (line interval).
// A ground phase (deformation, topography left over) the same in both bursts cancels.
TEST(EsdOverlapOffset, OnlyCellsCoherentInBothBurstsEnter)
{
    constexpr int n = 12, a0 = 1300, L = a0 + n, columns = 13, W = columns * 23;
    constexpr double dt = 2.055556e-3;  // the IW line interval (s)
    enum Band { Both, OnlyA, OnlyB, Neither };
    const Band band[columns] = {Both,  Both,  OnlyA, OnlyA, OnlyA, OnlyA, OnlyA,
                                OnlyB, OnlyB, OnlyB, OnlyB, OnlyB, Neither};
    const int bothCells = 2 * 2;  // two columns of two cells
    matrix<real8> ktA(1, W), ktB(1, W);
    for (int m = 0; m < W; ++m) {
        ktA[0][m] = 1750.0 + 0.1 * m;  // Hz/s, growing a little with range
        ktB[0][m] = 1752.0 + 0.1 * m;
    }
    for (const double timingError_s : {25e-6, -40e-6}) {
        SCOPED_TRACE(timingError_s);
        matrix<real4> truthA(n, W), truthB(n, W), cA(n, W), cB(n, W);
        for (int k = 0; k < n; ++k)
            for (int m = 0; m < W; ++m) {
                const double fA = ktA[0][m] * (a0 + k - (L - 1) / 2.0) * dt;
                const double fB = ktB[0][m] * (k + 1 - (L - 1) / 2.0) * dt;
                const double ground = 0.03 * k + 0.002 * m;
                truthA[k][m] = static_cast<float>(ground + 2 * M_PI * fA * timingError_s);
                truthB[k][m] = static_cast<float>(ground + 2 * M_PI * fB * timingError_s);
                const Band b = band[m / 23];
                cA[k][m] = b == Both || b == OnlyA ? 1.0f : 0.1f;
                cB[k][m] = b == Both || b == OnlyB ? 1.0f : 0.1f;
            }
        const matrix<real4> phaseA = phasesim::noisy_wrapped(truthA, cA, 1, 11);
        const matrix<real4> phaseB = phasesim::noisy_wrapped(truthB, cB, 1, 12);
        matrix<complr4> zA(n, W), zB(n, W);
        for (int k = 0; k < n; ++k)
            for (int m = 0; m < W; ++m) {
                zA[k][m] = std::polar(1.0f, phaseA[k][m]);
                zB[k][m] = std::polar(1.0f, phaseB[k][m]);
            }
        const EsdOverlap e = esd_overlap_offset(zA, zB, cA, cB, ktA, ktB, a0, dt, dt);
        EXPECT_EQ(e.validCells, bothCells);
        // Half a search step (0.000135 line); the estimate's centroids, counted from the
        // burst start, differ from the truth's by 2 Hz/s x 1.35 s in 4700 Hz: 1e-5 line.
        EXPECT_NEAR(e.offsetLines, timingError_s / dt, 0.00015);
    }
}

std::vector<bool> flags(int size, const std::vector<int>& numbers)
{
    std::vector<bool> f(static_cast<std::size_t>(size), false);
    for (int k : numbers) f[static_cast<std::size_t>(k - 1)] = true;
    return f;
}

TEST(EsdOffset, OverlapFilesByteForByte)
{
    struct Case {
        std::string name;
        int first, count;               // mosaic entries: numbers first .. first + count - 1
        std::vector<int> selected;      // folders written and flags set
        std::vector<double> offsets;    // per overlap of consecutive entries
        float coherence;
        std::string alloffset, offset;
        double groundRamp = 0.0;
    } cases[] = {
        {"three overlaps", 1, 4, {1, 2, 3, 4}, {0.010, 0.020, 0.050}, 0.9f,
         "0.0100  4\r\n0.0200  4\r\n0.0500  4\r\n", "0.0200 "},
        {"two overlaps: mean of the middle values", 1, 3, {1, 2, 3}, {0.010, 0.020}, 0.9f,
         "0.0100  4\r\n0.0200  4\r\n", "0.0150 "},
        {"kept 3, 4 and 6: 4-6 skipped", 3, 4, {3, 4, 6}, {-0.0123, 0.3, 0.3}, 0.9f, "-0.0123  4\r\n", "-0.0123 "},
        {"one burst", 2, 1, {2}, {}, 0.9f, "", "0.0000 "},
        {"no coherent cell", 1, 2, {1, 2}, {0.02}, 0.1f, "-0.0340  0\r\n", "-0.0340 "},
        // Pairing A's lines with B's lines of one line interval earlier would add 0.05
        // rad, 0.021 line.
        {"a phase along the ground cancels", 1, 3, {1, 2, 3}, {0.010, 0.020}, 0.9f, "0.0100  4\r\n0.0200  4\r\n",
         "0.0150 ", 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const SmallBursts b(dir.path(), c.first, c.count, c.selected, c.offsets, c.coherence, c.groundRamp);
        estimate_esd_offset(dir.path(), flags(8, c.selected), b.entries, c.first);
        EXPECT_EQ(slurp(dir / "alloffset.txt"), c.alloffset);
        EXPECT_EQ(slurp(dir / "offset.txt"), c.offset);
        EXPECT_TRUE(is_hidden(dir / "alloffset.txt"));
        EXPECT_TRUE(is_hidden(dir / "offset.txt"));
    }
}

TEST(EsdOffset, EmptyOverlapsKeepTheirPlaceAndStayOutOfTheMedian)
{
    testsupport::TempDir dir;
    SmallBursts b(dir.path(), 1, 3, {1, 2, 3}, {0.04, 0.01});
    // Burst 2 starts where burst 1 ends: their overlap has no line.
    b.entries[1].azimuthStart = b.entries[0].azimuthStart + (SmallBursts::L - 1) * SmallBursts::dt;
    b.entries[2].azimuthStart = b.entries[1].azimuthStart + (SmallBursts::L - 1 - SmallBursts::n) * SmallBursts::dt;
    estimate_esd_offset(dir.path(), flags(3, {1, 2, 3}), b.entries, 1);
    EXPECT_EQ(slurp(dir / "alloffset.txt"), "0.0000  0\r\n0.0100  4\r\n");
    EXPECT_EQ(slurp(dir / "offset.txt"), "0.0100 ");

    // Bursts that do not follow each other.
    b.entries[1].azimuthStart = b.entries[0].azimuthStart + SmallBursts::L * SmallBursts::dt;
    EXPECT_EQ(testsupport::error_text([&] { estimate_esd_offset(dir.path(), flags(3, {1, 2, 3}), b.entries, 1); }),
              "   Please check whether master images are continuely adjacent");
    // A burst product that is missing.
    std::filesystem::remove(dir / "burst002_00_00/coh.tif");
    b.entries[1].azimuthStart = b.entries[0].azimuthStart + (SmallBursts::L - 1 - SmallBursts::n) * SmallBursts::dt;
    EXPECT_EQ(testsupport::error_text([&] { estimate_esd_offset(dir.path(), flags(3, {1, 2, 3}), b.entries, 1); }),
              "can not open image file: " + (dir / "burst002_00_00/coh.tif") + " \n");
}

// ---- Coregan's burst pairs on a synthetic stack ----

// Four dates: the primary, one whose annotated times are late by 123 us (0.06 line),
// one without error and one early by 150 us, with bursts large enough for several
// hundred valid cells per overlap. Coregan's burst pair writes the products of IW2 into
// the burst tree; the products are loaded as Coregan loads them, both orbits with the
// local Lagrange interpolation (as the burst pair tests do).
//
// The estimate must lie within 0.0003 line of the truth. Of that the estimator itself
// takes up to 0.000135 line (its search steps by 0.00027 line), the file's four decimals
// 0.00005 and the Doppler difference up to 0.12 % of the offset here (it leaves out the
// data Doppler centroid, which the generator moves by 1.3 Hz from burst to burst, against
// a difference of about 1050 Hz between these short bursts).
constexpr double kPipelineTolerance = 0.0003;

class EsdOnBurstPairs : public ::testing::Test {
protected:
    static constexpr int kSw = 1;
    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 4;
        c.bursts = 2;
        c.lines_per_burst = 400;
        c.samples_per_burst = 2400;
        c.burst_sync_s = {0.0, 0.0031, -0.0047, 0.0019};
        c.timing_error_s = {0.0, 123e-6, 0.0, -150e-6};
        c.write_truth_rasters = false;
        stack_ = std::make_unique<testsupport::GeneratedStack>(c);
        const s1sim::StackTruth& t = stack_->truth;
        ProductLoadOptions options;
        options.orbitCode = kOrbitLagrange;
        primary_ = new LoadedProduct(load_s1_product(t.dates[0].safe_path, t.orbit_dir, nullptr, options));
        SincTable sinc;
        sinc.setSize(kResampleTableTaps, kResampleTablePositions);
        sinc.build();
        const SubswathRecord& p = primary_->scene.subswaths[kSw];
        for (int d = 1; d < c.dates; ++d) {
            const LoadedProduct q = load_s1_product(t.dates[d].safe_path, t.orbit_dir, nullptr, options);
            for (int b = 0; b < p.burstCount; ++b) {
                DemBlock dem;
                read_burst_dem_block(p, b, primary_->orbit, dem, t.dem_path);
                int product = -1, burst = -1;
                ASSERT_TRUE(match_burst(p.burstCentreLon[b], p.burstCentreLat[b], std::vector<SceneRecord>{q.scene},
                                        kSw, product, burst));
                const std::string folder = stack_->dir / ("out/BurstInterferogram/" + t.dates[d].date + "/" +
                                                          burst_folder_name(kSw + 1, b + 1, p.burstStartTime[b] + 1));
                std::filesystem::create_directories(folder);
                ASSERT_TRUE(process_burst_pair(sinc, p, q.scene.subswaths[kSw], primary_->orbit, q.orbit, b, burst,
                                               dem, primary_->scene.measurementFiles[kSw],
                                               q.scene.measurementFiles[kSw], folder + "/dint1.tif",
                                               folder + "/coh.tif", folder + "/DopplerRate.dat"));
            }
        }
    }
    static void TearDownTestSuite()
    {
        delete primary_;
        stack_.reset();
    }

    // The misregistration a date's annotation carries, in lines: the timing error the
    // generator wrote into its burst starts against the primary's (the burst cycle
    // jitters, so the annotated starts alone do not give it).
    static double truth_lines(int d)
    {
        const s1sim::StackTruth& t = stack_->truth;
        return (t.dates[d].timing_error_s - t.dates[0].timing_error_s) / t.dates[0].subswaths[kSw].azimuth_time_interval_s;
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static LoadedProduct* primary_;
};
std::unique_ptr<testsupport::GeneratedStack> EsdOnBurstPairs::stack_;
LoadedProduct* EsdOnBurstPairs::primary_ = nullptr;

TEST_F(EsdOnBurstPairs, RunsWithoutAReportHub)
{
    // The other steps of the chain accept a null hub; the ESD step must too.
    const std::string listDir = stack_->dir / "pairs-no-hub";
    std::filesystem::create_directories(listDir);
    const int day0 = std::atoi(stack_->truth.dates[0].date.c_str());
    const int day1 = std::atoi(stack_->truth.dates[1].date.c_str());
    write_intf_list(listDir + "/IntfList.txt", {{day0, day1}});
    BurstSelection selection;
    selection.IW1 = {false, false};
    selection.IW2 = {true, true};
    selection.IW3 = {false, false};
    estimate_esd_offsets({primary_->scene}, stack_->dir / "out", listDir, selection, nullptr);
    const std::string folder =
        stack_->dir / ("out/BurstInterferogram/" + stack_->truth.dates[1].date + "/subswath2");
    std::vector<double> values;
    std::vector<int> counts;
    read_offset_list(folder + "/alloffset.txt", values, counts);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_NEAR(values[0], truth_lines(1), kPipelineTolerance);
}

TEST_F(EsdOnBurstPairs, RecoversTheAlongTrackErrorOfEachDate)
{
    const s1sim::StackTruth& t = stack_->truth;
    const std::string listDir = stack_->dir / "pairs";
    std::filesystem::create_directories(listDir);
    int day[4];
    for (int d = 0; d < 4; ++d) day[d] = std::atoi(t.dates[d].date.c_str());
    // The dates in order of first appearance: 2, 1, 3; 20200101 has no products.
    write_intf_list(listDir + "/IntfList.txt", {{day[0], day[2]}, {20200101, day[1]}, {day[1], day[2]}, {day[0], day[3]}});
    BurstSelection selection;
    selection.IW1 = {false, false};
    selection.IW2 = {true, true};
    selection.IW3 = {false, false};
    ExternalUI ui;
    std::vector<std::string> log;
    QObject::connect(&ui, &ExternalUI::appendShowText, [&](QString text) { log.push_back(text.toStdString()); });
    estimate_esd_offsets({primary_->scene}, stack_->dir / "out", listDir, selection, &ui);
    EXPECT_EQ(log, (std::vector<std::string>{"estimate azimuth error for slave interferogram 1 of 3. ",
                                              "estimate azimuth error for slave interferogram 2 of 3. ",
                                              "estimate azimuth error for slave interferogram 3 of 3. "}));

    const double expectedUs[4] = {0.0, 123.0, 0.0, -150.0};
    for (int d : {1, 2, 3}) {
        SCOPED_TRACE(t.dates[d].date);
        const std::string folder = stack_->dir / ("out/BurstInterferogram/" + t.dates[d].date + "/subswath2");
        std::vector<double> values;
        std::vector<int> counts;
        read_offset_list(folder + "/alloffset.txt", values, counts);
        ASSERT_EQ(values.size(), 1u);
        const double truth = truth_lines(d);
        const double interval = t.dates[0].subswaths[kSw].azimuth_time_interval_s;
        // The truth is what the generator annotated: the errors asked for, to the microsecond.
        EXPECT_NEAR(truth * interval * 1e6, expectedUs[d], 1e-3);
        const float median = read_single_value(folder + "/offset.txt");
        std::printf("date %s: ESD offset %.5f line from %d valid cells, median %.4f; annotated error %.5f line "
                    "(%.1f us), estimate - truth %+.5f line\n", t.dates[d].date.c_str(), values[0], counts[0], median,
                    truth, truth * interval * 1e6, values[0] - truth);
        EXPECT_GT(counts[0], 400);
        EXPECT_NEAR(values[0], truth, kPipelineTolerance);
        EXPECT_NEAR(median, values[0], 0.00005); // written with four decimals
        // The files as the stitching reads them, byte for byte.
        EXPECT_EQ(slurp(folder + "/alloffset.txt"), strfmt("%.4f  %d\r\n", values[0], counts[0]));
        EXPECT_EQ(slurp(folder + "/offset.txt"), strfmt("%.4f ", values[0]));
    }
    // Other subswaths were not touched.
    EXPECT_FALSE(std::filesystem::exists(stack_->dir / ("out/BurstInterferogram/" + t.dates[1].date + "/subswath1")));
}

} // namespace
