// Throughput of the per-pixel conversions: 1M lp2ell and 1M ell2lp calls over a
// Sentinel-1-sized burst (1500 x 25000), on one thread and on all threads, with the
// polynomial (-12) and the Lagrange (-14) orbit. Items per second = calls per second.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <omp.h>

#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kCalls = 1000000;

// A circular orbit 693 km above the equatorial radius, 17 state vectors 10 s apart
// around t = 50000 s of day, and a right-looking burst around that time.
struct Geometry {
    Ellipsoid ell;
    BurstParams burst;
    OrbitStateVectors sv;

    Geometry()
    {
        const double R = 7071000.0, w = std::sqrt(3.986004418e14 / (R * R * R)), tRef = 50000.0;
        const Vec3 e1{0.6, 0.8, 0.0}, e2{-0.16, 0.12, std::sqrt(0.96)};
        const auto pos = [&](double t) { return R * (std::cos(w * (t - tRef)) * e1 + std::sin(w * (t - tRef)) * e2); };
        const auto vel = [&](double t) {
            return (R * w) * (-std::sin(w * (t - tRef)) * e1 + std::cos(w * (t - tRef)) * e2);
        };
        sv.count = 17;
        for (int i = 0; i < 17; ++i) {
            const double t = tRef - 80.0 + 10.0 * i;
            const Vec3 p = pos(t), v = vel(t);
            sv.time.push_back(t);
            sv.x.push_back(p.x), sv.y.push_back(p.y), sv.z.push_back(p.z);
            sv.vx.push_back(v.x), sv.vy.push_back(v.y), sv.vz.push_back(v.z);
        }
        const Vec3 S = pos(tRef), up = (1.0 / norm(S)) * S;
        Vec3 right = cross(vel(tRef), up);
        right = (1.0 / norm(right)) * right;
        const double alpha = 4.5 * kPi / 180.0;
        burst.centre = ell.a * (std::cos(alpha) * up + std::sin(alpha) * right);
        burst.lines = 1500;
        burst.samples = 25000;
        burst.azimuthTimeInterval = 0.002055556;
        burst.rangeSampleTime = 0.5 / 64.34523812e6;
        burst.azimuthStart = tRef - 750 * burst.azimuthTimeInterval;
        burst.midAzimuthTime = tRef;
        burst.rangeStart = norm(burst.centre - S) / kSpeedOfLight - 12500 * burst.rangeSampleTime;
    }

    Orbit orbit(int code) const
    {
        Orbit o;
        o.initialize(sv, code);
        return o;
    }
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

void BM_lp2ell(benchmark::State& state)
{
    const Geometry& g = geometry();
    const Orbit orbit = g.orbit(static_cast<int>(state.range(0)));
    const int threads = state.range(1) == 0 ? omp_get_max_threads() : static_cast<int>(state.range(1));
    std::vector<double> lat(kCalls), lon(kCalls);
    for (auto _ : state) {
        OmpExceptionCapture capture;
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int i = 0; i < kCalls; ++i)
            capture.run([&] {
                double line, pixel;
                gridPoint(i, line, pixel);
                lp2ell(line, pixel, g.ell, g.burst, orbit, lat[i], lon[i], 0.0);
            });
        capture.rethrow();
        benchmark::DoNotOptimize(lat.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_ell2lp(benchmark::State& state)
{
    const Geometry& g = geometry();
    const Orbit orbit = g.orbit(static_cast<int>(state.range(0)));
    const int threads = state.range(1) == 0 ? omp_get_max_threads() : static_cast<int>(state.range(1));
    // Ground points of the grid, made once outside the timing.
    std::vector<double> lat(kCalls), lon(kCalls);
#pragma omp parallel for
    for (int i = 0; i < kCalls; ++i) {
        double line, pixel;
        gridPoint(i, line, pixel);
        lp2ell(line, pixel, g.ell, g.burst, orbit, lat[i], lon[i], 0.0);
    }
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
