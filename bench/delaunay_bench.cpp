// Triangulation of a million scattered points and linear gridding onto a
// 1000 x 1000 grid (the size of a radar-coded DEM window).
#include <benchmark/benchmark.h>

#include <random>

#include "foundation/delaunay.h"

namespace {

// Lattice of n x n points with spacing 1, each moved by up to +-0.4 in x and y.
std::vector<DelaunayPoint> jittered_lattice(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.4, 0.4);
    std::vector<DelaunayPoint> pts;
    pts.reserve(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) pts.push_back({i + u(gen), j + u(gen)});
    return pts;
}

void BM_Triangulate1M(benchmark::State& state)
{
    const std::vector<DelaunayPoint> pts = jittered_lattice(1000, 1);
    size_t triangles = 0;
    for (auto _ : state) {
        const auto tris = triangulate(pts);
        triangles = tris.size();
        benchmark::DoNotOptimize(tris.data());
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["Mpoints/s"] =
        benchmark::Counter(static_cast<double>(pts.size()) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Triangulate1M)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GridDataLinear1000x1000(benchmark::State& state)
{
    // 1001 x 1001 jittered points over the grid, values on a tilted plane.
    const std::vector<DelaunayPoint> pts = jittered_lattice(1001, 2);
    const auto n = static_cast<std::uint32_t>(pts.size());
    matrix<real4> xs(1, n), ys(1, n), vs(1, n);
    for (std::uint32_t k = 0; k < n; ++k) {
        xs[0][k] = static_cast<float>(pts[k].x);
        ys[0][k] = static_cast<float>(pts[k].y);
        vs[0][k] = static_cast<float>(0.5 * pts[k].x - 0.25 * pts[k].y + 100);
    }
    matrix<real4> grid(1000, 1000);
    for (auto _ : state) {
        grid.fill(0);
        griddatalinear(xs, ys, vs, 0, 999, 0, 999, 1.0, grid);
        benchmark::DoNotOptimize(grid.data());
    }
    state.counters["Mnodes/s"] =
        benchmark::Counter(1e6 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GridDataLinear1000x1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
