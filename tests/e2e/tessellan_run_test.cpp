// The whole chain on a synthetic stack of one primary and three secondary dates whose
// ground moves with a known line-of-sight velocity: Coregan's run, Tessellan's run (pair
// list by time window, ESD, stitching, filter, geocoding, mean maps), unwrapping of every
// pair with the unwrapper program and geocoding of the unwrapped phase, as the window's
// task does. The geocoded phases are compared with the generator's velocity field at each
// cell's latitude and longitude; every product is checked for its name and format. A
// continue run redoes the pair missing from the done-list and the listed pairs whose
// products a power cut emptied or cut short, and unwrapping again redoes the results left
// so, before the stacking of every pair is compared with the velocity field.
#include <gdal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>

#include "apps/tessellan/stacking.h"
#include "apps/tessellan/unwrap_task.h"
#include "foundation/dates.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/orbit.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "interferogram/burst_cover.h"
#include "interferogram/geocode.h"
#include "interferogram/intf_run.h"
#include "interferogram/mosaic_geometry.h"
#include "interferogram/pair_list.h"
#include "interferogram/unwrap.h"
#include "s1/safe_reader.h"
#include "tests/coregan_run.h"
#include "tests/raster_test_io.h"
#include "tests/rename_faults.h"
#include "tests/stack_chain.h"
#include "tests/tessellan_run.h"

namespace fs = std::filesystem;
using testsupport::Recorder;

namespace {

constexpr int kMultiAz = 2, kMultiRg = 8;
constexpr double kVelocity = 0.5; // m/year at the bowl's centre: 7.4 rad after 24 days

struct Chain {
    explicit Chain(const s1sim::SimConfig& c) : project(c) {}
    testsupport::CoreganProject project;
    std::string resultDir;
    std::vector<IntfPair> pairs;
    BurstParams mosaic;
    Recorder coregan, first, again, unwrapFirst, unwrapAgain, stacking;
    std::map<std::string, fs::file_time_type> timesBeforeContinue;
    std::string keptDintMulti; // the bytes of the pair whose commit was killed, before it
};

std::string pair_name(const IntfPair& p) { return std::to_string(p.date1) + "-" + std::to_string(p.date2); }

// The unwrapping of the window's "Unwrap": one unwrapTask per pair (the unwrapper
// program, then the geocoding of the unwrapped phase), with the geometry the window
// builds for them.
void unwrap_pairs(Chain& c, Recorder& rec)
{
    const MosaicGeometry g = prepareMosaicGeometry(c.resultDir, get_param("masterdata_dir"),
                                                   get_param("preciseOrbitDir"), get_param("multi_az"),
                                                   get_param("multi_rg"));
    c.mosaic = g.primary.mosaic;
    auto hub = std::make_shared<ExternalUI>();
    testsupport::connect_all(*hub, rec);
    UnwrapJob job;
    job.cohThreshold = 0.3;
    job.hub = hub;
    job.state = std::make_shared<PairRunState>();
    job.mosaic = g.primary.mosaic;
    job.orbit = g.primary.orbit;
    job.outputIntfDir = c.resultDir;
    job.multiAz = kMultiAz;
    job.multiRg = kMultiRg;
    job.dem = run_dems().geocoding;
    job.totalPairs = static_cast<int>(c.pairs.size());
    ASSERT_TRUE(job.state->begin());
    testsupport::run_on_worker(rec, [&] {
        for (const IntfPair& p : c.pairs) {
            job.pairName = pair_name(p);
            unwrapTask(job);
        }
    });
}

class TessellanChain : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig config;
        config.dates = 4;
        config.los_velocity_m_per_year = kVelocity;
        config.bowl_sigma_m = 1200.0;
        config.coherence_min = 0.5;
        config.coherence_max = 0.9;
        config.timing_error_s = {0.0, 3e-5, -2e-5, 4e-5};
        chain_ = new Chain(config);
        Chain& c = *chain_;
        c.resultDir = c.project.stack.dir / "intf";
        c.project.run(0, c.coregan);
        c.project.set_tessellan_params(c.resultDir, kMultiAz, kMultiRg, 24);
        testsupport::run_tessellan(0, c.first);
        c.pairs = read_intf_list(c.resultDir + "/IntfList.txt");
        ASSERT_EQ(c.pairs.size(), 5u);
        unwrap_pairs(c, c.unwrapFirst);

