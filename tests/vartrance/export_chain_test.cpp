// Vartrance's processing on the results of the whole chain: a synthetic stack run through
// Coregan and Tessellan, then the pair table, the export preparation, the DEM radar coding,
// the mean maps and the StaMPS export. The export set is checked for the sizes StaMPS's
// loaders rely on, for its candidates against the mean coherence, for its positions and
// heights against the generator's geometry, for its phases against the interferograms,
// for its baselines against the generator's orbits at the places the files are for, and
// for its dates and scalars against the generator's known inputs. A pair folder or a
// burst folder that a killed commit left half replaced is put back before the PS display
// or the pair table reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/dates.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "interferogram/pair_list.h"
#include "testing/sim_internal.h"
#include "tests/coregan_run.h"
#include "tests/ps_export_run.h"
#include "tests/raster_test_io.h"
#include "tests/tessellan_run.h"
#include "tests/vartrance/cut_commit.h"
#include "tests/vartrance/generator_baseline.h"
#include "vartrance/dem_radarcode.h"
#include "vartrance/export_state.h"
#include "vartrance/pair_loading.h"
#include "vartrance/ps_mean_maps.h"

namespace fs = std::filesystem;
using testsupport::file_bytes;
using testsupport::Recorder;

namespace {

constexpr int kMultiAz = 2, kMultiRg = 8;
constexpr float kThreshold = 0.85f;
constexpr double kDeg = 3.14159265358979323846 / 180;

struct ChainRun {
    explicit ChainRun(const s1sim::SimConfig& c) : project(c) {}
    testsupport::CoreganProject project;
    std::string resultDir, stampsDir, polygonDir;
    std::vector<GeoPoint> triangle;
    std::string intfListBefore;
    Recorder coregan, tessellan, pairs, exporter;
    PsExportState state;
    PsGridExtent extent;
};

class ExportChain : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig config;
        config.dates = 3;
        config.coherence_min = 0.5;
        config.coherence_max = 0.95;
        run_ = new ChainRun(config);
        ChainRun& r = *run_;
        r.resultDir = r.project.stack.dir / "intf";
        r.stampsDir = r.project.stack.dir / "stamps";
        r.polygonDir = r.project.stack.dir / "stamps_polygon";
        fs::create_directories(r.stampsDir);
        r.project.run(0, r.coregan);
        r.project.set_tessellan_params(r.resultDir, kMultiAz, kMultiRg, 24);
        set_param("geocode_flag", "0");
        testsupport::run_tessellan(0, r.tessellan);
        r.intfListBefore = file_bytes(r.resultDir + "/IntfList.txt");

        // The window's tasks: the pair table, then (after the table was saved as
        // IntfListFormatConvert.txt) the preparation, radar coding and mean maps, the export.
        ExternalUI hub;
        testsupport::connect_all(hub, r.pairs);
        testsupport::run_on_worker(r.pairs, [&] { load_intf_pairs(&hub); });
        testsupport::run_ps_export(r.resultDir, r.stampsDir, kThreshold, r.state, r.extent, r.exporter);
        // Again into a second folder, with a PS polygon: a triangle over part of the scene.
        fs::create_directories(r.polygonDir);
        for (const char* name : {"outlat.dat", "outlon.dat", "outdem.dat"})
            fs::copy_file(r.stampsDir + "/" + name, r.polygonDir + "/" + name);
        const double lat0 = config.centre_lat_deg, lon0 = config.centre_lon_deg;
        r.triangle = {{lon0 - 0.05, lat0 - 0.02}, {lon0 + 0.03, lat0 - 0.01}, {lon0 - 0.01, lat0 + 0.03}};
        r.state.export_stamps(r.polygonDir, kThreshold, r.triangle, nullptr);
    }
    static void TearDownTestSuite()
    {
        delete run_;
        run_ = nullptr;
    }
    static const ChainRun& run() { return *run_; }
    static const s1sim::StackTruth& truth() { return run_->project.stack.truth; }
    std::string stamps(const std::string& name) const { return run().stampsDir + "/" + name; }
    int rows() const { return run().state.primaryParams.lines / kMultiAz; }
    int cols() const { return run().state.primaryParams.samples / kMultiRg; }

    // (row, column) of every line of pscands.1.ij, checking the running number.
    std::vector<std::pair<int, int>> candidates(const std::string& folder = {}) const
    {
        std::vector<std::pair<int, int>> out;
        for (const std::string& line : read_text_lines((folder.empty() ? run().stampsDir : folder) + "/pscands.1.ij")) {
            std::istringstream in(line);
            int n = 0, r = 0, c = 0;
            in >> n >> r >> c;
            EXPECT_EQ(n, static_cast<int>(out.size()) + 1);
            out.emplace_back(r, c);
        }
        return out;
    }

