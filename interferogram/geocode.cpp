/*
 * Turns a raster on the multilooked radar mosaic into one on the DEM's latitude/longitude grid,
 * and optionally into a picture with a KML overlay. geocode_grid reads the DEM window that covers
 * the mosaic, converts each DEM node through the orbit to a radar line and pixel, and interpolates
 * the input there. geocode_raster reads the input from a file and writes the GeoTIFF, then renders
 * the PNG and KML and commits all the files together, on another thread when a GeocodeFinishing is
 * given. geocoded_files_are_whole checks those same files afterwards, and GeocodeFinishing holds
 * the pending finishing tasks until wait or destruction.
 */
#include "interferogram/geocode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "foundation/dem_window.h"
#include "foundation/gdal_image.h"
#include "foundation/orbit.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/png_image.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "interferogram/look_cell.h"

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
// A DEM height equal to this marks a void; such nodes are placed at height 0.
constexpr int kVoid = -32768;

// outPath with its last four characters (".tif") replaced by `ext`.
std::string sibling(const std::string& outPath, const char* ext)
{
    // Example: "geo/dint.tif" with ".png" gives "geo/dint.png"; a path shorter than four
    // characters is kept whole and ext is appended.
    return (outPath.size() >= 4 ? outPath.substr(0, outPath.size() - 4) : outPath) + ext;
}

// Value of the multilooked input at (y, x) (rows, columns of cell centres), y within
// -1/2 .. rows - 1 + a fraction: bilinear or circular interpolation of the available
// neighbours that hold data (not 0); 0 when none does. Before the first cell centre the first row or column stands; on the last
// row or column only the neighbours inside the input take part, or (LastCell) the input's
// last cell gives the value.
float interpolate(const matrix<real4>& in, double y, double x, bool phase, GeocodeEdge edge)
{
    const int rows = static_cast<int>(in.lines()), cols = static_cast<int>(in.pixels());
    // Negative positions, before the first cell centre, clamp to 0, so the first row or column
    // stands.
    y = std::max(y, 0.0);
    x = std::max(x, 0.0);
    int iy = static_cast<int>(y), ix = static_cast<int>(x);
    double fy = y - iy, fx = x - ix;
    // LastCell is tested before the clamping below, so any position whose lower neighbour is on
    // the last row or column returns the last cell itself.
    if (edge == GeocodeEdge::LastCell && (iy >= rows - 1 || ix >= cols - 1))
        return in[static_cast<std::uint32_t>(rows - 1)][cols - 1];
    // Clamping to the last row or column with a fraction of 0 gives all the weight to one
    // neighbour row or column; iy1 and ix1 then equal iy and ix.
    if (iy >= rows - 1) {
        iy = rows - 1;
        fy = 0.0;
    }
    if (ix >= cols - 1) {
        ix = cols - 1;
        fx = 0.0;
    }
    const int iy1 = std::min(iy + 1, rows - 1), ix1 = std::min(ix + 1, cols - 1);
    const float a[4] = {in[iy][ix], in[iy][ix1], in[iy1][ix], in[iy1][ix1]};
    // Example: y = 2.25 and x = 3.5 give weights 0.375, 0.375, 0.125 and 0.125; if a[1] is 0, the
    // rest sum to 0.625 and are scaled to 0.6, 0, 0.2 and 0.2.
    double w[4] = {(1 - fy) * (1 - fx), (1 - fy) * fx, fy * (1 - fx), fy * fx};
    // Cells without data (0) take no part: the weights of the others are scaled to a sum
    // of 1, so that a value next to the edge of the data is not pulled towards 0.
    double weight = 0;
    for (int k = 0; k < 4; ++k) {
        if (a[k] == 0.0f) w[k] = 0;
        weight += w[k];
    }
    // When all four neighbours hold 0, or every remaining weight is 0, the result is 0, the
    // no-data value.
    if (!(weight > 0)) return 0.0f;
    for (double& wk : w) wk /= weight;
    if (!phase) return static_cast<float>(w[0] * a[0] + w[1] * a[1] + w[2] * a[2] + w[3] * a[3]);
    // For phase, the weighted mean of unit vectors avoids the wrap: 3.1 rad and -3.1 rad average
    // near pi, not 0.
    double s = 0, c = 0;
    for (int k = 0; k < 4; ++k) {
        s += w[k] * std::sin(a[k]);
        c += w[k] * std::cos(a[k]);
    }
    return std::atan2(static_cast<float>(s), static_cast<float>(c));
}