        // Continue after the last pair was lost from the done-list, the products of the
        // first three listed pairs were emptied or cut short as a power cut leaves them,
        // and a commit in the fourth pair's folder was killed midway.
        const std::string doneList = c.resultDir + "/ProcessedInterferograms.txt";
        std::vector<std::string> lines = read_text_lines(doneList);
        lines.pop_back();
        write_crlf_lines(doneList, lines);
        const auto dir = [&](int k) { return c.resultDir + "/" + pair_name(c.pairs[static_cast<std::size_t>(k)]); };
        for (const IntfPair& p : c.pairs)
            c.timesBeforeContinue[pair_name(p)] =
                fs::last_write_time(c.resultDir + "/" + pair_name(p) + "/dint_multi.tif");
        fs::resize_file(dir(0) + "/dint_multi.tif", 0);
        fs::resize_file(dir(1) + "/dint_filter.tif", fs::file_size(dir(1) + "/dint_filter.tif") / 2);
        fs::resize_file(dir(2) + "/coh_geocode.png", fs::file_size(dir(2) + "/coh_geocode.png") / 2);
        c.keptDintMulti = testsupport::file_bytes(dir(3) + "/dint_multi.tif");
        const std::string cut = "a set whose commit was cut short";
        testsupport::kill_commit_midway(dir(3), {"dint_multi.tif", "coh_multi.tif"},
                                        {{"dint_multi.tif", cut}, {"coh_multi.tif", cut}});
        testsupport::run_tessellan(1, c.again);

        // Unwrap again after the first pair's unwrapped phase was emptied, the second's cut
        // short and the geocoded copy of the third's cut short; then stack every pair.
        fs::resize_file(dir(0) + "/unwrap_pha.tif", 0);
        fs::resize_file(dir(1) + "/unwrap_pha.tif", fs::file_size(dir(1) + "/unwrap_pha.tif") / 2);
        fs::resize_file(dir(2) + "/unwrap_pha_geocode.tif", fs::file_size(dir(2) + "/unwrap_pha_geocode.tif") / 2);
        unwrap_pairs(c, c.unwrapAgain);
        ExternalUI hub;
        testsupport::connect_all(hub, c.stacking);
        StackingJob stacking;
        for (const IntfPair& p : c.pairs) stacking.workList.push_back(pair_name(p));
        stacking.outputIntfDir = c.resultDir;
        testsupport::run_on_worker(c.stacking, [&] { stackingTask(stacking, &hub); });
    }
    static void TearDownTestSuite()
    {
        delete chain_;
        chain_ = nullptr;
    }
    static const Chain& chain() { return *chain_; }
    static const s1sim::StackTruth& truth() { return chain_->project.stack.truth; }

private:
    static Chain* chain_;
};

Chain* TessellanChain::chain_ = nullptr;

// The generator's phase of the pair at a ground point: primary x conj(date) carries
// 4 pi v t / lambda, so the pair (d1, d2) carries that of d2 minus that of d1.
double truth_phase(const s1sim::SimConfig& config, const s1sim::StackTruth& truth, const IntfPair& p, double lat,
                   double lon)
{
    double days1 = 0, days2 = 0;
    for (const s1sim::DateTruth& d : truth.dates) {
        if (std::stoi(d.date) == p.date1) days1 = d.days_from_primary;
        if (std::stoi(d.date) == p.date2) days2 = d.days_from_primary;
    }
    const double lambda = truth.dates[0].subswaths[0].wavelength_m;
    return 4 * M_PI * s1sim::los_velocity_m_per_year(config, lat, lon) * (days2 - days1) / 365.25 / lambda;
}

struct Residual {
    double rmsRad = 0;
    int cells = 0;
    double truthSpanRad = 0; // largest minus smallest truth phase over the cells
};

