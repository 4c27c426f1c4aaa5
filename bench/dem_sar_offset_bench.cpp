// Cost of the two steps of the DEM-to-SAR offset measurement on real sizes:
//  - amp_corr of 200 match points (128 x 128 windows, +-16 lags, 64x peak refinement)
//    between two 750 x 3125 images (a 1500 x 25000 burst multilooked 2 x 8);
//  - simulate_radarcode_amp of one real-size burst (1500 x 25000, IW2 of the synthetic
//    generator, DEM refined twice).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "coreg/amp_corr.h"
#include "coreg/amp_sim.h"
#include "s1/burst_geometry.h"
#include "s1/product_loader.h"
#include "testing/s1sim.h"

namespace {

constexpr int kLines = 750, kPixels = 3125;

// Speckle with some texture (a slow brightness pattern), and the same moved by 3 lines
// and 2 pixels.
void make_pair(matrix<real4>& a, matrix<real4>& b)
{
    std::mt19937 rng(5);
    std::exponential_distribution<float> speckle(1.0f);
    matrix<real4> base(kLines + 8, kPixels + 8);
    for (std::uint32_t i = 0; i < base.lines(); ++i)
        for (std::uint32_t j = 0; j < base.pixels(); ++j)
            base[i][j] = speckle(rng) * (1.5f + std::sin(0.05f * i) * std::cos(0.03f * j));
    a.resize(kLines, kPixels);
    b.resize(kLines, kPixels);
    for (int i = 0; i < kLines; ++i)
        for (int j = 0; j < kPixels; ++j) {
            a[i][j] = base[i + 4][j + 4];
            b[i][j] = base[i + 1][j + 2];
        }
}

AmpCorrParams burst_params()
{
    // As the offset measurement fills them for a 1500 x 25000 burst.
    AmpCorrParams p;
    p.matchPointCount = 200;
    p.firstLine1 = 15;
    p.lastLine1 = (1500 - 30) / 2;
    p.firstPixel1 = 1000 / 8;
    p.lastPixel1 = (25000 - 1000) / 8;
    p.lastLine2 = kLines - 1;
    p.lastPixel2 = kPixels - 1;
    p.correlationThreshold = 0.2f;
    p.reservedLevel = 0.7f;
    return p;
}

void BM_AmpCorr750x3125(benchmark::State& state)
{
    matrix<real4> a, b;
    make_pair(a, b);
    std::vector<int> x, y;
    select_match_points(x, y, a, 0.0f, burst_params());
    size_t accepted = 0;
    for (auto _ : state) {
        AmpCorrParams p = burst_params();
        std::vector<MatchRecord> out;
        amp_corr(out, a, b, p, y, x);
        accepted = out.size();
    }
    state.counters["points"] = static_cast<double>(x.size());
    state.counters["accepted"] = static_cast<double>(accepted);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}
BENCHMARK(BM_AmpCorr750x3125)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SimulateRealSizeBurst(benchmark::State& state)
{
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("amp_sim_bench_" + std::to_string(getpid()))).string();
    s1sim::SimConfig c;
    c.dates = 1;
    c.use_real_burst_size();
    c.write_slc = false;
    const s1sim::StackTruth truth = s1sim::generate_stack(c, dir);
    const LoadedProduct product = load_s1_product(truth.dates[0].safe_path, truth.orbit_dir, nullptr);
    BurstParams bp;
    get_burst_params(product.scene.subswaths[1], bp, 0);
    matrix<real4> simAmp(bp.lines / 2, bp.samples / 8), radardem(bp.lines / 2, bp.samples / 8);
    for (auto _ : state) simulate_radarcode_amp(simAmp, radardem, bp, product.orbit, 2, 8, truth.dem_path, 2);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SimulateRealSizeBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