private:
    static ChainRun* run_;
};
ChainRun* ExportChain::run_ = nullptr;

} // namespace

TEST_F(ExportChain, PairTableAndPreparation)
{
    const s1sim::StackTruth& t = truth();
    const std::string p = t.dates[0].date, a = t.dates[1].date, b = t.dates[2].date;
    // Pairs of dates 1 to 24 days apart: P-A, P-B, A-B, each with a pair folder (green).
    std::vector<std::string> rows, colours;
    for (const std::string& call : run().pairs.calls) {
        if (call.rfind("addTableWidget -1 ", 0) == 0) rows.push_back(call.substr(18));
        if (call.rfind("setTableWidgetRowColor ", 0) == 0) colours.push_back(call.substr(23));
    }
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::pair<int, int>> dates = {{0, 1}, {0, 2}, {1, 2}};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto [i, j] = dates[k];
        SCOPED_TRACE(rows[k]);
        const std::vector<std::string> f = split_at_char(rows[k], ',');
        ASSERT_EQ(f.size(), 4u);
        EXPECT_EQ(f[0], t.dates[i].date);
        EXPECT_EQ(f[1], t.dates[j].date);
        EXPECT_NEAR(std::stod(f[2]), t.dates[j].bperp_m - t.dates[i].bperp_m, 2.0);
        EXPECT_EQ(f[3], std::to_string(12 * (j - i)));
    }
    EXPECT_EQ(colours, (std::vector<std::string>{"0 #00ff00", "1 #00ff00", "2 #00ff00"}));
    EXPECT_EQ(file_bytes(run().resultDir + "/IntfList.txt"), run().intfListBefore);

    const PsExportState& s = run().state;
    EXPECT_EQ(s.primaryDate, p);
    EXPECT_EQ(s.pairNames, (std::vector<std::string>{p + "-" + a, p + "-" + b, a + "-" + b}));
    EXPECT_EQ(s.secondaryDates, (std::vector<std::string>{a, b}));
}

TEST_F(ExportChain, FileSizesAgree)
{
    const std::size_t n = read_text_lines(stamps("pscands.1.ij")).size();
    std::printf("%zu candidates of %d x %d pixels above %.2f\n", n, rows(), cols(), kThreshold);
    ASSERT_GT(n, 1000u);
    EXPECT_GT(static_cast<std::size_t>(rows()) * cols(), n + 1000); // the threshold rejects pixels too
    EXPECT_EQ(read_text_lines(stamps("pscands.1.da")).size(), n);
    EXPECT_EQ(fs::file_size(stamps("pscands.1.ll")), 8 * n);
    EXPECT_EQ(fs::file_size(stamps("pscands.1.hgt")), 4 * n);
    EXPECT_EQ(fs::file_size(stamps("pscands.1.ph")), 8 * n * 3);
    EXPECT_EQ(fs::file_size(stamps("mean_amp.flt")), 4u * rows() * cols());
    for (const char* name : {"outlat.dat", "outlon.dat", "outdem.dat"})
        EXPECT_EQ(fs::file_size(stamps(name)), 4u * rows() * cols()) << name;
    EXPECT_EQ(file_bytes(stamps("len.txt")), std::to_string(rows()) + " \n");
    EXPECT_EQ(file_bytes(stamps("width.txt")), std::to_string(cols()) + " \n");
    EXPECT_EQ(run().exporter.calls.back(),
              "appendShowText " + std::to_string(n) + " points are output\tcoh_thres: 0.85");
}

