// Coregan's whole run on a synthetic stack of one primary and three secondary dates,
// with a recording hub in place of the window: the output tree and its file names,
// the hub's messages in order, every pair's phase and coherence against the
// generator's truth, continue and reprocess modes, what reaches the disk before the
// run records it, the baseline list, and the run's refusals.
#include "coreg/coreg_run.h"

#include <gdal.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/baseline_file.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "tests/coregan_run.h"
#include "tests/raster_test_io.h"
#include "tests/rename_faults.h"
#include "tests/small_filesystem.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Recorder;

constexpr double kPi = 3.141592653589793;
constexpr int kBursts = 2;
constexpr int kSecondaries = 3;

// Every regular file below `root`, as paths relative to it.
std::set<std::string> files_below(const std::string& root)
{
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

std::map<std::string, fs::file_time_type> write_times(const std::string& root)
{
    std::map<std::string, fs::file_time_type> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = e.last_write_time();
    return out;
}

// The complex int16 raster `from` copied into `to` with `moreLines` lines and `moreSamples`
// samples more (zeros) or fewer (cut off).
void write_resized_cint16(const std::string& from, const std::string& to, int moreLines, int moreSamples)
{
    const matrix<compli16> z = testsupport::read_raster<compli16>(from);
    const int width = static_cast<int>(z.pixels()) + moreSamples, height = static_cast<int>(z.lines()) + moreLines;
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), to.c_str(), width, height, 1, GDT_CInt16, nullptr);
    ASSERT_NE(ds, nullptr) << to;
    const int w = std::min(width, static_cast<int>(z.pixels())), h = std::min(height, static_cast<int>(z.lines()));
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, w, h, const_cast<compli16*>(z.data()), w, h,
                           GDT_CInt16, 0, static_cast<int>(sizeof(compli16) * z.pixels())),
              CE_None);
    GDALClose(ds);
}

// "subswath<k>/burst<NNN>_<MM>_<SS>" of primary burst b of subswath k (1..3): the
// minute and second of the burst's mid time as the generator wrote it.
std::string primary_burst_folder(const s1sim::StackTruth& truth, int k, int b)
{
    const s1sim::SubswathTruth& t = truth.dates[0].subswaths[static_cast<std::size_t>(k - 1)];
    const double mid =
        t.burst_start_s[static_cast<std::size_t>(b)] + t.lines_per_burst * t.azimuth_time_interval_s * 0.5;
    const long s = static_cast<long>(mid);
    return strfmt("subswath%d/burst%03d_%02ld_%02ld", k, b + 1, (s / 60) % 60, s % 60);
}
std::string burst_pair_folder(const s1sim::StackTruth& truth, int date, int k, int b)
{
    return "BurstInterferogram/" + truth.dates[static_cast<std::size_t>(date)].date + "/" +
           primary_burst_folder(truth, k, b);
}

// A burst interferogram of a run against the generator's truth.
struct PairResidual {
    double mean = 0;    // phase of the residual summed over the burst (rad)
    double boxRms = 0;  // rms of the 4 x 16 box residuals about that mean (rad)
    double worst = 0;   // largest box residual about the mean (rad)
    std::size_t boxes = 0;
    double meanCoh = 0;      // mean of coh.tif
    double expectedCoh = 0;  // the truth's coherence times the pair's spectral coherence
};

// Inside the valid area (invalid lines and samples, the coherence box and a margin for
// the secondary's shift left out): the residual of dint1.tif of burst b of subswath k
// (1..3) against the truth's phase of `date`, summed in 4 x 16 boxes, and the mean
// coherence.
PairResidual pair_residual(const s1sim::StackTruth& truth, const std::string& outputDir, int date, int k, int b)
{
    const s1sim::SubswathTruth& t = truth.dates[0].subswaths[static_cast<std::size_t>(k - 1)];
    const s1sim::DateTruth& d = truth.dates[static_cast<std::size_t>(date)];
    const int L = t.lines_per_burst, S = t.samples_per_burst;
    const std::string folder = outputDir + "/" + burst_pair_folder(truth, date, k, b);
    const matrix<complr4> dint = testsupport::read_block<complr4>(folder + "/dint1.tif", 0, 0, S, L);
    const matrix<real4> coh = testsupport::read_block<real4>(folder + "/coh.tif", 0, 0, S, L);
    const matrix<real4> phase = testsupport::read_block<real4>(
        truth.truth_dir + "/phase_" + d.date + strfmt("_iw%d.tif", k), 0, b * L, S, L);
    const matrix<real4> trueCoh =
        testsupport::read_block<real4>(truth.truth_dir + strfmt("/coherence_iw%d.tif", k), 0, b * L, S, L);
    const int lineMargin = 8 + 4, sampleMargin = 20 + 10;
    std::vector<std::complex<double>> boxSums;
    std::complex<double> total = 0;
    double cohSum = 0, trueCohSum = 0;
    long n = 0;
    for (int i = lineMargin; i + 4 <= L - lineMargin; i += 4)
        for (int j = sampleMargin; j + 16 <= S - sampleMargin; j += 16) {
            std::complex<double> acc = 0;
            for (int a = i; a < i + 4; ++a)
                for (int c = j; c < j + 16; ++c) {
                    acc += std::complex<double>(dint[a][c]) * std::polar(1.0, -double(phase[a][c]));
                    cohSum += coh[a][c];
                    trueCohSum += trueCoh[a][c];
                    ++n;
                }
            boxSums.push_back(acc);
            total += acc;
        }
    PairResidual r;
    r.boxes = boxSums.size();
    if (boxSums.empty()) return r;
    r.mean = std::arg(total);
    double box2 = 0;
    for (const std::complex<double>& acc : boxSums) {
        const double e = std::arg(acc * std::polar(1.0, -r.mean));
        box2 += e * e;
        r.worst = std::max(r.worst, std::fabs(e));
    }
    r.boxRms = std::sqrt(box2 / boxSums.size());
    r.meanCoh = cohSum / n;
    r.expectedCoh = trueCohSum / n * d.spectral_coherence[k - 1];
    return r;
}

// The secondary products of the given dates moved out of the secondary folder while the
// object lives, so that the runs meanwhile see the other dates alone.
class HeldBack {
public:
    HeldBack(const testsupport::CoreganProject& project, const std::vector<int>& dates)
        : folder_(fs::path(project.stack.dir.path()) / "held")
    {
        fs::create_directories(folder_);
        for (const int d : dates) {
            products_.push_back(project.stack.truth.dates[static_cast<std::size_t>(d)].safe_path);
            fs::rename(products_.back(), folder_ / products_.back().filename());
        }
    }
    ~HeldBack()
    {
        for (const fs::path& product : products_) fs::rename(folder_ / product.filename(), product);
    }
    HeldBack(const HeldBack&) = delete;
    HeldBack& operator=(const HeldBack&) = delete;

private:
    fs::path folder_;
    std::vector<fs::path> products_;
};

// The two runs the suite looks at: dates 1 and 2 in reprocess mode (date 3 held
// back), then all three dates back in the secondary folder in continue mode.
struct Runs {
    Recorder first, second;
    std::map<std::string, fs::file_time_type> timesAfterFirst;
};

class CoreganRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 1 + kSecondaries;
        c.bursts = kBursts;
        project_ = new testsupport::CoreganProject(c);
    }
    static void TearDownTestSuite()
    {
        delete runs_;
        runs_ = nullptr;
        delete project_;
        project_ = nullptr;
    }

    static const s1sim::StackTruth& truth() { return project_->stack.truth; }
    static const std::string& out() { return project_->outputDir; }

    // Made on first use, so that the tests that need no run do not pay for it.
    static const Runs& runs()
    {
        if (runs_) return *runs_;
        runs_ = new Runs;
        {
            const HeldBack third(*project_, {3});
            project_->run(0, runs_->first);
            runs_->timesAfterFirst = write_times(out());
            project_->restore_secondaries();
        }
        project_->run(1, runs_->second);
        return *runs_;
    }

    static std::string burst_folder(int k, int b) { return primary_burst_folder(truth(), k, b); }
    static std::string pair_folder(int date, int k, int b) { return burst_pair_folder(truth(), date, k, b); }
    static std::string key(int date, int k, int b)
    {
        std::string s = truth().dates[static_cast<std::size_t>(date)].date + "/" + burst_folder(k, b);
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }

    // The secondary burst's metadata file of the pair (the secondary's burst b too).
    static std::string meta_name(int date, int k, int b)
    {
        return truth().dates[static_cast<std::size_t>(date)].date + strfmt("A_VV_IW%d_burst%d.meta", k, b + 1);
    }
    // The four files of a pair.
    static std::vector<std::string> pair_files(int date, int k, int b)
    {
        return {"dint1.tif", "coh.tif", "DopplerRate.dat", meta_name(date, k, b)};
    }

    static std::vector<double> drawn_over_iw2_burst(int b) { return testsupport::drawn_over_iw2_burst(truth(), b); }

    // A fresh folder for a run's output.
    static std::string fresh_output(const std::string& name)
    {
        const std::string path = project_->stack.dir.path() + "/" + name;
        fs::create_directories(path);
        return path;
    }

    static testsupport::CoreganProject* project_;
    static Runs* runs_;
};
testsupport::CoreganProject* CoreganRun::project_ = nullptr;
Runs* CoreganRun::runs_ = nullptr;

