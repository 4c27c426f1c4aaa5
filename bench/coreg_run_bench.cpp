// Coregan's whole run (run_coregistration, reprocess mode, no window) on a synthetic
// stack of one primary and one secondary date: at the generator's default size (3
// subswaths x 3 bursts of 250 x 1200 samples, 9 pairs) and at real burst size (3
// subswaths x 1 burst of 1500 x 25000 samples, 3 pairs). Counters: seconds per run and
// per pair, to set against burst_pair_bench's figure for one pair alone; the rest of a
// run (products, orbits, frame metadata, DEM cut-out, burst metadata, moving the
// products) is the difference.
//
// Each stack is generated into a temporary folder on first use and removed at exit;
// between iterations the secondary product is moved back into the secondary folder.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "coreg/coreg_run.h"
#include "foundation/param_store.h"
#include "testing/s1sim.h"

namespace {

namespace fs = std::filesystem;

// A generated two-date project with its output and processed folders.
struct Project {
    std::string folder;
    s1sim::StackTruth truth;
    int pairs = 0;

    Project(const std::string& name, bool realSize)
    {
        folder = (fs::temp_directory_path() / name).string();
        s1sim::SimConfig config;
        config.dates = 2;
        if (realSize) config.use_real_burst_size();
        truth = s1sim::generate_stack(config, folder);
        pairs = 3 * config.bursts;
    }
    ~Project()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // A fresh output folder, the processed products back in the secondary folder, and
    // the parameter store set to this project (every flag 0, no AOI).
    void prepare()
    {
        const std::string output = folder + "/output", processed = folder + "/processed";
        fs::remove_all(output);
        fs::create_directories(output);
        fs::create_directories(processed);
        for (const auto& e : fs::directory_iterator(processed))
            fs::rename(e.path(), fs::path(truth.secondary_dir) / e.path().filename());
        const std::map<std::string, std::string> params = {
            {"masterdata_dir", truth.primary_dir}, {"processing_dir", truth.secondary_dir},
            {"preciseOrbitDir", truth.orbit_dir},  {"dempath", truth.dem_path},
            {"output_dir", output},                {"processed_dir", processed},
            {"useAOIFileFlag", "0"},               {"kmlpath", ""},
            {"outputllhFlag", "0"},                {"geoidDEMFlag", "0"},
            {"DENSAROffsetFlag", "0"}};
        for (const auto& [key, value] : params) set_param(key, value);
        // What the generator and the earlier iteration wrote is on the disk before the run
        // is timed: the run pays for its own writes alone.
        ::sync();
    }
};

Project& project(bool realSize)
{
    static std::unique_ptr<Project> small, real;
    std::unique_ptr<Project>& p = realSize ? real : small;
    if (!p) p = std::make_unique<Project>(realSize ? "coreg_run_bench_real" : "coreg_run_bench_small", realSize);
    return *p;
}

void BM_CoregistrationRun(benchmark::State& state)
{
    Project& p = project(state.range(0) != 0);
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        p.prepare();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        run_coregistration(0, nullptr);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double perRun = total / static_cast<double>(state.iterations());
    state.counters["pairs"] = p.pairs;
    state.counters["s_per_run"] = perRun;
    state.counters["s_per_pair"] = perRun / p.pairs;
}
BENCHMARK(BM_CoregistrationRun)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CoregistrationRun)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
