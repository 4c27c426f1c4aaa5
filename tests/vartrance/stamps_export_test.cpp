// The StaMPS export on a small fixture of known grids: which pixels become candidates
// (threshold strictly above, NaN, uncovered pixels, the PS polygon), the per-candidate
// files and their agreement, the phasors of every pair, the per-secondary centre baselines
// and baseline grids against the generator's orbit geometry at the places they are for,
// the scalar files, the refusals, and the phase blocks of single-master and small-baseline
// pair tables read back as StaMPS's loaders read them, against the generator's
// deformation phase; the set and the mean maps replaced whole whatever rename or sync
// fails or is killed, and the folders of the other programs that a killed commit left half
// replaced put back before they are read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/vartrance/vartrance_services.h"
#include "apps/vartrance/vartrance_tasks.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "interferogram/burst_tree.h"
#include "tests/generated_stack.h"
#include "tests/raster_test_io.h"
#include "tests/recording_hub.h"
#include "tests/rename_faults.h"
#include "tests/test_support.h"
#include "tests/vartrance/cut_commit.h"
#include "tests/vartrance/generator_baseline.h"
#include "testing/sim_internal.h"
#include "vartrance/export_state.h"
#include "vartrance/product_scan.h"

namespace fs = std::filesystem;
using testsupport::error_text;
using testsupport::file_bytes;

namespace {

constexpr float kThreshold = 0.7f;
// How far the baseline files may lie from the generator's geometry: bperp.1.in is
// rounded to 5 mm by "%.2f", the grids to 0.05 mm by "%.4f"; the model's fit adds
// less than 0.2 mm. The fixture's baselines change by more than 0.5 m from the image
// centre to a corner and by 0.15 m per 1000 m of height.
constexpr double kCentreTolerance = 0.02, kGridTolerance = 0.002;

struct Pixel {
    int r, c;
};

class StampsExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { set_up_stack(3); }
    static void set_up_stack(int dates)
    {
        // Parallel baselines that make the perpendicular one change across the range
        // (by Bpar times the change of the look angle), as a real image's width does.
        s1sim::SimConfig c = inttest::metadata_stack(dates);
        c.bpar_m = {0.0, 90.0, -120.0};
        stack_ = std::make_unique<testsupport::GeneratedStack>(c);
        scene_ = s1sim::build_scene(c);
        inttest::write_burst_tree(stack_->truth, stack_->dir / "out");
        BurstSelection all;
        all.IW1 = all.IW2 = all.IW3 = {true, true};
        scan_s1_images(stack_->truth.primary_dir, stack_->truth.orbit_dir, all, 0, 2, base_.primaryDate,
                       base_.primaryParams, base_.primaryStateVectors);
        const std::string p = stack_->truth.dates[0].date, a = stack_->truth.dates[1].date,
                          b = stack_->truth.dates[2].date;
        base_.pairNames = {p + "-" + a, a + "-" + b};
        base_.secondaryDates = {a, b};
        base_.outputDir = stack_->dir / "out";
        base_.multiAz = 20;
        base_.multiRg = 40;
    }
    static void TearDownTestSuite() { stack_.reset(); }

    // The fixture grids: coherence 0.5 except the candidates (0.9), one pixel at the
    // threshold, one NaN and one candidate-strength pixel with no position (0, 0).
    void SetUp() override
    {
        state = base_;
        state.outputIntfListDir = dir / "intf";
        stamps = dir / "stamps";
        fs::create_directories(stamps);
        rows = state.primaryParams.lines / state.multiAz;
        cols = state.primaryParams.samples / state.multiRg;
        ASSERT_GT(rows, 10);
        ASSERT_GT(cols, 40);
        candidates = {{0, 3}, {2, 0}, {2, 7}, {5, 31}, {9, cols - 1}, {rows - 1, 0}};
        matrix<real4> coh(rows, cols), amp(rows, cols), lat(rows, cols), lon(rows, cols), hgt(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                coh[r][c] = 0.5f;
                amp[r][c] = 100.0f * r + c;
                lat[r][c] = 38.8f + 0.001f * r;
                lon[r][c] = -116.7f + 0.002f * c;
                hgt[r][c] = 1000.0f + 3.0f * r - c;
            }
        for (const Pixel& p : candidates) coh[p.r][p.c] = 0.9f;
        coh[1][1] = kThreshold;
        coh[3][3] = std::numeric_limits<float>::quiet_NaN();
        coh[4][4] = 0.95f;
        lat[4][4] = lon[4][4] = 0.0f;
        fs::create_directories(state.outputIntfListDir);
        testsupport::write_float(state.outputIntfListDir + "/meanCOH_multi.tif", coh);
        testsupport::write_float(state.outputIntfListDir + "/meanAMP_multi.tif", amp);
        ASSERT_TRUE(write_binary_matrix(stamps + "/outlat.dat", lat));
        ASSERT_TRUE(write_binary_matrix(stamps + "/outlon.dat", lon));
        ASSERT_TRUE(write_binary_matrix(stamps + "/outdem.dat", hgt));
        for (std::size_t k = 0; k < state.pairNames.size(); ++k) {
            matrix<real4> phase(rows, cols);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) phase[r][c] = phase_of(static_cast<int>(k), r, c);
            fs::create_directories(state.outputIntfListDir + "/" + state.pairNames[k]);
            testsupport::write_float(state.outputIntfListDir + "/" + state.pairNames[k] + "/dint_filter.tif", phase);
        }
    }

    static float phase_of(int pair, int r, int c) { return std::remainder(0.37f * (pair + 1) * (r * 7 + c), 6.2831853f); }

    std::vector<std::string> lines(const std::string& name) const { return read_text_lines(stamps + "/" + name); }

    // The generator's perpendicular baseline of date d at a line, pixel and height of the
    // primary mosaic.
    double bperp_truth(int d, double line, double pixel, double height) const
    {
        return testsupport::generator_baseline(scene_, d, state.primaryParams, line, pixel, height).bperp;
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static s1sim::Scene scene_;
    static PsExportState base_;
    testsupport::TempDir dir;
    PsExportState state;
    std::string stamps;
    int rows = 0, cols = 0;
    std::vector<Pixel> candidates;
};
std::unique_ptr<testsupport::GeneratedStack> StampsExport::stack_;
s1sim::Scene StampsExport::scene_;
PsExportState StampsExport::base_;

} // namespace