TEST_F(CoreganRun, OutputTreeHoldsEveryFileUnderItsName)
{
    runs();
    std::set<std::string> expected = {".hidden", "SystemOutputAoi.txt", "dem90.tif", "intf_log.txt",
                                      "BurstInterferogram/ProcessedIntf.txt"};
    for (int k = 1; k <= 3; ++k) expected.insert(strfmt("20200511A_VV_Frame01_IW%d.meta", k));
    std::string doneList;
    for (int d = 1; d <= kSecondaries; ++d)
        for (int k = 1; k <= 3; ++k)
            for (int b = 0; b < kBursts; ++b) {
                const std::string folder = pair_folder(d, k, b);
                for (const char* name : {"dint1.tif", "coh.tif", "DopplerRate.dat"}) expected.insert(folder + "/" + name);
                expected.insert(folder + "/" + truth().dates[static_cast<std::size_t>(d)].date +
                                strfmt("A_VV_IW%d_burst%d.meta", k, b + 1));
                EXPECT_EQ(fs::file_size(out() + "/" + folder + "/DopplerRate.dat"),
                          8u * truth().dates[0].subswaths[static_cast<std::size_t>(k - 1)].samples_per_burst);
            }
    EXPECT_EQ(files_below(out()), expected);

    // Every burst selected; the selection file is hidden.
    EXPECT_EQ(testsupport::file_bytes(out() + "/SystemOutputAoi.txt"), "1 1\r\n1 1\r\n1 1\r\n");
    EXPECT_NE(testsupport::file_bytes(out() + "/.hidden").find("SystemOutputAoi.txt"), std::string::npos);

    // The done-list: the first run's pairs (subswath, burst, date), then the third
    // date's pairs of the continue run.
    for (int k = 1; k <= 3; ++k)
        for (int b = 0; b < kBursts; ++b)
            for (int d = 1; d <= 2; ++d) doneList += key(d, k, b) + "\r\n";
    for (int k = 1; k <= 3; ++k)
        for (int b = 0; b < kBursts; ++b) doneList += key(3, k, b) + "\r\n";
    EXPECT_EQ(testsupport::file_bytes(out() + "/BurstInterferogram/ProcessedIntf.txt"), doneList);

    // Every secondary product has moved to the processed folder.
    EXPECT_TRUE(fs::is_empty(truth().secondary_dir));
    for (int d = 1; d <= kSecondaries; ++d)
        EXPECT_TRUE(fs::is_directory(project_->processedDir + "/" +
                                     fs::path(truth().dates[static_cast<std::size_t>(d)].safe_path).filename().string()));
}

// The hub's messages of the first run, in order: no polygon drawn, every burst grey then
// pink, the DEM outline, the three flags, the secondary dates, then per pair its lines
// and the label of its burst polygon. The two timing lines of each pair are matched by
// their fixed text.
TEST_F(CoreganRun, HubReportsTheRunInOrder)
{
    const std::vector<std::string>& calls = runs().first.calls;
    std::vector<std::string> expected = {"getPolylinePath"};
    for (int id = 0; id < 3 * kBursts; ++id) expected.push_back(strfmt("changePolyginColor %d idx 1", id));
    for (int id = 0; id < 3 * kBursts; ++id) expected.push_back(strfmt("changePolyginColorToPink %d", id));
    expected.push_back("addDEMPolyline .*");
    for (const char* flag : {"GeoidFlag: 0", "DENSAROffsetFlag: 0", "OutputRadarllhFlag: 0"})
        expected.push_back(std::string("appendShowText ") + flag);
    for (int d = 1; d <= 2; ++d) expected.push_back(strfmt("appendShowText initilize slave object : %d of 2 ", d));
    for (int k = 1; k <= 3; ++k)
        for (int b = 0; b < kBursts; ++b)
            for (int d = 1; d <= 2; ++d) {
                expected.push_back(strfmt("appendShowText Process subswath   : %d of 3 ", k));
                expected.push_back(strfmt("appendShowText       process burstid   : %d of %d ", b + 1, kBursts));
                expected.push_back(strfmt("changePolyginColor %d '%d of 2 ' (.*)", (k - 1) * kBursts + b, d));
                expected.push_back(
                    strfmt("appendShowText          process current burst on slave date : %d of 2 ", d));
                expected.push_back("appendShowText          Processing one burst takes  [0-9]+\\.[0-9] seconds,");
                expected.push_back(strfmt("appendShowText          remining %d slave date, remining [0-9]+\\.[0-9]{2} "
                                          "minutes \n",
                                          2 - d));
            }
    ASSERT_EQ(calls.size(), expected.size());
    // The polygon label's angle: the pass's heading (descending here), turned by 180
    // degrees so that the text stands upright; from the generator's geolocation grid,
    // whose ground track differs from the platform's heading by a few degrees.
    const s1sim::SubswathTruth& t = truth().dates[0].subswaths[1];
    const std::size_t last = std::size_t(t.grid_rows - 1) * t.grid_cols;
    const double north = t.grid_lat_deg[last] - t.grid_lat_deg[0];
    const double east = (t.grid_lon_deg[last] - t.grid_lon_deg[0]) * std::cos(t.grid_lat_deg[0] * kPi / 180);
    double heading = std::atan2(east, north) * 180 / kPi;
    ASSERT_LT(heading, -90.0);
    heading += 180;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(calls[k], m, std::regex(expected[k]))) << k << ": " << calls[k];
        if (m.size() == 2) {
            EXPECT_NEAR(std::stod(m[1]), heading, 3.0) << calls[k];
        }
    }
    EXPECT_EQ(runs().first.off_gui_thread, 0);
}

// The continue run: the pairs of dates 1 and 2 get their Existing line only and keep
// their files; date 3 is processed.
TEST_F(CoreganRun, ContinueSkipsThePairsOfTheDoneList)
{
    const Runs& r = runs();
    int existing = 0, processed = 0;
    for (const std::string& c : r.second.calls) {
        if (c.rfind("appendShowText          Existing: ", 0) == 0) {
            const std::string k = c.substr(std::string("appendShowText          Existing: ").size());
            bool known = false;
            for (int kk = 1; kk <= 3; ++kk)
                for (int b = 0; b < kBursts; ++b)
                    for (int d = 1; d <= 2; ++d) known = known || k == key(d, kk, b) + "\n";
            EXPECT_TRUE(known) << c;
            ++existing;
        }
        if (c.rfind("appendShowText          process current burst on slave date : 3 of 3 ", 0) == 0) ++processed;
        EXPECT_EQ(c.find("process current burst on slave date : 1 of"), std::string::npos) << c;
        EXPECT_EQ(c.find("process current burst on slave date : 2 of"), std::string::npos) << c;
    }
    EXPECT_EQ(existing, 2 * 3 * kBursts);
    EXPECT_EQ(processed, 3 * kBursts);
    const auto now = write_times(out());
    for (const auto& [path, time] : r.timesAfterFirst)
        if (path.rfind("BurstInterferogram/" + truth().dates[1].date, 0) == 0 ||
            path.rfind("BurstInterferogram/" + truth().dates[2].date, 0) == 0) {
            EXPECT_EQ(now.at(path), time) << path;
        }
}

// Every pair against the generator's truth: the flattened phase is the deformation
// phase, with no offset left, and the coherence is what the two dates' spectral supports
// leave. (With the primary's orbit fitted by the automatic polynomial degree - degree 5
// over the 24 state vectors of 230 s around the scene - the pairs carried ~0.19 rad,
// the fit's ~0.9 mm along the look at the scene.)
TEST_F(CoreganRun, EveryPairCarriesTheTruePhaseAndCoherence)
{
    runs();
    double offset[3][kBursts][kSecondaries];
    for (int d = 1; d <= kSecondaries; ++d)
        for (int k = 1; k <= 3; ++k)
            for (int b = 0; b < kBursts; ++b) {
                const s1sim::DateTruth& date = truth().dates[static_cast<std::size_t>(d)];
                const PairResidual r = pair_residual(truth(), out(), d, k, b);
                ASSERT_GT(r.boxes, 100u);
                offset[k - 1][b][d - 1] = r.mean;
                std::printf("%s IW%d burst %d: phase offset %+.4f rad; 4x16-box residual around it rms %.4f rad "
                            "(worst %.3f); mean coherence %.4f (truth at burst 1: %.4f)\n",
                            date.date.c_str(), k, b + 1, r.mean, r.boxRms, r.worst, r.meanCoh, r.expectedCoh);
                const std::string what = date.date + strfmt(" IW%d burst %d", k, b + 1);
                // No phase left against the truth: the primary's and the secondaries'
                // geometry come from their orbits as interpolated, not as fitted.
                EXPECT_LT(std::fabs(r.mean), 0.02) << what;
                EXPECT_LT(r.boxRms, 0.05) << what;
                // The truth gives the spectral coherence in the middle of burst 1; the
                // other burst's Doppler centroids differ a little.
                if (b == 0) {
                    EXPECT_NEAR(r.meanCoh, r.expectedCoh, 0.015) << what;
                } else {
                    EXPECT_GT(r.meanCoh, r.expectedCoh - 0.04) << what;
                }
            }
    // The offset does not depend on the secondary date (baselines -108 to 147 m).
    for (int k = 0; k < 3; ++k)
        for (int b = 0; b < kBursts; ++b) {
            const auto range = std::minmax_element(offset[k][b], offset[k][b] + kSecondaries);
            EXPECT_LT(*range.second - *range.first, 0.02) << "IW" << k + 1 << " burst " << b + 1;
        }
}

