// Tessellan's whole processing run (run_interferogram_processing, reprocess mode, no
// window) for one pair of a real-size frame: 3 subswaths x 3 bursts of 1500 x 25000
// samples, two dates, looks 2 x 8, on one thread and on all threads (argument).
//
// The stack is generated and coregistered once, outside the timed region, in a child
// process, so that this process's peak resident memory is that of Tessellan's runs. The
// stack lives in $TESSELLAN_FRAME_BENCH_DIR when that is set (kept, and reused by later
// runs once complete), else in a temporary folder removed at exit.
//
// Counters: seconds per run, seconds of each step (taken from the run's own progress
// messages: products and ESD, radar coding of the mosaic, stitching, filter, geocoding
// of the pair, mean amplitude and its geocoding, mean coherence and its geocoding), the
// user and system CPU seconds per run, and the process's peak resident memory (MB).
//
//   TESSELLAN_FRAME_BENCH_DIR=/tmp/tfb build/bench/tessellan_frame_bench --benchmark_filter=/1/
//   TESSELLAN_FRAME_BENCH_DIR=/tmp/tfb build/bench/tessellan_frame_bench --benchmark_filter=/8/
// (one thread count per process: the peak memory is the process's.)
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "coreg/coreg_run.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "interferogram/burst_cover.h"
#include "interferogram/intf_run.h"
#include "interferogram/pair_list.h"
#include "testing/s1sim.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The run's steps, each from the first progress message starting with its text to the
// next step's.
const std::pair<const char*, const char*> kSteps[] = {
    {"s_products_esd", ""},
    {"s_radar_coding", "Output latitude, longitude"},
    {"s_baselines", "Process interferometry list"},
    {"s_stitch", "  Process interferometry pair"},
    {"s_filter", "      Goldstein filtering"},
    {"s_geocode_pair", "      Geocode interferogram"},
    {"s_mean_amp", "Process mean amplitude"},
    {"s_geocode_amp", "  Geocode mean amplitudes"},
    {"s_mean_coh", "Process mean coherence"},
    {"s_geocode_coh", "  Geocode mean coherence"},
    {"", "Done!"},
};
constexpr std::size_t kStepCount = std::size(kSteps) - 1;

struct Project {
    std::string folder;
    bool keep = false;
    ExternalUI hub;
    SharedBurstSelection selection;

    Project()
    {
        const char* dir = std::getenv("TESSELLAN_FRAME_BENCH_DIR");
        keep = dir && *dir;
        folder = keep ? std::string(dir) : (fs::temp_directory_path() / "tessellan_frame_bench").string();
        const std::string complete = folder + "/stack_complete";
        if (!fs::exists(complete)) {
            std::error_code ec;
            fs::remove_all(folder, ec);
            generate_in_child();
            std::FILE* f = std::fopen(complete.c_str(), "w");
            if (f) std::fclose(f);
        }
        set_params();
        load_master_bursts(&hub, selection);
    }
    ~Project()
    {
        std::error_code ec;
        if (!keep) fs::remove_all(folder, ec);
    }

    static s1sim::SimConfig config()
    {
        s1sim::SimConfig c;
        c.dates = 2;
        c.use_real_burst_size(3);
        return c;
    }
    std::string result() const { return folder + "/intf"; }

    void set_params() const
    {
        const s1sim::SimConfig c = config();
        const std::string sim = folder + "/sim";
        const std::pair<const char*, std::string> params[] = {
            {"masterdata_dir", sim + "/primary"}, {"processing_dir", sim + "/secondary"},
            {"preciseOrbitDir", sim + "/orbits"}, {"dempath", sim + "/dem/dem.tif"}, {"output_dir", folder + "/output"},
            {"processed_dir", folder + "/processed"}, {"outputIntfList_dir", result()}, {"useAOIFileFlag", "0"},
            {"kmlpath", ""}, {"outputllhFlag", "0"}, {"geoidDEMFlag", "0"}, {"DENSAROffsetFlag", "0"},
            {"multi_az", "2"}, {"multi_rg", "8"}, {"blockSize", "32"}, {"Alpha", "0.5"}, {"intf_flag", "1"},
            {"amp_flag", "0"}, {"meanAMP_flag", "1"}, {"meanCoh_flag", "1"}, {"geocode_flag", "1"},
            {"aoi_kml_flag", "0"}, {"aoi_txt_flag", "0"}, {"aoi_dem_flag", "0"}};
        for (const auto& kv : params) set_param(kv.first, kv.second);
    }