// Rows and columns of the multilooked mosaic; throws for look factors that leave no cell.
void multilooked_size(const BurstParams& mosaic, int multiAz, int multiRg, int& rows, int& cols)
{
    if (multiAz < 1 || multiRg < 1) throw_proc_error("look factors must be at least 1: %d %d \n", multiAz, multiRg);
    // Integer division drops a partial cell: 1501 lines with 5 looks give 300 rows.
    rows = mosaic.lines / multiAz;
    cols = mosaic.samples / multiRg;
    if (rows < 1 || cols < 1)
        throw_proc_error("a mosaic of %d x %d samples holds no cell of %d x %d \n", mosaic.lines, mosaic.samples,
                         multiAz, multiRg);
}

} // namespace

// R maps 0..16 to 0..255, rounded half up. The 64 entries run in segments of 8, 16, 16, 16 and 8:
// blue rises, green rises, red rises as blue falls, green falls, red falls. Example: k = 0 gives
// (0, 0, 143) and k = 63 gives (128, 0, 0).
std::array<std::uint8_t, 3> jet_colour(int k)
{
    const auto R = [](int x) { return static_cast<std::uint8_t>(std::floor(255.0 * x / 16.0 + 0.5)); };
    if (k < 0 || k > 63) throw_proc_error("jet colour entry %d outside 0..63 \n", k);
    if (k < 8) return {0, 0, R(k + 9)};
    if (k < 24) return {0, R(k - 7), 255};
    if (k < 40) return {R(k - 23), 255, R(39 - k)};
    if (k < 56) return {255, R(55 - k), 0};
    return {R(71 - k), 0, 0};
}

// Builds 4 bytes per cell in row order; cells of 0 stay all zero, which is transparent, and every
// drawn cell gets alpha 255.
std::vector<std::uint8_t> render_overlay(const matrix<real4>& values, bool colour)
{
    const std::size_t n = values.size();
    std::vector<std::uint8_t> rgba(4 * n, 0);
    const real4* v = values.data();
    // The cells are independent: the per-cell loops run in parallel (a geocoded
    // raster holds tens of millions of cells); the sums of the grey scale stay serial
    // so that their rounding does not depend on the thread count.
    const std::int64_t count = static_cast<std::int64_t>(n);
    if (colour) {
        std::array<std::array<std::uint8_t, 3>, 64> table;
        for (int k = 0; k < 64; ++k) table[static_cast<std::size_t>(k)] = jet_colour(k);
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
#pragma omp parallel for schedule(static) reduction(min : lo) reduction(max : hi)
        for (std::int64_t k = 0; k < count; ++k) {
            if (std::isnan(v[k])) continue;
            lo = std::min(lo, v[k]);
            hi = std::max(hi, v[k]);
        }
#pragma omp parallel for schedule(static)
        for (std::int64_t k = 0; k < count; ++k) {
            if (v[k] == 0.0f) continue;
            int entry = 0;
            // The span is cut into 64 equal bins, and t is truncated and clamped, so v = hi (t =
            // 64) falls in entry 63. When hi equals lo, or v is NaN, t is not finite and entry 0
            // is used.
            const float t = (v[k] - lo) / (hi - lo) * 64.0f;
            if (std::isfinite(t)) entry = static_cast<int>(std::min(63.0f, std::max(0.0f, std::trunc(t))));
            const std::array<std::uint8_t, 3>& c = table[static_cast<std::size_t>(entry)];
            rgba[4 * k] = c[0];
            rgba[4 * k + 1] = c[1];
            rgba[4 * k + 2] = c[2];
            rgba[4 * k + 3] = 255;
        }
    } else {
        // The grey stretch spans the mean +- 2 standard deviations, taken over every cell, zeros
        // included.
        double sum = 0, sq = 0;
        for (std::size_t k = 0; k < n; ++k) sum += v[k];
        const double mean = sum / static_cast<double>(n);
        for (std::size_t k = 0; k < n; ++k) sq += (v[k] - mean) * (v[k] - mean);
        const double sd = std::sqrt(sq / static_cast<double>(n));
        const float lo = static_cast<float>(mean - 2 * sd);
        const float range = static_cast<float>(mean + 2 * sd) - lo;
#pragma omp parallel for schedule(static)
        for (std::int64_t k = 0; k < count; ++k) {
            if (v[k] == 0.0f) continue;
            // Example: a mean of 1 and a standard deviation of 0.5 give lo 0 and a range of 4, so
            // v = 2 maps to 127.5 and truncates to 127; values outside the range clamp to 0 or
            // 255.
            const float g = (v[k] - lo) / range * 255.0f;
            const std::uint8_t grey =
                std::isfinite(g) ? static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, g))) : 0;
            rgba[4 * k] = rgba[4 * k + 1] = rgba[4 * k + 2] = grey;
            rgba[4 * k + 3] = 255;
        }
    }
    return rgba;
}

