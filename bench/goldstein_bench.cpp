// The Goldstein phase filter (blocks of 32, alpha 0.5) on a 1500 x 25000 complex
// interferogram, file to file, on one thread and on all threads (argument 0); beside
// it the I/O floor: reading the input and writing a float32 raster of its size in
// bands of 128 rows, as the filter does, and nothing else.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "foundation/gdal_image.h"
#include "interferogram/goldstein.h"

namespace {

constexpr int kLines = 1500;
constexpr int kPixels = 25000;

// A noisy fringe pattern written once per run into the temporary folder.
const std::string& input_raster()
{
    static std::string path;
    if (path.empty()) {
        path = (std::filesystem::temp_directory_path() / "goldstein_bench_in.tif").string();
        matrix<complr4> z(kLines, kPixels);
        std::mt19937 gen(3);
        std::normal_distribution<float> n(0.0f, 0.5f);
        for (int r = 0; r < kLines; ++r)
            for (int c = 0; c < kPixels; ++c)
                z[r][c] = std::polar(1.0f, 0.1f * c + 0.05f * r) + complr4(n(gen), n(gen));
        GdalImage img;
        img.create(path, kGdalCFloat32, kPixels, kLines);
        img.writeBlock(0, 0, kPixels, kLines, z);
        img.close();
    }
    return path;
}

void BM_GoldsteinFilter(benchmark::State& state)
{
    const std::string& in = input_raster();
    const std::string out = (std::filesystem::temp_directory_path() / "goldstein_bench_out.tif").string();
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(threads);
    state.counters["threads"] = threads;
    for (auto _ : state) goldstein_filter(in.c_str(), out.c_str(), 32, 0.5f);
    state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(kLines) * kPixels * state.iterations() / 1e6,
                                                      benchmark::Counter::kIsRate);
    std::remove(out.c_str());
}
void BM_GoldsteinIoFloor(benchmark::State& state)
{
    const std::string& in = input_raster();
    const std::string out = (std::filesystem::temp_directory_path() / "goldstein_bench_floor.tif").string();
    constexpr int kBand = 128;
    matrix<complr4> band(kBand, kPixels);
    // Written data of its own: a matrix left at zero would be read from the one shared
    // zero page and make the writes look faster than those of real products.
    matrix<real4> phase(kBand, kPixels);
    for (std::uint32_t k = 0; k < phase.size(); ++k) phase.data()[k] = static_cast<float>(k % 977) * 1e-3f;
    for (auto _ : state) {
        const GdalDirectReads direct;
        GdalImage src, dst;
        src.openRead(in);
        dst.create(out, kGdalFloat32, kPixels, kLines);
        for (int y = 0; y < kLines; y += kBand) {
            const int h = std::min(kBand, kLines - y);
            src.readBlock(0, y, kPixels, h, band);
            dst.writeBlock(0, y, kPixels, h, phase);
            dst.flush();
        }
        dst.close();
    }
    state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(kLines) * kPixels * state.iterations() / 1e6,
                                                      benchmark::Counter::kIsRate);
    std::remove(out.c_str());
}
BENCHMARK(BM_GoldsteinIoFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_GoldsteinFilter)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
