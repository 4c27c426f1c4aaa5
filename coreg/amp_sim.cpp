/*
 * Simulates a radar-geometry amplitude image and a height map of one burst from a DEM. The DEM
 * block covering the burst is read, its voids are set to 0, and it is oversampled by
 * oversample_dem. Each node is then placed in Earth-fixed coordinates, given a surface normal, and
 * mapped to multilooked line and pixel together with its viewing cosines. Triangle interpolation
 * resamples height, squared local-incidence cosine and incidence cosine onto the multilooked grid,
 * and a per-pixel slope term turns them into amplitude. The large node grids live inside inner
 * scopes, so they are released before the next stage allocates.
 */
#include "coreg/amp_sim.h"

#include <array>
#include <cmath>
#include <vector>

#include "coreg/burst_pair.h"
#include "coreg/interp_kernel.h"
#include "coreg/triangle_interp.h"
#include "foundation/dem_window.h"
#include "foundation/gdal_image.h"
#include "foundation/orbit.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Position and normal grids of the oversampled DEM nodes (single precision).
struct NodeGeometry {
    matrix<real4> X, Y, Z, nx, ny, nz;
};

} // namespace

// Interpolates a short-integer DEM onto a grid factor times denser, where output node (i, j) lies
// at input position (i/factor, j/factor), so every input node reappears every factor samples; it
// returns true or throws ProcError on a factor below 2 or a wrongly sized output.
bool oversample_dem(matrix<real4>& out, const matrix<int16>& in, int factor, const InterpKernel& kernel)
{
    if (factor < 2) throw ProcError("dem ovsample factor <= 1");
    const int inLines = static_cast<int>(in.lines()), inPixels = static_cast<int>(in.pixels());
    if (static_cast<long>(out.lines()) != static_cast<long>(inLines - 1) * factor + 1 ||
        static_cast<long>(out.pixels()) != static_cast<long>(inPixels - 1) * factor + 1)
        throw ProcError("output oversample data size is wrong");
    // The kernel window for base node ib covers input samples ib-half+1 through ib+half.
    const int half = kernel.taps() / 2, taps = kernel.taps();
    std::vector<int> rowIndex(static_cast<size_t>(factor));
    const float inv = 1.0f / static_cast<float>(factor);
    // Kernel row for each fractional offset k/factor: with factor 4 and 1000 positions, k = 1
    // selects row 250.
    for (int k = 0; k < factor; ++k)
        rowIndex[static_cast<size_t>(k)] =
            static_cast<int>(static_cast<float>(k) * inv * static_cast<float>(kernel.positions()));

    const int outLines = static_cast<int>(out.lines()), outPixels = static_cast<int>(out.pixels());
#pragma omp parallel for schedule(static)
    for (int i = 0; i < outLines; ++i) {
        // ib is the input node at or above the output row, and fi is how many oversampled steps
        // lie beyond it.
        const int ib = i / factor, fi = i % factor;
        float* o = out[static_cast<std::uint32_t>(i)];
        for (int j = 0; j < outPixels; ++j) {
            const int jb = j / factor, fj = j % factor;
            // Output rows or columns falling on the last input row or column take the node value
            // at (ib, jb), since no following node exists to interpolate towards.
            if (ib == inLines - 1 || jb == inPixels - 1) {
                o[j] = in[static_cast<std::uint32_t>(ib)][jb];
            } else if (jb < half - 1 || jb >= inPixels - half || ib < half - 1 || ib >= inLines - half) {
                // The kernel would reach past the block: bilinear between the four nodes.
                const float tr = static_cast<float>(fi) / static_cast<float>(factor);
                const float tc = static_cast<float>(fj) / static_cast<float>(factor);
                const int16* a = in[static_cast<std::uint32_t>(ib)] + jb;
                const int16* b = in[static_cast<std::uint32_t>(ib + 1)] + jb;
                o[j] = a[0] * (1 - tr) * (1 - tc) + a[1] * (1 - tr) * tc + b[0] * tr * (1 - tc) + b[1] * tr * tc;
            } else {
                // Reached only when the taps-wide window fits the block: with 6 taps (half 3)
                // columns need 2 <= jb <= inPixels-4, and rows likewise. The kernel is applied
                // separably, columns in the inner sum and rows in the outer.
                const double* wr = kernel.row(rowIndex[static_cast<size_t>(fi)]);
                const double* wc = kernel.row(rowIndex[static_cast<size_t>(fj)]);
                float sum = 0.0f;
                for (int k = 0; k < taps; ++k) {
                    const int16* src = in[static_cast<std::uint32_t>(ib - half + 1 + k)] + (jb - half + 1);
                    float inner = 0.0f;
                    for (int m = 0; m < taps; ++m) inner = static_cast<float>(inner + wc[m] * src[m]);
                    sum = static_cast<float>(sum + wr[k] * inner);
                }
                o[j] = sum;
            }
        }
    }
    return true;
}