// A product as long as a real one (9 bursts of 1500 lines, 26 s, its precise orbit read
// over 260 s): the phase of every burst pair against the truth stays at zero from the
// first burst to the last. A least-squares polynomial through the state vectors of such
// a window leaves about a millimetre along the look that changes along the product, a
// phase ramp of some 0.2 rad across the frame.
TEST(CoreganRunLongProduct, NoPhaseRampAlongTheFrame)
{
    s1sim::SimConfig c;
    c.dates = 2;
    c.bursts = 9;
    c.lines_per_burst = 1500;
    c.samples_per_burst = 400;
    const testsupport::CoreganProject project(c);
    Recorder rec;
    project.run(0, rec);
    const s1sim::StackTruth& truth = project.stack.truth;
    const s1sim::SubswathTruth& iw1 = truth.dates[0].subswaths[0];
    ASSERT_GT(iw1.burst_start_s.back() - iw1.burst_start_s.front(), 20.0);
    for (int k = 1; k <= 3; ++k) {
        double lowest = 1e9, highest = -1e9;
        for (int b = 0; b < c.bursts; ++b) {
            const PairResidual r = pair_residual(truth, project.outputDir, 1, k, b);
            ASSERT_GT(r.boxes, 1000u);
            std::printf("IW%d burst %d: phase against the truth %+.4f rad (box rms %.4f)\n", k, b + 1, r.mean,
                        r.boxRms);
            EXPECT_LT(std::fabs(r.mean), 0.02) << "IW" << k << " burst " << b + 1;
            lowest = std::min(lowest, r.mean);
            highest = std::max(highest, r.mean);
        }
        EXPECT_LT(highest - lowest, 0.02) << "IW" << k;
    }
}

// Coregan's DEM steps feed its pairs. The DEM holds heights above the geoid (some 20 m
// below the ellipsoid's here), and both dates are annotated 3.1 ms late and 20 ns far in
// range, so that the DEM lies 1.5 lines and 2.6 samples off the data in the geometry as
// annotated: with the geoid correction and the DEM-to-SAR offsets the 150 m pair carries
// the generator's phase (with the offsets of these 400-line bursts within 0.1 rad of the
// exact correction). A run that radar-coded the DEM without the geoid correction leaves
// about 0.6 rad, one without the offsets 0.3 rad and a box rms of 0.19 rad.
TEST(CoreganRunDemSteps, GeoidCorrectionAndOffsetsGiveTheTruePairPhase)
{
    s1sim::SimConfig c;
    c.dates = 2;
    c.bursts = 1;
    c.lines_per_burst = 400;
    c.samples_per_burst = 3400;
    c.bperp_m = {0.0, 150.0};
    c.reflectivity_from_incidence = true;
    c.terrain_texture_m = 30.0;
    c.dem_geoid_heights = true;
    c.timing_error_s = {0.0031, 0.0031};
    c.range_timing_error_s = {2.0e-8, 2.0e-8};
    const testsupport::CoreganProject project(c);
    project.set_params();
    set_param("geoidDEMFlag", "1");
    set_param("DENSAROffsetFlag", "1");
    Recorder rec;
    ExternalUI hub;
    testsupport::connect_all(hub, rec);
    testsupport::run_on_worker(rec, [&] { run_coregistration(0, &hub); });
    for (int k = 1; k <= 3; ++k) {
        const PairResidual r = pair_residual(project.stack.truth, project.outputDir, 1, k, 0);
        std::printf("IW%d: phase against the truth %+.4f rad, 4x16-box residual rms %.4f rad (worst %.3f)\n", k,
                    r.mean, r.boxRms, r.worst);
        ASSERT_GT(r.boxes, 1000u);
        EXPECT_LT(std::fabs(r.mean), 0.15) << "IW" << k;
        EXPECT_LT(r.boxRms, 0.1) << "IW" << k;
    }
}

// Reprocess mode on a copy of the output tree, with a polygon drawn across the first
// burst of IW2: the done-list is emptied and then holds the pairs of the selected bursts
// alone, which are written again; the other pairs' files stay as they were.
TEST_F(CoreganRun, ReprocessEmptiesTheDoneListAndRedoesTheSelectedPairs)
{
    runs();
    const std::string copy = project_->stack.dir.path() + "/reprocessed";
    fs::copy(out(), copy, fs::copy_options::recursive);
    const auto before = write_times(copy);
    project_->restore_secondaries();
    Recorder rec;
    rec.drawn_polygon = drawn_over_iw2_burst(0);
    project_->run(0, rec, copy);

    // The selection (bursts of other subswaths whose bounding boxes hold the polygon
    // count too) holds IW2's first burst; the run follows the file.
    std::istringstream lines(testsupport::file_bytes(copy + "/SystemOutputAoi.txt"));
    bool selected[3][kBursts];
    std::string line, doneList;
    std::vector<std::string> expectedCalls = {"getPolylinePath"};
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(std::getline(lines, line));
        ASSERT_EQ(line.size(), 2u * kBursts) << line;
        for (int b = 0; b < kBursts; ++b) selected[k][b] = line[2 * b] == '1';
    }
    ASSERT_TRUE(selected[1][0]);
    ASSERT_FALSE(selected[1][1]);
    for (int id = 0; id < 3 * kBursts; ++id) expectedCalls.push_back(strfmt("changePolyginColor %d idx 1", id));
    for (int k = 1; k <= 3; ++k)
        for (int b = 0; b < kBursts; ++b) {
            if (!selected[k - 1][b]) continue;
            expectedCalls.push_back(strfmt("changePolyginColorToPink %d", (k - 1) * kBursts + b));
            for (int d = 1; d <= kSecondaries; ++d) doneList += key(d, k, b) + "\r\n";
        }
    EXPECT_EQ(testsupport::file_bytes(copy + "/BurstInterferogram/ProcessedIntf.txt"), doneList);
    const auto after = write_times(copy);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [path, time] : before) {
        if (path.rfind("BurstInterferogram/", 0) != 0 || path == "BurstInterferogram/ProcessedIntf.txt") continue;
        bool redone = false;
        for (int k = 1; k <= 3; ++k)
            for (int b = 0; b < kBursts; ++b)
                redone = redone || (selected[k - 1][b] && path.find("/" + burst_folder(k, b) + "/") != std::string::npos);
        if (redone) {
            EXPECT_GT(after.at(path), time) << path;
        } else {
            EXPECT_EQ(after.at(path), time) << path;
        }
    }
    // The outline goes to the map once the drawn polygon was asked for, then every
    // burst turns grey and the selected ones pink, before the DEM outline.
    ASSERT_GT(rec.calls.size(), expectedCalls.size() + 1);
    const std::string outline = rec.calls[1];
    rec.calls.erase(rec.calls.begin() + 1);
    EXPECT_EQ(outline.rfind("addAOIPolyline ", 0), 0u) << outline;
    EXPECT_EQ(std::vector<std::string>(rec.calls.begin(), rec.calls.begin() + long(expectedCalls.size())),
              expectedCalls);
    EXPECT_EQ(rec.calls[expectedCalls.size()].rfind("addDEMPolyline ", 0), 0u);
    EXPECT_TRUE(fs::is_empty(truth().secondary_dir));
}

// The three flags set (the text 2 counts as set): the geoid-corrected DEM, the DEM-to-SAR
// offsets and the burst radar coding run in this order before the pairs, and the radar
// coding writes its files beside the burst's metadata, under the pair folders' names.
TEST_F(CoreganRun, FlagsAddTheirStepsBeforeThePairs)
{
    project_->restore_secondaries();
    const std::string output = fresh_output("flags");
    project_->set_params(output);
    set_param("geoidDEMFlag", "1");
    set_param("DENSAROffsetFlag", "2");
    set_param("outputllhFlag", "1");
    Recorder rec;
    rec.drawn_polygon = drawn_over_iw2_burst(0);
    ExternalUI hub;
    testsupport::connect_all(hub, rec);
    testsupport::run_on_worker(rec, [&] { run_coregistration(0, &hub); });

    EXPECT_TRUE(fs::is_regular_file(output + "/dem90.tif"));
    EXPECT_TRUE(fs::is_regular_file(output + "/dem90_geoid.tif"));
    const std::string radarcoded = output + "/Burst_Radarcode/" + burst_folder(2, 0);
    for (const char* name : {"outdem.dat", "outlat.dat", "outlon.dat", "20200511A_VV_IW2_burst1.meta"})
        EXPECT_TRUE(fs::is_regular_file(radarcoded + "/" + name)) << name;
    // The pairs are made all the same.
    EXPECT_TRUE(fs::is_regular_file(output + "/" + pair_folder(1, 2, 0) + "/dint1.tif"));

    const auto at = [&](const std::string& prefix) {
        const auto it = std::find_if(rec.calls.begin(), rec.calls.end(),
                                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
        EXPECT_NE(it, rec.calls.end()) << prefix;
        return it - rec.calls.begin();
    };
    const auto geoid = at("appendShowText GeoidFlag: 1"), start = at("appendShowText Start DEM geoid correction \n");
    const auto offset = at("appendShowText DENSAROffsetFlag: 1"), llh = at("appendShowText OutputRadarllhFlag: 1");
    const auto radarcode = at("appendShowText Start Burst Radarcode"), pairs = at("appendShowText initilize slave object");
    EXPECT_LT(geoid, start);
    EXPECT_LT(start, offset);
    EXPECT_LT(offset, llh);
    EXPECT_LT(llh, radarcode);
    EXPECT_LT(radarcode, pairs);

    // A later run without the correction cuts a new dem90.tif: the corrected copy of the
    // earlier cut goes, so that Tessellan does not take it for this run's DEM.
    project_->restore_secondaries();
    project_->set_params(output);
    set_param("geoidDEMFlag", "0");
    Recorder again;
    again.drawn_polygon = drawn_over_iw2_burst(0);
    ExternalUI hubAgain;
    testsupport::connect_all(hubAgain, again);
    testsupport::run_on_worker(again, [&] { run_coregistration(0, &hubAgain); });
    EXPECT_TRUE(fs::is_regular_file(output + "/dem90.tif"));
    EXPECT_FALSE(fs::exists(output + "/dem90_geoid.tif"));
}

// An area of interest over no burst ends the run with a clear message after the outline
// was shown, before the selection file and the DEM are written; no secondary product
// is touched.
TEST_F(CoreganRun, AoiOverNoBurstStopsBeforeTheDem)
{
    const std::string output = fresh_output("no_burst");
    const std::set<std::string> secondariesBefore = files_below(truth().secondary_dir);
    Recorder rec;
    rec.drawn_polygon = {10.0, 10.0, 10.0, 10.5, 10.5, 10.5};
    EXPECT_EQ(testsupport::error_text([&] { project_->run(0, rec, output); }),
              "The area of interest does not overlap any burst of the primary products; no burst to process.\n");
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"getPolylinePath",
                                                   "addAOIPolyline 10,10,10,10.5,10.5,10.5,10,10"}));
    EXPECT_EQ(files_below(output), (std::set<std::string>{"20200511A_VV_Frame01_IW1.meta",
                                                          "20200511A_VV_Frame01_IW2.meta",
                                                          "20200511A_VV_Frame01_IW3.meta"}));
    EXPECT_EQ(files_below(truth().secondary_dir), secondariesBefore);
}

