// Stitching one real-size pair: 3 subswaths x 3 bursts of 1500 x 21000 samples (burst
// interferogram, coherence and Doppler rate per burst, an ESD offset per overlap) onto
// the mosaic with 4 x 20 looks, file to file, on one thread and on all threads
// (argument 0). The burst products are written once per run into the temporary folder.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "coreg/burst_pair.h"
#include "foundation/files.h"
#include "interferogram/mosaic_geometry.h"
#include "interferogram/stitch.h"
#include "tests/raster_test_io.h"

namespace {

constexpr int kBursts = 3;
constexpr int kLines = 1500;
constexpr int kSamples = 21000;
constexpr double kDt = 2.055556e-3;
constexpr double kRate = 64.345238e6;
constexpr int kDate = 20200523;
constexpr int kMa = 4, kMr = 20;

// One product of three bursts per subswath with Sentinel-1's burst repeat, subswath
// stagger and range overlaps of about 8 %.
SceneRecord product()
{
    SceneRecord scene;
    for (int k = 0; k < 3; ++k) {
        SubswathRecord& s = scene.subswaths[k];
        s.referenceDay = 23;
        s.burstCount = kBursts;
        s.linesPerBurst = kLines;
        s.samplesPerBurst = s.numberOfSamples = kSamples;
        s.azimuthTimeInterval = kDt;
        s.rangeSamplingRate = kRate;
        s.nearRangeTime = 2.6e-3 + k * 0.92 * kSamples * 0.5 / kRate;
        s.farRangeTime = s.nearRangeTime + (kSamples - 1) * 0.5 / kRate;
        s.firstValidSample = 60;
        s.lastValidSample = kSamples - 60;
        s.wavelength = 0.05546576;
        for (int b = 0; b < kBursts; ++b) {
            const double t = 50000 + b * 2.758 + k * 0.92;
            s.burstStartTime.push_back(t);
            s.burstEndTime.push_back(t + (kLines - 1) * kDt);
            s.burstCentreLat.push_back(38);
            s.burstCentreLon.push_back(-116);
        }
    }
    return scene;
}

struct Tree {
    std::string dir;
    BurstParams mosaic;
    MosaicEntries entries;
    BurstSelection selection;
};

// The folder of the burst products once written (empty before).
std::string& tree_built()
{
    static std::string dir;
    return dir;
}

// Burst products of every burst under <dir>/<date>/subswath<k>/burst<n>_mm_ss.
const Tree& tree()
{
    static Tree t;
    if (!t.dir.empty()) return t;
    t.dir = (std::filesystem::temp_directory_path() / ("stitch_bench_" + std::to_string(getpid()))).string();
    tree_built() = t.dir;
    const SceneRecord scene = product();
    for (int k = 0; k < 3; ++k) t.selection.subswath(k).assign(kBursts, true);
    compute_mosaic_geometry(t.mosaic, {scene}, 0, 2, t.selection, t.entries);

    matrix<complr4> z(kLines, kSamples);
    matrix<real4> c(kLines, kSamples);
    matrix<real8> rate(1, kSamples);
    for (int m = 0; m < kSamples; ++m) rate[0][m] = 1650.0 + 0.01 * m;
#pragma omp parallel for schedule(static)
    for (int l = 0; l < kLines; ++l)
        for (int m = 0; m < kSamples; ++m) {
            z[l][m] = std::polar(1.5f, 0.01f * m + 0.02f * l);
            c[l][m] = 0.5f + 0.4f * std::cos(0.001f * m);
        }
    for (int k = 0; k < 3; ++k) {
        const SubswathRecord& s = scene.subswaths[k];
        const std::string sw = t.dir + "/" + std::to_string(kDate) + "/subswath" + std::to_string(k + 1);
        for (int b = 0; b < kBursts; ++b) {
            const std::string folder =
                t.dir + "/" + std::to_string(kDate) + "/" +
                burst_folder_name(k + 1, b + 1, s.burstStartTime[b] + kLines / 2 * kDt);
            std::filesystem::create_directories(folder);
            testsupport::write_complex(folder + "/dint1.tif", z);
            testsupport::write_float(folder + "/coh.tif", c);
            write_binary_matrix(folder + "/DopplerRate.dat", rate);
        }
        write_offset_list(sw + "/alloffset.txt", {0.011, 0.009}, {5000, 5000});
        write_single_value(sw + "/offset.txt", 0.01f);
    }
    return t;
}

void BM_StitchPrimaryPair(benchmark::State& state)
{
    const Tree& t = tree();
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(threads);
    state.counters["threads"] = threads;
    const std::string dint = t.dir + "/dint_multi.tif", coh = t.dir + "/coh_multi.tif";
    for (auto _ : state)
        mosaic_primary_pair(kDate, false, t.mosaic, t.selection, t.entries, 0, 2, t.dir, kMa, kMr, true, dint, coh,
                            nullptr);
    state.counters["Msamples/s"] = benchmark::Counter(9.0 * kLines * kSamples * state.iterations() / 1e6,
                                                      benchmark::Counter::kIsRate);
    state.counters["mosaic_lines"] = t.mosaic.lines;
    state.counters["mosaic_samples"] = t.mosaic.samples;
}
BENCHMARK(BM_StitchPrimaryPair)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The burst products are gigabytes: not left behind.
    if (!tree_built().empty()) std::filesystem::remove_all(tree_built());
    return 0;
}
