// ESD of one real-size burst overlap (150 lines x 21000 samples) on one thread and on
// all threads (argument 0), and the burst cover file and mosaic geometry of a frame of
// 3 subswaths x 9 bursts (three products of three bursts each).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "interferogram/burst_cover.h"
#include "interferogram/esd.h"
#include "interferogram/mosaic_geometry.h"

namespace {

constexpr int kOverlapLines = 150;
constexpr int kOverlapSamples = 21000;
constexpr double kDt = 2.055556e-3;

struct Overlap {
    matrix<complr4> zA{kOverlapLines, kOverlapSamples}, zB{kOverlapLines, kOverlapSamples};
    matrix<real4> cA{kOverlapLines, kOverlapSamples}, cB{kOverlapLines, kOverlapSamples};
    matrix<real8> ktA{1, kOverlapSamples}, ktB{1, kOverlapSamples};
    // Row k of the overlap is line a0 + k of the first burst: 1350 for k = 0 with bursts of 1500
    // lines.
    int a0 = 1500 - kOverlapLines;

    // Speckle with a misregistration of 0.02 line and coherence 0.7 in the burst pair.
    Overlap()
    {
        std::mt19937 gen(3);
        std::normal_distribution<float> n(0.0f, 1.0f);
        for (int m = 0; m < kOverlapSamples; ++m) ktA[0][m] = ktB[0][m] = 1650.0 + 0.01 * m;
        for (int k = 0; k < kOverlapLines; ++k)
            for (int m = 0; m < kOverlapSamples; ++m) {
                // Doppler-rate-times-time difference of the two bursts at one overlap row; for k =
                // 0, m = 0 it is (1350 − 1) · kDt · 1650 ≈ 4575 Hz.
                const double df = (a0 + k) * kDt * ktA[0][m] - (k + 1) * kDt * ktB[0][m];
                const std::complex<float> s(n(gen), n(gen));
                // The first burst gets the phase ramp 2π · df · 0.02 · kDt of a 0.02-line shift;
                // the second shares the speckle s plus independent noise, which lowers their
                // coherence.
                zA[k][m] = s * std::complex<float>(std::polar(1.0, 2 * M_PI * df * 0.02 * kDt));
                zB[k][m] = s + 0.4f * std::complex<float>(n(gen), n(gen));
                cA[k][m] = cB[k][m] = 0.7f;
            }
    }
};

void set_threads(benchmark::State& state)
{
    // An argument of 0 (or below) means every processor.
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(threads);
    state.counters["threads"] = threads;
}

void BM_EsdOverlap(benchmark::State& state)
{
    // Static, so the large synthetic matrices are built once for both thread arguments and stay
    // outside the timed loop.
    static const Overlap o;
    set_threads(state);
    EsdOverlap e;
    for (auto _ : state) {
        // Both bursts share one azimuth time interval, hence kDt twice.
        e = esd_overlap_offset(o.zA, o.zB, o.cA, o.cB, o.ktA, o.ktB, o.a0, kDt, kDt);
        benchmark::DoNotOptimize(e);
    }
    // The counters report the last iteration's result; every iteration sees the same inputs.
    state.counters["offset_lines"] = e.offsetLines;
    state.counters["cells"] = e.validCells;
}
BENCHMARK(BM_EsdOverlap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three consecutive products of one date, three bursts per subswath each.
std::vector<SceneRecord> frame()
{
    std::vector<SceneRecord> products(3);
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 3; ++k) {
            SubswathRecord& s = products[p].subswaths[k];
            s.referenceDay = 11;
            s.burstCount = 3;
            s.linesPerBurst = 1500;
            s.samplesPerBurst = s.numberOfSamples = 25000;
            s.azimuthTimeInterval = kDt;
            s.rangeSamplingRate = 64.345238e6;
            s.nearRangeTime = 2.6e-3 + k * 2e-4;
            s.farRangeTime = s.nearRangeTime + 24999 * 0.5 / s.rangeSamplingRate;
            for (int b = 0; b < 3; ++b) {
                // Product p's burst b is burst 3p + b of a 9-burst run 2.758 s apart, and subswath
                // k is 0.92 s later; e.g. p = 1, b = 0, k = 2 gives 50010.114 s.
                const double t = 50000 + (p * 3 + b) * 2.758 + k * 0.92;
                s.burstStartTime.push_back(t);
                // A burst spans 1499 line intervals, from its first line to its last.
                s.burstEndTime.push_back(t + 1499 * kDt);
                s.burstCentreLat.push_back(38);
                s.burstCentreLon.push_back(-116);
            }
        }
    return products;
}

BurstSelection all_selected()
{
    BurstSelection s;
    // Nine flags per subswath: the three bursts of each of the three products.
    s.IW1.assign(9, true);
    s.IW2.assign(9, true);
    s.IW3.assign(9, true);
    return s;
}

void BM_MosaicGeometry(benchmark::State& state)
{
    const std::vector<SceneRecord> products = frame();
    const BurstSelection selection = all_selected();
    for (auto _ : state) {
        // Made inside the loop, so each call starts from empty outputs.
        BurstParams mosaic;
        MosaicEntries entries;
        compute_mosaic_geometry(mosaic, products, 0, 2, selection, entries);
        benchmark::DoNotOptimize(mosaic);
    }
}
BENCHMARK(BM_MosaicGeometry)->Unit(benchmark::kMicrosecond);

void BM_BurstCoverRoundTrip(benchmark::State& state)
{
    // The process id in the name keeps concurrent runs from writing one file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("burstcover_bench_" + std::to_string(getpid()) + ".txt")).string();
    const BurstSelection selection = all_selected();
    for (auto _ : state) {
        write_burst_cover(path, selection);
        BurstSelection back;
        read_burst_cover(path, back);
        int first = 0, last = 0;
        // Reading back and deriving the subswath range completes the round trip timed per
        // iteration.
        first_last_subswath(first, last, back);
        benchmark::DoNotOptimize(last);
    }
    // Removed once, after all iterations have overwritten the same file.
    std::filesystem::remove(path);
}
BENCHMARK(BM_BurstCoverRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