TEST_F(StampsExport, CandidateFilesAgreePixelByPixel)
{
    testsupport::Recorder rec;
    ExternalUI hub;
    testsupport::connect_all(hub, rec);
    testsupport::run_on_worker(rec, [&] { state.export_stamps(stamps, kThreshold, {}, &hub); });
    const std::size_t n = candidates.size();

    const std::vector<std::string> ij = lines("pscands.1.ij"), da = lines("pscands.1.da");
    ASSERT_EQ(ij.size(), n);
    ASSERT_EQ(da.size(), n);
    const std::vector<float> ll = testsupport::read_raw_floats(stamps + "/pscands.1.ll"), hgt = testsupport::read_raw_floats(stamps + "/pscands.1.hgt");
    ASSERT_EQ(ll.size(), 2 * n);
    ASSERT_EQ(hgt.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        const Pixel& p = candidates[k];
        EXPECT_EQ(ij[k], std::to_string(k + 1) + " " + std::to_string(p.r) + " " + std::to_string(p.c) + " ");
        EXPECT_EQ(da[k], "0.1000 ");
        EXPECT_EQ(ll[2 * k], -116.7f + 0.002f * p.c);
        EXPECT_EQ(ll[2 * k + 1], 38.8f + 0.001f * p.r);
        EXPECT_EQ(hgt[k], 1000.0f + 3.0f * p.r - p.c);
    }
    // The mean amplitude of the whole grid, as the loader reads an image of width.txt columns.
    const std::vector<float> amp = testsupport::read_raw_floats(stamps + "/mean_amp.flt");
    ASSERT_EQ(amp.size(), static_cast<std::size_t>(rows) * cols);
    EXPECT_EQ(amp[static_cast<std::size_t>(7) * cols + 5], 705.0f);
    EXPECT_EQ(amp.back(), 100.0f * (rows - 1) + cols - 1);
    // Unit phasors of each pair's phase, first pair first.
    const std::vector<float> ph = testsupport::read_raw_floats(stamps + "/pscands.1.ph");
    ASSERT_EQ(ph.size(), 2 * n * state.pairNames.size());
    for (std::size_t pair = 0; pair < state.pairNames.size(); ++pair)
        for (std::size_t k = 0; k < n; ++k) {
            const float phase = phase_of(static_cast<int>(pair), candidates[k].r, candidates[k].c);
            EXPECT_NEAR(ph[2 * (pair * n + k)], std::cos(phase), 1e-6);
            EXPECT_NEAR(ph[2 * (pair * n + k) + 1], std::sin(phase), 1e-6);
        }
    rec.flush();
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls.back(), "appendShowText 6 points are output\tcoh_thres: 0.7");
}

