// The synthetic stack generator at its default size (4 dates, 3 subswaths x 3 bursts of
// 250 x 1200 samples): the whole stack, and the metadata alone (annotation, manifest,
// orbit files, DEM, geolocation grids; no measurement rasters), with 1 thread and with
// all threads. The whole stack's rate is in generated SLC samples per second
// (items_per_second).
#include <benchmark/benchmark.h>

#include <omp.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "testing/s1sim.h"

namespace {

// A scratch folder under the system temp folder, removed at the end.
class Scratch {
public:
    Scratch()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "s1sim_bench_XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("s1sim_bench: can not create a scratch folder");
        path_ = templ;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void run(benchmark::State& state, bool write_slc)
{
    omp_set_num_threads(state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0)));
    s1sim::SimConfig config;
    config.write_slc = write_slc;
    const Scratch scratch;
    for (auto _ : state) {
        const s1sim::StackTruth truth = s1sim::generate_stack(config, scratch.path());
        benchmark::DoNotOptimize(truth.dates.data());
    }
    if (write_slc)
        state.SetItemsProcessed(state.iterations() * std::int64_t(config.dates) * 3 * config.bursts *
                                config.lines_per_burst * config.samples_per_burst);
}

void BM_GenerateStack(benchmark::State& state) { run(state, true); }
void BM_GenerateMetadataOnly(benchmark::State& state) { run(state, false); }

// Arg 1: one thread; arg 0: all threads.
BENCHMARK(BM_GenerateStack)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenerateMetadataOnly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
