// The chain from the archives: Wayfold reads the zips of a generated stack, the analyst
// picks the middle date as the primary on the baseline chart, Wayfold writes the
// baseline file and unpacks the zips into the primary and secondary folders; Coregan's
// run coregisters what Wayfold unpacked, its date table shows Wayfold's baselines, and
// Tessellan's run makes the geocoded interferograms, whose phases follow the generator's
// known ground motion.
#include <QAction>
#include <QCoreApplication>
#include <QSettings>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

#include "apps/wayfold/holdmere.h"
#include "coreg/coreg_run.h"
#include "desktop/scripted_prompter.h"
#include "foundation/external_ui.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "interferogram/burst_cover.h"
#include "interferogram/intf_run.h"
#include "interferogram/pair_list.h"
#include "tests/coregan_run.h"
#include "tests/raster_test_io.h"
#include "tests/wayfold/wait_until.h"

namespace fs = std::filesystem;
using testsupport::Recorder;

namespace {

std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_directory()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string safe_name(const s1sim::DateTruth& d) { return fs::path(d.safe_path).filename().string(); }

// Spread of the geocoded wrapped phase of a pair around the generator's phase (after
// the pair's constant is removed): the circular standard deviation over the cells whose
// geocoded coherence passes 0.5, and the number of those cells.
std::pair<double, int> phase_spread(const std::string& phasePath, const std::string& cohPath,
                                    const s1sim::SimConfig& config, double lambda, double days)
{
    DemRaster grid;
    grid.open(phasePath);
    const matrix<real4> v = testsupport::read_float(phasePath);
    const matrix<real4> coh = testsupport::read_float(cohPath);
    double sumCos = 0, sumSin = 0;
    int cells = 0;
    for (unsigned r = 0; r < v.lines(); ++r)
        for (unsigned c = 0; c < v.pixels(); ++c) {
            if (v[r][c] == 0 || !(coh[r][c] >= 0.5)) continue;
            const double lat = grid.north - r * grid.latStep, lon = grid.west + c * grid.lonStep;
            const double truth = 4 * M_PI * s1sim::los_velocity_m_per_year(config, lat, lon) * days / 365.25 / lambda;
            sumCos += std::cos(v[r][c] - truth);
            sumSin += std::sin(v[r][c] - truth);
            ++cells;
        }
    if (cells == 0) return {0.0, 0};
    const double resultant = std::hypot(sumCos, sumSin) / cells;
    return {std::sqrt(-2 * std::log(resultant)), cells};
}

} // namespace

