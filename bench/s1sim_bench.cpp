// The synthetic stack generator at its default size (4 dates, 3 subswaths x 3 bursts of
// 250 x 1200 samples): the whole stack, and the metadata alone (annotation, manifest,
// orbit files, DEM, geolocation grids, truth rasters; no measurement rasters), with 1
// thread and with all threads. The whole stack's rate is in generated SLC samples per
// second (items_per_second).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <filesystem>
#include <string>

#include "testing/s1sim.h"

namespace {

void run(benchmark::State& state, bool write_slc)
{
    omp_set_num_threads(state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0)));
    s1sim::SimConfig config;
    config.write_slc = write_slc;
    // Each run replaces the previous one's outputs in the same folder.
    const std::string folder = (std::filesystem::temp_directory_path() / "s1sim_bench_stack").string();
    for (auto _ : state) {
        const s1sim::StackTruth truth = s1sim::generate_stack(config, folder);
        benchmark::DoNotOptimize(truth.dates.data());
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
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
