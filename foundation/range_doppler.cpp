/*
 * Converts between radar times and Earth-fixed points. The forward direction solves three
 * equations (zero Doppler, slant range, raised ellipsoid) for the ground point by Newton's method
 * from the burst centre; the inverse solves the one-dimensional Doppler equation for the azimuth
 * time, several points at once in lanes of eight. Line and pixel wrappers map linearly to and from
 * these times, and a failure to converge throws ProcError with a message formatted in the classic
 * locale.
 */
#include "foundation/range_doppler.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "foundation/proc_error.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Solves J d = F for the 3 x 3 matrix with rows r0, r1, r2 by its adjugate:
// the columns of J^-1 are (r1 x r2, r2 x r0, r0 x r1) / det. Works on the stack, so
// the per-pixel iteration allocates nothing; a singular J gives non-finite values,
// which the caller's convergence test rejects.
Vec3 solveRows(const Vec3& r0, const Vec3& r1, const Vec3& r2, const Vec3& F)
{
    const Vec3 c0 = cross(r1, r2);
    const Vec3 c1 = cross(r2, r0);
    const Vec3 c2 = cross(r0, r1);
    // det is the triple product r0 . (r1 x r2); the three cofactor columns are weighted by the
    // components of F.
    const double det = dot(r0, c0);
    return (1.0 / det) * (F.x * c0 + F.y * c1 + F.z * c2);
}

// The classic locale keeps decimal points in messages whatever the global locale is.
std::ostringstream classicStream()
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    return os;
}

} // namespace

int times2xyz(double tAzi, double tRange, const Ellipsoid& ellipsoid, const BurstParams& burstParams,
              const Orbit& orbit, Vec3& point, double height, int maxIterations, double criterion)
{
    const Vec3 S = orbit.position(tAzi);
    const Vec3 V = orbit.velocity(tAzi);
    const double range = tRange * kSpeedOfLight;
    const double range2 = range * range;
    // The ellipsoid raised by height has semi-axes a + h and b + h, and their inverse squares are
    // computed once outside the loop.
    const double ah = ellipsoid.a + height;
    const double bh = ellipsoid.b + height;
    const double inva2 = 1.0 / (ah * ah);
    const double invb2 = 1.0 / (bh * bh);

    Vec3 P = burstParams.centre;
    Vec3 delta;
    for (int iter = 0; iter < maxIterations; ++iter) {
        const Vec3 d = P - S;
        // Zero Doppler, slant range, and the ellipsoid raised by `height`.
        const Vec3 F{-dot(V, d), -(dot(d, d) - range2),
                     -((P.x * P.x + P.y * P.y) * inva2 + P.z * P.z * invb2 - 1.0)};
        // F holds the negated residuals, and the rows V, 2d and the ellipsoid gradient are their
        // derivatives in P, so the solved delta is the full Newton step.
        const Vec3 r1 = 2.0 * d;
        const Vec3 r2{2.0 * P.x * inva2, 2.0 * P.y * inva2, 2.0 * P.z * invb2};
        delta = solveRows(V, r1, r2, F);
        P = P + delta;
        // point is written only on convergence, so after a throw the caller's point keeps its old
        // value.
        if (std::fabs(delta.x) < criterion && std::fabs(delta.y) < criterion && std::fabs(delta.z) < criterion) {
            point = P;
            return iter;
        }
    }
    std::ostringstream os = classicStream();
    os << "line, pix -> x,y,z: maximum iterations (" << maxIterations << ") reached. "
       << "Criterium (m): " << criterion << "dx,dy,dz=" << delta.x << ", " << delta.y << ", " << delta.z;
    throw ProcError(os.str());
}