// Fills sim_amp and radardem, which must be pre-sized to lines/mlAz x samples/mlRg (truncated),
// from the DEM at demPath. It throws ProcError on bad look factors, sizes or DEM coverage, and
// returns false only when building the cubic kernel or oversampling fails.
bool simulate_radarcode_amp(matrix<real4>& sim_amp, matrix<real4>& radardem, const BurstParams& burst,
                            const Orbit& orbit, int mlAz, int mlRg, std::string demPath, int oversampling)
{
    if (mlAz < 1 || mlRg < 1) throw_proc_error("look factors must be at least 1: %d %d \n", mlAz, mlRg);
    const int rowsMl = burst.lines / mlAz, colsMl = burst.samples / mlRg;
    if (rowsMl < 1 || colsMl < 1 || static_cast<int>(sim_amp.lines()) != rowsMl ||
        static_cast<int>(sim_amp.pixels()) != colsMl || static_cast<int>(radardem.lines()) != rowsMl ||
        static_cast<int>(radardem.pixels()) != colsMl)
        throw ProcError("problems about size of return sim_amp and radardem");
    if (oversampling < 1) throw ProcError("dem ovsample factor <= 1");

    DemRaster dem;
    dem.open(demPath);
    const DemWindow win = burst_dem_window(dem, burst, orbit, DemWindowSpec::measuredHeights(false, 1, 10));
    if (!win.inside(dem))
        throw ProcError("input dem region is smaller than required in SAR imge amplitude simulation");
    // Row index grows southwards and column index eastwards from the DEM's north-west corner.
    const double latTop = dem.north - win.firstRow * dem.latStep;
    const double lonLeft = dem.west + win.firstCol * dem.lonStep;

    // Heights of the oversampled block; voids count as height 0.
    matrix<real4> height;
    {
        // The block is all that is needed from the DEM, so the file is closed right after reading.
        matrix<int16> block = dem.readBlock(win.firstCol, win.firstRow, win.cols(), win.rows());
        dem.close();
        for (int16& h : block)
            if (h == -32768) h = 0;
        const int f = oversampling;
        height.resize(static_cast<std::uint32_t>((win.rows() - 1) * f + 1),
                      static_cast<std::uint32_t>((win.cols() - 1) * f + 1));
        if (f == 1) {
            // With factor 1 the formula (n-1)*1+1 gives the block's own size, so heights are
            // copied element by element.
            for (std::uint32_t k = 0; k < block.size(); ++k) height.data()[k] = block.data()[k];
        } else {
            InterpKernel cubic;
            if (!create_cubic_kernel(cubic, kCubicKernelType, 1000, 6)) return false;
            if (!oversample_dem(height, block, f, cubic)) return false;
        }
    }
    const int rows = static_cast<int>(height.lines()), cols = static_cast<int>(height.pixels());
    // (n-1)f+1 nodes spanning the extent of n nodes are step/f apart.
    const float latStepOs = static_cast<float>(dem.latStep / oversampling);
    const float lonStepOs = static_cast<float>(dem.lonStep / oversampling);

    // Ground distance per multilooked line: the triangulation's along-track scale, so that
    // the plane (scale * line / mlAz, ground range) is isotropic on the ground.
    const float scale = static_cast<float>(ground_line_spacing(burst, orbit) * mlAz);

    const auto urows = static_cast<std::uint32_t>(rows), ucols = static_cast<std::uint32_t>(cols);
    // Per-node radar line and pixel (multilooked units) and ground range, the coordinates the
    // triangulation works in.
    matrix<real4> lineGrid(urows, ucols), pixelGrid(urows, ucols);
    matrix<real8> groundRange(urows, ucols);
    // The three layers are stacked by rows: node row i holds height at i, cos^2 local incidence at
    // i+rows, and cos incidence at i+2*rows.
    matrix<real4> layers(3 * urows, ucols); // height, cos^2 local incidence, cos incidence
    {
        NodeGeometry g{matrix<real4>(urows, ucols), matrix<real4>(urows, ucols), matrix<real4>(urows, ucols),
                       matrix<real4>(urows, ucols), matrix<real4>(urows, ucols), matrix<real4>(urows, ucols)};
        const Ellipsoid ell;
        // Pass 1: Earth-fixed positions of the nodes.
#pragma omp parallel for schedule(static)
        for (int i = 0; i < rows; ++i) {
            // Row 0 is the northernmost node row, at latTop.
            const float lat_deg = static_cast<float>(latTop - static_cast<double>(static_cast<float>(i) * latStepOs));
            const float lat_rad = static_cast<float>(lat_deg * kPi / 180.0);
            for (int j = 0; j < cols; ++j) {
                const float lon_deg =
                    static_cast<float>(lonLeft + static_cast<double>(static_cast<float>(j) * lonStepOs));
                const float lon_rad = static_cast<float>(lon_deg * kPi / 180.0);
                const float h = height[static_cast<std::uint32_t>(i)][j];
                const Vec3 P = ell.ell2xyz(lat_rad, lon_rad, h);
                layers[static_cast<std::uint32_t>(i)][j] = h;
                g.X[static_cast<std::uint32_t>(i)][j] = static_cast<float>(P.x);
                g.Y[static_cast<std::uint32_t>(i)][j] = static_cast<float>(P.y);
                g.Z[static_cast<std::uint32_t>(i)][j] = static_cast<float>(P.z);
            }
        }
        // Heights are now held in the first block of layers, so the separate grid is freed early.
        height.release();

        // Pass 2: normals from central differences (one-sided on the block's edges):
        // north-going times west-going, pointing away from the Earth.
        auto at = [&](int i, int j) {
            const auto u = static_cast<std::uint32_t>(i);
            return std::array<float, 3>{g.X[u][j], g.Y[u][j], g.Z[u][j]};
        };
#pragma omp parallel for schedule(static)
        for (int i = 0; i < rows; ++i) {
            // Edges use one-sided differences: row 0 pairs rows 0 and 1, and the last row pairs
            // rows-2 and rows-1; columns are handled the same way.
            const int iUp = i == 0 ? 0 : (i == rows - 1 ? rows - 2 : i - 1);
            const int iDown = i == 0 ? 1 : (i == rows - 1 ? rows - 1 : i + 1);
            for (int j = 0; j < cols; ++j) {
                const int jLeft = j == 0 ? 0 : (j == cols - 1 ? cols - 2 : j - 1);
                const int jRight = j == 0 ? 1 : (j == cols - 1 ? cols - 1 : j + 1);
                const auto pu = at(iUp, j), pd = at(iDown, j), pl = at(i, jLeft), pr = at(i, jRight);
                // Because rows grow southwards, up minus down points north and left minus right
                // points west; north cross west points up, away from the Earth.
                const Vec3 a{pu[0] - pd[0], pu[1] - pd[1], pu[2] - pd[2]};
                const Vec3 b{pl[0] - pr[0], pl[1] - pr[1], pl[2] - pr[2]};
                const Vec3 n = cross(a, b);
                const auto u = static_cast<std::uint32_t>(i);
                g.nx[u][j] = static_cast<float>(n.x);
                g.ny[u][j] = static_cast<float>(n.y);
                g.nz[u][j] = static_cast<float>(n.z);
            }
        }

        // Pass 3: radar coordinates and viewing geometry of every node.
        OmpExceptionCapture capture;
#pragma omp parallel for schedule(static)
        for (int i = 0; i < rows; ++i) {
            // Exceptions cannot cross an OpenMP region, so each row runs inside capture, rows
            // after a failure are skipped, and rethrow raises the error once the loop is done.
            if (capture.failed()) continue;
            capture.run([&] {
                const auto u = static_cast<std::uint32_t>(i);
                for (int j = 0; j < cols; ++j) {
                    const Vec3 P{g.X[u][j], g.Y[u][j], g.Z[u][j]};
                    const Vec3 N{g.nx[u][j], g.ny[u][j], g.nz[u][j]};
                    double line, pixel;
                    Vec3 S;
                    // d runs from the node to the satellite position S returned with the radar
                    // coordinates.
                    xyz2lp(line, pixel, burst, orbit, P, &S);
                    const Vec3 d = S - P;
                    const double nd = norm(d);
                    // Local incidence is measured against the surface normal, incidence against
                    // the node's geocentric radial, and the look angle at the satellite between S
                    // and the line of sight.
                    const float cosLoc = static_cast<float>(dot(N, d) / (norm(N) * nd));
                    const float cosInc = static_cast<float>(dot(P, d) / (norm(P) * nd));
                    const float cosLook = static_cast<float>(dot(S, d) / (norm(S) * nd));
                    const float sinLook = std::sqrt(1.0f - cosLook * cosLook);
                    // Dividing by the look factors puts the node directly in multilooked line and
                    // pixel units.
                    lineGrid[u][j] = static_cast<float>(line / mlAz);
                    pixelGrid[u][j] = static_cast<float>(pixel / mlRg);
                    // Slant range from the pixel's range time times the speed of light, projected
                    // by the sine of the look angle to a ground distance.
                    groundRange[u][j] =
                        sinLook * ((pixel * burst.rangeSampleTime + burst.rangeStart) * kSpeedOfLight);
                    layers[u + urows][j] = cosLoc * cosLoc;
                    layers[u + 2 * urows][j] = cosInc;
                }
            });
        }
        capture.rethrow();
    } // positions and normals released

    matrix<real4> radar(3 * static_cast<std::uint32_t>(rowsMl), static_cast<std::uint32_t>(colsMl));
    // Interpolates all three stacked layers onto multilooked rows 0..rowsMl-1 and columns
    // 0..colsMl-1; radar keeps the same stacking as layers.
    if (!triangle_interp_special(radar, lineGrid, pixelGrid, groundRange, layers, scale, 0, rowsMl - 1, 0,
                                 colsMl - 1))
        throw ProcError("Error in triangle_interp_special");
    const auto urowsMl = static_cast<std::uint32_t>(rowsMl);
    // The first block of radar holds the interpolated heights.
    for (std::uint32_t r = 0; r < urowsMl; ++r)
        for (int c = 0; c < colsMl; ++c) radardem[r][c] = radar[r][c];

    // Backscatter: the ground patch a range cell sees (slope along range and incidence)
    // times the squared cosine of the local incidence.
    const float rho = static_cast<float>(burst.rangePixelSpacing);
    const float alpha = static_cast<float>(burst.azimuthPixelSpacing);
#pragma omp parallel for schedule(static)
    for (int r = 0; r < rowsMl; ++r) {
        const auto u = static_cast<std::uint32_t>(r);
        const float* h = radardem[u];
        const float* q = radar[u + urowsMl];
        const float* cosTheta = radar[u + 2 * urowsMl];
        for (int c = 0; c < colsMl; ++c) {
            // Height change across one full-resolution sample (the span of rho) at the
            // node itself: the central difference of the neighbouring multilooked pixels
            // (2 mlRg samples apart), one-sided on the first and last pixel. A one-sided
            // difference would describe the slope half a multilooked pixel away and move
            // every slope feature of the simulation by half a pixel along range.
            float dh = 0.0f;
            if (colsMl > 1) {
                if (c == 0) dh = h[1] - h[0];
                else if (c + 1 == colsMl) dh = h[c] - h[c - 1];
                else dh = 0.5f * (h[c + 1] - h[c - 1]);
                // Example: mlRg 4 with neighbours at 100 m and 108 m gives 0.5 * 8 = 4 m per
                // multilooked pixel, which is 1 m per sample.
                dh /= static_cast<float>(mlRg);
            }
            const float ct = cosTheta[c];
            // Example: rho 2, cos incidence 0.8 (sine 0.6), flat ground gives 1.6 / 0.6 = 2.67,
            // while a 1 m rise gives 2.6 / 0.6 = 4.33.
            const double ratio = (dh + rho * ct) / std::sqrt(1.0f - ct * ct);
            // Amplitude is the patch width times the azimuth spacing (a ground area) weighted by
            // cos^2 of the local incidence.
            sim_amp[u][c] = std::fabs(static_cast<float>(ratio)) * (alpha * q[c]);
        }
    }
    return true;
}
