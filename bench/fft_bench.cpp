// Throughput of the in-place 2-D FFT on the block sizes of the correlation and
// filter kernels (blocks per second). fft2d keeps its plans per thread, so after the
// first call of a thread an iteration is the transform alone.
#include "foundation/matrix_ops.h"

#include <benchmark/benchmark.h>
#include <random>

namespace {

matrix<complr4> random_block(std::uint32_t n)
{
    matrix<complr4> block(n, n);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& v : block) v = complr4(u(rng), u(rng));
    return block;
}

} // namespace

static void BM_fft2d(benchmark::State& state)
{
    matrix<complr4> block = random_block(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        fft2d(block);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations()); // blocks
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size() * sizeof(complr4)));
}
BENCHMARK(BM_fft2d)->Arg(32)->Arg(64);
// Several threads at once, as inside the OpenMP loops.
BENCHMARK(BM_fft2d)->Arg(32)->Arg(64)->Threads(4)->UseRealTime();

// The inverse transform includes the normalisation by lines x pixels.
static void BM_ifft2d(benchmark::State& state)
{
    matrix<complr4> block = random_block(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        ifft2d(block);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations()); // blocks
}
BENCHMARK(BM_ifft2d)->Arg(32)->Arg(64);

BENCHMARK_MAIN();