// A measurement raster of the wrong kind (here the primary's IW1, whose first burst makes
// the first pair) is refused with a message naming it: float samples, or a size other than
// the annotation's (a line more, a line less, a sample more). The failed pair leaves no
// burst folder and no done-list entry, and the secondary products stay where they are.
TEST_F(CoreganRun, MeasurementRasterOfAnotherKindIsRefused)
{
    project_->restore_secondaries();
    const s1sim::SubswathTruth& iw1 = truth().dates[0].subswaths[0];
    const std::string raster = iw1.measurement_path;
    const int lines = kBursts * iw1.lines_per_burst, samples = iw1.samples_per_burst;
    const std::string sizeMessage = "measurement raster " + raster + " holds %d lines of %d samples, its annotation " +
                                    strfmt("declares %d lines of %d samples \n", lines, samples);
    const struct {
        const char* name;
        bool floatSamples;
        int moreLines, moreSamples;
        std::string message;
    } cases[] = {
        {"float samples", true, 0, 0, "raster " + raster + " holds CFloat32 samples, CInt16 expected \n"},
        {"a line more", false, 1, 0, strfmt(sizeMessage.c_str(), lines + 1, samples)},
        {"a line less", false, -1, 0, strfmt(sizeMessage.c_str(), lines - 1, samples)},
        {"a sample more", false, 0, 1, strfmt(sizeMessage.c_str(), lines, samples + 1)},
    };
    const std::string original = raster + ".cint16";
    fs::rename(raster, original);
    struct Restore {
        std::string from, to;
        ~Restore() { fs::rename(from, to); }
    } restore{original, raster};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(raster);
        if (c.floatSamples)
            testsupport::write_complex(raster, testsupport::read_raster<complr4>(original));
        else
            write_resized_cint16(original, raster, c.moreLines, c.moreSamples);
        const std::string output = fresh_output(std::string("measurement_") + (c.floatSamples ? "float" : "size") +
                                                std::to_string(c.moreLines) + std::to_string(c.moreSamples));
        Recorder rec;
        EXPECT_EQ(testsupport::error_text([&] { project_->run(0, rec, output); }), c.message);
        EXPECT_FALSE(fs::exists(output + "/" + pair_folder(1, 1, 0)));
        EXPECT_EQ(testsupport::file_bytes(output + "/BurstInterferogram/ProcessedIntf.txt"), "");
        for (int d = 1; d <= kSecondaries; ++d)
            EXPECT_TRUE(fs::is_directory(truth().dates[static_cast<std::size_t>(d)].safe_path));
    }
}

// Continue after a finished run (every secondary product moved to the processed folder)
// says that nothing is left to do and ends normally, touching nothing. A done-list whose
// last line a crash cut short: that line is no key; it is dropped, its pair is made again
// and every key stands on its own line. (The first burst of IW2 and the IW3 burst beside
// it, three dates.)
TEST_F(CoreganRun, ContinueAfterAFinishedRunAndAfterACutDoneList)
{
    project_->restore_secondaries();
    const std::string output = fresh_output("continue_after_end");
    const std::string doneList = output + "/BurstInterferogram/ProcessedIntf.txt";
    Recorder first;
    first.drawn_polygon = drawn_over_iw2_burst(0);
    project_->run(0, first, output);
    std::string keys;
    for (int k : {2, 3})
        for (int d = 1; d <= kSecondaries; ++d) keys += key(d, k, 0) + "\r\n";
    ASSERT_EQ(testsupport::file_bytes(doneList), keys);

    const auto before = write_times(output);
    Recorder nothingLeft;
    nothingLeft.drawn_polygon = drawn_over_iw2_burst(0);
    EXPECT_EQ(testsupport::error_text([&] { project_->run(1, nothingLeft, output); }), "<no exception>");
    EXPECT_EQ(nothingLeft.calls, std::vector<std::string>{"appendShowText No secondary products left to process in: " +
                                                          project_->secondaryDir + " \nNothing left to do.\n"});
    EXPECT_EQ(write_times(output), before);

    // The last key lost its line end and a few characters.
    project_->restore_secondaries();
    fs::resize_file(doneList, keys.size() - 6);
    Recorder resumed;
    resumed.drawn_polygon = drawn_over_iw2_burst(0);
    project_->run(1, resumed, output);
    EXPECT_EQ(testsupport::file_bytes(doneList), keys);
    const auto count = [&](const std::string& prefix) {
        return std::count_if(resumed.calls.begin(), resumed.calls.end(),
                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("appendShowText          Existing: "), 2 * kSecondaries - 1);
    EXPECT_EQ(count("appendShowText          process current burst on slave date : 3 of 3 "), 1);
    EXPECT_EQ(count("appendShowText          process current burst on slave date : "), 1);
    project_->restore_secondaries();
}

// Continue after a run that stopped before it recorded its first pair (no done-list):
// a log line says so and the run makes every pair, from the first. A done-list that
// cannot be read (a folder in its place) stays an error before any pair, and the
// secondary products stay where they are. (The first burst of IW2 and the IW3 burst
// beside it, three dates.)
TEST_F(CoreganRun, ContinueWithoutADoneListStartsFromTheFirstPair)
{
    project_->restore_secondaries();
    const std::string output = fresh_output("continue_without_done_list");
    const std::string doneList = output + "/BurstInterferogram/ProcessedIntf.txt";
    Recorder resumed;
    resumed.drawn_polygon = drawn_over_iw2_burst(0);
    EXPECT_EQ(testsupport::error_text([&] { project_->run(1, resumed, output); }), "<no exception>");
    const std::string notice = "No done-list yet (" + doneList + "): the run starts from the first pair.";
    EXPECT_EQ(std::count(resumed.calls.begin(), resumed.calls.end(), "appendShowText " + notice), 1);
    EXPECT_NE(testsupport::file_bytes(output + "/intf_log.txt").find(notice), std::string::npos);
    std::string keys;
    for (int k : {2, 3})
        for (int d = 1; d <= kSecondaries; ++d) {
            keys += key(d, k, 0) + "\r\n";
            EXPECT_TRUE(fs::is_regular_file(output + "/" + pair_folder(d, k, 0) + "/dint1.tif")) << d << " " << k;
        }
    EXPECT_EQ(testsupport::file_bytes(doneList), keys);

    project_->restore_secondaries();
    const std::string unreadable = fresh_output("continue_with_unreadable_done_list");
    fs::create_directories(unreadable + "/BurstInterferogram/ProcessedIntf.txt");
    Recorder refused;
    refused.drawn_polygon = drawn_over_iw2_burst(0);
    EXPECT_EQ(testsupport::error_text([&] { project_->run(1, refused, unreadable); }),
              "File can not be opened:\n" + unreadable + "/BurstInterferogram/ProcessedIntf.txt");
    for (const std::string& c : refused.calls)
        EXPECT_EQ(c.find("process current burst on slave date"), std::string::npos) << c;
    for (int d = 1; d <= kSecondaries; ++d)
        EXPECT_TRUE(fs::is_directory(truth().dates[static_cast<std::size_t>(d)].safe_path)) << d;
    project_->restore_secondaries();
}

// A done-list that is a link - to a file of the user's, or leading nowhere - is replaced
// by the run's own list, never written through: reprocessing keeps the user's file as it
// was, and continuing creates nothing where the dangling link leads. (The first burst of
// IW2 and the IW3 burst beside it, three dates.)
TEST_F(CoreganRun, DoneListThatIsALinkIsReplacedNeverWrittenThrough)
{
    struct Case {
        const char* what;
        int mode;
        bool dangling;
    };
    const Case cases[] = {{"a link to a file of the user's, reprocessed", 0, false},
                          {"a link leading nowhere, continued", 1, true}};
    std::string keys;
    for (int k : {2, 3})
        for (int d = 1; d <= kSecondaries; ++d) keys += key(d, k, 0) + "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        project_->restore_secondaries();
        const std::string output = fresh_output("done_list_link_" + std::to_string(c.mode));
        const std::string doneList = output + "/BurstInterferogram/ProcessedIntf.txt";
        const std::string users = project_->stack.dir.path() + "/notes_" + std::to_string(c.mode) + ".txt";
        if (!c.dangling) testsupport::write_bytes(users, "the user's own notes\n");
        fs::create_directories(output + "/BurstInterferogram");
        fs::create_symlink(users, doneList);
        Recorder rec;
        rec.drawn_polygon = drawn_over_iw2_burst(0);
        EXPECT_EQ(testsupport::error_text([&] { project_->run(c.mode, rec, output); }), "<no exception>");
        EXPECT_FALSE(fs::is_symlink(doneList));
        EXPECT_EQ(testsupport::file_bytes(doneList), keys);
        if (c.dangling)
            EXPECT_FALSE(fs::exists(fs::symlink_status(users)));
        else
            EXPECT_EQ(testsupport::file_bytes(users), "the user's own notes\n");
    }
    project_->restore_secondaries();
}

