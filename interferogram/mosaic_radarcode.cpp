#include "interferogram/mosaic_radarcode.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <future>
#include <iterator>
#include <memory>
#include <vector>

#include "coreg/burst_pair.h"
#include "foundation/delaunay.h"
#include "foundation/dem_window.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/orbit.h"
#include "foundation/pending_files.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "interferogram/look_cell.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegToRad = kPi / 180.0;
constexpr int16 kDemVoid = -32768;

// Full-resolution lines radar-coded per block with a 3 arc-second DEM, and that posting.
constexpr int kBlockLineBudget = 13500;
constexpr double kReferencePosting_deg = 8.333e-4;

void show(ExternalUI* ui, const std::string& text)
{
    if (ui) emit ui->appendShowText(QString::fromStdString(text));
}

void require_grid(const BurstParams& mosaic, int multiAz, int multiRg)
{
    if (multiAz < 1 || multiRg < 1) throw_proc_error("look factors must be at least 1: %d %d \n", multiAz, multiRg);
    if (mosaic.lines / multiAz < 1 || mosaic.samples / multiRg < 1)
        throw_proc_error("look factors %d %d leave no cell of the %d x %d mosaic \n", multiAz, multiRg, mosaic.lines,
                         mosaic.samples);
}

// The look and flight-direction angles (incidence and azimuth files) of the cells of
// rows rowBegin .. rowEnd - 1 of a block of rows (the block's first is the grid's row
// firstRow) from their positions (lat, lon, h as the position files hold them), into
// azi and inc, whose row 0 is row rowBegin. Each cell on its own.
void look_angles(const BurstParams& mosaic, const Orbit& orbit, int multiAz, int firstRow, const matrix<real4>& lat,
                 const matrix<real4>& lon, const matrix<real4>& h, std::uint32_t rowBegin, std::uint32_t rowEnd,
                 matrix<real4>& azi, matrix<real4>& inc)
{
    const std::uint32_t cols = lat.pixels();
    if (azi.lines() != rowEnd - rowBegin || inc.lines() != rowEnd - rowBegin || azi.pixels() != cols ||
        inc.pixels() != cols || rowEnd > lat.lines())
        throw_proc_error("look angles of rows %u..%u do not fit their %u x %u grids \n", rowBegin, rowEnd,
                         azi.lines(), azi.pixels());
    const Ellipsoid ell;
    const float degToRad = static_cast<float>(kDegToRad);
    OmpExceptionCapture capture;
#pragma omp parallel for schedule(dynamic, 2)
    for (std::int64_t r = rowBegin; r < static_cast<std::int64_t>(rowEnd); ++r) {
        if (capture.failed()) continue;
        capture.run([&] {
            const auto i = static_cast<std::uint32_t>(r), o = i - rowBegin;
            // The cell's ground point was interpolated to lie on the cell's centre line:
            // its zero-Doppler iteration starts from that line's time.
            const double rowTime = mosaic.azimuthStart + (static_cast<double>(firstRow + r) * multiAz +
                                                          0.5 * (multiAz - 1)) * mosaic.azimuthTimeInterval;
            // The cells in groups: the zero-Doppler iterations of a group run side by side.
            constexpr std::uint32_t kGroup = 8;
            double guesses[kGroup];
            std::fill(std::begin(guesses), std::end(guesses), rowTime);
            for (std::uint32_t j0 = 0; j0 < cols; j0 += kGroup) {
                Vec3 P[kGroup], S[kGroup];
                double tAz[kGroup], tRg[kGroup];
                std::uint32_t at[kGroup];
                int m = 0;
                for (std::uint32_t j = j0; j < std::min(cols, j0 + kGroup); ++j) {
                    // A cell no DEM triangle covers has no ground point to look at.
                    if (lat[i][j] == 0 && lon[i][j] == 0 && h[i][j] == 0) {
                        azi[o][j] = 0;
                        inc[o][j] = 0;
                        continue;
                    }
                    const float lat_rad = lat[i][j] * degToRad, lon_rad = lon[i][j] * degToRad;
                    P[m] = ell.ell2xyz(lat_rad, lon_rad, h[i][j]);
                    at[m++] = j;
                }
                xyz2times(m, tAz, tRg, mosaic, orbit, P, 10, 1e-10, S, guesses);
                for (int k = 0; k < m; ++k) {
                    const std::uint32_t j = at[k];
                    const Vec3& Sk = S[k];
                    const Vec3 S0 = orbit.position(tAz[k] - 1.0), S1 = orbit.position(tAz[k] + 1.0);
                    const Vec3 look = Sk - P[k];
                    inc[o][j] = static_cast<real4>(std::acos(dot(look, Sk) / (norm(Sk) * norm(look))) / kDegToRad);
                    // Local north at the satellite: S x ((0, 0, 100) x S).
                    const Vec3 north{-100.0 * Sk.x * Sk.z, -100.0 * Sk.y * Sk.z, 100.0 * (Sk.x * Sk.x + Sk.y * Sk.y)};
                    const Vec3 before = Sk - S0, after = S1 - Sk;
                    const float a1 = static_cast<float>(std::acos(dot(north, before) / (norm(before) * norm(north))));
                    const float a2 = static_cast<float>(std::acos(dot(north, after) / (norm(after) * norm(north))));
                    const float half = (a2 + a1) * 0.5f;
                    azi[o][j] = static_cast<real4>(half * (-180.0 / kPi));
                }
            }
        });
    }
    capture.rethrow();
}

} // namespace

