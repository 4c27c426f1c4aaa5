// Multilooking and coherence over one complex burst of 1500 lines x 25000 pixels,
// on one thread and on all threads (argument 0).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <random>

#include "foundation/window_stats.h"

namespace {

constexpr int kLines = 1500;
constexpr int kPixels = 25000;

// The cache has two slots chosen by seed % 2, so burst(1) and burst(2) are distinct images. Each
// is filled once, on first use, with normal samples of standard deviation 100 per part, so
// generating it stays outside the timed loops.
const matrix<complr4>& burst(unsigned seed)
{
    static matrix<complr4> images[2];
    matrix<complr4>& m = images[seed % 2];
    if (m.empty()) {
        m = matrix<complr4>(kLines, kPixels);
        std::mt19937 gen(seed);
        std::normal_distribution<float> n(0.0f, 100.0f);
        for (complr4& z : m) z = complr4(n(gen), n(gen));
    }
    return m;
}

void set_threads(benchmark::State& state)
{
    // Argument 0 means every processor that omp_get_num_procs reports; the count used is also
    // shown as a counter.
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(threads);
    state.counters["threads"] = threads;
}

void samples_rate(benchmark::State& state)
{
    // kIsRate divides this total by the run's elapsed time, giving millions of burst samples per
    // second.
    state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(kLines) * kPixels * state.iterations() / 1e6,
                                                      benchmark::Counter::kIsRate);
}

void BM_MultilookComplex(benchmark::State& state)
{
    const matrix<complr4>& a = burst(1);
    set_threads(state);
    for (auto _ : state) {
        matrix<complr4> out = multilook(a, 4, 16);
        benchmark::DoNotOptimize(out.data());
    }
    samples_rate(state);
}
BENCHMARK(BM_MultilookComplex)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComputeCoherence(benchmark::State& state)
{
    const matrix<complr4>& a = burst(1);
    const matrix<complr4>& b = burst(2);
    // The output is allocated once outside the loop, so the timing covers only compute_coherence.
    matrix<complr4> out(kLines, kPixels);
    set_threads(state);
    for (auto _ : state) {
        compute_coherence(a, b, out, 4, 16);
        benchmark::DoNotOptimize(out.data());
    }
    samples_rate(state);
}
BENCHMARK(BM_ComputeCoherence)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