// A run killed while it wrote its done-list leaves the list's temporary copy
// ProcessedIntf.txt.part behind. The next run is not held up by it, in either mode: it
// succeeds and its done-list holds exactly its pairs - all of them after reprocessing, the
// keys already there and the new ones after continuing. (The first burst of IW2 and the IW3
// burst beside it, three dates.)
TEST_F(CoreganRun, DoneListTemporaryLeftByAKilledRunIsNoObstacle)
{
    std::vector<std::string> keys;
    for (int k : {2, 3})
        for (int d = 1; d <= kSecondaries; ++d) keys.push_back(key(d, k, 0) + "\r\n");
    const auto joined = [&](std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t i = from; i < to; ++i) text += keys[i];
        return text;
    };
    struct Case {
        const char* what;
        int mode;
        bool doneList;     // a done-list holding the first two keys beside the temporary
        std::size_t made;  // pairs the run makes
    };
    const Case cases[] = {{"reprocessed over a done-list", 0, true, keys.size()},
                          {"continued after two recorded pairs", 1, true, keys.size() - 2},
                          {"continued before the first pair was recorded", 1, false, keys.size()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        project_->restore_secondaries();
        const std::string output = fresh_output("killed_" + std::to_string(&c - cases));
        const std::string doneList = output + "/BurstInterferogram/ProcessedIntf.txt";
        fs::create_directories(output + "/BurstInterferogram");
        if (c.doneList) testsupport::write_bytes(doneList, joined(0, 2));
        // The killed run was writing the list with one more key, cut short.
        testsupport::write_bytes(doneList + ".part", (c.doneList ? joined(0, 2) : "") + keys[2].substr(0, 10));
        Recorder rec;
        rec.drawn_polygon = drawn_over_iw2_burst(0);
        EXPECT_EQ(testsupport::error_text([&] { project_->run(c.mode, rec, output); }), "<no exception>");
        EXPECT_EQ(testsupport::file_bytes(doneList), joined(0, keys.size()));
        EXPECT_EQ(std::count_if(rec.calls.begin(), rec.calls.end(),
                                [](const std::string& call) {
                                    return call.rfind("appendShowText          process current burst on slave date : ",
                                                      0) == 0;
                                }),
                  static_cast<long>(c.made));
    }
    project_->restore_secondaries();
}

// A full disk while the burst products are written: the output folder on a small tmpfs,
// filled at different points of the run. Each run ends within a minute with an error that
// names the pair's first product; every pair folder left is complete and recorded, nothing of the
// failed pair looks complete, and the secondary products stay where they are. Needs the
// right to mount (root); skipped otherwise.
TEST_F(CoreganRun, FullDiskEndsWithAClearErrorInBoundedTime)
{
    project_->restore_secondaries();
    const std::string reference = fresh_output("full_disk_reference");
    project_->set_params(reference);
    run_coregistration(0, nullptr);
    project_->restore_secondaries();
    std::uintmax_t total = 0;
    for (const std::string& f : files_below(reference)) total += fs::file_size(reference + "/" + f);

    for (const double fraction : {0.05, 0.4, 0.85}) {
        SCOPED_TRACE(fraction);
        const std::string mountPoint = fresh_output(strfmt("full_disk_%.2f", fraction));
        const testsupport::SmallFileSystem disk(mountPoint, static_cast<unsigned long long>(total * fraction / 1024));
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        project_->set_params(mountPoint);

        std::promise<std::string> outcome;
        std::future<std::string> ended = outcome.get_future();
        std::thread run([&outcome] { outcome.set_value(testsupport::error_text([] { run_coregistration(0, nullptr); })); });
        if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the run on a full disk did not end within a minute";
            std::fflush(nullptr);
            std::_Exit(1); // the run cannot be stopped; the test binary ends here
        }
        run.join();
        const std::string text = ended.get();
        // The products' room is checked before each pair.
        EXPECT_EQ(text.rfind("not enough free space to write " + mountPoint + "/BurstInterferogram/", 0), 0u) << text;

        // Every pair folder left holds the three products whole, and is recorded.
        const std::string doneList = mountPoint + "/BurstInterferogram/ProcessedIntf.txt";
        const std::string recorded = fs::exists(doneList) ? testsupport::file_bytes(doneList) : std::string();
        for (const std::string& f : files_below(mountPoint)) {
            EXPECT_EQ(f.find(".part"), std::string::npos) << f;
            if (f.size() < 9 || f.compare(f.size() - 9, 9, "dint1.tif") != 0) continue;
            const std::string folder = mountPoint + "/" + fs::path(f).parent_path().string();
            std::string k = fs::path(f).parent_path().lexically_relative("BurstInterferogram").string();
            std::replace(k.begin(), k.end(), '/', '\\');
            EXPECT_NE(recorded.find(k + "\r\n"), std::string::npos) << k;
            EXPECT_EQ(testsupport::read_raster<complr4>(folder + "/dint1.tif").size(),
                      testsupport::read_raster<real4>(folder + "/coh.tif").size());
            EXPECT_TRUE(fs::is_regular_file(folder + "/DopplerRate.dat")) << folder;
        }
        for (int d = 1; d <= kSecondaries; ++d)
            EXPECT_TRUE(fs::is_directory(truth().dates[static_cast<std::size_t>(d)].safe_path));
    }
}

// A measurement raster replaced by its samples as complex floats until restore() or the
// end of the object.
class FloatSamples {
public:
    explicit FloatSamples(std::string raster) : raster_(std::move(raster)), original_(raster_ + ".cint16")
    {
        fs::rename(raster_, original_);
        testsupport::write_complex(raster_, testsupport::read_raster<complr4>(original_));
    }
    ~FloatSamples() { restore(); }
    FloatSamples(const FloatSamples&) = delete;
    FloatSamples& operator=(const FloatSamples&) = delete;
    void restore()
    {
        if (!fs::exists(original_)) return;
        fs::remove(raster_);
        fs::rename(original_, raster_);
    }

private:
    std::string raster_, original_;
};

// A pair that fails (date 2's IW2 raster holds float samples) ends the run: the pairs made
// before it are in the done-list, the failed one is not and leaves no folder. The
// continue run on the same output then skips the pairs made and makes the failed one.
TEST_F(CoreganRun, FailedPairIsMadeByTheContinueRun)
{
    project_->restore_secondaries();
    const std::string raster = truth().dates[2].subswaths[1].measurement_path;
    FloatSamples floatRaster(raster);
    const std::string output = fresh_output("failed_pair");
    const std::string doneList = output + "/BurstInterferogram/ProcessedIntf.txt";
    const std::vector<double> drawn = drawn_over_iw2_burst(0);
    Recorder first;
    first.drawn_polygon = drawn;
    EXPECT_EQ(testsupport::error_text([&] { project_->run(0, first, output); }),
              "raster " + raster + " holds CFloat32 samples, CInt16 expected \n");
    const std::vector<std::string> made = read_text_lines(doneList);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back(), key(1, 2, 0));
    EXPECT_FALSE(fs::exists(output + "/" + pair_folder(2, 2, 0)));

    floatRaster.restore();
    Recorder again;
    again.drawn_polygon = drawn;
    project_->run(1, again, output);
    const std::vector<std::string> all = read_text_lines(doneList);
    ASSERT_GT(all.size(), made.size());
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + long(made.size())), made);
    EXPECT_EQ(all[made.size()], key(2, 2, 0));
    EXPECT_EQ(std::count(all.begin(), all.end(), key(2, 2, 0)), 1);
    EXPECT_TRUE(fs::is_regular_file(output + "/" + pair_folder(2, 2, 0) + "/dint1.tif"));
    long existing = 0;
    for (const std::string& c : again.calls)
        if (c.rfind("appendShowText          Existing: ", 0) == 0) ++existing;
    EXPECT_EQ(existing, long(made.size()));
}