int RadarLlhBlocks::lastRow(int block) const
{
    return std::min(firstRow(block) + rowsPerBlock - 1, rows - 1);
}

RadarLlhBlocks radar_llh_blocks(int lines, int multiAz, double lonStep_deg)
{
    if (multiAz < 1 || lines < 1 || !(lonStep_deg > 0))
        throw_proc_error("radar coding blocks of %d lines, azimuth looks %d, DEM step %g are undefined \n", lines,
                         multiAz, lonStep_deg);
    RadarLlhBlocks b;
    b.rows = lines / multiAz;
    b.oversample = std::max(1, static_cast<int>(std::round(kReferencePosting_deg / lonStep_deg)));
    // A DEM much finer than 3 arc-seconds would give 0 rows per block (and no end).
    b.rowsPerBlock = std::max(1, kBlockLineBudget / multiAz / b.oversample / b.oversample);
    b.blocks = (lines - 1) / multiAz / b.rowsPerBlock + 1;
    return b;
}

void grid_radar_llh(const BurstParams& mosaic, const Orbit& orbit, const char* demPath, int multiAz, int multiRg,
                    int firstCol, int lastCol, int firstRow, int lastRow, matrix<real4>& lon, matrix<real4>& lat,
                    matrix<real4>& height, double marginLat, double marginLon, double ratio)
{
    if (multiAz < 1 || multiRg < 1) throw_proc_error("look factors must be at least 1: %d %d \n", multiAz, multiRg);
    const long long blockRows = static_cast<long long>(lastRow) - firstRow + 1;
    const long long blockCols = static_cast<long long>(lastCol) - firstCol + 1;
    for (const matrix<real4>* m : {&lon, &lat, &height})
        if (blockRows < 1 || blockCols < 1 || m->lines() != blockRows || m->pixels() != blockCols)
            throw_proc_error("radar coding block of rows %d..%d, columns %d..%d does not fit a %u x %u grid \n",
                             firstRow, lastRow, firstCol, lastCol, m->lines(), m->pixels());

    DemRaster dem;
    dem.open(demPath);
    RadarWindow window;
    window.firstLine = multiAz * firstRow;
    window.lastLine = multiAz * (lastRow + 1) - 1;
    window.firstPixel = multiRg * firstCol;
    window.lastPixel = multiRg * (lastCol + 1) - 1;
    const DemWindow win = dem_window(dem, mosaic, orbit, window, DemWindowSpec::givenMargins(marginLat, marginLon));
    if (!win.extentInside(dem)) throw ProcError("the size of dem is small than it is needed");
    // The extent lies between the first and last posts; rounding must not step past them.
    const int r0 = std::max(win.firstRow, 0), r1 = std::min(win.lastRow, dem.height - 1);
    const int c0 = std::max(win.firstCol, 0), c1 = std::min(win.lastCol, dem.width - 1);
    const int nRows = r1 - r0 + 1, nCols = c1 - c0 + 1;
    if (nRows < 1 || nCols < 1) return;
    const matrix<int16> posts = dem.readBlock(c0, r0, nCols, nRows);
    const double north = dem.north, west = dem.west, latStep = dem.latStep, lonStep = dem.lonStep;
    dem.close();

    // Each post: its value layers and its multilooked mosaic row (y) and column (x).
    // Latitudes and longitudes are interpolated as offsets from a point one post beyond
    // the window (never 0 inside it), so that float32 keeps their precision until the
    // one rounding of the output.
    const double latRef = north - (r0 - 1) * latStep, lonRef = west + (c0 - 1) * lonStep;
    const auto rows = static_cast<std::uint32_t>(nRows), cols = static_cast<std::uint32_t>(nCols);
    matrix<real4> y(rows, cols), x(rows, cols), h(rows, cols), postLat(rows, cols), postLon(rows, cols);
    const Ellipsoid ell;
    OmpExceptionCapture capture;
#pragma omp parallel for schedule(static)
    for (int i = 0; i < nRows; ++i) {
        if (capture.failed()) continue;
        capture.run([&] {
            const double lat_deg = north - (r0 + i) * latStep;
            std::vector<double> line(cols), pixel(cols);
            xyz2lp_row(nCols, line.data(), pixel.data(), mosaic, orbit, [&](int j) {
                const double lon_deg = west + (c0 + j) * lonStep;
                const double hm = posts[i][j] == kDemVoid ? 0.0 : posts[i][j];
                h[i][j] = static_cast<real4>(hm);
                postLat[i][j] = static_cast<real4>(lat_deg - latRef);
                postLon[i][j] = static_cast<real4>(lon_deg - lonRef);
                return ell.ell2xyz(lat_deg * kDegToRad, lon_deg * kDegToRad, hm);
            });
            for (int j = 0; j < nCols; ++j) {
                const LookCellPosition cell = look_cell_position(line[j], pixel[j], multiAz, multiRg);
                y[i][j] = static_cast<real4>(cell.row);
                x[i][j] = static_cast<real4>(cell.col);
            }
        });
    }
    capture.rethrow();

    // One triangulation for the three value layers, Delaunay in ground proportions: the
    // ratio is per full-resolution sample and line, the points are in multilooked columns
    // and rows. Triangulated in strips on all threads; the layers gridded in one pass.
    const std::vector<DelaunayTriangle> triangles =
        triangulate_scaled_for_grid(y, x, ratio * static_cast<double>(multiRg) / multiAz, parallel_strips(y.size()),
                                    firstRow, lastRow, firstCol, lastCol);
    griddatalinear(triangles, y, x, {{&h, &height}, {&postLon, &lon}, {&postLat, &lat}}, firstRow, firstCol);
#pragma omp parallel for schedule(static)
    for (std::uint32_t i = 0; i < lon.lines(); ++i)
        for (std::uint32_t j = 0; j < lon.pixels(); ++j) {
            if (lon[i][j] != 0) lon[i][j] = static_cast<real4>(lonRef + lon[i][j]);
            if (lat[i][j] != 0) lat[i][j] = static_cast<real4>(latRef + lat[i][j]);
        }
}

