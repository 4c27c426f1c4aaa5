// The minimum-cost-flow unwrapper on noisy interferograms of 1000 x 1000, 2000 x 2000
// and 4000 x 4000 pixels: a subsidence bowl on a phase ramp, coherence varying
// smoothly between 0.3 and 0.9 with the noise of a 4-look interferogram, and a fully
// decorrelated patch of a fifth of the image's side. Besides the time, the counters
// give the peak resident memory during the unwrapping (peak_MB, the process's high
// water mark reset before the run, so it includes the inputs of input_MB) and the
// share of pixels off the truth by more than pi (all and at coherence >= 0.5).
// BM_SnaphuProgram runs the built program on the same scenes with the command line of
// Tessellan's unwrapping run, as a child process: wall time and its peak resident
// memory and CPU time (child_peak_MB, child_cpu_s; the CPU time is what a busy machine
// inflates least). The child's peak is its own high-water mark (VmHWM), read every few
// milliseconds while it runs: the rusage maxrss of a child started from a large
// process would report the parent's peak instead; child_bytes_per_px is that peak per pixel.
// BM_UnwrapCase unwraps the seeded cases of testing/unwrap_cases.h (kind 0 bowl with
// atmosphere, 1 low-coherence patches and a river, 2 steep fringes with a layover step;
// size; seed) and reports the share of pixels at coherence >= 0.3 on a wrong cycle
// (wrong_coh03_pct) and, for the fringes, that share in the strip beside the layover
// step (strip_wrong_pct: near 0 when the strip is right, near 100 when it is a cycle off).
// BM_SnaphuCase runs the program on those cases (seed 1) at 2000 and 4000 pixels square,
// with the child's counters and the wrong share of its output.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "apps/snaphu/mcf_unwrap.h"
#include "foundation/platform.h"
#include "interferogram/unwrap.h"
#include "testing/noisy_phase.h"
#include "testing/unwrap_cases.h"

namespace {

constexpr int kLooks = 4;

struct Scene {
    matrix<real4> truth, coherence, wrapped;
};

const Scene& scene(std::uint32_t n)
{
    static std::map<std::uint32_t, std::unique_ptr<Scene>> cache;
    std::unique_ptr<Scene>& s = cache[n];
    if (!s) {
        s = std::make_unique<Scene>();
        s->truth = phasesim::phase_sum(phasesim::phase_ramp(n, n, 0.2, 0.1), phasesim::phase_bowl(n, n, 60.0, n / 6.0));
        s->coherence = phasesim::smooth_coherence(n, n, 0.3, 0.9, 7);
        phasesim::decorrelate_patch(s->coherence, n / 5, 2 * n / 5, n / 2, n / 2 + n / 5);
        s->wrapped = phasesim::noisy_wrapped(s->truth, s->coherence, kLooks, 11);
    }
    return *s;
}

// Resident memory high-water mark of a process in MB (VmHWM), or -1.
double peak_rss_mb(const std::string& process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// Restarts the high-water mark from the current resident size.
void reset_peak_rss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void BM_McfUnwrap(benchmark::State& state)
{
    const std::uint32_t n = static_cast<std::uint32_t>(state.range(0));
    const Scene& s = scene(n);
    McfUnwrapResult result;
    double peak = 0;
    for (auto _ : state) {
        result = McfUnwrapResult();
        reset_peak_rss();
        result = mcf_unwrap(s.wrapped, s.coherence);
        peak = std::max(peak, peak_rss_mb());
        benchmark::DoNotOptimize(result.phase[0]);
    }
    const phasesim::UnwrapErrors e = phasesim::unwrap_errors(s.truth, result.phase, s.coherence, 0.5);
    state.counters["peak_MB"] = peak;
    state.counters["input_MB"] = 3.0 * 4.0 * n * n / (1024.0 * 1024.0);
    state.counters["residues"] = static_cast<double>(result.stats.residues);
    state.counters["wrong_all_pct"] = 100 * e.share_all;
    state.counters["wrong_coh05_pct"] = 100 * e.share_coherent;
}

void write_raw(const std::string& path, const matrix<real4>& m)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(m[0]), static_cast<std::streamsize>(sizeof(real4) * m.size()));
    if (!out) std::abort();
}

// Runs argv to its end with standard output discarded; its peak resident memory goes
// to peakMb and its resource use to `usage`. False when it could not be started or
// did not exit with status 0.
bool run_measured(const std::vector<std::string>& argv, double& peakMb, rusage& usage)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    peakMb = 0;
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) return false;
        peakMb = std::max(peakMb, peak_rss_mb(std::to_string(pid)));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the built program on `wrapped` and `coherence` (n x n) as Tessellan's unwrapping