// RMS of (geocoded value - truth) over the cells the coherence passes, after removing
// the mean (unwrapped) or the circular mean (wrapped) of the difference.
Residual compare_geocoded(const Chain& chain, const std::string& path, const std::string& cohPath,
                          const IntfPair& pair, bool wrapped)
{
    DemRaster grid;
    grid.open(path);
    const matrix<real4> v = testsupport::read_float(path);
    const matrix<real4> coh = testsupport::read_float(cohPath);
    std::vector<double> diff;
    double sumCos = 0, sumSin = 0, sum = 0, lo = 1e30, hi = -1e30;
    for (unsigned r = 0; r < v.lines(); ++r)
        for (unsigned c = 0; c < v.pixels(); ++c) {
            if (v[r][c] == 0 || !(coh[r][c] >= 0.5)) continue;
            const double lat = grid.north - r * grid.latStep, lon = grid.west + c * grid.lonStep;
            const double t = truth_phase(chain.project.stack.config, chain.project.stack.truth, pair, lat, lon);
            lo = std::min(lo, t), hi = std::max(hi, t);
            double d = v[r][c] - t;
            if (wrapped) d = std::remainder(d, 2 * M_PI);
            diff.push_back(d);
            sumCos += std::cos(d), sumSin += std::sin(d), sum += d;
        }
    Residual res;
    res.cells = static_cast<int>(diff.size());
    if (diff.empty()) return res;
    res.truthSpanRad = hi - lo;
    const double offset = wrapped ? std::atan2(sumSin, sumCos) : sum / diff.size();
    double ss = 0;
    for (double d : diff) {
        const double e = wrapped ? std::remainder(d - offset, 2 * M_PI) : d - offset;
        ss += e * e;
    }
    res.rmsRad = std::sqrt(ss / diff.size());
    return res;
}

// GDAL's sample type and size of a raster.
struct RasterFormat {
    GDALDataType type = GDT_Unknown;
    int width = 0, height = 0, bands = 0;
    bool georeferenced = false;
};

RasterFormat raster_format(const std::string& path)
{
    gdal_register_once();
    RasterFormat f;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return f;
    f.width = GDALGetRasterXSize(ds);
    f.height = GDALGetRasterYSize(ds);
    f.bands = GDALGetRasterCount(ds);
    if (f.bands > 0) f.type = GDALGetRasterDataType(GDALGetRasterBand(ds, 1));
    double gt[6];
    f.georeferenced = GDALGetGeoTransform(ds, gt) == CE_None && gt[1] != 1.0;
    GDALClose(ds);
    return f;
}