void compute_radar_llh(std::string demPath, const BurstParams& mosaic, const OrbitStateVectors& orbitVectors,
                       int multiAz, int multiRg, const char* latPath, const char* lonPath, const char* demOutPath,
                       const char* aziPath, const char* incPath, ExternalUI* ui, const SetCommit& commit)
{
    if (!latPath || !lonPath || !demOutPath || (!aziPath) != (!incPath))
        throw ProcError("radar coding needs the three position paths and both or neither angle path \n");
    require_grid(mosaic, multiAz, multiRg);
    show(ui, "  Geocode lon lat hgt in radar coordinate");
    Orbit orbit;
    orbit.initialize(orbitVectors, kOrbitAutoPolynomial);

    // Ground proportions of the grid (first to last sample and line).
    const double ratio = ground_pixel_ratio(mosaic, orbit, PixelSizeDivisor::Steps);

    // Margins for the terrain: how far the scene centre moves on the ground between the
    // lowest and 1.5 x the highest height under the scene (measured 0.16 degree around it).
    DemRaster dem;
    dem.open(demPath);
    const DemWindow scene = burst_dem_window(dem, mosaic, orbit, DemWindowSpec::measuredHeights(true, 0, 0));
    if (!scene.extentInside(dem)) throw ProcError("the size of dem is smaller than it is needed \n");
    const RadarLlhBlocks blocks = radar_llh_blocks(mosaic.lines, multiAz, dem.lonStep);
    dem.close();

    PendingFiles files;
    const std::string tmp[3] = {files.add(latPath), files.add(lonPath), files.add(demOutPath)};
    BinaryFileWriter latOut, lonOut, demOut;
    if (!latOut.open(tmp[0]) || !lonOut.open(tmp[1]) || !demOut.open(tmp[2]))
        throw_proc_error("binary file %s  %s  %s create  error !\n", latPath, lonPath, demOutPath);
    const bool angles = aziPath != nullptr;
    BinaryFileWriter aziOut, incOut;
    if (angles && (!aziOut.open(files.add(aziPath)) || !incOut.open(files.add(incPath))))
        throw_proc_error("binary file %s  %s  creat  error !\n", aziPath, incPath);

    const int cols = mosaic.samples / multiRg;
    for (int b = 0; b < blocks.blocks; ++b) {
        show(ui, strfmt("        Compute Geo info for block %d of %d", b + 1, blocks.blocks));
        const int first = blocks.firstRow(b), last = blocks.lastRow(b);
        if (last < first) continue;
        const auto n = static_cast<std::uint32_t>(last - first + 1);
        matrix<real4> lon(n, cols), lat(n, cols), height(n, cols);
        grid_radar_llh(mosaic, orbit, demPath.c_str(), multiAz, multiRg, 0, cols - 1, first, last, lon, lat, height,
                       scene.latMargin_rad, scene.lonMargin_rad, ratio);
        // The block's positions are written while its angles are computed from them,
        // and the angles in parts, each written while the next is computed. The last
        // block's files are handed to the disk there too: renamed over a previous run's
        // files, they would be written out in the rename.
        const bool lastBlock = b + 1 == blocks.blocks;
        std::future<void> writing = std::async(std::launch::async, [&] {
            demOut.write(height);
            latOut.write(lat);
            lonOut.write(lon);
            if (lastBlock)
                for (BinaryFileWriter* f : {&demOut, &latOut, &lonOut}) f->close(true);
        });
        if (angles) {
            constexpr std::uint32_t kParts = 8;
            const std::uint32_t partRows = (n + kParts - 1) / kParts;
            std::future<void> angleWriting;
            for (std::uint32_t r0 = 0; r0 < n; r0 += partRows) {
                const std::uint32_t r1 = std::min(n, r0 + partRows);
                auto azi = std::make_shared<matrix<real4>>(r1 - r0, cols);
                auto inc = std::make_shared<matrix<real4>>(r1 - r0, cols);
                look_angles(mosaic, orbit, multiAz, first, lat, lon, height, r0, r1, *azi, *inc);
                if (angleWriting.valid()) angleWriting.get();
                angleWriting = std::async(std::launch::async, [&, azi, inc, done = lastBlock && r1 == n] {
                    aziOut.write(*azi);
                    incOut.write(*inc);
                    if (done)
                        for (BinaryFileWriter* f : {&aziOut, &incOut}) f->close(true);
                });
            }
            if (angleWriting.valid()) angleWriting.get();
        }
        writing.get();
    }
    for (BinaryFileWriter* f : {&latOut, &lonOut, &demOut, &aziOut, &incOut}) f->close();
    commit_or_hand_over(files, commit);
}

