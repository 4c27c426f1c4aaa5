// The whole chain on a synthetic stack of one primary and three secondary dates whose
// ground moves with a known line-of-sight velocity: Coregan's run, Tessellan's run (pair
// list by time window, ESD, stitching, filter, geocoding, mean maps), and Tessellan's
// unwrapping task on every pair (the unwrapper program, then the geocoding of the
// unwrapped phase, as the window's "Unwrap" runs them). The geocoded
// phases are compared with the generator's velocity field at each cell's latitude and
// longitude; every product is checked for its name and format; a continue run redoes
// only a pair missing from the done-list.
#include <gdal.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/tessellan/unwrap_task.h"
#include "foundation/dates.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "interferogram/intf_run.h"
#include "interferogram/pair_list.h"
#include "tests/coregan_run.h"
#include "tests/raster_test_io.h"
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
    Recorder coregan, first, again;
    std::vector<std::string> unwrapReports; // what the unwrapping run told the window
    std::map<std::string, fs::file_time_type> timesBeforeContinue;
};

std::string pair_name(const IntfPair& p) { return std::to_string(p.date1) + "-" + std::to_string(p.date2); }

// The window's unwrapping run over every pair: the geometry and the DEMs as its "Unwrap"
// button takes them from the parameter store, one unwrapTask per pair on a worker thread.
// Returns the messages the run gave the window (after its last pair, the totals).
std::vector<std::string> unwrap_pairs(Chain& c)
{
    const MosaicGeometry geometry = prepareMosaicGeometry(c.resultDir, get_param("masterdata_dir"),
                                                          get_param("preciseOrbitDir"), get_param("multi_az"),
                                                          get_param("multi_rg"));
    c.mosaic = geometry.primary.mosaic;
    auto hub = std::make_shared<ExternalUI>();
    Recorder rec;
    testsupport::connect_all(*hub, rec);
    UnwrapJob job;
    job.cohThreshold = 0.3;
    job.hub = hub;
    job.state = std::make_shared<PairRunState>();
    job.mosaic = geometry.primary.mosaic;
    job.orbit = geometry.primary.orbit;
    job.outputIntfDir = c.resultDir;
    job.multiAz = kMultiAz;
    job.multiRg = kMultiRg;
    job.dem = run_dems().geocoding;
    job.totalPairs = static_cast<int>(c.pairs.size());
    job.state->begin();
    testsupport::run_on_worker(rec, [&] {
        for (const IntfPair& p : c.pairs) {
            job.pairName = pair_name(p);
            unwrapTask(job);
        }
    });
    std::vector<std::string> messages;
    for (const std::string& call : rec.calls)
        if (call.rfind("setMessageBoxInfo ", 0) == 0) messages.push_back(call.substr(18));
    return messages;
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
        c.unwrapReports = unwrap_pairs(c);

        // Continue after the last pair was lost from the done-list.
        const std::string doneList = c.resultDir + "/ProcessedInterferograms.txt";
        std::vector<std::string> lines = read_text_lines(doneList);
        lines.pop_back();
        write_crlf_lines(doneList, lines);
        for (const IntfPair& p : c.pairs)
            c.timesBeforeContinue[pair_name(p)] =
                fs::last_write_time(c.resultDir + "/" + pair_name(p) + "/dint_multi.tif");
        testsupport::run_tessellan(1, c.again);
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
    EXPECT_EQ(c.unwrapReports, std::vector<std::string>{"Prompt: 5 interferograms unwrapped!\n0 other interferograms "
                                                        "failed or already exist!"});
    const double lambda = truth().dates[0].subswaths[0].wavelength_m;
    for (size_t k = 0; k < c.pairs.size(); ++k) {
        const IntfPair& p = c.pairs[k];
        SCOPED_TRACE(pair_name(p));
        const std::string dir = c.resultDir + "/" + pair_name(p);
        const Residual wrapped =
            compare_geocoded(c, dir + "/dint_geocode.tif", dir + "/coh_geocode.tif", p, true);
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
        if (daysBetween(std::to_string(p.date1), std::to_string(p.date2)) == 24) {
            EXPECT_GT(unw.truthSpanRad, 2 * M_PI + 0.5);
        }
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
    std::string doneList;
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
        doneList += std::to_string(p.date1) + " " + std::to_string(p.date2) + "\r\n";
    }
    // The unwrapper's work folder goes with the run's last pair, and its hidden mark with it.
    EXPECT_FALSE(fs::exists(c.resultDir + "/.Temp"));
    EXPECT_FALSE(is_hidden(c.resultDir + "/.Temp"));
    expect_raster(c.resultDir + "/meanAMP_multi.tif", GDT_Float32, true);
    expect_raster(c.resultDir + "/meanCOH_multi.tif", GDT_Float32, true);
    expect_geocoded(c.resultDir + "/meanAMP_geocode");
    expect_geocoded(c.resultDir + "/meanCOH_geocode");
    EXPECT_EQ(testsupport::file_bytes(c.resultDir + "/ProcessedInterferograms.txt"), doneList);
    EXPECT_NE(testsupport::file_bytes(c.project.outputDir + "/mosaic_log.txt").find("Process interferometry pair : 5 of 5"),
              std::string::npos);
    EXPECT_TRUE(contains(shown(c.first), "Done!\n"));
}

TEST_F(TessellanChain, ContinueRunSkipsTheDonePairs)
{
    const Chain& c = chain();
    const std::vector<std::string> lines = shown(c.again);
    const int n = static_cast<int>(c.pairs.size());
    for (int i = 1; i <= n; ++i) {
        const std::string existing = "  Existing interferometry pair : " + std::to_string(i) + " of " + std::to_string(n);
        const std::string processed = "  Process interferometry pair : " + std::to_string(i) + " of " + std::to_string(n);
        EXPECT_EQ(contains(lines, existing), i < n) << i;
        EXPECT_EQ(contains(lines, processed), i == n) << i;
    }
    for (int i = 0; i < n; ++i) {
        const std::string name = pair_name(c.pairs[i]);
        const auto now = fs::last_write_time(c.resultDir + "/" + name + "/dint_multi.tif");
        if (i < n - 1)
            EXPECT_EQ(now, c.timesBeforeContinue.at(name)) << name;
        else
            EXPECT_NE(now, c.timesBeforeContinue.at(name)) << name;
    }
    EXPECT_EQ(read_text_lines(c.resultDir + "/ProcessedInterferograms.txt").size(), c.pairs.size());
}

} // namespace