std::string overlay_kml(const std::string& pngName, double north, double south, double east, double west)
{
    // The same box text is used twice, for the image's LatLonBox and for the Region's
    // LatLonAltBox.
    const std::string box = strfmt("\t\t\t<north>%.6f</north>\n\t\t\t<south>%.6f</south>\n\t\t\t<east>%.6f</east>\n"
                                   "\t\t\t<west>%.6f</west>\n",
                                   north, south, east, west);
    return std::string("<kml xmlns= \"http://earth.google.com/kml/2.1 \">\n") + "<Document>\n" +
           "\t<name>geoDint_clip</name>\n" + "\t<GroundOverlay>\n" + "\t\t<name>GMT Image Overlay</name>\n" +
           "\t\t<Icon>\n" + "\t\t\t<href>" + pngName + "</href>\n" + "\t\t</Icon>\n" +
           "\t\t<altitudeMode>clampToGround</altitudeMode>\n" + "\t\t<LatLonBox>\n" + box + "\t\t</LatLonBox>\n" +
           "\t\t<Region>\n" + "\t\t<LatLonAltBox>\n" + box + "\t\t</LatLonAltBox>\n" + "\t\t</Region>\n" +
           "\t</GroundOverlay>\n" + "</Document>\n" + "</kml>";
}

DemWindow geocode_dem_window(DemRaster& dem, const BurstParams& mosaic, const Orbit& orbit)
{
    DemWindowSpec spec = DemWindowSpec::measuredHeights(false, 1, 0);
    spec.firstMargin_rad = 0.0;
    return burst_dem_window(dem, mosaic, orbit, spec);
}

GeoGrid geocode_geo_grid(const DemWindow& window, const DemRaster& dem)
{
    GeoGrid grid;
    // Rows run south and columns east from the DEM's north-west corner. Example: a window starting
    // 3600 rows down on a DEM with north 40 and steps of 1/3600 degree has north 39.
    grid.west = dem.west + window.firstCol * dem.lonStep;
    grid.north = dem.north - window.firstRow * dem.latStep;
    grid.lonStep = dem.lonStep;
    grid.latStep = dem.latStep;
    return grid;
}