// The index of the first `call` at or after `from` in a recording, -1 when there is none.
long call_at(const std::vector<std::string>& calls, const std::string& call, long from = 0)
{
    const auto it = std::find(calls.begin() + std::max(from, 0L), calls.end(), call);
    return it == calls.end() ? -1 : it - calls.begin();
}

// A metadata file's text without its line "Created at:", the one line that differs
// between two runs.
std::string without_creation_time(const std::string& meta)
{
    const std::size_t at = meta.find("Created at:");
    if (at == std::string::npos) return meta;
    return meta.substr(0, at) + meta.substr(meta.find('\n', at) + 1);
}

// Each pair's four files - the secondary burst's .meta too - are one set on the disk
// before the done-list records the pair: every file synced under its temporary name
// before the set's journal is in place, all four renamed in while the journal stands,
// the folder synced before the set counts, the pair's record after that. The secondary
// products' moves are on the disk (both folders synced) before the run returns. (The
// first burst of IW2 and the IW3 burst beside it, three dates.)
TEST_F(CoreganRun, PairFilesReachTheDiskAsOneSetBeforeTheirRecord)
{
    project_->restore_secondaries();
    const std::string output = fresh_output("synced_before_record");
    Recorder rec;
    rec.drawn_polygon = drawn_over_iw2_burst(0);
    testsupport::start_recording_file_calls();
    const std::string error = testsupport::error_text([&] { project_->run(0, rec, output); });
    const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
    ASSERT_EQ(error, "<no exception>");

    const std::string doneList = output + "/BurstInterferogram/ProcessedIntf.txt";
    const std::string recorded = "rename " + doneList + ".part " + doneList;
    long record = -1;
    for (int k : {2, 3})
        for (int d = 1; d <= kSecondaries; ++d) {
            SCOPED_TRACE(key(d, k, 0));
            const std::string folder = output + "/" + pair_folder(d, k, 0);
            const long journal = call_at(calls, "rename " + folder + "/.dint1.tif.commit.part " + folder +
                                                    "/.dint1.tif.commit");
            const long counts =
                call_at(calls, "rename " + folder + "/.dint1.tif.commit " + folder + "/.dint1.tif.commit-done");
            ASSERT_GE(journal, 0);
            ASSERT_GT(counts, journal);
            long lastRename = journal;
            for (const std::string& name : pair_files(d, k, 0)) {
                const long synced = call_at(calls, "sync " + folder + "/" + name + ".part");
                const long renamed = call_at(calls, "rename " + folder + "/" + name + ".part " + folder + "/" + name);
                EXPECT_GE(synced, 0) << name;
                EXPECT_LT(synced, journal) << name;
                EXPECT_GT(renamed, journal) << name;
                EXPECT_LT(renamed, counts) << name;
                lastRename = std::max(lastRename, renamed);
            }
            const long folderSynced = call_at(calls, "sync " + folder, lastRename);
            EXPECT_GT(folderSynced, lastRename);
            EXPECT_LT(folderSynced, counts);
            // The done-list is replaced once per pair: this pair's record is the next one,
            // and comes after the pair's set counts.
            const long previous = record;
            record = call_at(calls, recorded, previous + 1);
            EXPECT_GT(record, counts);
            EXPECT_LT(previous, journal);
            // The folders above the pair's, made for it without syncs of their own, are on
            // the disk with its set, before its record.
            for (std::string above = fs::path(folder).parent_path().string(); above.size() >= output.size();
                 above = fs::path(above).parent_path().string()) {
                const long synced = call_at(calls, "sync " + above, lastRename);
                EXPECT_GT(synced, lastRename) << above;
                EXPECT_LT(synced, counts) << above;
            }
        }

    long lastMove = -1;
    for (int d = 1; d <= kSecondaries; ++d) {
        const std::string name = fs::path(truth().dates[static_cast<std::size_t>(d)].safe_path).filename().string();
        const long moved =
            call_at(calls, "rename " + project_->secondaryDir + "/" + name + " " + project_->processedDir + "/" + name);
        ASSERT_GE(moved, 0) << name;
        lastMove = std::max(lastMove, moved);
    }
    for (const std::string& folder : {project_->processedDir, project_->secondaryDir})
        EXPECT_GT(call_at(calls, "sync " + folder, lastMove), lastMove) << folder;
    project_->restore_secondaries();
}

// Four earlier files of a pair planted in `folder` (made if need be): "earlier <name>".
void plant_earlier_set(const std::string& folder, const std::vector<std::string>& names)
{
    fs::create_directories(folder);
    for (const std::string& name : names) testsupport::write_bytes(folder + "/" + name, "earlier " + name);
}

// What a pair's folder holds: "earlier" for the files plant_earlier_set put there, "new"
// for the files of an uninterrupted run (those of the folder `reference`; a metadata file
// without its creation time), each alone and whole; otherwise what it holds. Temporaries
// ("*.part") a kill left before a commit began are no products (the next writer of the
// pair replaces them) and are not counted.
std::string pair_set_in(const std::string& folder, const std::string& reference, const std::vector<std::string>& names)
{
    if (!fs::is_directory(folder)) return "no folder";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() != ".part") left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::size_t earlier = 0, made = 0;
    for (const std::string& name : names) {
        const std::string bytes = testsupport::file_bytes(folder + "/" + name);
        earlier += bytes == "earlier " + name;
        made += !bytes.empty() &&
                without_creation_time(bytes) == without_creation_time(testsupport::file_bytes(reference + "/" + name));
    }
    if (left == sorted && earlier == names.size()) return "earlier";
    if (left == sorted && made == names.size()) return "new";
    std::string what = std::to_string(earlier) + " earlier files, " + std::to_string(made) + " new ones in:";
    for (const std::string& name : left) what += " " + name;
    return what;
}

// A kill (or a power cut) at any file call of a pair's commit over an earlier set of the
// pair's four files - the new files' syncs, the journal's writing, renames and removal,
// the second names made and dropped, the renames, the folder's syncs, the clear-up once
// the set counts - and of the done-list's replacements around it (over an earlier list of
// another pair): once the folders' interrupted commits are settled, as the next run does,
// the pair's folder holds the four earlier files or the four new ones, never a mix and
// nothing else, the done-list is whole, and it lists the pair only with its new files. The
// new ones are those of an uninterrupted run. The sweep ends at the first kill after the
// pair's record. (The run's first pair, every burst selected as in the shared runs, the
// first date alone.)
TEST_F(CoreganRun, PairKilledAtAnyFileCallLeavesTheEarlierOrTheNewFourFiles)
{
    runs();
    const std::string reference = out() + "/" + pair_folder(1, 1, 0);
    project_->restore_secondaries();
    const HeldBack held(*project_, {2, 3});
    const std::string output = project_->stack.dir.path() + "/killed_pair";
    const std::string below = output + "/BurstInterferogram";
    const std::string folder = output + "/" + pair_folder(1, 1, 0);
    const std::string doneList = below + "/ProcessedIntf.txt";
    const std::string earlierList = key(1, 1, 1) + "\r\n", recorded = key(1, 1, 0) + "\r\n";
    std::map<std::string, int> seen;
    bool listed = false;
    for (int k = 1; !listed && k < 100; ++k) {
        SCOPED_TRACE("killed at file call " + std::to_string(k) + " below BurstInterferogram");
        fs::remove_all(output);
        plant_earlier_set(folder, pair_files(1, 1, 0));
        testsupport::write_bytes(doneList, earlierList);
        std::vector<std::string> argv = {testsupport::bin_dir() + "/coregan_run_child", "0", "any", std::to_string(k),
                                         below};
        for (const auto& [name, value] : project_->params(output)) argv.push_back(name + "=" + value);
        const ProcessResult run = run_process(argv);
        ASSERT_EQ(run.term_signal, SIGKILL) << run.output;

        recover_interrupted_commits(folder);
        recover_interrupted_commits(below);
        const std::string now = pair_set_in(folder, reference, pair_files(1, 1, 0));
        EXPECT_TRUE(now == "earlier" || now == "new") << now;
        ++seen[now];
        ASSERT_TRUE(fs::is_regular_file(doneList));
        const std::string list = testsupport::file_bytes(doneList);
        EXPECT_TRUE(list == earlierList || list.empty() || list == recorded) << list;
        listed = list == recorded;
        if (listed) {
            EXPECT_EQ(now, "new");
        }
    }
    EXPECT_TRUE(listed);
    // Before the set counts: the four new files' syncs, the journal's sync and rename, a
    // second name for each earlier file (a stale one removed, a link made), the folder's
    // sync, the four renames and the journal's mark at least.
    EXPECT_GE(seen["earlier"], 20);
    // After it: the folder's sync, the four second names and the journal dropped, the
    // new done-list's sync and rename.
    EXPECT_GE(seen["new"], 8);
}