TEST_F(StampsExport, BaselineAndScalarFiles)
{
    // An earlier export's look angles of another geometry are replaced.
    write_crlf_lines(stamps + "/look_angle.1.in", {"0.1234"});
    state.export_stamps(stamps, kThreshold, {}, nullptr);
    const s1sim::StackTruth& t = stack_->truth;
    const BurstParams& m = state.primaryParams;
    const double L = m.lines, S = m.samples;
    // Line k (1-based) of a bperp_<date>.1.in: line index i, pixel index j of the 50 x 50
    // grid from line 0 to `lines` and pixel 0 to `samples`, height 0 then 1000 m.
    const struct {
        int fileLine;
        double line, pixel, height;
    } gridPoints[] = {{1, 0, 0, 0},
                      {2, 0, 0, 1000},
                      {99, 0, S, 0},
                      {100, 0, S, 1000},
                      {2551, 25 * L / 49, 25 * S / 49, 0},
                      {4901, L, 0, 0},
                      {5000, L, S, 1000}};
    const std::vector<std::string> bperp = lines("bperp.1.in");
    ASSERT_EQ(bperp.size(), 2u);
    for (int d = 1; d <= 2; ++d) {
        SCOPED_TRACE(t.dates[d].date);
        // bperp.1.in: the baseline at the image centre (integer halves) on the ellipsoid.
        const double centre = bperp_truth(d, m.lines / 2, m.samples / 2, 0);
        const double corner = bperp_truth(d, 0, 0, 0);
        std::printf("date %s: bperp.1.in %s, generator %.4f m at the image centre, %.4f m at line 0 pixel 0\n",
                    t.dates[d].date.c_str(), bperp[d - 1].c_str(), centre, corner);
        ASSERT_GT(std::fabs(corner - centre), 10 * kCentreTolerance); // the place shows in this scene
        EXPECT_NEAR(std::stod(bperp[d - 1]), centre, kCentreTolerance);
        EXPECT_EQ(bperp[d - 1].find('.'), bperp[d - 1].size() - 3); // "%.2f"
        const std::vector<std::string> grid = lines("bperp_" + t.dates[d].date + ".1.in");
        ASSERT_EQ(grid.size(), 5000u);
        for (const auto& g : gridPoints)
            EXPECT_NEAR(std::stod(grid[g.fileLine - 1]), bperp_truth(d, g.line, g.pixel, g.height), kGridTolerance)
                << "line " << g.fileLine << " of bperp_" << t.dates[d].date << ".1.in";
    }
    const std::vector<std::string> look = lines("look_angle.1.in");
    ASSERT_EQ(look.size(), 5000u);
    // Degrees (the generator values are checked in the model's own test), growing with range.
    EXPECT_GT(std::stod(look[0]), 25.0);
    EXPECT_LT(std::stod(look[98]), 50.0);
    EXPECT_GT(std::stod(look[98]), std::stod(look[0]) + 0.3);

    EXPECT_EQ(lines("day.1.in"), (std::vector<std::string>{t.dates[1].date, t.dates[2].date}));
    EXPECT_EQ(lines("ifgday.1.in"), (std::vector<std::string>{t.dates[0].date + " " + t.dates[1].date,
                                                               t.dates[1].date + " " + t.dates[2].date}));
    EXPECT_EQ(file_bytes(stamps + "/master_day.1.in"), t.dates[0].date + "\n");
    EXPECT_EQ(file_bytes(stamps + "/heading.1.in"), strfmt("%.4f \n", m.heading));
    EXPECT_LT(m.heading, -160.0); // descending
    EXPECT_EQ(file_bytes(stamps + "/lambda.1.in"), strfmt("%.8f \n", t.dates[0].subswaths[0].wavelength_m));
    EXPECT_EQ(file_bytes(stamps + "/len.txt"), std::to_string(rows) + " \n");
    EXPECT_EQ(file_bytes(stamps + "/width.txt"), std::to_string(cols) + " \n");
    EXPECT_EQ(file_bytes(stamps + "/slc_osfactor.1.in"), "1 \n");

    // Without a secondary date the look angles, which depend on the primary alone, are
    // still rewritten, the same as with them.
    const std::string lookAngles = file_bytes(stamps + "/look_angle.1.in");
    write_crlf_lines(stamps + "/look_angle.1.in", {"0.1234"});
    state.pairNames.clear();
    state.secondaryDates.clear();
    state.export_stamps(stamps, kThreshold, {}, nullptr);
    EXPECT_EQ(file_bytes(stamps + "/look_angle.1.in"), lookAngles);
    EXPECT_TRUE(lines("day.1.in").empty());
}

TEST_F(StampsExport, PolygonSelectsTheCandidatesInside)
{
    // Two vertices: ignored.
    state.export_stamps(stamps, kThreshold, {{-117, 38}, {-116, 40}}, nullptr);
    EXPECT_EQ(lines("pscands.1.ij").size(), candidates.size());
    // A triangle around the candidates of rows 0 to 2 and columns 0 to 7, given open.
    const double w = -116.7 - 0.001, e = -116.7 + 0.002 * 7.5, s = 38.8 - 0.0005, n = 38.8 + 0.0025;
    state.export_stamps(stamps, kThreshold, {{w, s}, {w + 2 * (e - w), s}, {w, s + 2 * (n - s)}}, nullptr);
    EXPECT_EQ(lines("pscands.1.ij"), (std::vector<std::string>{"1 0 3 ", "2 2 0 ", "3 2 7 "}));
    EXPECT_EQ(testsupport::read_raw_floats(stamps + "/pscands.1.hgt").size(), 3u);
    EXPECT_EQ(testsupport::read_raw_floats(stamps + "/pscands.1.ll").size(), 6u);
    EXPECT_EQ(testsupport::read_raw_floats(stamps + "/pscands.1.ph").size(), 3u * 2 * 2);
    EXPECT_EQ(lines("pscands.1.da").size(), 3u);
}