// run starts it, once per iteration, with its peak memory and CPU time as counters;
// returns its output (empty when it failed).
matrix<real4> run_program(benchmark::State& state, const matrix<real4>& wrapped, const matrix<real4>& coherence,
                          std::uint32_t n)
{
    // Per process, so that benchmarks run side by side do not share their files.
    const std::string dir = (std::filesystem::temp_directory_path() / ("unwrap_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    write_raw(dir + "/dint_filter.in", wrapped);
    write_raw(dir + "/coh_multi.in", coherence);
    const std::vector<std::string> argv =
        snaphu_arguments(executable_dir() + "/snaphu", static_cast<int>(UnwrapMaskMode::InitialisationOnly),
                         dir + "/dint_filter.in", static_cast<int>(n), dir + "/coh_multi.in", dir + "/dint_filter.out",
                         dir + "/snaphu.log");
    double peak = 0, cpu = 0;
    matrix<real4> output;
    for (auto _ : state) {
        std::filesystem::remove(dir + "/dint_filter.out");
        rusage usage {};
        double runPeak = 0;
        if (!run_measured(argv, runPeak, usage)) {
            state.SkipWithError("snaphu failed");
            break;
        }
        peak = std::max(peak, runPeak);
        cpu += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }
    state.counters["child_peak_MB"] = peak;
    state.counters["child_cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["child_bytes_per_px"] = peak * 1024.0 * 1024.0 / (static_cast<double>(n) * n);
    std::ifstream in(dir + "/dint_filter.out", std::ios::binary);
    if (in) {
        output.resize(n, n);
        in.read(reinterpret_cast<char*>(output[0]), static_cast<std::streamsize>(sizeof(real4) * output.size()));
        if (!in) output = matrix<real4>();
    }
    std::filesystem::remove_all(dir);
    return output;
}

void BM_SnaphuProgram(benchmark::State& state)
{
    const std::uint32_t n = static_cast<std::uint32_t>(state.range(0));
    const Scene& s = scene(n);
    run_program(state, s.wrapped, s.coherence, n);
}

// The program on a seeded case (kind, size; seed 1), with the share of coherent pixels
// of its output on a wrong cycle.
void BM_SnaphuCase(benchmark::State& state)
{
    const auto kind = static_cast<phasesim::UnwrapCaseKind>(state.range(0));
    const std::uint32_t n = static_cast<std::uint32_t>(state.range(1));
    const phasesim::UnwrapCase c = phasesim::make_unwrap_case(kind, n, n, 1);
    const matrix<real4> output = run_program(state, c.wrapped, c.coherence, n);
    if (output.empty()) return;
    const phasesim::CycleErrors e = phasesim::cycle_errors(c.truth, output, c.coherence, 0.3, c.strip);
    state.counters["wrong_coh03_pct"] = 100 * e.share();
}

void BM_UnwrapCase(benchmark::State& state)
{
    const auto kind = static_cast<phasesim::UnwrapCaseKind>(state.range(0));
    const std::uint32_t n = static_cast<std::uint32_t>(state.range(1));
    const phasesim::UnwrapCase c = phasesim::make_unwrap_case(kind, n, n, static_cast<std::uint32_t>(state.range(2)));
    McfUnwrapResult result;
    for (auto _ : state) {
        result = McfUnwrapResult();
        result = mcf_unwrap(c.wrapped, c.coherence);
        benchmark::DoNotOptimize(result.phase[0]);
    }
    const phasesim::CycleErrors e = phasesim::cycle_errors(c.truth, result.phase, c.coherence, 0.3, c.strip);
    state.counters["residues"] = static_cast<double>(result.stats.residues);
    state.counters["wrong_coh03_pct"] = 100 * e.share();
    if (e.region) state.counters["strip_wrong_pct"] = 100 * e.region_share();
}

void unwrap_cases(benchmark::internal::Benchmark* b)
{
    for (int kind = 0; kind < 3; ++kind)
        for (int seed = 1; seed <= 4; ++seed) b->Args({kind, 1000, seed});
    for (int kind = 0; kind < 3; ++kind) b->Args({kind, 2000, 1});
}

} // namespace

BENCHMARK(BM_UnwrapCase)->Apply(unwrap_cases)->ArgNames({"kind", "n", "seed"})->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_McfUnwrap)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_SnaphuProgram)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_SnaphuCase)
    ->ArgsProduct({{0, 1, 2}, {2000, 4000}})
    ->ArgNames({"kind", "n"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_MAIN();
