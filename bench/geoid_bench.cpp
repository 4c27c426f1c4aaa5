// Cost of one EGM96 undulation (a full degree-360 synthesis) and of the geoid
// correction of a 1 x 1 degree DEM at 3 arc-seconds (1201 x 1201 samples; a 14 x 14
// node grid of the model plus the per-sample interpolation). The model files are those
// the build places beside the executables. Items per second = undulations per second.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "coreg/geoid.h"
#include "foundation/gdal_image.h"
#include "foundation/platform.h"
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const Egm96Geoid& model()
{
    static const std::shared_ptr<const Egm96Geoid> m = load_egm96(executable_dir() + "/");
    return *m;
}

void BM_GeoidUndulationPerNode(benchmark::State& state)
{
    const Egm96Geoid& g = model();
    double lat = 0.1, sum = 0.0;
    for (auto _ : state) {
        sum += g.undulation(lat, 2.0);
        lat += 1e-4;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeoidUndulationPerNode)->Unit(benchmark::kMicrosecond);

void BM_CorrectDemGeoidOneDegree(benchmark::State& state)
{
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("geoid_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const int n = 1201;
    matrix<int16> h(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) h[i][j] = static_cast<int16>((i + 2 * j) % 900);
    GeoGrid grid;
    grid.west = 11.0;
    grid.north = 47.0;
    grid.lonStep = grid.latStep = 1.0 / 1200.0;
    write_int16_geotiff(dir + "/dem90.tif", h, grid);
    model();
    for (auto _ : state) correct_dem_geoid(dir + "/dem90_geoid.tif", dir + "/dem90.tif", model());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CorrectDemGeoidOneDegree)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