void compute_look_angles(const BurstParams& mosaic, const Orbit& orbit, const char* demOutPath, const char* latPath,
                         const char* lonPath, int multiAz, int multiRg, const char* aziPath, const char* incPath)
{
    require_grid(mosaic, multiAz, multiRg);
    const auto rows = static_cast<std::uint32_t>(mosaic.lines / multiAz);
    const auto cols = static_cast<std::uint32_t>(mosaic.samples / multiRg);
    matrix<real4> lat(rows, cols), lon(rows, cols), h(rows, cols);
    bool read = false;
    try {
        read = read_binary_matrix(latPath, lat) && read_binary_matrix(lonPath, lon) &&
               read_binary_matrix(demOutPath, h);
    } catch (const ProcError&) {
        read = false; // a file shorter than the grid
    }
    if (!read) throw_proc_error("binary file %s  %s  %s open  error !\n", latPath, lonPath, demOutPath);

    PendingFiles files;
    const std::string aziTmp = files.add(aziPath), incTmp = files.add(incPath);
    BinaryFileWriter aziOut, incOut;
    if (!aziOut.open(aziTmp) || !incOut.open(incTmp))
        throw_proc_error("binary file %s  %s  creat  error !\n", aziPath, incPath);

    matrix<real4> azi(rows, cols), inc(rows, cols);
    look_angles(mosaic, orbit, multiAz, 0, lat, lon, h, 0, rows, azi, inc);
    aziOut.write(azi);
    incOut.write(inc);
    aziOut.close();
    incOut.close();
    files.commit();
}
