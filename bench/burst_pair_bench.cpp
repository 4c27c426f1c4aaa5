// One real-size burst pair (about 1500 x 25000 samples) of a synthetic two-date stack
// through process_burst_pair, on one thread and on all threads, as the first secondary
// date of the primary burst and as a further one, with every stage timed
// through the pipeline's stage observer; beside it the I/O floor of a pair: reading the
// secondary burst's CInt16 samples and writing rasters of the sizes of dint1.tif and
// coh.tif, nothing else. Counters: seconds and Msamples/s (primary burst samples per
// second) of every stage.
//
// The resampling stage is split further by timing its steps (secondary read, deramp,
// interpolation) on the same data, and the triangulation alone by triangulating the
// DEM nodes placed in the primary geometry, and the window sums of the coherence.
//
// The stack (about 1 GB) is generated into a temporary folder on first use and removed
// at exit.
//
// Memory: every pair benchmark reports the process's peak resident size after its first
// timed pair and after its last ("peak RSS MB"); the further-date case runs several
// pairs, so a growth with the number of dates would show as a difference. The pairs keep
// their buffers in one workspace for the whole process, as a run does.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include "coreg/burst_pair.h"
#include "coreg/burst_resample.h"
#include "coreg/interp_kernel.h"
#include "coreg/triangle_interp.h"
#include "foundation/delaunay.h"
#include "foundation/gdal_image.h"
#include "foundation/range_doppler.h"
#include "foundation/window_stats.h"
#include "s1/burst_geometry.h"
#include "s1/product_loader.h"
#include "s1/records.h"
#include "s1/safe_reader.h"
#include "s1/tops_doppler.h"
#include "testing/s1sim.h"

namespace {

constexpr int kSubswath = 1; // IW2

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both orbits fitted with the local Lagrange interpolation.
LoadedProduct load_scene(const std::string& safe, const std::string& orbitDir)
{
    ProductLoadOptions options;
    options.orbitCode = kOrbitLagrange;
    return load_s1_product(safe, orbitDir, nullptr, options);
}

// The synthetic pair, generated once per process.
struct PairData {
    std::string folder;
    s1sim::StackTruth truth;
    LoadedProduct primary, secondary;
    int primaryBurst = 0, secondaryBurst = 0;
    DemBlock dem;
    SincTable sinc;
    PairWorkspace workspace; // kept across every pair of the process, as a run keeps it
    bool buffersAllocated = false;
    std::string outDir;
    int folders = 0;

