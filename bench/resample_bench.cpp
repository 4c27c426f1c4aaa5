// Burst resampling at real size: a 1500 x 25000 complex int16 secondary burst
// deramped, demodulated and sinc-interpolated (8 taps, 8192 positions) onto a primary grid of the
// same size, with 1 thread and with all threads. Rates are primary samples per
// second (items_per_second, shown as Msamples/s with --benchmark_counters_tabular).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <random>

#include "coreg/burst_resample.h"
#include "coreg/interp_kernel.h"

namespace {

constexpr int kLines = 1500;
constexpr int kSamples = 25000;
constexpr double kDt = 2.055556e-3;

struct Inputs {
    matrix<compli16> raw;
    BurstChirp chirp;
    matrix<real4> line, pixel;
    SincTable table;
    Inputs()
        : raw(kLines, kSamples)
        , line(kLines, kSamples)
        , pixel(kLines, kSamples)
    {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> v(-3000, 3000);
        for (compli16& s : raw) s = { static_cast<int16>(v(rng)), static_cast<int16>(v(rng)) };
        chirp.azimuthTimeInterval_s = kDt;
        for (int s = 0; s < kSamples; ++s) {
            chirp.dopplerRate_Hz_s.push_back(1700.0 + 0.01 * s);
            chirp.derampReference_s.push_back(kLines * kDt / 2 + 1e-6 * s);
            chirp.dopplerCentroid_Hz.push_back(-60.0 + 1.6e-3 * s);
        }
        // A secondary offset of a few lines and samples with a slow drift, as between
        // two dates of one track.
        for (int i = 0; i < kLines; ++i)
            for (int j = 0; j < kSamples; ++j) {
                line(i, j) = static_cast<float>(-2.37 + i * 1.00004 + j * 1e-6);
                pixel(i, j) = static_cast<float>(3.61 + j * 0.99998 + i * 2e-5);
            }
        table.setSize(kResampleTableTaps, kResampleTablePositions);
        table.build();
    }
};

Inputs& inputs()
{
    static Inputs in;
    return in;
}

void set_threads(benchmark::State& state)
{
    omp_set_num_threads(state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0)));
}

void BM_Deramp(benchmark::State& state)
{
    Inputs& in = inputs();
    set_threads(state);
    for (auto _ : state) {
        DerampedBurst d = deramp_burst(in.raw, in.chirp);
        benchmark::DoNotOptimize(d.samples.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kLines) * kSamples);
}

void BM_Interpolate(benchmark::State& state)
{
    Inputs& in = inputs();
    set_threads(state);
    const DerampedBurst d = deramp_burst(in.raw, in.chirp);
    matrix<complr4> out(kLines, kSamples);
    // Mapped before the timing: the interpolation alone, not the first touch of fresh pages.
    out.fill(complr4(1, 0));
    for (auto _ : state) {
        interpolate_burst(in.table, d, in.line, in.pixel, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kLines) * kSamples);
}

// Deramp + interpolation + reramp from the int16 burst in memory (the file read is
// the I/O floor's business), including the allocation of the work matrices.
void BM_DerampAndInterpolate(benchmark::State& state)
{
    Inputs& in = inputs();
    set_threads(state);
    for (auto _ : state) {
        matrix<complr4> out(kLines, kSamples);
        interpolate_burst(in.table, deramp_burst(in.raw, in.chirp), in.line, in.pixel, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kLines) * kSamples);
}

// The pipeline's form: primary lines in bands of 128, each band interpolated in one
// parallel loop that also deramps the secondary lines the next band reaches (two band
// buffers, kept for the whole burst); no deramped copy of the burst. The output is
// mapped before the timing. Counters: the deramp's share and the rest (seconds).
void BM_BandDerampAndInterpolate(benchmark::State& state)
{
    Inputs& in = inputs();
    set_threads(state);
    matrix<complr4> out(kLines, kSamples);
    out.fill(complr4(1, 0));
    const BandResampler resampler(in.table, in.raw, in.chirp);
    DerampedBurst bands[2];
    constexpr int kBand = 128;
    double deramp = 0, interpolation = 0;
    for (auto _ : state) {
        const BandTimes t = resample_in_bands(resampler, in.line, in.pixel, nullptr, out, kBand, bands);
        deramp += t.deramp_s;
        interpolation += t.total_s - t.deramp_s;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kLines) * kSamples);
    state.counters["deramp s"] = deramp / static_cast<double>(state.iterations());
    state.counters["interpolation s"] = interpolation / static_cast<double>(state.iterations());
}

// Arg 1: one thread; arg 0: all threads.
BENCHMARK(BM_Deramp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Interpolate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DerampAndInterpolate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BandDerampAndInterpolate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