// A sync that fails (EIO) at any step of a reprocessing run over an earlier run of its
// pairs - a new file's, the journal's, the folder's around the renames, the one after the
// set counts, and those of each replacement of the done-list: the run ends with an error
// that names the file, never as done; once settled, each pair's folder holds its four
// earlier files or the four new ones, whole and nothing else; the done-list is the earlier
// one, with the earlier files, or whole and listing a pair only with its new files. The
// continue run that follows ends whole: every pair listed once, with its new files. (The
// first burst of IW2 and the IW3 burst beside it, the first date alone.)
TEST_F(CoreganRun, FailingSyncAnywhereKeepsTheEarlierOrTheNewFourFiles)
{
    project_->restore_secondaries();
    const HeldBack held(*project_, {2, 3});
    const std::vector<double> drawn = drawn_over_iw2_burst(0);
    const auto run = [&](int mode, const std::string& output) {
        Recorder rec;
        rec.drawn_polygon = drawn;
        const std::string error = testsupport::error_text([&] { project_->run(mode, rec, output); });
        project_->restore_secondaries();
        return error;
    };
    const std::string reference = fresh_output("failing_sync_reference");
    ASSERT_EQ(run(0, reference), "<no exception>");

    const std::string output = project_->stack.dir.path() + "/failing_sync";
    const std::string below = output + "/BurstInterferogram";
    const std::string doneList = below + "/ProcessedIntf.txt";
    const std::string earlierList = key(1, 2, 0) + "\r\n" + key(1, 3, 0) + "\r\n";
    const auto plant = [&] {
        fs::remove_all(output);
        for (int k : {2, 3}) plant_earlier_set(output + "/" + pair_folder(1, k, 0), pair_files(1, k, 0));
        testsupport::write_bytes(doneList, earlierList);
    };
    const auto state = [&](int k) {
        return pair_set_in(output + "/" + pair_folder(1, k, 0), reference + "/" + pair_folder(1, k, 0),
                           pair_files(1, k, 0));
    };

    // The syncs of an uninterrupted run, in order.
    plant();
    testsupport::arm_file_fault(testsupport::kSyncCall, 100000, testsupport::RenameFault::Fail, below);
    testsupport::start_recording_file_calls();
    ASSERT_EQ(run(0, output), "<no exception>");
    std::vector<std::string> synced;
    for (const std::string& c : testsupport::stop_recording_file_calls())
        if (c.rfind("sync " + below, 0) == 0) synced.push_back(c.substr(5));
    ASSERT_EQ(testsupport::disarm_file_fault(), static_cast<int>(synced.size()));
    // Two pairs of eight syncs (four files, the journal, the folder before and after the
    // renames, after the mark) and three replacements of the done-list of two (the new
    // list, the folder).
    ASSERT_GE(synced.size(), 22u);

    for (std::size_t n = 1; n <= synced.size(); ++n) {
        SCOPED_TRACE("sync " + std::to_string(n) + " failing: " + synced[n - 1]);
        plant();
        testsupport::arm_file_fault(testsupport::kSyncCall, static_cast<int>(n), testsupport::RenameFault::Fail, below);
        const std::string error = run(0, output);
        testsupport::disarm_file_fault();
        // The file a failing sync of a folder leaves not on the disk is one in it.
        std::string file = synced[n - 1];
        if (file.size() > 5 && file.compare(file.size() - 5, 5, ".part") == 0) file.erase(file.size() - 5);
        EXPECT_NE(error, "<no exception>");
        EXPECT_NE(error.find(fs::is_directory(file) ? file + "/" : file), std::string::npos) << error;

        for (int k : {2, 3})
            if (fs::is_directory(output + "/" + pair_folder(1, k, 0)))
                recover_interrupted_commits(output + "/" + pair_folder(1, k, 0));
        recover_interrupted_commits(below);
        const std::string list = testsupport::file_bytes(doneList);
        EXPECT_TRUE(list.empty() || list == key(1, 2, 0) + "\r\n" || list == earlierList) << list;
        const bool untouched = list == earlierList && state(2) == "earlier" && state(3) == "earlier";
        for (int k : {2, 3}) {
            const std::string now = state(k);
            EXPECT_TRUE(now == "earlier" || now == "new") << key(1, k, 0) << ": " << now;
            if (!untouched && list.find(key(1, k, 0) + "\r\n") != std::string::npos) {
                EXPECT_EQ(now, "new") << key(1, k, 0);
            }
        }

        EXPECT_EQ(run(1, output), "<no exception>");
        std::vector<std::string> keys = read_text_lines(doneList);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<std::string>{key(1, 2, 0), key(1, 3, 0)}));
        for (int k : {2, 3}) EXPECT_EQ(state(k), "new") << key(1, k, 0);
    }
}