namespace {

// Points whose zero-Doppler iterations run side by side.
constexpr int kZeroDopplerLanes = 8;

// The zero-Doppler iteration of points[0 .. n), n <= kZeroDopplerLanes, each on its
// own: one Newton step of every point still iterating per round, so that the
// processor overlaps the points' long chains of dependent steps. Each point's
// arithmetic is that of iterating it alone. iterations[k]: the converging step. Each
// point starts from guesses[k] when given, else from the mid azimuth time.
void zero_doppler_times(int n, double* tAzi, double* tRange, const BurstParams& burstParams, const Orbit& orbit,
                        const Vec3* points, int maxIterations, double criterion, Vec3* satellites, int* iterations,
                        const double* guesses = nullptr)
{
    double t[kZeroDopplerLanes], step[kZeroDopplerLanes];
    bool done[kZeroDopplerLanes];
    for (int k = 0; k < n; ++k) {
        t[k] = guesses ? guesses[k] : burstParams.midAzimuthTime;
        step[k] = 0.0;
        done[k] = false;
    }
    int left = n;
    for (int iter = 0; iter < maxIterations && left > 0; ++iter)
        for (int k = 0; k < n; ++k) {
            if (done[k]) continue;
            Vec3 S, V, A;
            orbit.evaluate(t[k], S, V, A);
            const Vec3 d = points[k] - S;
            // Newton step on the Doppler function f(t) = V(t) . (P - S(t)).
            step[k] = -dot(V, d) / (dot(A, d) - dot(V, V));
            t[k] += step[k];
            if (std::fabs(step[k]) < criterion) {
                done[k] = true;
                --left;
                tAzi[k] = t[k];
                // The range is measured from the satellite position at the updated time, not from
                // S of this round.
                const Vec3 at = orbit.position(t[k]);
                tRange[k] = norm(points[k] - at) / kSpeedOfLight;
                if (satellites) satellites[k] = at;
                if (iterations) iterations[k] = iter;
            }
        }
    // Results of points that converged are already in the caller's arrays when a later point
    // throws; only the first unconverged point's step is reported.
    for (int k = 0; k < n; ++k)
        if (!done[k]) {
            std::ostringstream os = classicStream();
            os << "x,y,z -> line, pix: maximum iterations (" << maxIterations << ") reached. "
               << "Criterium (s):" << criterion << "dta (s)=" << step[k];
            throw ProcError(os.str());
        }
}

} // namespace

int xyz2times(double& tAzi, double& tRange, const BurstParams& burstParams, const Orbit& orbit,
              const Vec3& point, int maxIterations, double criterion, Vec3* satellite)
{
    int iterations = 0;
    // A single point runs as one lane, and its converging step index comes back through
    // iterations.
    zero_doppler_times(1, &tAzi, &tRange, burstParams, orbit, &point, maxIterations, criterion, satellite,
                       &iterations);
    return iterations;
}

void xyz2times(int n, double* tAzi, double* tRange, const BurstParams& burstParams, const Orbit& orbit,
               const Vec3* points, int maxIterations, double criterion, Vec3* satellites, const double* guesses)
{
    // Points go in groups of at most eight, so n = 20 runs groups of 8, 8 and 4; no per-point step
    // counts are returned.
    for (int first = 0; first < n; first += kZeroDopplerLanes)
        zero_doppler_times(std::min(kZeroDopplerLanes, n - first), tAzi + first, tRange + first, burstParams, orbit,
                           points + first, maxIterations, criterion, satellites ? satellites + first : nullptr,
                           nullptr, guesses ? guesses + first : nullptr);
}

int lp2xyz(double line, double pixel, const Ellipsoid& ellipsoid, const BurstParams& burstParams,
           const Orbit& orbit, Vec3& point, double height, int maxIterations, double criterion)
{
    const double tAzi = burstParams.azimuthStart + line * burstParams.azimuthTimeInterval;
    const double tRange = burstParams.rangeStart + pixel * burstParams.rangeSampleTime;
    return times2xyz(tAzi, tRange, ellipsoid, burstParams, orbit, point, height, maxIterations, criterion);
}