    PairData()
    {
        folder = (std::filesystem::temp_directory_path() / "burst_pair_bench_stack").string();
        s1sim::SimConfig config;
        config.dates = 2;
        config.bursts = 1;
        config.bperp_m = {0.0, 100.0};
        config.bpar_m = {0.0, 20.0};
        config.burst_sync_s = {0.0, 0.002};
        config.use_real_burst_size();
        truth = s1sim::generate_stack(config, folder);
        primary = load_scene(truth.dates[0].safe_path, truth.orbit_dir);
        secondary = load_scene(truth.dates[1].safe_path, truth.orbit_dir);
        const SubswathRecord& p = primary.scene.subswaths[kSubswath];
        int product = -1;
        if (!match_burst(p.burstCentreLon[primaryBurst], p.burstCentreLat[primaryBurst],
                         std::vector<SceneRecord>{secondary.scene}, kSubswath, product, secondaryBurst))
            throw ProcError("bench: no matching secondary burst");
        read_burst_dem_block(p, primaryBurst, primary.orbit, dem, truth.dem_path);
        sinc.setSize(kResampleTableTaps, kResampleTablePositions);
        sinc.build();
        outDir = folder + "/out";
        std::filesystem::create_directories(outDir);
    }
    ~PairData()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // A new, empty output folder below outDir.
    std::string newFolder()
    {
        const std::string f = outDir + "/" + std::to_string(folders++);
        std::filesystem::create_directories(f);
        return f;
    }
    const SubswathRecord& p() const { return primary.scene.subswaths[kSubswath]; }
    const SubswathRecord& s() const { return secondary.scene.subswaths[kSubswath]; }
    double samples() const { return double(p().linesPerBurst) * p().samplesPerBurst; }
};

PairData& pair_data()
{
    static std::unique_ptr<PairData> data(new PairData());
    return *data;
}

// The process's peak resident size so far, MB.
double peak_rss_mb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void report(benchmark::State& state, const std::map<std::string, double>& seconds, int iterations,
            double samples)
{
    for (const auto& [name, total] : seconds) {
        const double t = total / iterations;
        state.counters[name + " s"] = t;
        state.counters[name + " Ms/s"] = samples / t / 1e6;
    }
}

// Argument 0: threads. Argument 1: 0 = the first secondary date of the primary burst
// (the block read afresh: its nodes are projected into the primary and triangulated),
// 1 = a further date (the block keeps those from the date before).
void BM_BurstPair(benchmark::State& state)
{
    omp_set_num_threads(static_cast<int>(state.range(0)));
    const bool nextDate = state.range(1) != 0;
    PairData& d = pair_data();
    std::map<std::string, double> seconds;
    int iterations = 0;
    const PairStageObserver observer = [&](PairStage stage, double s) { seconds[pair_stage_name(stage)] += s; };
    // Every pair writes into a new folder, as pairs of a real run do (replacing the
    // files of an earlier iteration would add the freeing of their pages), with the
    // buffers kept from pair to pair as a run keeps them.
    const auto runPair = [&](const PairStageObserver& obs) {
        const std::string out = d.newFolder();
        return process_burst_pair(d.sinc, d.p(), d.s(), d.primary.orbit, d.secondary.orbit, d.primaryBurst,
                                  d.secondaryBurst, d.dem, d.primary.scene.measurementFiles[kSubswath],
                                  d.secondary.scene.measurementFiles[kSubswath], out + "/dint1.tif",
                                  out + "/coh.tif", out + "/DopplerRate.dat", obs, &d.workspace);
    };
    // One untimed pair first: a further date needs the nodes of a date before, and the
    // process's first pair allocates the kept buffers, which a run does once, not per
    // burst (the first-date case re-reads its block below, so its nodes are made anew).
    if (nextDate || !d.buffersAllocated) runPair({});
    d.buffersAllocated = true;
    for (auto _ : state) {
        if (!nextDate) {
            state.PauseTiming();
            read_burst_dem_block(d.p(), d.primaryBurst, d.primary.orbit, d.dem, d.truth.dem_path);
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        if (!runPair(observer)) state.SkipWithError("no overlap");
        seconds["total"] += seconds_since(t0);
        if (++iterations == 1) state.counters["peak RSS MB after 1 pair"] = peak_rss_mb();
    }
    report(state, seconds, iterations, d.samples());
    state.counters["peak RSS MB after all pairs"] = peak_rss_mb();
}

// Steps of the resampling stage and the triangulation alone, on the same data.
void BM_ResamplingSteps(benchmark::State& state)
{
    omp_set_num_threads(static_cast<int>(state.range(0)));
    PairData& d = pair_data();
    const SubswathRecord& s = d.s();
    const int Ls = s.linesPerBurst, Ss = s.samplesPerBurst, L = d.p().linesPerBurst, S = d.p().samplesPerBurst;
    BurstParams bpP, bpS;
    get_burst_params(d.p(), bpP, d.primaryBurst);
    get_burst_params(s, bpS, d.secondaryBurst);
    // Secondary coordinates of every primary pixel from the two geometries at height 0
    // (enough for timing; the pipeline takes them from the DEM).
    matrix<real4> line(L, S), pixel(L, S);
    std::vector<DelaunayPoint> nodes(static_cast<size_t>(d.dem.rows) * d.dem.cols);
    matrix<real4> nodeLine(d.dem.rows, d.dem.cols), nodePixel(d.dem.rows, d.dem.cols);
    const Ellipsoid ell;
#pragma omp parallel for schedule(static)
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < S; ++j) {
            line[i][j] = static_cast<float>(i + 0.37);
            pixel[i][j] = static_cast<float>(j + 0.61);
        }
#pragma omp parallel for schedule(static)
    for (int r = 0; r < d.dem.rows; ++r)
        for (int c = 0; c < d.dem.cols; ++c) {
            double l, p;
            ell2lp(l, p, ell, bpP, d.primary.orbit, (d.dem.north - r * d.dem.latStep) * M_PI / 180,
                   (d.dem.west + c * d.dem.lonStep) * M_PI / 180, d.dem.heights[r][c]);
            nodes[static_cast<size_t>(r) * d.dem.cols + c] = {l, p * 0.25};
            nodeLine[r][c] = static_cast<float>(l);
            nodePixel[r][c] = static_cast<float>(p);
        }
    std::map<std::string, double> seconds;
    int iterations = 0;
    BurstChirp chirp;
    chirp.dopplerRate_Hz_s = s.dopplerRate[d.secondaryBurst];
    chirp.derampReference_s = s.derampReference[d.secondaryBurst];
    chirp.dopplerCentroid_Hz = s.dopplerCentroid[d.secondaryBurst];
    chirp.azimuthTimeInterval_s = s.azimuthTimeInterval;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const auto triangles = triangulate(nodes);
        benchmark::DoNotOptimize(triangles.data());
        seconds["triangulation"] += seconds_since(t0);

        // The DEM lattice's own triangles, which the pipeline takes where the projection
        // does not fold the lattice.
        t0 = std::chrono::steady_clock::now();
        const auto lattice = lattice_triangles(nodeLine, nodePixel, 0.25);
        benchmark::DoNotOptimize(lattice.data());
        seconds["lattice triangles"] += seconds_since(t0);
        state.counters["lattice used"] = lattice.empty() ? 0 : 1;

        t0 = std::chrono::steady_clock::now();
        matrix<compli16> raw(Ls, Ss);
        GdalImage img;
        img.openRead(d.secondary.scene.measurementFiles[kSubswath]);
        img.readBlock(0, d.secondaryBurst * Ls, Ss, Ls, raw);
        img.close();
        seconds["secondary read"] += seconds_since(t0);

        t0 = std::chrono::steady_clock::now();
        DerampedBurst deramped = deramp_burst(raw, chirp);
        seconds["deramp"] += seconds_since(t0);

        t0 = std::chrono::steady_clock::now();
        matrix<complr4> out(L, S);
        interpolate_burst(d.sinc, deramped, line, pixel, out);
        seconds["interpolation"] += seconds_since(t0);

        t0 = std::chrono::steady_clock::now();
        matrix<complr4> gamma(L, S);
        compute_coherence(out, out, gamma, 4, 16);
        seconds["compute_coherence"] += seconds_since(t0);
        ++iterations;
    }
    report(state, seconds, iterations, d.samples());
    state.counters["DEM nodes"] = static_cast<double>(nodes.size());
}

