// Tessellan's whole processing run (run_interferogram_processing, reprocess mode, no
// window) for one pair of the generator's default size (3 subswaths x 3 bursts of
// 250 x 1200 samples, looks 2 x 8): primary products and orbits, ESD, mosaic geometry,
// radar-coded geometry files, stitching, filter, geocoding of the pair and the mean maps.
// The stack (one primary, one secondary) is generated and coregistered once, on first
// use, in a temporary folder removed at exit. Counter: seconds per run.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "coreg/coreg_run.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "interferogram/burst_cover.h"
#include "interferogram/intf_run.h"
#include "interferogram/pair_list.h"
#include "testing/s1sim.h"

namespace {

namespace fs = std::filesystem;

struct Project {
    std::string folder = (fs::temp_directory_path() / "tessellan_run_bench").string();
    ExternalUI hub;
    SharedBurstSelection selection;

    Project()
    {
        s1sim::SimConfig config;
        config.dates = 2;
        const s1sim::StackTruth truth = s1sim::generate_stack(config, folder);
        const std::string output = folder + "/output", processed = folder + "/processed", result = folder + "/intf";
        for (const std::string& f : {output, processed, result}) fs::create_directories(f);
        const std::pair<const char*, std::string> params[] = {
            {"masterdata_dir", truth.primary_dir}, {"processing_dir", truth.secondary_dir},
            {"preciseOrbitDir", truth.orbit_dir}, {"dempath", truth.dem_path}, {"output_dir", output},
            {"processed_dir", processed}, {"outputIntfList_dir", result}, {"useAOIFileFlag", "0"},
            {"kmlpath", ""}, {"outputllhFlag", "0"}, {"geoidDEMFlag", "0"}, {"DENSAROffsetFlag", "0"},
            {"multi_az", "2"}, {"multi_rg", "8"}, {"blockSize", "32"}, {"Alpha", "0.5"}, {"intf_flag", "1"},
            {"amp_flag", "0"}, {"meanAMP_flag", "1"}, {"meanCoh_flag", "1"}, {"geocode_flag", "1"},
            {"aoi_kml_flag", "0"}, {"aoi_txt_flag", "0"}, {"aoi_dem_flag", "0"}};
        for (const auto& kv : params) set_param(kv.first, kv.second);
        run_coregistration(0, &hub);
        write_intf_list(result + "/IntfList.txt",
                        {{std::stoi(truth.dates[0].date), std::stoi(truth.dates[1].date)}});
        load_master_bursts(&hub, selection);
    }
    ~Project()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void BM_TessellanRunOnePair(benchmark::State& state)
{
    static std::unique_ptr<Project> project;
    if (!project) project = std::make_unique<Project>();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        run_interferogram_processing(0, &project->hub, project->selection);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["s_per_run"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TessellanRunOnePair)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