// Whether (x, y) lies inside the triangle, by the signs of the three edge cross products.
bool in_triangle(const std::vector<GeoPoint>& t, double x, double y)
{
    const auto side = [&](const GeoPoint& a, const GeoPoint& b) {
        return (b.lon - a.lon) * (y - a.lat) - (b.lat - a.lat) * (x - a.lon);
    };
    const double s0 = side(t[0], t[1]), s1 = side(t[1], t[2]), s2 = side(t[2], t[0]);
    return (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
}

TEST_F(ExportChain, CandidatesAreThePixelsAboveTheThresholdInsideThePolygon)
{
    // Recounted from the mean coherence of the three pairs' coherence maps and the
    // radar-coded positions.
    const std::string dir = run().resultDir;
    matrix<real4> sum(rows(), cols());
    for (const std::string& pair : run().state.pairNames) {
        const matrix<real4> coh = testsupport::read_float(dir + "/" + pair + "/coh_multi.tif");
        for (std::uint32_t k = 0; k < sum.size(); ++k) sum.data()[k] += coh.data()[k] / 3;
    }
    matrix<real4> lat(rows(), cols()), lon(rows(), cols());
    read_binary_float(stamps("outlat.dat"), lat);
    read_binary_float(stamps("outlon.dat"), lon);
    const matrix<real4> mean = testsupport::read_float(dir + "/meanCOH_multi.tif");
    for (const bool polygon : {false, true}) {
        SCOPED_TRACE(polygon ? "with the polygon" : "without a polygon");
        std::vector<std::pair<int, int>> expected;
        int doubtful = 0;
        for (int r = 0; r < rows(); ++r)
            for (int c = 0; c < cols(); ++c) {
                if (polygon && !in_triangle(run().triangle, lon[r][c], lat[r][c])) continue;
                if (std::fabs(sum[r][c] - kThreshold) < 1e-5f) ++doubtful; // summation order decides
                if (sum[r][c] > kThreshold && !(lat[r][c] == 0 && lon[r][c] == 0)) expected.emplace_back(r, c);
            }
        const std::vector<std::pair<int, int>> got = candidates(polygon ? run().polygonDir : run().stampsDir);
        std::printf("%zu candidates %s\n", got.size(), polygon ? "inside the polygon" : "in all");
        EXPECT_GT(got.size(), 1000u);
        EXPECT_LE(static_cast<int>(std::max(got.size(), expected.size()) - std::min(got.size(), expected.size())),
                  doubtful);
        if (doubtful == 0) {
            EXPECT_EQ(got, expected);
        }
        for (const auto& [r, c] : got) ASSERT_GT(mean[r][c], kThreshold) << r << " " << c;
    }
    EXPECT_LT(candidates(run().polygonDir).size(), candidates().size() / 2);
    EXPECT_EQ(fs::file_size(run().polygonDir + "/pscands.1.ph"), 8 * 3 * candidates(run().polygonDir).size());
}

TEST_F(ExportChain, CandidatePositionsAndHeightsFollowTheGeneratorGeometry)
{
    const std::vector<std::pair<int, int>> ij = candidates();
    const std::vector<float> ll = testsupport::read_raw_floats(stamps("pscands.1.ll")), hgt = testsupport::read_raw_floats(stamps("pscands.1.hgt"));
    ASSERT_EQ(ll.size(), 2 * ij.size());
    const s1sim::Scene scene = s1sim::build_scene(run().project.stack.config);
    const s1sim::SimConfig& config = run().project.stack.config;
    const auto terrain = [&](double la, double lo) { return s1sim::terrain_height_m(config, la, lo); };
    const BurstParams& m = run().state.primaryParams;
    double worstGround = 0, worstH = 0;
    for (std::size_t k = 0; k < ij.size(); k += 13) {
        const auto [r, c] = ij[k];
        // The ground point the primary's radar sees at the cell's centre: the middle of
        // the lines and samples it averages.
        const double t = m.azimuthStart + (r * kMultiAz + 0.5 * (kMultiAz - 1)) * m.azimuthTimeInterval;
        const double range =
            s1sim::kLightSpeed * (m.rangeStart + (c * kMultiRg + 0.5 * (kMultiRg - 1)) * m.rangeSampleTime);
        double la = 0, lo = 0;
        const double h = s1sim::geolocate_on_terrain(scene.dates[0].orbit, t, range, terrain, la, lo);
        const double north = (ll[2 * k + 1] * kDeg - la) * 6371e3;
        const double east = (ll[2 * k] * kDeg - lo) * 6371e3 * std::cos(la);
        worstGround = std::max(worstGround, std::hypot(north, east));
        worstH = std::max(worstH, std::fabs(hgt[k] - h));
    }
    std::printf("candidates against the generator: ground position within %.2f m, height within %.2f m\n",
                worstGround, worstH);
    EXPECT_LT(worstGround, 1.5);
    EXPECT_LT(worstH, 1.0);
}

TEST_F(ExportChain, PhasesAreTheInterferogramsPhases)
{
    const std::vector<std::pair<int, int>> ij = candidates();
    const std::vector<float> ph = testsupport::read_raw_floats(stamps("pscands.1.ph"));
    const std::size_t n = ij.size();
    ASSERT_EQ(ph.size(), 2 * n * run().state.pairNames.size());
    for (std::size_t p = 0; p < run().state.pairNames.size(); ++p) {
        const std::string& pair = run().state.pairNames[p];
        SCOPED_TRACE(pair);
        const matrix<real4> phase = testsupport::read_float(run().resultDir + "/" + pair + "/dint_filter.tif");
        double worst = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const float re = ph[2 * (p * n + k)], im = ph[2 * (p * n + k) + 1];
            ASSERT_NEAR(re * re + im * im, 1.0f, 1e-5);
            const double d = std::remainder(std::atan2(im, re) - phase[ij[k].first][ij[k].second], 2 * M_PI);
            worst = std::max(worst, std::fabs(d));
        }
        EXPECT_LT(worst, 1e-5);
    }
}

