// Geocoding a multilooked burst-sized raster (1500 x 25000 samples, 4 x 16 looks) onto
// a DEM grid of about 5000 x 5000 cells, with the PNG and KML overlay, on one thread
// and on all threads (argument 0). Geometry: an analytic circular orbit.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "foundation/gdal_image.h"
#include "foundation/range_doppler.h"
#include "interferogram/geocode.h"
#include "tests/foundation/circular_orbit.h"

namespace {

// Looks in lines (kMa) and samples (kMr) of the input raster, and the DEM cells per side that span
// the burst's extent.
constexpr int kMa = 4, kMr = 16, kCells = 5000;

// Built once: a synthetic DEM and a multilooked phase raster written into a temporary folder,
// which the destructor removes.
struct Scene {
    geomtest::CircularOrbit truth;
    Ellipsoid ell;
    BurstParams mosaic = geomtest::burstAlong(truth, ell);
    Orbit orbit = truth.orbit(-12);
    std::string dir = (std::filesystem::temp_directory_path() / "geocode_bench").string();
    double cells = 0;

    Scene()
    {
        std::filesystem::create_directories(dir);
        RadarWindow w;
        w.lastLine = mosaic.lines - 1;
        w.lastPixel = mosaic.samples - 1;
        double latMin, latMax, lonMin, lonMax;
        w.latLonExtent(ell, orbit, mosaic, 0.0, 0.0, latMin, latMax, lonMin, lonMax);
        // The burst's latitude and longitude extent at height 0 is split into kCells steps per
        // side; the DEM adds 200 cells of margin on every side, so it is 5400 x 5400 cells.
        const double latStep = (latMax - latMin) / kCells, lonStep = (lonMax - lonMin) / kCells;
        const int width = kCells + 400, height = kCells + 400;
        gdal_register_once();
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), (dir + "/dem.tif").c_str(), width, height, 1,
                                     GDT_Int16, nullptr);
        // North-up geotransform: the origin lies 200 steps west and north of the extent, and the
        // negative latitude step makes rows run south.
        double gt[6] = {lonMin - 200 * lonStep, lonStep, 0, latMax + 200 * latStep, 0, -latStep};
        GDALSetGeoTransform(ds, gt);
        std::vector<std::int16_t> row(static_cast<std::size_t>(width));
        for (int r = 0; r < height; ++r) {
            // Heights stay between 100 and 500 m, well inside Int16.
            for (int c = 0; c < width; ++c) row[c] = static_cast<std::int16_t>(300 + 200 * std::sin(0.003 * r + 0.002 * c));
            // A failed row write ends the process rather than timing against a partial DEM.
            if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, r, width, 1, row.data(), width, 1, GDT_Int16, 0, 0) !=
                CE_None)
                std::abort();
        }
        GDALClose(ds);
        // Integer division drops leftover lines and samples that do not fill a whole look.
        const int rows = mosaic.lines / kMa, cols = mosaic.samples / kMr;
        matrix<real4> in(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) in[r][c] = std::remainder(0.05f * r + 0.01f * c, 6.2831853f);
        GdalImage img;
        img.create(dir + "/in.tif", kGdalFloat32, cols, rows);
        img.writeBlock(0, 0, cols, rows, in);
        img.close();
    }
    ~Scene() { std::filesystem::remove_all(dir); }
};

void BM_GeocodePhase5000(benchmark::State& state)
{
    // Static, so both thread settings share one scene and its files.
    static Scene scene;
    // Argument 0 means every processor.
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(threads);
    state.counters["threads"] = threads;
    const std::string out = scene.dir + "/out_geocode.tif";
    for (auto _ : state)
        geocode_raster(scene.mosaic, scene.orbit, kMa, kMr, true, (scene.dir + "/dem.tif").c_str(),
                       (scene.dir + "/in.tif").c_str(), out.c_str(), true, true);
    // Msamples/s counts output DEM cells, read from the written raster, not input samples.
    GDALDatasetH ds = GDALOpen(out.c_str(), GA_ReadOnly);
    const double cells = static_cast<double>(GDALGetRasterXSize(ds)) * GDALGetRasterYSize(ds);
    GDALClose(ds);
    state.counters["Mcells"] = cells / 1e6;
    state.counters["Msamples/s"] = benchmark::Counter(cells * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GeocodePhase5000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