TEST(WayfoldChain, ZipsUnpackedByWayfoldRunThroughCoreganAndTessellan)
{
    s1sim::SimConfig config;
    config.dates = 3;
    config.write_zip = true;
    // A motion of about 3.7 rad over 12 days at the bowl's centre.
    config.los_velocity_m_per_year = 0.5;
    config.bowl_sigma_m = 1200.0;
    testsupport::CoreganProject project(config);
    const s1sim::StackTruth& truth = project.stack.truth;

    // Wayfold's project: the zips alone in the zip folder, empty primary and secondary folders.
    testsupport::TempDir work;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(work.path()));
    for (const std::string& f : {"zips", "p", "s", "dem", "tmp"}) fs::create_directory(work / f);
    for (const s1sim::DateTruth& d : truth.dates)
        fs::copy_file(d.zip_path, work / ("zips/" + fs::path(d.zip_path).filename().string()));
    set_param("zippath", work / "zips");
    set_param("preciseOrbitDir", truth.orbit_dir);
    set_param("DEMDir", work / "dem");
    set_param("masterdata_dir", work / "p");
    set_param("processing_dir", work / "s");

    ScriptedPrompter prompter;
    HoldmereOptions o;
    o.prompter = &prompter;
    o.loadMap = false;
    o.tempDir = QString::fromStdString(work / "tmp");
    o.updateAddress = "http://127.0.0.1:9/update";
    {
        Holdmere w(o);
        w.setIdxMaster(1);  // the middle date picked on the chart
        w.action(1)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.coverageRunning(); }));
        ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
        EXPECT_EQ(w.acquisitions().flagMaster, (std::vector<int>{0, 1, 0}));
        prompter.answers = {QMessageBox::No};  // keep the zips
        w.action(4)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
        ASSERT_EQ(prompter.messages.back().text, "All zip files have been unzipped and put in processing folders!");
    }
    EXPECT_EQ(names_in(work / "p"), std::vector<std::string>{safe_name(truth.dates[1])});
    EXPECT_EQ(names_in(work / "s"), (std::vector<std::string>{safe_name(truth.dates[0]), safe_name(truth.dates[2])}));

    // Coregan on Wayfold's folders.
    project.primaryDir = work / "p";
    project.secondaryDir = work / "s";
    Recorder coregan;
    ASSERT_NO_THROW(project.run(0, coregan));

    // Coregan's date table comes from Wayfold's baseline file: every date with the
    // generator's baseline against the chosen primary (Wayfold measures it in IW1, the
    // generator at the scene centre: a few decimetres apart).
    Recorder table;
    {
        ExternalUI hub;
        testsupport::connect_all(hub, table);
        testsupport::run_on_worker(table, [&] { load_baseline_list(&hub); });
    }
    std::map<std::string, double> listed;
    for (const std::string& call : table.calls) {
        const std::string prefix = "addTableWidget -1 ";
        if (call.rfind(prefix, 0) != 0) continue;
        const size_t comma = call.find(',', prefix.size());
        ASSERT_NE(comma, std::string::npos) << call;
        listed[call.substr(prefix.size(), comma - prefix.size())] = std::stod(call.substr(comma + 1));
    }
    ASSERT_EQ(listed.size(), 3u);
    for (const s1sim::DateTruth& d : truth.dates) {
        ASSERT_EQ(listed.count(d.date), 1u) << d.date;
        std::printf("%s: baseline %.2f m, generator %.2f m\n", d.date.c_str(), listed[d.date],
                    d.bperp_m - truth.dates[1].bperp_m);
        EXPECT_NEAR(listed[d.date], d.bperp_m - truth.dates[1].bperp_m, 0.6) << d.date;
    }

    // Tessellan's run on Coregan's output: every pair within 24 days.
    const std::string resultDir = project.stack.dir / "intf";
    project.set_params();
    const std::pair<const char*, const char*> tessellan[] = {
        {"multi_az", "2"},      {"multi_rg", "8"},      {"blockSize", "32"},    {"Alpha", "0.5"},
        {"intf_flag", "1"},     {"meanAMP_flag", "1"},  {"meanCoh_flag", "1"},  {"geocode_flag", "1"},
        {"useDatethrs", "1"},   {"amp_flag", "0"},      {"aoi_kml_flag", "0"},  {"aoi_txt_flag", "0"},
        {"aoi_dem_flag", "0"},  {"datethrs1", "1"},     {"datethrs2", "24"}};
    for (const auto& [key, value] : tessellan) set_param(key, value);
    set_param("outputIntfList_dir", resultDir);
    Recorder run;
    {
        ExternalUI hub;
        testsupport::connect_all(hub, run);
        SharedBurstSelection selection;
        ASSERT_NO_THROW(testsupport::run_on_worker(run, [&] {
            build_intf_list(&hub);
            load_master_bursts(&hub, selection);
            run_interferogram_processing(0, &hub, selection);
        }));
    }
    const std::vector<IntfPair> pairs = read_intf_list(resultDir + "/IntfList.txt");
    const int d0 = std::stoi(truth.dates[0].date), d1 = std::stoi(truth.dates[1].date),
              d2 = std::stoi(truth.dates[2].date);
    ASSERT_EQ(pairs, (std::vector<IntfPair>{{d0, d1}, {d0, d2}, {d1, d2}}));

    const double lambda = truth.dates[0].subswaths[0].wavelength_m;
    std::map<int, double> days;
    for (const s1sim::DateTruth& d : truth.dates) days[std::stoi(d.date)] = d.days_from_primary;
    for (const IntfPair& p : pairs) {
        const std::string dir = resultDir + "/" + std::to_string(p.date1) + "-" + std::to_string(p.date2);
        SCOPED_TRACE(dir);
        const auto [spread, cells] = phase_spread(dir + "/dint_geocode.tif", dir + "/coh_geocode.tif", config,
                                                  lambda, days[p.date2] - days[p.date1]);
        std::printf("pair %d-%d: phase spread %.3f rad over %d cells\n", p.date1, p.date2, spread, cells);
        EXPECT_GT(cells, 10000);
        EXPECT_LT(spread, 0.15);
    }
}