TEST_F(ExportChain, BaselinesDatesAndScalars)
{
    const s1sim::StackTruth& t = truth();
    // The baselines of the secondaries' burst metadata against the generator's orbits, at
    // the places the files are for: bperp.1.in at the image centre (integer halves) on the
    // ellipsoid, within its "%.2f" rounding; the grid's first two lines (line 0, pixel 0,
    // height 0 and 1000 m) and its last (line `lines`, pixel `samples`, 1000 m) within
    // 2 mm. The centre and the corner lie about 0.1 m apart on this scene.
    const s1sim::Scene scene = s1sim::build_scene(run().project.stack.config);
    const BurstParams& m = run().state.primaryParams;
    const auto bperp_truth = [&](int d, double line, double pixel, double height) {
        return testsupport::generator_baseline(scene, d, m, line, pixel, height).bperp;
    };
    const std::vector<std::string> bperp = read_text_lines(stamps("bperp.1.in"));
    ASSERT_EQ(bperp.size(), 2u);
    for (int d = 1; d <= 2; ++d) {
        SCOPED_TRACE(t.dates[d].date);
        EXPECT_NEAR(std::stod(bperp[d - 1]), bperp_truth(d, m.lines / 2, m.samples / 2, 0), 0.02);
        const std::vector<std::string> grid = read_text_lines(stamps("bperp_" + t.dates[d].date + ".1.in"));
        ASSERT_EQ(grid.size(), 5000u);
        EXPECT_NEAR(std::stod(grid[0]), bperp_truth(d, 0, 0, 0), 0.002);
        EXPECT_NEAR(std::stod(grid[1]), bperp_truth(d, 0, 0, 1000), 0.002);
        EXPECT_NEAR(std::stod(grid[4999]), bperp_truth(d, m.lines, m.samples, 1000), 0.002);
    }
    const std::vector<std::string> look = read_text_lines(stamps("look_angle.1.in"));
    ASSERT_EQ(look.size(), 5000u);
    EXPECT_GT(std::stod(look[0]), 25.0);
    EXPECT_LT(std::stod(look[4999]), 50.0);

    EXPECT_EQ(read_text_lines(stamps("day.1.in")), (std::vector<std::string>{t.dates[1].date, t.dates[2].date}));
    EXPECT_EQ(read_text_lines(stamps("ifgday.1.in")),
              (std::vector<std::string>{t.dates[0].date + " " + t.dates[1].date, t.dates[0].date + " " + t.dates[2].date,
                                        t.dates[1].date + " " + t.dates[2].date}));
    EXPECT_EQ(file_bytes(stamps("master_day.1.in")), t.dates[0].date + "\n");
    EXPECT_EQ(file_bytes(stamps("lambda.1.in")), strfmt("%.8f \n", t.dates[0].subswaths[0].wavelength_m));
    // The platform heading the generator wrote into the primary's IW1 annotation.
    const std::string xml = file_bytes(t.dates[0].subswaths[0].annotation_path);
    const std::size_t at = xml.find("<platformHeading>");
    ASSERT_NE(at, std::string::npos);
    const double heading = std::stod(xml.substr(at + 17));
    EXPECT_LT(heading, -160.0); // a descending pass
    EXPECT_EQ(file_bytes(stamps("heading.1.in")), strfmt("%.4f \n", heading));
    EXPECT_EQ(file_bytes(stamps("slc_osfactor.1.in")), "1 \n");
}