// A pair is committed while the next one is computed: the first pair's commit is held at
// its first sync, and the second pair is computed meanwhile, its four files written
// under their temporary names. The second pair's commit then fails: the run stops with
// the first pair committed and recorded, and nothing of the second left. (The first
// burst of IW2 and the IW3 burst beside it, the first date alone.)
TEST_F(CoreganRun, APairIsCommittedWhileTheNextIsComputed)
{
    project_->restore_secondaries();
    const HeldBack heldBack(*project_, {2, 3});
    const std::string output = fresh_output("two_pairs_in_flight");
    const std::string first = output + "/" + pair_folder(1, 2, 0), second = output + "/" + pair_folder(1, 3, 0);
    Recorder rec;
    rec.drawn_polygon = drawn_over_iw2_burst(0);
    testsupport::arm_file_fault(testsupport::kSyncCall, 1, testsupport::RenameFault::Hold, first + "/");
    // The run goes on this thread (it asks the window's thread for the drawn polygon); a
    // second one watches it, and fails the second pair's commit once it is computed.
    bool held = false, computed = false, firstInPlace = true;
    std::thread watcher([&] {
        const auto waitFor = [](const std::function<bool()>& done) {
            for (int k = 0; k < 6000 && !done(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return done();
        };
        held = testsupport::wait_until_held(std::chrono::seconds(60));
        const std::vector<std::string> names = pair_files(1, 3, 0);
        computed = held && waitFor([&] {
            return std::all_of(names.begin(), names.end(),
                               [&](const std::string& n) { return fs::exists(second + "/" + n + ".part"); });
        });
        firstInPlace = fs::exists(first + "/dint1.tif");
        testsupport::arm_file_fault(testsupport::kSyncCall, 1, testsupport::RenameFault::Fail, second + "/");
        testsupport::release_held_rename();
    });
    const std::string error = testsupport::error_text([&] { project_->run(0, rec, output); });
    watcher.join();
    testsupport::disarm_file_fault();
    EXPECT_TRUE(held);
    EXPECT_TRUE(computed) << "the second pair was not computed while the first one's commit was held";
    EXPECT_FALSE(firstInPlace);
    project_->restore_secondaries();

    EXPECT_EQ(error, "can not write file " + second + "/dint1.tif \n");
    EXPECT_EQ(read_text_lines(output + "/BurstInterferogram/ProcessedIntf.txt"), std::vector<std::string>{key(1, 2, 0)});
    for (const std::string& name : pair_files(1, 2, 0)) {
        EXPECT_TRUE(fs::is_regular_file(first + "/" + name)) << name;
        EXPECT_FALSE(fs::exists(first + "/" + name + ".part")) << name;
    }
    EXPECT_FALSE(fs::exists(second));
}

// A replacement of the done-list cut short on a file system without links (the earlier
// list moved to its second name, the new one not yet in place) is settled before the
// continue run reads the list: the pairs it lists are skipped, as after an uninterrupted
// replacement, and the list is theirs. (The first burst of IW2 and the IW3 burst beside
// it, the first date alone.)
TEST_F(CoreganRun, ContinueSettlesACutDoneListReplacementFirst)
{
    project_->restore_secondaries();
    const HeldBack held(*project_, {2, 3});
    const std::string output = fresh_output("done_list_cut_short");
    const std::string doneList = output + "/BurstInterferogram/ProcessedIntf.txt";
    Recorder first;
    first.drawn_polygon = drawn_over_iw2_burst(0);
    project_->run(0, first, output);
    project_->restore_secondaries();
    const std::string listed = testsupport::file_bytes(doneList);
    ASSERT_EQ(listed, key(1, 2, 0) + "\r\n" + key(1, 3, 0) + "\r\n");

    // Killed at its second rename: the earlier list moved aside, the new one not in place.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        testsupport::refuse_links(true);
        testsupport::arm_rename_fault(2, testsupport::RenameFault::Kill, doneList);
        replace_file_contents(doneList, listed + "20200601\\subswath1\\burst001_00_00\r\n");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_FALSE(fs::exists(doneList));

    Recorder again;
    again.drawn_polygon = drawn_over_iw2_burst(0);
    EXPECT_EQ(testsupport::error_text([&] { project_->run(1, again, output); }), "<no exception>");
    EXPECT_EQ(std::count_if(again.calls.begin(), again.calls.end(),
                            [](const std::string& c) { return c.rfind("appendShowText          Existing: ", 0) == 0; }),
              2);
    for (const std::string& c : again.calls)
        EXPECT_EQ(c.find("process current burst on slave date"), std::string::npos) << c;
    EXPECT_EQ(testsupport::file_bytes(doneList), listed);
    project_->restore_secondaries();
}

// Continue after a run whose products a crash broke (as one of an earlier version
// could, which recorded pairs before their products were on the disk): the listed pairs
// whose dint1.tif is cut short, whose .meta is empty or whose DopplerRate.dat is cut short
// are made again, each with a line naming it, the file and why, and their new products
// carry the true phase; a listed pair whose commit a kill cut short is put back (the line
// of the rollback logged) and, whole again, skipped; a listed pair without a folder (no
// overlap) and an untouched one are skipped. (The first burst of IW2 and the IW3 burst
// beside it, three dates.)
TEST_F(CoreganRun, ContinueRemakesTheListedPairsWhoseProductsAreBroken)
{
    project_->restore_secondaries();
    const std::string output = fresh_output("broken_pairs");
    const std::vector<double> drawn = drawn_over_iw2_burst(0);
    Recorder first;
    first.drawn_polygon = drawn;
    project_->run(0, first, output);
    const std::string doneList = output + "/BurstInterferogram/ProcessedIntf.txt";
    std::vector<std::string> listed = read_text_lines(doneList);
    const auto folder = [&](int d, int k) { return output + "/" + pair_folder(d, k, 0); };
    // Range samples of subswath k's bursts: the Doppler rates' count.
    const auto S = [&](int k) { return truth().dates[0].subswaths[static_cast<std::size_t>(k - 1)].samples_per_burst; };

    // The broken pairs and the line each gets.
    const std::string prefix = "appendShowText          Incomplete: ";
    fs::resize_file(folder(1, 2) + "/dint1.tif", fs::file_size(folder(1, 2) + "/dint1.tif") / 2);
    const std::string meta = testsupport::file_bytes(folder(2, 3) + "/" + meta_name(2, 3, 0));
    fs::resize_file(folder(2, 3) + "/" + meta_name(2, 3, 0), 0);
    fs::resize_file(folder(3, 2) + "/DopplerRate.dat", 8u * S(2) - 8);
    const std::vector<std::string> expected = {
        prefix + key(1, 2, 0) + " (dint1.tif: it is cut short: ",
        prefix + key(3, 2, 0) +
            strfmt(" (DopplerRate.dat: %d bytes, %d expected), processed again\n", 8 * S(2) - 8, 8 * S(2)),
        prefix + key(2, 3, 0) + " (" + meta_name(2, 3, 0) + ": it is empty), processed again\n",
    };
    // A commit of a new set over the pair of date 2 in IW2, killed once its journal was in
    // place and its first file renamed in.
    const std::string interrupted = folder(2, 2);
    std::map<std::string, std::string> whole;
    for (const std::string& name : pair_files(2, 2, 0)) whole[name] = testsupport::file_bytes(interrupted + "/" + name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PendingFiles set;
        for (const std::string& name : pair_files(2, 2, 0))
            testsupport::write_bytes(set.add(interrupted + "/" + name), "new " + name);
        testsupport::arm_rename_fault(3, testsupport::RenameFault::Kill, interrupted + "/");
        set.commit();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(testsupport::file_bytes(interrupted + "/dint1.tif"), "new dint1.tif");
    // No overlap: a listed pair without a folder.
    fs::remove_all(folder(3, 3));
    const auto before = write_times(output);

    project_->restore_secondaries();
    Recorder again;
    again.drawn_polygon = drawn;
    project_->run(1, again, output);
    std::vector<std::string> incomplete, existing;
    long rolledBack = 0, processed = 0;
    for (const std::string& c : again.calls) {
        if (c.rfind(prefix, 0) == 0) incomplete.push_back(c);
        if (c.rfind("appendShowText          Existing: ", 0) == 0) existing.push_back(c);
        if (c.rfind("appendShowText          process current burst on slave date : ", 0) == 0) ++processed;
        if (c == "appendShowText A commit cut short in " + interrupted +
                     " was rolled back; these files are as they were before it: dint1.tif, coh.tif, "
                     "DopplerRate.dat, " + meta_name(2, 2, 0))
            ++rolledBack;
    }
    ASSERT_EQ(incomplete.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(incomplete[i].rfind(expected[i], 0), 0u) << incomplete[i];
        EXPECT_EQ(incomplete[i].substr(incomplete[i].size() - 19), "), processed again\n") << incomplete[i];
    }
    EXPECT_EQ(processed, 3);
    EXPECT_EQ(rolledBack, 1);
    EXPECT_EQ(existing, (std::vector<std::string>{"appendShowText          Existing: " + key(2, 2, 0) + "\n",
                                                  "appendShowText          Existing: " + key(1, 3, 0) + "\n",
                                                  "appendShowText          Existing: " + key(3, 3, 0) + "\n"}));
    const std::string log = testsupport::file_bytes(output + "/intf_log.txt");
    for (const std::string& line : incomplete)
        EXPECT_NE(log.find(line.substr(std::string("appendShowText ").size(), line.size() - 16)), std::string::npos)
            << line;

    // The pairs made again: whole, on the truth, recorded once more.
    for (const auto& [d, k] : std::vector<std::pair<int, int>>{{1, 2}, {3, 2}, {2, 3}}) {
        SCOPED_TRACE(key(d, k, 0));
        const PairResidual r = pair_residual(truth(), output, d, k, 0);
        ASSERT_GT(r.boxes, 100u);
        EXPECT_LT(std::fabs(r.mean), 0.02);
        EXPECT_LT(r.boxRms, 0.05);
        EXPECT_EQ(fs::file_size(folder(d, k) + "/DopplerRate.dat"), 8u * S(k));
    }
    EXPECT_EQ(without_creation_time(testsupport::file_bytes(folder(2, 3) + "/" + meta_name(2, 3, 0))),
              without_creation_time(meta));
    // The pairs skipped keep their files: the interrupted one as it was before the commit.
    for (const auto& [name, bytes] : whole) EXPECT_EQ(testsupport::file_bytes(interrupted + "/" + name), bytes) << name;
    const auto after = write_times(output);
    for (const std::string& name : pair_files(1, 3, 0))
        EXPECT_EQ(after.at(pair_folder(1, 3, 0) + "/" + name), before.at(pair_folder(1, 3, 0) + "/" + name)) << name;
    EXPECT_FALSE(fs::exists(folder(3, 3)));
    // Every pair listed once; those made again recorded again, last.
    const std::vector<std::string> all = read_text_lines(doneList);
    std::vector<std::string> keys = all;
    std::sort(keys.begin(), keys.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(keys, listed);
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
              (std::vector<std::string>{key(1, 2, 0), key(3, 2, 0), key(2, 3, 0)}));
    project_->restore_secondaries();
}

// The baseline list: the table rows from the baseline file (the first line of a date
// wins), or the missing-file line, and the footprints of all primary bursts in map-id
// order (IW1's bursts first), placed where the generator's geolocation grid puts them.
TEST_F(CoreganRun, BaselineListFillsTheTableAndDrawsTheBursts)
{
    project_->set_params();
    const std::string file = truth().primary_dir + "/SystemOutputBasep.txt";
    std::vector<std::string> dates;
    std::vector<double> baselines;
    for (const s1sim::DateTruth& d : truth().dates) {
        dates.push_back(d.date);
        baselines.push_back(d.bperp_m);
    }
    write_baseline_file(file, dates, baselines);
    ExternalUI hub;
    Recorder withFile, withoutFile;
    testsupport::connect_all(hub, withFile);
    testsupport::run_on_worker(withFile, [&] { load_baseline_list(&hub); });
    fs::remove(file);
    ExternalUI hub2;
    testsupport::connect_all(hub2, withoutFile);
    testsupport::run_on_worker(withoutFile, [&] { load_baseline_list(&hub2); });

    ASSERT_EQ(withFile.calls.size(), 2 + truth().dates.size());
    EXPECT_EQ(withFile.calls[0], "clearTableWidget");
    for (std::size_t k = 0; k < truth().dates.size(); ++k)
        EXPECT_EQ(withFile.calls[1 + k],
                  "addTableWidget -1 " + truth().dates[k].date + "," + strfmt("%.2f", truth().dates[k].bperp_m));
    ASSERT_EQ(withoutFile.calls.size(), 3u);
    EXPECT_EQ(withoutFile.calls[0], "clearTableWidget");
    EXPECT_EQ(withoutFile.calls[1], "appendShowText " + file + "--Open failed! Please use Holdmere software first");
    EXPECT_EQ(withoutFile.calls[2], withFile.calls.back());

    // "addPolygin[n] id:lon1,lat4 ...": corner 1 (first line, first sample) and corner 4
    // (last line, first sample) of each footprint.
    std::istringstream polygons(withFile.calls.back());
    std::string head;
    polygons >> head;
    ASSERT_EQ(head, strfmt("addPolygin[%d]", 3 * kBursts));
    for (int id = 0; id < 3 * kBursts; ++id) {
        std::string item;
        polygons >> item;
        int gotId = -1;
        double lon1 = 0, lat4 = 0;
        ASSERT_EQ(std::sscanf(item.c_str(), "%d:%lf,%lf", &gotId, &lon1, &lat4), 3) << item;
        EXPECT_EQ(gotId, id);
        const s1sim::SubswathTruth& t = truth().dates[0].subswaths[static_cast<std::size_t>(id / kBursts)];
        const auto first = testsupport::grid_ground_point(t, id % kBursts, 0, 0.0);
        const auto last = testsupport::grid_ground_point(t, id % kBursts, 0, (t.lines_per_burst - 1.0) / t.lines_per_burst);
        // The footprints lie at height 0, the grid on the terrain (about 1 km): a few
        // hundredths of a degree apart in longitude.
        EXPECT_NEAR(lon1, first.first, 0.03) << item;
        EXPECT_NEAR(lat4, last.second, 0.01) << item;
    }

    // Folder settings are checked before anything is sent.
    set_param("processing_dir", "");
    Recorder refused;
    ExternalUI hub3;
    testsupport::connect_all(hub3, refused);
    EXPECT_EQ(testsupport::error_text([&] { testsupport::run_on_worker(refused, [&] { load_baseline_list(&hub3); }); }),
              "Please select the corresponding path of \"processing_dir\"");
    EXPECT_TRUE(refused.calls.empty());
}

} // namespace