int lp2ell(double line, double pixel, const Ellipsoid& ellipsoid, const BurstParams& burstParams,
           const Orbit& orbit, double& lat, double& lon, double height)
{
    Vec3 P;
    // Fixed limits of 10 steps and 1e-6 m; the point is then turned into lat and lon by the
    // ellipsoid.
    const int iter = lp2xyz(line, pixel, ellipsoid, burstParams, orbit, P, height, 10, 1e-6);
    ellipsoid.xyz2ell(P, lat, lon);
    return iter;
}

namespace {

void times2lp(double tAzi, double tRange, const BurstParams& burstParams, double& line, double& pixel)
{
    // The inverse of the mappings in lp2xyz, so lines and pixels come out fractional.
    line = (tAzi - burstParams.azimuthStart) / burstParams.azimuthTimeInterval;
    pixel = (tRange - burstParams.rangeStart) / burstParams.rangeSampleTime;
}

} // namespace

int xyz2lp(double& line, double& pixel, const BurstParams& burstParams, const Orbit& orbit, const Vec3& point,
           Vec3* satellite)
{
    double tAzi = 0.0, tRange = 0.0;
    // Fixed limits of 10 steps and 1e-10 s, starting from the mid azimuth time.
    const int iter = xyz2times(tAzi, tRange, burstParams, orbit, point, 10, 1e-10, satellite);
    times2lp(tAzi, tRange, burstParams, line, pixel);
    return iter;
}

void xyz2lp(int n, double* line, double* pixel, const BurstParams& burstParams, const Orbit& orbit,
            const Vec3* points)
{
    // Each group's times go to local arrays of eight and are converted at once, so no array of n
    // times is allocated.
    double tAzi[kZeroDopplerLanes], tRange[kZeroDopplerLanes];
    for (int first = 0; first < n; first += kZeroDopplerLanes) {
        const int m = std::min(kZeroDopplerLanes, n - first);
        zero_doppler_times(m, tAzi, tRange, burstParams, orbit, points + first, 10, 1e-10, nullptr, nullptr);
        for (int k = 0; k < m; ++k) times2lp(tAzi[k], tRange[k], burstParams, line[first + k], pixel[first + k]);
    }
}

int xyz2satpos(Vec3& satellite, const BurstParams& burstParams, const Orbit& orbit, const Vec3& point)
{
    double line = 0.0, pixel = 0.0;
    // The line and pixel are computed and dropped; only the satellite position and the step count
    // are kept.
    return xyz2lp(line, pixel, burstParams, orbit, point, &satellite);
}

int ell2lp(double& line, double& pixel, const Ellipsoid& ellipsoid, const BurstParams& burstParams,
           const Orbit& orbit, double lat, double lon, double height)
{
    return xyz2lp(line, pixel, burstParams, orbit, ellipsoid.ell2xyz(lat, lon, height));
}

void RadarWindow::latLonExtent(const Ellipsoid& ellipsoid, const Orbit& orbit, const BurstParams& burstParams,
                               double latMargin, double lonMargin, double& latMin, double& latMax,
                               double& lonMin, double& lonMax) const
{
    // Corners in order first/first, first/last, last/last, last/first; the extent comes from these
    // four only, not from points along the window's edges.
    const int corners[4][2] = {
        {firstLine, firstPixel}, {firstLine, lastPixel}, {lastLine, lastPixel}, {lastLine, firstPixel}};
    double lat[4], lon[4];
    for (int k = 0; k < 4; ++k)
        lp2ell(corners[k][0], corners[k][1], ellipsoid, burstParams, orbit, lat[k], lon[k], 0.0);
    // Margins are added in radians before the whole extent is turned into degrees.
    latMin = *std::min_element(lat, lat + 4) - latMargin;
    latMax = *std::max_element(lat, lat + 4) + latMargin;
    lonMin = *std::min_element(lon, lon + 4) - lonMargin;
    lonMax = *std::max_element(lon, lon + 4) + lonMargin;
    const double toDeg = 180.0 / kPi;
    latMin *= toDeg;
    latMax *= toDeg;
    lonMin *= toDeg;
    lonMax *= toDeg;
}