std::vector<std::string> shown(const Recorder& rec)
{
    std::vector<std::string> out;
    for (const std::string& c : rec.calls)
        if (c.rfind("appendShowText ", 0) == 0) out.push_back(c.substr(15));
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST_F(TessellanChain, GeocodedPhasesMatchTheKnownVelocityUpToOneConstantPerPair)
{
    const Chain& c = chain();
    // Pairs within 24 days: the three 12-day and the two 24-day pairs.
    ASSERT_EQ(c.pairs.size(), 5u);
    EXPECT_TRUE(contains(c.unwrapFirst.calls, "setMessageBoxInfo Prompt: 5 interferograms unwrapped!\n0 other "
                                              "interferograms failed or already exist!"));
    const double lambda = truth().dates[0].subswaths[0].wavelength_m;
    for (size_t k = 0; k < c.pairs.size(); ++k) {
        const IntfPair& p = c.pairs[k];
        SCOPED_TRACE(pair_name(p));
        const std::string dir = c.resultDir + "/" + pair_name(p);
        const Residual wrapped =
            compare_geocoded(c, dir + "/dint_geocode.tif", dir + "/coh_geocode.tif", p, true);
        ASSERT_TRUE(contains(shown(c.unwrapFirst), "sucessed   " + pair_name(p)));
        const Residual unw =
            compare_geocoded(c, dir + "/unwrap_pha_geocode.tif", dir + "/coh_geocode.tif", p, false);
        std::printf("pair %s: filtered phase RMS %.3f rad over %d cells; unwrapped RMS %.3f rad = %.2f mm over %d cells\n",
                    pair_name(p).c_str(), wrapped.rmsRad, wrapped.cells, unw.rmsRad,
                    unw.rmsRad * lambda / (4 * M_PI) * 1000, unw.cells);
        EXPECT_GT(wrapped.cells, 10000);
        EXPECT_GT(unw.cells, 10000);
        EXPECT_LT(wrapped.rmsRad, 0.15);
        EXPECT_LT(unw.rmsRad, 0.15);
        // The 24-day pairs span more than one cycle: their unwrapping is put to the test.
        if (daysBetween(std::to_string(p.date1), std::to_string(p.date2)) == 24) EXPECT_GT(unw.truthSpanRad, 2 * M_PI + 0.5);
    }
}

TEST_F(TessellanChain, WritesEveryProductWithItsNameAndFormat)
{
    const Chain& c = chain();
    const int rows = c.mosaic.lines / kMultiAz, cols = c.mosaic.samples / kMultiRg;
    ASSERT_GT(rows, 100);
    ASSERT_GT(cols, 100);
    const auto expect_raster = [&](const std::string& path, GDALDataType type, bool mosaicGrid) {
        SCOPED_TRACE(path);
        const RasterFormat f = raster_format(path);
        EXPECT_EQ(f.bands, 1);
        EXPECT_EQ(f.type, type);
        if (mosaicGrid) {
            EXPECT_EQ(f.width, cols);
            EXPECT_EQ(f.height, rows);
            EXPECT_FALSE(f.georeferenced);
        } else {
            EXPECT_TRUE(f.georeferenced);
        }
    };
    const auto expect_geocoded = [&](const std::string& base) {
        expect_raster(base + ".tif", GDT_Float32, false);
        EXPECT_TRUE(fs::is_regular_file(base + ".png")) << base;
        EXPECT_EQ(read_text_lines(base + ".kml").size(), 26u) << base;
    };

    for (const char* name : {"outlat.dat", "outlon.dat", "outdem.dat", "incAngle.dat", "aziAngle.dat"})
        EXPECT_EQ(fs::file_size(c.resultDir + "/" + name), 4u * rows * cols) << name;
    EXPECT_EQ(read_text_lines(c.resultDir + "/burstcover.txt").size(), 3u);
    std::vector<std::string> doneList;
    for (const IntfPair& p : c.pairs) {
        const std::string dir = c.resultDir + "/" + pair_name(p);
        expect_raster(dir + "/dint_multi.tif", GDT_CFloat32, true);
        expect_raster(dir + "/coh_multi.tif", GDT_Float32, true);
        expect_raster(dir + "/dint_filter.tif", GDT_Float32, true);
        expect_raster(dir + "/unwrap_pha.tif", GDT_Float32, true);
        expect_geocoded(dir + "/dint_geocode");
        expect_geocoded(dir + "/coh_geocode");
        expect_geocoded(dir + "/unwrap_pha_geocode");
        EXPECT_TRUE(fs::is_regular_file(dir + "/snaphu.log"));
        EXPECT_FALSE(fs::exists(c.resultDir + "/.Temp/" + pair_name(p)));
        doneList.push_back(std::to_string(p.date1) + " " + std::to_string(p.date2));
    }
    // The unwrapper's work folder goes with the run's last pair, and its hidden mark with it.
    EXPECT_FALSE(fs::exists(c.resultDir + "/.Temp"));
    EXPECT_FALSE(is_hidden(c.resultDir + "/.Temp"));
    expect_raster(c.resultDir + "/meanAMP_multi.tif", GDT_Float32, true);
    expect_raster(c.resultDir + "/meanCOH_multi.tif", GDT_Float32, true);
    expect_geocoded(c.resultDir + "/meanAMP_geocode");
    expect_geocoded(c.resultDir + "/meanCOH_geocode");
    // One CR LF line per pair (a pair made again is listed again after its products).
    const std::string doneText = testsupport::file_bytes(c.resultDir + "/ProcessedInterferograms.txt");
    std::vector<std::string> listed = read_text_lines(c.resultDir + "/ProcessedInterferograms.txt");
    std::string crlfLines;
    for (const std::string& line : listed) crlfLines += line + "\r\n";
    EXPECT_EQ(doneText, crlfLines);
    std::sort(listed.begin(), listed.end());
    std::sort(doneList.begin(), doneList.end());
    EXPECT_EQ(listed, doneList);
    EXPECT_NE(testsupport::file_bytes(c.project.outputDir + "/mosaic_log.txt").find("Process interferometry pair : 5 of 5"),
              std::string::npos);
    EXPECT_TRUE(contains(shown(c.first), "Done!\n"));
}

// The continue run redoes exactly the listed pairs whose products are not whole, and says
// which file and why; it skips the whole ones, among them the pair whose cut-short commit
// it rolled back to the files that commit was replacing; it makes the pair the done-list
// lost. GeocodedPhasesMatch... checks the redone products against the truth.
TEST_F(TessellanChain, ContinueRunRedoesThePairsWhoseProductsAreNotWhole)
{
    const Chain& c = chain();
    const std::vector<std::string> lines = shown(c.again);
    const int n = static_cast<int>(c.pairs.size());
    const auto line = [&](const std::string& start, int i) {
        const std::string head = start + std::to_string(i) + " of " + std::to_string(n);
        for (const std::string& l : lines)
            if (l.rfind(head, 0) == 0) return l;
        return std::string();
    };
    // The start of the reason given for each of the first three pairs.
    const char* const incomplete[] = {"(dint_multi.tif: it is empty)", "(dint_filter.tif: it ", "(coh_geocode.png: "};
    const std::string redoneEnd = ", processed again";
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE(i);
        const std::string redone = line("  Incomplete interferometry pair : ", i);
        if (i <= 3) {
            const std::string head = "  Incomplete interferometry pair : " + std::to_string(i) + " of " +
                                     std::to_string(n) + " " + incomplete[i - 1];
            EXPECT_EQ(redone.rfind(head, 0), 0u) << redone;
            EXPECT_TRUE(redone.size() > redoneEnd.size() &&
                        redone.compare(redone.size() - redoneEnd.size(), redoneEnd.size(), redoneEnd) == 0)
                << redone;
        } else {
            EXPECT_EQ(redone, "");
        }
        EXPECT_EQ(line("  Existing interferometry pair : ", i) != "", i == 4);
        EXPECT_EQ(line("  Process interferometry pair : ", i) != "", i != 4);
    }
    const std::string pair4 = c.resultDir + "/" + pair_name(c.pairs[3]);
    EXPECT_TRUE(contains(lines, "A commit cut short in " + pair4 + " was rolled back; these files are as they were "
                                "before it: dint_multi.tif, coh_multi.tif"));
    EXPECT_EQ(testsupport::file_bytes(pair4 + "/dint_multi.tif"), c.keptDintMulti);
    for (int i = 0; i < n; ++i) {
        const std::string name = pair_name(c.pairs[i]);
        const auto now = fs::last_write_time(c.resultDir + "/" + name + "/dint_multi.tif");
        EXPECT_EQ(now == c.timesBeforeContinue.at(name), i == 3) << name;
    }
    EXPECT_EQ(read_text_lines(c.resultDir + "/ProcessedInterferograms.txt").size(), c.pairs.size());
    EXPECT_TRUE(contains(lines, "Done!\n"));
}