// A commit of the interferogram program's that a kill cut short in a pair folder, the
// multilooked coherence put in and the filtered phase not yet: the PS display puts the
// folder back before it reads it and says so, and the mean coherence and the StaMPS set
// are those of the whole earlier files. (On a copy of the result folder.)
TEST_F(ExportChain, DisplayRollsBackAPairFolderCutShortBeforeReadingIt)
{
    const std::string copy = run().project.stack.dir / "intf_cut", stampsDir = run().project.stack.dir / "stamps_cut";
    fs::copy(run().resultDir, copy, fs::copy_options::recursive);
    fs::create_directories(stampsDir);
    const std::string pair = copy + "/" + run().state.pairNames[0];
    // A coherence no pixel passes.
    testsupport::write_float(copy + "/zero.tif", matrix<real4>(rows(), cols()));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"coh_multi.tif", file_bytes(copy + "/zero.tif")}, {"dint_filter.tif", "new dint_filter.tif"}};
    fs::remove(copy + "/zero.tif");
    ASSERT_TRUE(testsupport::cut_commit_short(pair, files));
    ASSERT_EQ(file_bytes(pair + "/coh_multi.tif"), files[0].second);

    const std::string resultDir = get_param("outputIntfList_dir");
    set_param("outputIntfList_dir", copy);
    PsExportState state;
    PsGridExtent extent;
    Recorder rec;
    testsupport::run_ps_export(copy, stampsDir, kThreshold, state, extent, rec);
    set_param("outputIntfList_dir", resultDir);
    const std::string line = "appendShowText " + testsupport::cut_commit_line(pair, files);
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), line), 1) << line;
    const matrix<real4> mean = testsupport::read_float(copy + "/meanCOH_multi.tif"),
                        earlier = testsupport::read_float(run().resultDir + "/meanCOH_multi.tif");
    ASSERT_EQ(mean.size(), earlier.size());
    int differing = 0;
    for (std::uint32_t k = 0; k < mean.size(); ++k) differing += mean.data()[k] != earlier.data()[k];
    EXPECT_EQ(differing, 0);
    for (const char* name : {"pscands.1.ij", "pscands.1.ph", "pscands.1.hgt"})
        EXPECT_TRUE(file_bytes(stampsDir + "/" + name) == file_bytes(stamps(name))) << name;
}

// A commit of the coregistration's that a kill cut short in the burst folder whose
// metadata gives a secondary date's geometry, the metadata put in (another date's): the
// pair table puts the folder back before it reads it and says so, and shows the baselines
// of the whole earlier files.
TEST_F(ExportChain, PairTableRollsBackABurstFolderCutShortBeforeReadingIt)
{
    const std::string burstDir = get_param("output_dir") + "/BurstInterferogram";
    const std::string folder = testsupport::first_burst_folder(burstDir, truth().dates[1].date),
                      other = testsupport::first_burst_folder(burstDir, truth().dates[2].date);
    const std::string meta = testsupport::burst_meta_name(folder), otherMeta = testsupport::burst_meta_name(other);
    ASSERT_FALSE(meta.empty());
    ASSERT_FALSE(otherMeta.empty());
    const std::vector<std::pair<std::string, std::string>> files = {
        {meta, file_bytes(other + "/" + otherMeta)}, {"dint1.tif", "new dint1.tif"}};
    ASSERT_TRUE(testsupport::cut_commit_short(folder, files));
    ASSERT_EQ(file_bytes(folder + "/" + files[0].first), files[0].second);

    Recorder rec;
    ExternalUI hub;
    testsupport::connect_all(hub, rec);
    testsupport::run_on_worker(rec, [&] { load_intf_pairs(&hub); });
    recover_interrupted_commits(folder); // the shared tree as it was, whatever the table did
    const std::string line = "appendShowText " + testsupport::cut_commit_line(folder, files);
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), line), 1) << line;
    const auto rows = [](const Recorder& r) {
        std::vector<std::string> out;
        for (const std::string& call : r.calls)
            if (call.rfind("addTableWidget ", 0) == 0) out.push_back(call);
        return out;
    };
    ASSERT_EQ(rows(run().pairs).size(), 3u);
    EXPECT_EQ(rows(rec), rows(run().pairs));
}