TEST_F(StampsExport, NoCandidateStillWritesTheSet)
{
    testsupport::Recorder rec;
    ExternalUI hub;
    testsupport::connect_all(hub, rec);
    testsupport::run_on_worker(rec, [&] { state.export_stamps(stamps, 0.95f, {}, &hub); });
    for (const char* name : {"pscands.1.ij", "pscands.1.da", "pscands.1.ll", "pscands.1.hgt", "pscands.1.ph"})
        EXPECT_EQ(fs::file_size(stamps + "/" + name), 0u) << name;
    EXPECT_EQ(fs::file_size(stamps + "/mean_amp.flt"), 4u * rows * cols);
    EXPECT_EQ(lines("bperp.1.in").size(), 2u);
    rec.flush();
    EXPECT_EQ(rec.calls.back(), "appendShowText 0 points are output\tcoh_thres: 0.95");
}

TEST_F(StampsExport, RefusalsWriteNothing)
{
    fs::remove(state.outputIntfListDir + "/meanAMP_multi.tif");
    EXPECT_EQ(error_text([&] { state.export_stamps(stamps, kThreshold, {}, nullptr); }),
              "file don't exist: " + state.outputIntfListDir +
                  "/meanAMP_multi.tif\nUse \"Tessellan.exe\" to generate meanAMP first.");
    SetUp();
    // A radar-coded file one value short.
    const std::string lat = file_bytes(stamps + "/outlat.dat");
    testsupport::write_bytes(stamps + "/outlat.dat", lat.substr(0, lat.size() - 4));
    EXPECT_NE(error_text([&] { state.export_stamps(stamps, kThreshold, {}, nullptr); }).find("outlat.dat"),
              std::string::npos);
    SetUp();
    // A secondary date without metadata fails after the candidate files were made: none of
    // them may appear.
    state.secondaryDates.push_back("20210101");
    EXPECT_NE(error_text([&] { state.export_stamps(stamps, kThreshold, {}, nullptr); }).find("20210101"),
              std::string::npos);
    for (const char* name : {"pscands.1.ij", "pscands.1.ph", "mean_amp.flt", "bperp.1.in", "len.txt"})
        EXPECT_FALSE(file_exists(stamps + "/" + name)) << name;
    std::vector<std::string> left;
    list_file_paths(stamps, left);
    EXPECT_EQ(left.size(), 3u); // the three radar-coded files
    state.pairNames.push_back("../20200511-x");
    EXPECT_NE(error_text([&] { state.export_stamps(stamps, kThreshold, {}, nullptr); }).find("not a pair"),
              std::string::npos);
}

namespace {

// Every file of a folder (hidden ones too) with its bytes.
std::map<std::string, std::string> folder_bytes(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = file_bytes(e.path());
    return files;
}

} // namespace

// An export that replaces an earlier set and fails, or is killed, at any of its renames
// leaves the earlier set whole - after a kill once the folder's interrupted commit is put
// back, which the next export does first and says - and no file of the new set beside it.
TEST_F(StampsExport, ExportFailingOrKilledAtAnyRenameLeavesTheEarlierSetWhole)
{
    state.export_stamps(stamps, kThreshold, {}, nullptr);
    const auto earlier = folder_bytes(stamps);
    // Every pixel a candidate: a new set that differs from the earlier one file by file.
    const float everyPixel = 0.1f;
    const auto exportNew = [&] { state.export_stamps(stamps, everyPixel, {}, nullptr); };
    testsupport::arm_rename_fault(100000, testsupport::RenameFault::Fail, stamps);
    exportNew();
    const int renames = testsupport::disarm_rename_fault();
    ASSERT_NE(folder_bytes(stamps), earlier);
    ASSERT_GT(renames, 15);
    state.export_stamps(stamps, kThreshold, {}, nullptr);
    ASSERT_EQ(folder_bytes(stamps), earlier);

    for (int k = 1; k <= renames; ++k) {
        SCOPED_TRACE("rename " + std::to_string(k) + " of " + std::to_string(renames));
        testsupport::arm_rename_fault(k, testsupport::RenameFault::Fail, stamps);
        EXPECT_NE(error_text(exportNew), "<no exception>");
        testsupport::disarm_rename_fault();
        EXPECT_EQ(folder_bytes(stamps), earlier);

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            testsupport::arm_rename_fault(k, testsupport::RenameFault::Kill, stamps);
            try {
                exportNew();
            } catch (...) {
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        if (k != renames / 2) {
            recover_interrupted_commits(stamps);
            EXPECT_EQ(folder_bytes(stamps), earlier);
            continue;
        }
        // The next export puts the earlier set back before it reads the folder, and says so.
        testsupport::Recorder rec;
        ExternalUI hub;
        testsupport::connect_all(hub, rec);
        testsupport::run_on_worker(rec, [&] { state.export_stamps(stamps, kThreshold, {}, &hub); });
        rec.flush();
        bool said = false;
        for (const std::string& call : rec.calls)
            said = said || (call.find("rolled back") != std::string::npos && call.find(stamps) != std::string::npos &&
                            call.find("pscands.1.ij") != std::string::npos);
        EXPECT_TRUE(said);
        EXPECT_EQ(folder_bytes(stamps), earlier);
    }
}

namespace {

// The files of a folder (hidden ones too) with their bytes, but for the names a commit
// works with; or those names alone.
std::map<std::string, std::string> products_in(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && !is_pending_file_name(e.path().filename().string()))
            files[e.path().filename().string()] = file_bytes(e.path());
    return files;
}
std::vector<std::string> pending_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (is_pending_file_name(e.path().filename().string())) names.push_back(e.path().filename().string());
    return names;
}