GeocodedGrid geocode_grid(const BurstParams& mosaic, const Orbit& orbit, int multiAz, int multiRg, bool phase,
                          const DemSource& demSource, const matrix<real4>& in, GeocodeEdge edge)
{
    int rows = 0, cols = 0;
    multilooked_size(mosaic, multiAz, multiRg, rows, cols);
    // The input must match the multilooked size exactly; geocode_raster reads just that size from
    // its file.
    if (in.lines() != static_cast<std::uint32_t>(rows) || in.pixels() != static_cast<std::uint32_t>(cols))
        throw_proc_error("a grid of %u x %u cells to geocode on a mosaic of %d x %d cells \n", in.lines(), in.pixels(),
                         rows, cols);
    DemRaster dem;
    {
        // The DEM window is read once: straight into the block, not strip by strip
        // through GDAL's block cache (for an uncompressed DEM; GDAL takes this at open).
        const GdalDirectReads direct;
        dem.open(demSource);
    }
    const DemWindow win = geocode_dem_window(dem, mosaic, orbit);
    const int H = win.rows(), W = win.cols();
    GeocodedGrid result;
    result.grid = geocode_geo_grid(win, dem);
    const double northG = result.grid.north, westG = result.grid.west;
    // Cells beyond the DEM read as voids (height 0), never as a failed or zeroed block.
    const matrix<int16> heights = dem.readBlockClipped(win.firstCol, win.firstRow, W, H);
    // The DEM is closed before the parallel loop, which uses only the heights that were read.
    dem.close();

    matrix<real4> out(static_cast<std::uint32_t>(H), static_cast<std::uint32_t>(W));
    const Ellipsoid ell;
    // Positions are accepted up to the last line and pixel themselves; a node beyond them is not
    // written.
    const double lastLine = mosaic.lines - 1, lastPixel = mosaic.samples - 1;
    OmpExceptionCapture errors;
#pragma omp parallel for schedule(dynamic, 4)
    for (int i = 0; i < H; ++i) {
        if (errors.failed()) continue;
        errors.run([&] {
            const double lat = (northG - i * result.grid.latStep) * kDegToRad;
            std::vector<double> line(static_cast<std::size_t>(W)), pixel(static_cast<std::size_t>(W));
            // xyz2lp_row fills line and pixel for the whole row from each node's Cartesian
            // position on the ellipsoid at its DEM height.
            xyz2lp_row(W, line.data(), pixel.data(), mosaic, orbit, [&](int j) {
                const double lon = (westG + j * result.grid.lonStep) * kDegToRad;
                const int16 h = heights[static_cast<std::uint32_t>(i)][j];
                return ell.ell2xyz(lat, lon, h == kVoid ? 0.0 : static_cast<double>(h));
            });
            for (int j = 0; j < W; ++j) {
                if (!(line[j] >= 0 && line[j] <= lastLine && pixel[j] >= 0 && pixel[j] <= lastPixel)) continue;
                // look_cell_position turns the full-resolution line and pixel into the row and
                // column of multilooked cell centres that interpolate expects.
                const LookCellPosition cell = look_cell_position(line[j], pixel[j], multiAz, multiRg);
                out[static_cast<std::uint32_t>(i)][j] = interpolate(in, cell.row, cell.col, phase, edge);
            }
        });
    }
    errors.rethrow();
    result.values = std::move(out);
    return result;
}