// Reading the secondary burst and writing rasters of the sizes of the products.
void BM_IoFloor(benchmark::State& state)
{
    PairData& d = pair_data();
    const SubswathRecord& s = d.s();
    const int Ls = s.linesPerBurst, Ss = s.samplesPerBurst, L = d.p().linesPerBurst, S = d.p().samplesPerBurst;
    matrix<compli16> raw(Ls, Ss);
    // Written data of their own: matrices left at zero would be read from the one
    // shared zero page and make the writes look faster than those of real products.
    matrix<complr4> dint(L, S);
    matrix<real4> coh(L, S);
#pragma omp parallel for schedule(static)
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < S; ++j) {
            dint[i][j] = complr4(static_cast<float>(i + 1), static_cast<float>(j));
            coh[i][j] = static_cast<float>(j % 97) / 97.0f;
        }
    std::map<std::string, double> seconds;
    int iterations = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // Read as the pipeline reads its bursts: straight into the buffer, not through
        // GDAL's block cache.
        {
            const GdalDirectReads direct;
            GdalImage in;
            in.openRead(d.secondary.scene.measurementFiles[kSubswath]);
            in.readBlock(0, d.secondaryBurst * Ls, Ss, Ls, raw);
            in.close();
        }
        seconds["read CInt16"] += seconds_since(t0);
        const std::string folder = d.newFolder();
        const auto write = [&](const char* name, const char* file, int typeCode, const auto& m) {
            const auto start = std::chrono::steady_clock::now();
            GdalImage out;
            out.create(folder + file, typeCode, S, L);
            out.writeBlock(0, 0, S, L, m);
            out.close();
            seconds[name] += seconds_since(start);
        };
        write("write CFloat32", "/floor_dint.tif", kGdalCFloat32, dint);
        write("write Float32", "/floor_coh.tif", kGdalFloat32, coh);
        ++iterations;
    }
    double total = 0;
    for (const auto& kv : seconds) total += kv.second;
    seconds["total"] = total;
    report(state, seconds, iterations, d.samples());
}

const int kAllThreads = omp_get_max_threads();

BENCHMARK(BM_IoFloor)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_BurstPair)
    ->Args({1, 0})
    ->Args({kAllThreads, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_BurstPair)->Args({1, 1})->Args({kAllThreads, 1})->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ResamplingSteps)->Arg(1)->Arg(kAllThreads)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
