// Throughput of the per-pixel conversions: 1M lp2ell and 1M ell2lp calls over a
// Sentinel-1-sized burst (1500 x 25000), on one thread and on all threads, with the
// polynomial (-12) and the Lagrange (-14) orbit. Items per second = calls per second.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <omp.h>

#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "tests/foundation/circular_orbit.h"

namespace {

constexpr int kCalls = 1000000;

// The analytic circular orbit (17 state vectors 10 s apart) and a right-looking burst
// of 1500 x 25000 around its reference time.
struct Geometry {
    geomtest::CircularOrbit truth;
    Ellipsoid ell;
    BurstParams burst = geomtest::burstAlong(truth, ell);
};

const Geometry& geometry()
{
    static const Geometry g;
    return g;
}

// (line, pixel) of call i: a 1000 x 1000 grid over the burst.
inline void gridPoint(int i, double& line, double& pixel)
{
    line = (i / 1000) * 1.499 + 0.25;
    pixel = (i % 1000) * 24.999 + 0.5;
}

// lp2ell of every grid point on `threads` threads.
void lp2ellGrid(const Geometry& g, const Orbit& orbit, int threads, std::vector<double>& lat,
                std::vector<double>& lon)
{
    OmpExceptionCapture capture;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < kCalls; ++i)
        capture.run([&] {
            double line, pixel;
            gridPoint(i, line, pixel);
            lp2ell(line, pixel, g.ell, g.burst, orbit, lat[i], lon[i], 0.0);
        });
    capture.rethrow();
}

int threadsOf(const benchmark::State& state)
{
    return state.range(1) == 0 ? omp_get_max_threads() : static_cast<int>(state.range(1));
}

void BM_lp2ell(benchmark::State& state)
{
    const Geometry& g = geometry();
    const Orbit orbit = g.truth.orbit(static_cast<int>(state.range(0)));
    const int threads = threadsOf(state);
    std::vector<double> lat(kCalls), lon(kCalls);
    for (auto _ : state) {
        lp2ellGrid(g, orbit, threads, lat, lon);
        benchmark::DoNotOptimize(lat.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_ell2lp(benchmark::State& state)
{
    const Geometry& g = geometry();
    const Orbit orbit = g.truth.orbit(static_cast<int>(state.range(0)));
    const int threads = threadsOf(state);
    // Ground points of the grid, made once outside the timing.
    std::vector<double> lat(kCalls), lon(kCalls);
    lp2ellGrid(g, orbit, omp_get_max_threads(), lat, lon);
    std::vector<double> lines(kCalls), pixels(kCalls);
    for (auto _ : state) {
        OmpExceptionCapture capture;
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int i = 0; i < kCalls; ++i)
            capture.run([&] { ell2lp(lines[i], pixels[i], g.ell, g.burst, orbit, lat[i], lon[i], 0.0); });
        capture.rethrow();
        benchmark::DoNotOptimize(lines.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// Arguments: orbit interpolation code, threads (0 = all).
BENCHMARK(BM_lp2ell)->Args({-12, 1})->Args({-12, 0})->Args({-14, 1})->Args({-14, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ell2lp)->Args({-12, 1})->Args({-12, 0})->Args({-14, 1})->Args({-14, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