void geocode_raster(const BurstParams& mosaic, const Orbit& orbit, int multiAz, int multiRg, bool phase,
                    const DemSource& dem, const char* inPath, const char* outPath, bool overlay, bool colour,
                    GeocodeFinishing* finishing)
{
    int rows = 0, cols = 0;
    multilooked_size(mosaic, multiAz, multiRg, rows, cols);
    GdalImage input;
    input.openRead(inPath);
    matrix<real4> in(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols));
    // Only the first rows x cols of band 1 are read, so a larger input is cut to the mosaic's
    // multilooked size.
    input.readBlock(0, 0, cols, rows, in);
    input.close();
    GeocodedGrid g = geocode_grid(mosaic, orbit, multiAz, multiRg, phase, dem, in);
    const int H = static_cast<int>(g.values.lines()), W = static_cast<int>(g.values.pixels());
    const double northG = g.grid.north, westG = g.grid.west;
    // South and east are those of the last post. Example: H = 1000 rows of 1/3600 degree reach
    // 999/3600 degree south of the north edge.
    const double southG = northG - (H - 1) * g.grid.latStep, eastG = westG + (W - 1) * g.grid.lonStep;

    const std::string tifPath = outPath;
    auto files = std::make_unique<PendingFiles>();
    GdalImage image;
    // files->add gives the temporary name to write to. The GeoTIFF is complete before the
    // finishing starts, so only the picture, the KML and the commit can run on the other thread.
    image.create(files->add(tifPath), kGdalFloat32, W, H);
    image.setGeoWgs84(g.grid);
    image.writeBlock(0, 0, W, H, g.values);
    image.close();
    // The commit is taken from finishing now, because the task may run after the caller has moved
    // on.
    SetCommit commit = finishing ? finishing->commit() : SetCommit();
    // The lambda owns the pending files and the geocoded values, so it stays valid after
    // geocode_raster returns.
    auto finish = [files = std::move(files), out = std::move(g.values), tifPath, overlay, colour, W, H, northG,
                   southG, eastG, westG, commit = std::move(commit)]() {
        if (overlay) {
            const std::string pngPath = sibling(tifPath, ".png"), kmlPath = sibling(tifPath, ".kml");
            write_rgba_png(files->add(pngPath), W, H, render_overlay(out, colour));
            const std::string kml = overlay_kml(path_filename(pngPath), northG, southG, eastG, westG);
            const std::string kmlTmp = files->add(kmlPath);
            std::FILE* f = std::fopen(kmlTmp.c_str(), "wb");
            // A throw here skips commit_or_hand_over, so none of the set's files are renamed.
            if (!f) throw_proc_error("can not create file %s \n", kmlPath.c_str());
            const bool written = std::fwrite(kml.data(), 1, kml.size(), f) == kml.size();
            if (std::fclose(f) != 0 || !written) throw_proc_error("can not write file %s \n", kmlPath.c_str());
        }
        // All files are renamed together, or handed to the commit when one was given.
        commit_or_hand_over(*files, commit);
    };
    // With finishing, the task runs on its own thread and any exception stays in its future until
    // wait.
    if (finishing)
        finishing->add(std::async(std::launch::async, std::move(finish)));
    else
        finish();
}

bool geocoded_files_are_whole(const std::string& outPath, bool overlay, std::string& why)
{
    std::string reason;
    const auto broken = [&](const std::string& path) {
        why = path_filename(path) + ": " + reason;
        return false;
    };
    // The files are checked in the order GeoTIFF, PNG, KML; the first failure ends the check, with
    // its file name and reason in why.
    if (!raster_is_whole(outPath, reason)) return broken(outPath);
    if (!overlay) return true;
    const std::string pngPath = sibling(outPath, ".png"), kmlPath = sibling(outPath, ".kml");
    if (!raster_is_whole(pngPath, reason)) return broken(pngPath);
    // The KML is one short text whose last element closes the document.
    std::ifstream in(kmlPath, std::ios::binary);
    if (!in) {
        reason = "it does not exist";
        return broken(kmlPath);
    }
    const std::string kml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string closing = "</kml>";
    if (kml.empty()) {
        reason = "it is empty";
        return broken(kmlPath);
    }
    // A file shorter than the closing element can not end with it, and this size test also keeps
    // compare's start position from underflowing.
    if (kml.size() < closing.size() || kml.compare(kml.size() - closing.size(), closing.size(), closing) != 0) {
        reason = "it is cut short: it does not end with " + closing;
        return broken(kmlPath);
    }
    return true;
}

GeocodeFinishing::~GeocodeFinishing()
{
    // The destructor only waits: without get, a task's exception is dropped, and that task's files
    // stay uncommitted.
    for (std::future<void>& t : tasks_)
        if (t.valid()) t.wait();
}

void GeocodeFinishing::wait()
{
    // Swapping first empties tasks_, so the object can take new tasks and the destructor finds
    // nothing left to wait on.
    std::vector<std::future<void>> tasks;
    tasks.swap(tasks_);
    // Every task is waited for before any get, so the first rethrown failure never leaves later
    // tasks running; failures surface in the order the tasks were added.
    for (std::future<void>& t : tasks) t.wait();
    for (std::future<void>& t : tasks) t.get();
}