// The files of `names` in `files`.
std::map<std::string, std::string> part_of(const std::map<std::string, std::string>& files,
                                           const std::vector<std::string>& names)
{
    std::map<std::string, std::string> part;
    for (const std::string& name : names)
        if (files.count(name)) part[name] = files.at(name);
    return part;
}

// The names whose files differ between two such maps, for a failure's message.
std::string differing(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b)
{
    std::string names;
    for (const auto& [name, bytes] : a)
        if (!b.count(name) || b.at(name) != bytes) names += " " + name;
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) names += " " + name;
    return names;
}

// The last report of `rec` that starts with `prefix`, or "".
std::string last_call(const testsupport::Recorder& rec, const std::string& prefix)
{
    for (auto c = rec.calls.rbegin(); c != rec.calls.rend(); ++c)
        if (c->rfind(prefix, 0) == 0) return *c;
    return {};
}

} // namespace

// A commit of another program's that a kill cut short in a folder the export reads - one
// of Tessellan's pair folders, its result folder, the burst folder of Coregan's whose
// metadata gives a secondary date's geometry - leaves the folder half replaced, its first
// file new: the export puts the folder back before it reads it, says so, and exports the
// whole earlier files, as it did before the commit.
TEST_F(StampsExport, ExportRollsBackACommitCutShortInAFolderItReads)
{
    // Coregan's burst tree copied: the shared one stays as it is.
    const std::string out = dir / "out";
    fs::create_directories(out);
    fs::copy(state.outputDir + "/BurstInterferogram", out + "/BurstInterferogram", fs::copy_options::recursive);
    state.outputDir = out;
    const std::string burstA = testsupport::first_burst_folder(out + "/BurstInterferogram", state.secondaryDates[0]),
                      burstB = testsupport::first_burst_folder(out + "/BurstInterferogram", state.secondaryDates[1]);
    const std::string metaA = testsupport::burst_meta_name(burstA), metaB = testsupport::burst_meta_name(burstB);
    ASSERT_FALSE(metaA.empty());
    ASSERT_FALSE(metaB.empty());
    // New files that change the export: another phase, a coherence above the threshold
    // everywhere, the other date's orbit.
    const std::string scratch = dir / "scratch.tif";
    matrix<real4> grid(rows, cols);
    for (real4& v : grid) v = 1.25f;
    testsupport::write_float(scratch, grid);
    const std::string otherPhase = file_bytes(scratch);
    for (real4& v : grid) v = 0.95f;
    testsupport::write_float(scratch, grid);
    const std::string highCoherence = file_bytes(scratch);
    const std::string pairFolder = state.outputIntfListDir + "/" + state.pairNames[0];
    const struct {
        const char* what;
        std::string folder;
        std::vector<std::pair<std::string, std::string>> files; // the first is read by the export
    } cases[] = {
        {"a pair folder", pairFolder, {{"dint_filter.tif", otherPhase}, {"coh_multi.tif", "new coh_multi.tif"}}},
        {"the result folder",
         state.outputIntfListDir,
         {{"meanCOH_multi.tif", highCoherence}, {"meanAMP_multi.tif", "new meanAMP_multi.tif"}}},
        {"a burst folder",
         burstB,
         {{metaB, file_bytes(burstA + "/" + metaA)}, {"dint1.tif", "new dint1.tif"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state.export_stamps(stamps, kThreshold, {}, nullptr);
        const auto earlier = products_in(stamps), before = products_in(c.folder);
        ASSERT_TRUE(testsupport::cut_commit_short(c.folder, c.files));
        ASSERT_EQ(file_bytes(c.folder + "/" + c.files[0].first), c.files[0].second); // half replaced

        testsupport::Recorder rec;
        ExternalUI hub;
        testsupport::connect_all(hub, rec);
        testsupport::run_on_worker(rec, [&] { state.export_stamps(stamps, kThreshold, {}, &hub); });
        const std::string line = "appendShowText " + testsupport::cut_commit_line(c.folder, c.files);
        EXPECT_NE(std::find(rec.calls.begin(), rec.calls.end(), line), rec.calls.end()) << line;
        EXPECT_TRUE(products_in(c.folder) == before) << "changed:" << differing(products_in(c.folder), before);
        EXPECT_EQ(pending_in(c.folder), std::vector<std::string>{});
        EXPECT_TRUE(products_in(stamps) == earlier) << "changed:" << differing(products_in(stamps), earlier);
    }
}

// An export over an earlier one - the mean maps the PS display rewrites (the mean
// coherence, then the geocoded maps as one set), then the StaMPS set of the "Convert"
// task - with a sync that fails (EIO) at each of its syncs in turn: each set of the result
// and StaMPS folders is the earlier one or the new one, whole; the error names the file
// being written, and the task ends in failure, never in "Processing completed!"; and the
// next export (the "Convert" task on the maps there, as after a display that found them
// whole) ends whole, nothing of the failed commit left in the folders it read.
TEST_F(StampsExport, ExportFailingAtAnySyncLosesNothingAndSaysSo)
{
    const std::string list = state.outputIntfListDir;
    // Two pairs of different coherence: the earlier export averages both, the new one
    // takes the first alone.
    const matrix<real4> coherence = testsupport::read_float(list + "/meanCOH_multi.tif");
    matrix<real4> low(rows, cols);
    for (real4& v : low) v = 0.3f;
    testsupport::write_float(list + "/" + state.pairNames[0] + "/coh_multi.tif", coherence);
    testsupport::write_float(list + "/" + state.pairNames[1] + "/coh_multi.tif", low);
    state.geocodingDem = stack_->truth.dem_path;
    const PsExportState earlierState = state;
    PsExportState newState = state;
    newState.pairNames = {state.pairNames[0]};
    newState.secondaryDates = {state.secondaryDates[0]};
    const float earlierThreshold = 0.55f;

    set_param("masterdata_dir", stack_->truth.primary_dir);
    set_param("output_dir", state.outputDir);
    set_param("outputIntfList_dir", list);
    set_param("outputStamps_dir", stamps);
    auto ctx = std::make_shared<VartranceTaskContext>();
    ctx->services = default_vartrance_services();
    // The display's mean maps (withMaps), then the "Convert" task on what it prepared; the
    // reports in `rec`. Returns the error of the mean maps, or "".
    const auto run_export = [&](const PsExportState& s, float threshold, bool withMaps, testsupport::Recorder& rec) {
        ctx->hub = std::make_shared<ExternalUI>();
        testsupport::connect_all(*ctx->hub, rec);
        std::string mapsError;
        testsupport::run_on_worker(rec, [&] {
            PsDisplayResult r;
            r.valid = true;
            r.state = s;
            r.cohThreshold = threshold;
            if (withMaps) {
                mapsError = error_text([&] { ctx->services.compute_mean_maps(s, list, r.extent, ctx->hub.get()); });
                if (mapsError != "<no exception>") return;
                mapsError.clear();
            }
            ctx->setResult(r);
            convert_task(ctx);
        });
        return mapsError;
    };
    const std::string completed = "setMessageBoxInfo Prompt: Processing completed!";

    testsupport::Recorder rec;
    run_export(earlierState, earlierThreshold, true, rec);
    ASSERT_EQ(last_call(rec, "setMessageBoxInfo"), completed);
    const auto earlierList = products_in(list), earlierStamps = products_in(stamps);
    // The new export, its syncs counted and noted.
    testsupport::arm_file_fault(testsupport::kSyncCall, 100000, testsupport::RenameFault::Fail, dir.path());
    testsupport::start_recording_file_calls();
    run_export(newState, kThreshold, true, rec);
    const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
    const int syncs = testsupport::disarm_file_fault();
    ASSERT_EQ(last_call(rec, "setMessageBoxInfo"), completed);
    const auto newList = products_in(list), newStamps = products_in(stamps);
    std::vector<std::string> synced; // what each sync wrote through
    for (const std::string& call : calls)
        if ((call.rfind("sync ", 0) == 0 || call.rfind("syncfs ", 0) == 0) &&
            call.find(dir.path()) != std::string::npos)
            synced.push_back(call.substr(call.find(' ') + 1));
    ASSERT_EQ(static_cast<int>(synced.size()), syncs);
    ASSERT_GT(syncs, 20);
    // The StaMPS set the new export makes from the earlier mean coherence.
    run_export(earlierState, earlierThreshold, true, rec);
    run_export(newState, kThreshold, false, rec);
    const auto newOnEarlierMaps = products_in(stamps);
    const std::vector<std::string> meanCoherence = {"meanCOH_multi.tif"},
                                   geocoded = {"meanCOH_geocode.tif", "meanAMP_geocode.tif"};
    // Every set differs between the two exports, so that a mix shows.
    ASSERT_FALSE(part_of(earlierList, meanCoherence) == part_of(newList, meanCoherence));
    ASSERT_FALSE(part_of(earlierList, geocoded) == part_of(newList, geocoded));
    ASSERT_FALSE(earlierStamps == newStamps);
    ASSERT_FALSE(newOnEarlierMaps == newStamps);

    for (int k = 1; k <= syncs; ++k) {
        const std::string& path = synced[static_cast<std::size_t>(k - 1)];
        SCOPED_TRACE("sync " + std::to_string(k) + " of " + std::to_string(syncs) + ": " + path);
        run_export(earlierState, earlierThreshold, true, rec);
        ASSERT_TRUE(products_in(list) == earlierList) << differing(products_in(list), earlierList);
        ASSERT_TRUE(products_in(stamps) == earlierStamps) << differing(products_in(stamps), earlierStamps);

        testsupport::Recorder failed;
        testsupport::arm_file_fault(testsupport::kSyncCall, k, testsupport::RenameFault::Fail, dir.path());
        const std::string mapsError = run_export(newState, kThreshold, true, failed);
        testsupport::disarm_file_fault();
        // A new file (under its temporary name) or journal named as the file it becomes; a
        // folder by a file in it.
        const bool file = path.size() > 5 && path.compare(path.size() - 5, 5, ".part") == 0;
        const std::string named = file ? path.substr(0, path.size() - 5) : path + "/";
        if (!mapsError.empty()) {
            EXPECT_NE(mapsError.find(named), std::string::npos) << mapsError;
        } else {
            EXPECT_NE(last_call(failed, "setMessageBoxInfo Prompt: ").find(named), std::string::npos)
                << last_call(failed, "setMessageBoxInfo");
            EXPECT_EQ(last_call(failed, "setProgressBar"), "setProgressBar 100 Processing failed!  0 100");
        }
        EXPECT_EQ(std::find(failed.calls.begin(), failed.calls.end(), completed), failed.calls.end());
        const auto nowList = products_in(list), nowStamps = products_in(stamps);
        EXPECT_TRUE(part_of(nowList, meanCoherence) == part_of(earlierList, meanCoherence) ||
                    part_of(nowList, meanCoherence) == part_of(newList, meanCoherence));
        EXPECT_TRUE(part_of(nowList, geocoded) == part_of(earlierList, geocoded) ||
                    part_of(nowList, geocoded) == part_of(newList, geocoded));
        EXPECT_EQ(nowList.size(), earlierList.size());
        EXPECT_TRUE(nowStamps == earlierStamps || nowStamps == newStamps)
            << "not earlier:" << differing(nowStamps, earlierStamps) << "; not new:" << differing(nowStamps, newStamps);

        testsupport::Recorder next;
        run_export(newState, kThreshold, false, next);
        EXPECT_EQ(last_call(next, "setMessageBoxInfo"), completed);
        const auto& expected = part_of(products_in(list), meanCoherence) == part_of(newList, meanCoherence)
                                   ? newStamps
                                   : newOnEarlierMaps;
        EXPECT_TRUE(products_in(stamps) == expected) << differing(products_in(stamps), expected);
        EXPECT_EQ(pending_in(list), std::vector<std::string>{});
        EXPECT_EQ(pending_in(stamps), std::vector<std::string>{});
    }
}

namespace {

// The fixture on a stack of six dates.
class StampsExportSixDates : public StampsExport {
protected:
    static void SetUpTestSuite() { set_up_stack(6); }
};

// The generator's phase of primary x conj(date) at a point: the deformation bowl seen
// after the date's time from the primary.
double truth_phase(const testsupport::GeneratedStack& stack, const std::string& date, double lon, double lat)
{
    for (const s1sim::DateTruth& d : stack.truth.dates)
        if (d.date == date) return s1sim::los_phase_rad(stack.config, lat, lon, d.days_from_primary);
    ADD_FAILURE() << "no date " << date;
    return 0;
}

} // namespace

TEST_F(StampsExportSixDates, PhaseBlocksAreReadRightByStampsLoaders)
{
    const s1sim::StackTruth& t = stack_->truth;
    ASSERT_EQ(t.dates.size(), 6u);
    const auto d = [&](int k) { return t.dates[k].date; };
    // The candidates spread over the deformation bowl at the scene centre, so that every
    // date has its own phase (up to 1.5 rad after 60 days).
    matrix<real4> lat(rows, cols), lon(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            lat[r][c] = static_cast<float>(stack_->config.centre_lat_deg + 0.0008 * (r - rows / 2));
            lon[r][c] = static_cast<float>(stack_->config.centre_lon_deg + 0.0003 * (c - cols / 2));
        }
    ASSERT_TRUE(write_binary_matrix(stamps + "/outlat.dat", lat));
    ASSERT_TRUE(write_binary_matrix(stamps + "/outlon.dat", lon));
    // Each pair folder holds the pair's phase date1 x conj(date2), wrapped, as the
    // interferogram chain writes it.
    const auto write_pair = [&](const std::string& name) {
        matrix<real4> phase(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                phase[r][c] = static_cast<float>(
                    std::remainder(truth_phase(*stack_, name.substr(9, 8), lon[r][c], lat[r][c]) -
                                       truth_phase(*stack_, name.substr(0, 8), lon[r][c], lat[r][c]),
                                   2 * M_PI));
        fs::create_directories(state.outputIntfListDir + "/" + name);
        testsupport::write_float(state.outputIntfListDir + "/" + name + "/dint_filter.tif", phase);
    };
    const struct {
        const char* what;
        std::vector<std::string> pairs;
        bool singleMaster;
    } cases[] = {
        {"every secondary once with the primary, shuffled, the primary on either side",
         {d(3) + "-" + d(0), d(0) + "-" + d(1), d(5) + "-" + d(0), d(0) + "-" + d(4), d(2) + "-" + d(0)},
         true},
        {"a time window: pairs of two secondaries and one listing the primary second",
         {d(0) + "-" + d(1), d(1) + "-" + d(2), d(2) + "-" + d(3), d(3) + "-" + d(4), d(4) + "-" + d(5),
          d(2) + "-" + d(0)},
         false},
        {"every secondary once, one of them with another secondary",
         {d(0) + "-" + d(1), d(1) + "-" + d(2), d(0) + "-" + d(3), d(0) + "-" + d(4), d(0) + "-" + d(5)},
         false},
        {"a secondary twice with the primary, once either way",
         {d(0) + "-" + d(1), d(0) + "-" + d(2), d(2) + "-" + d(0), d(0) + "-" + d(3), d(0) + "-" + d(4),
          d(0) + "-" + d(5)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state.pairNames = c.pairs;
        state.secondaryDates.clear();
        for (const std::string& name : c.pairs)
            for (const std::string& date : {name.substr(0, 8), name.substr(9, 8)})
                if (date != d(0) && std::find(state.secondaryDates.begin(), state.secondaryDates.end(), date) ==
                                        state.secondaryDates.end())
                    state.secondaryDates.push_back(date);
        for (const std::string& name : c.pairs) write_pair(name);
        testsupport::Recorder rec;
        ExternalUI hub;
        testsupport::connect_all(hub, rec);
        testsupport::run_on_worker(rec, [&] { state.export_stamps(stamps, kThreshold, {}, &hub); });
        rec.flush();
        const std::string layout = c.singleMaster ? "single-master set" : "small-baseline set";
        EXPECT_NE(std::find_if(rec.calls.begin(), rec.calls.end(),
                               [&](const std::string& call) { return call.find(layout) != std::string::npos; }),
                  rec.calls.end());

        // The loaders: the candidates' positions, then one block of n phasors per date of
        // day.1.in (single master) or per line of ifgday.1.in (small baselines).
        const std::size_t n = lines("pscands.1.ij").size();
        ASSERT_GE(n, candidates.size());
        const std::vector<float> ll = testsupport::read_raw_floats(stamps + "/pscands.1.ll");
        const std::vector<float> ph = testsupport::read_raw_floats(stamps + "/pscands.1.ph");
        const std::vector<std::string> day = lines("day.1.in"), ifgday = lines("ifgday.1.in");
        std::vector<std::pair<std::string, std::string>> blocks;
        if (c.singleMaster) {
            EXPECT_EQ(day, (std::vector<std::string>{d(1), d(2), d(3), d(4), d(5)}));
            for (const std::string& date : day) blocks.emplace_back(lines("master_day.1.in").at(0), date);
        } else {
            for (const std::string& line : ifgday) blocks.emplace_back(line.substr(0, 8), line.substr(9, 8));
            EXPECT_EQ(ifgday.size(), c.pairs.size());
        }
        // Both loaders find the same blocks in the file.
        ASSERT_EQ(ph.size(), 2 * n * blocks.size());
        ASSERT_EQ(ifgday.size(), blocks.size());
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            EXPECT_EQ(ifgday[b], blocks[b].first + " " + blocks[b].second);
            for (std::size_t k = 0; k < n; ++k) {
                const double lonK = ll[2 * k], latK = ll[2 * k + 1];
                const double expected = truth_phase(*stack_, blocks[b].second, lonK, latK) -
                                        truth_phase(*stack_, blocks[b].first, lonK, latK);
                const float re = ph[2 * (b * n + k)], im = ph[2 * (b * n + k) + 1];
                EXPECT_NEAR(std::remainder(std::atan2(im, re) - expected, 2 * M_PI), 0.0, 1e-5)
                    << blocks[b].first << " x conj(" << blocks[b].second << "), candidate " << k;
            }
        }
        // The per-date baselines follow day.1.in: each the generator's at the image centre.
        const std::vector<std::string> bperp = lines("bperp.1.in");
        ASSERT_EQ(bperp.size(), day.size());
        for (std::size_t k = 0; k < day.size(); ++k)
            for (int j = 1; j < static_cast<int>(t.dates.size()); ++j)
                if (t.dates[j].date == day[k]) {
                    EXPECT_NEAR(std::stod(bperp[k]),
                                bperp_truth(j, state.primaryParams.lines / 2, state.primaryParams.samples / 2, 0),
                                kCentreTolerance)
                        << day[k];
                }
    }
}