// Unwrapping again redoes the unwrapped phases an earlier run left emptied or cut short and
// geocodes again the whole phase whose geocoded copy was cut short, saying which and why;
// the whole ones stay. The stacking of every pair then succeeds, and its rate map follows
// the generator's velocity.
TEST_F(TessellanChain, UnwrappingAgainRedoesWhatIsNotWholeAndTheStackingSucceeds)
{
    const Chain& c = chain();
    const std::vector<std::string> lines = shown(c.unwrapAgain);
    const auto starting = [&](const std::string& head, const std::string& tail) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(head, 0) == 0 && l.size() >= head.size() + tail.size() &&
                   l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
        });
    };
    const std::string p0 = pair_name(c.pairs[0]), p1 = pair_name(c.pairs[1]), p2 = pair_name(c.pairs[2]);
    EXPECT_EQ(starting("broken     " + p0 + ": unwrap_pha.tif: it is empty", ", unwrapped again"), 1);
    EXPECT_EQ(starting("broken     " + p1 + ": unwrap_pha.tif: it ", ", unwrapped again"), 1);
    EXPECT_EQ(starting("incomplete " + p2 + ": unwrap_pha_geocode.tif: it ", ", geocoded again"), 1);
    for (const std::string& name : {p0, p1}) EXPECT_TRUE(contains(lines, "sucessed   " + name)) << name;
    for (std::size_t k = 2; k < c.pairs.size(); ++k) {
        EXPECT_EQ(contains(lines, "exist      " + pair_name(c.pairs[k])), k > 2) << k;
        EXPECT_FALSE(contains(lines, "unwrapping " + pair_name(c.pairs[k]))) << k;
    }
    EXPECT_TRUE(contains(c.unwrapAgain.calls, "setMessageBoxInfo Prompt: 3 interferograms unwrapped!\n2 other "
                                              "interferograms failed or already exist!"));

    EXPECT_TRUE(contains(c.stacking.calls, "setMessageBoxInfo Prompt: Calculation completed!"));
    const testsupport::RateComparison cmp =
        testsupport::compare_geocoded_rate(c.project.stack.config, truth(), c.resultDir, 0.7);
    const testsupport::RateErrors errors = cmp.all();
    std::printf("stacked rate against the truth over %zu cells (truth %.1f .. %.1f mm/yr): rms %.2f mm/yr\n",
                errors.mm.size(), cmp.truthLo * 1000, cmp.truthHi * 1000, errors.rms());
    ASSERT_GT(errors.mm.size(), 5000u);
    EXPECT_LT(errors.rms(), 10.0);
}

} // namespace
