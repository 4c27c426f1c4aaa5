// The whole chain's accuracy at real size: a stack generated with every realism option of
// the generator at its real-data value (--realistic), 3 subswaths x 3 bursts of
// 1500 x 25000 samples, 6 dates 12 days apart, a 0.2 m/year subsidence bowl; Coregan with
// the geoid and DEM-to-SAR offset corrections, Tessellan's run (pairs of up to 36 days:
// 12 pairs), the unwrapper on every pair and the stacking. The geocoded mean LOS rate is
// compared with the generator's velocity field over the cells of mean coherence 0.5 and
// more, after the rate conversion's known bias, apart for the interior and for the cells
// within two cells of no data.
//
// Counters: rms, p95 and max of both groups (mm/year) and their cell counts, the mean
// error over all of them (an offset of the whole map), the seconds of Tessellan's run
// and of the unwrapping and stacking. The stack is generated and
// coregistered once (outside the timed region) under the system temp folder ($TMPDIR;
// some 30 GB) and removed at exit. Arguments: the look factors (azimuth, range) and
// whether the scene decorrelates (1: coherence 0.6 to 0.95 and 180 days, as --realistic;
// 0: coherence 1, so that the errors are the processing's own).
//
//   TMPDIR=/big/scratch build/bin/realistic_chain_accuracy_bench --benchmark_filter=/2/8/1
#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/param_store.h"
#include "interferogram/pair_list.h"
#include "tests/coregan_run.h"
#include "tests/stack_chain.h"
#include "tests/tessellan_run.h"

namespace {

using Clock = std::chrono::steady_clock;

s1sim::SimConfig realistic_frame(bool noise)
{
    s1sim::SimConfig c = testsupport::realistic_bowl_stack(noise);
    c.use_real_burst_size(3);
    return c;
}

struct Frame {
    bool noise;
    s1sim::SimConfig config;
    testsupport::CoreganProject project{config};
    explicit Frame(bool withNoise) : noise(withNoise), config(realistic_frame(withNoise))
    {
        project.geoidFlag = "1";
        project.demSarOffsetFlag = "1";
        testsupport::Recorder rec;
        const Clock::time_point t0 = Clock::now();
        project.run(0, rec);
        std::fprintf(stderr, "coregistration of the stack: %.1f s\n",
                     std::chrono::duration<double>(Clock::now() - t0).count());
    }
};

void BM_RealisticChainAccuracy(benchmark::State& state)
{
    // One frame at a time (each takes some 30 GB).
    static std::unique_ptr<Frame> frame;
    const bool noise = state.range(2) != 0;
    if (frame && frame->noise != noise) frame.reset();
    if (!frame) frame = std::make_unique<Frame>(noise);
    const int multiAz = static_cast<int>(state.range(0)), multiRg = static_cast<int>(state.range(1));
    const std::string resultDir =
        frame->project.stack.dir / ("intf_" + std::to_string(multiAz) + "x" + std::to_string(multiRg));
    double tessellanS = 0, unwrapStackS = 0;
    testsupport::RateComparison cmp;
    for (auto _ : state) {
        frame->project.set_tessellan_params(resultDir, multiAz, multiRg, 36);
        testsupport::Recorder rec;
        const Clock::time_point t0 = Clock::now();
        testsupport::run_tessellan(0, rec);
        const Clock::time_point t1 = Clock::now();
        testsupport::unwrap_and_stack(resultDir, read_intf_list(resultDir + "/IntfList.txt"));
        const Clock::time_point t2 = Clock::now();
        tessellanS += std::chrono::duration<double>(t1 - t0).count();
        unwrapStackS += std::chrono::duration<double>(t2 - t1).count();
        state.PauseTiming();
        cmp = testsupport::compare_geocoded_rate(frame->config, frame->project.stack.truth, resultDir, 0.5);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["s_tessellan"] = tessellanS / n;
    state.counters["s_unwrap_stack"] = unwrapStackS / n;
    state.counters["pairs"] = static_cast<double>(read_intf_list(resultDir + "/IntfList.txt").size());
    // The map's mean error: an offset shared by every cell, what the cell the pairs are
    // referenced at carries (its noise; at large looks the phase filter's flattening of
    // the bowl's peak).
    double sum = 0, count = 0;
    for (unsigned r = 0; r < cmp.signedMm.lines(); ++r)
        for (unsigned c = 0; c < cmp.signedMm.pixels(); ++c)
            if (!std::isnan(cmp.signedMm[r][c])) sum += cmp.signedMm[r][c], count += 1;
    state.counters["mean_mm"] = count > 0 ? sum / count : 0;
    for (const auto& [name, e] : {std::pair<const char*, const testsupport::RateErrors*>{"in", &cmp.interior},
                                  {"edge", &cmp.border}}) {
        const std::string k = name;
        state.counters[k + "_cells"] = static_cast<double>(e->mm.size());
        state.counters[k + "_rms_mm"] = e->rms();
        state.counters[k + "_p95_mm"] = e->quantile(0.95);
        state.counters[k + "_max_mm"] = e->quantile(1.0);
    }
}
BENCHMARK(BM_RealisticChainAccuracy)
    ->Args({2, 8, 1})
    ->Args({4, 16, 1})
    ->Args({6, 23, 1}) // the looks of a new Tessellan project
    ->Args({2, 8, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The runs report through hubs whose signals an application object delivers.
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