    // The stack and Coregan's run in a child process: their memory is not this one's.
    void generate_in_child() const
    {
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            int status = 0;
            try {
                const s1sim::StackTruth truth = s1sim::generate_stack(config(), folder + "/sim");
                for (const std::string& f : {folder + "/output", folder + "/processed", result()})
                    fs::create_directories(f);
                set_params();
                if (truth.primary_dir != folder + "/sim/primary" || truth.dem_path != folder + "/sim/dem/dem.tif")
                    throw std::runtime_error("unexpected stack layout: " + truth.primary_dir + " " + truth.dem_path);
                run_coregistration(0, nullptr);
                write_intf_list(result() + "/IntfList.txt",
                                {{std::stoi(truth.dates[0].date), std::stoi(truth.dates[1].date)}});
            } catch (const std::exception& e) {
                std::fprintf(stderr, "stack generation failed: %s\n", e.what());
                status = 1;
            }
            std::fflush(nullptr);
            _exit(status);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("stack generation failed");
    }
};

double cpu_seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); }

void BM_TessellanFrameRun(benchmark::State& state)
{
    static std::unique_ptr<Project> project;
    if (!project) project = std::make_unique<Project>();
    omp_set_num_threads(static_cast<int>(state.range(0)));

    std::vector<std::pair<Clock::time_point, std::string>> marks;
    const QMetaObject::Connection c = QObject::connect(&project->hub, &ExternalUI::appendShowText, [&](const QString& t) {
        marks.emplace_back(Clock::now(), t.toStdString());
    });
    double total = 0, user = 0, sys = 0;
    std::vector<double> steps(kStepCount, 0.0);
    for (auto _ : state) {
        marks.clear();
        // What earlier runs wrote is on the disk before this one is timed: the run pays
        // for its own writes alone.
        ::sync();
        rusage r0{}, r1{};
        getrusage(RUSAGE_SELF, &r0);
        const Clock::time_point t0 = Clock::now();
        run_interferogram_processing(0, &project->hub, project->selection);
        const Clock::time_point t1 = Clock::now();
        getrusage(RUSAGE_SELF, &r1);
        total += std::chrono::duration<double>(t1 - t0).count();
        user += cpu_seconds(r1.ru_utime) - cpu_seconds(r0.ru_utime);
        sys += cpu_seconds(r1.ru_stime) - cpu_seconds(r0.ru_stime);
        // Each step's start: its first message (the run's start for the first step).
        std::vector<Clock::time_point> starts(std::size(kSteps), t1);
        starts[0] = t0;
        for (std::size_t k = 1; k < std::size(kSteps); ++k)
            for (const auto& [t, text] : marks)
                if (text.rfind(kSteps[k].second, 0) == 0) {
                    starts[k] = t;
                    break;
                }
        for (std::size_t k = 0; k < kStepCount; ++k)
            steps[k] += std::chrono::duration<double>(starts[k + 1] - starts[k]).count();
    }
    QObject::disconnect(c);
    const double n = static_cast<double>(state.iterations());
    state.counters["s_per_run"] = total / n;
    state.counters["cpu_user_s"] = user / n;
    state.counters["cpu_sys_s"] = sys / n;
    for (std::size_t k = 0; k < kStepCount; ++k) state.counters[kSteps[k].first] = steps[k] / n;
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    state.counters["peak_MB"] = static_cast<double>(self.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_TessellanFrameRun)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
