#pragma once
// Range-Doppler conversions between radar coordinates of a burst or mosaic and the
// Earth, by the zero-Doppler equations on an Orbit and the WGS84 Ellipsoid.
//
// Line l has azimuth time azimuthStart + l * azimuthTimeInterval (s of day); pixel p
// has one-way range time rangeStart + p * rangeSampleTime (s); slant range is the
// one-way time times 299792458 m/s. Lines and pixels may be fractional. Angles are
// radians, heights metres above the ellipsoid.
//
// The routines keep no state: they may run on many threads at once with one shared
// Orbit. A conversion that does not converge throws ProcError with its message.
#include "foundation/burst_params.h"
#include "foundation/ellipsoid.h"
#include "foundation/orbit.h"

constexpr double kSpeedOfLight = 299792458.0; // m/s

// Ground point seen at azimuth time tAzi and one-way range time tRange on the
// ellipsoid raised by `height`. Newton iteration from burstParams.centre; stops when
// every component of the step is below `criterion` (m). Returns the index of the
// converging step (0 for the first).
int times2xyz(double tAzi, double tRange, const Ellipsoid& ellipsoid, const BurstParams& burstParams,
              const Orbit& orbit, Vec3& point, double height, int maxIterations, double criterion);

// Zero-Doppler azimuth time and one-way range time of `point`. Newton iteration from
// burstParams.midAzimuthTime; stops when the time step is below `criterion` (s).
// With `satellite` given, also the satellite position at tAzi (the one the range is
// measured from). Returns the index of the converging step.
int xyz2times(double& tAzi, double& tRange, const BurstParams& burstParams, const Orbit& orbit,
              const Vec3& point, int maxIterations, double criterion, Vec3* satellite = nullptr);

// xyz2times of points[0 .. n) into tAzi[0 .. n) and tRange[0 .. n) (and satellites[0 ..
// n) when given), with the results of n calls: the points' iterations are interleaved,
// so that the processor overlaps them. With `guesses`, point k's iteration starts from
// guesses[k] (a time known to lie near its zero-Doppler time, such as its radar line's)
// instead of the mid azimuth time: fewer steps to the same time within `criterion`.
// Throws as xyz2times for a point that does not converge.
void xyz2times(int n, double* tAzi, double* tRange, const BurstParams& burstParams, const Orbit& orbit,
               const Vec3* points, int maxIterations, double criterion, Vec3* satellites = nullptr,
               const double* guesses = nullptr);

// Ground point of (line, pixel) at `height`: times2xyz, by default with 10 iterations and 1e-6 m.
int lp2xyz(double line, double pixel, const Ellipsoid& ellipsoid, const BurstParams& burstParams,
           const Orbit& orbit, Vec3& point, double height, int maxIterations = 10,
           double criterion = 1e-6);

// Latitude and longitude (radians) of (line, pixel) at `height` (10 iterations, 1e-6 m).
int lp2ell(double line, double pixel, const Ellipsoid& ellipsoid, const BurstParams& burstParams,
           const Orbit& orbit, double& lat, double& lon, double height);

// Fractional line and pixel of the Earth-fixed point (xyz2times with 10 iterations,
// 1e-10 s); with `satellite` given, also the satellite position at the point's
// zero-Doppler time. Returns the iteration count of xyz2times.
int xyz2lp(double& line, double& pixel, const BurstParams& burstParams, const Orbit& orbit, const Vec3& point,
           Vec3* satellite = nullptr);

// xyz2lp of points[0 .. n) into line[0 .. n) and pixel[0 .. n), the points iterated
// side by side as by xyz2times of several points.
void xyz2lp(int n, double* line, double* pixel, const BurstParams& burstParams, const Orbit& orbit,
            const Vec3* points);

// xyz2lp of a row of n ground points (a row of DEM posts), point(k) giving the
// Earth-fixed position of point k, into line[0 .. n) and pixel[0 .. n): the points go in
// groups of 8 iterated side by side, without a row of positions held.
template <class Point>
void xyz2lp_row(int n, double* line, double* pixel, const BurstParams& burstParams, const Orbit& orbit, Point point)
{
    constexpr int kGroup = 8;
    for (int first = 0; first < n; first += kGroup) {
        const int m = n - first < kGroup ? n - first : kGroup;
        Vec3 P[kGroup];
        for (int k = 0; k < m; ++k) P[k] = point(first + k);
        xyz2lp(m, line + first, pixel + first, burstParams, orbit, P);
    }
}

// Satellite position at the zero-Doppler time of `point` (xyz2times with 10 iterations,
// 1e-10 s). Returns the iteration count of xyz2times.
int xyz2satpos(Vec3& satellite, const BurstParams& burstParams, const Orbit& orbit, const Vec3& point);

// Fractional line and pixel of the ground point (lat, lon in radians, height in m)
// (xyz2lp of its Earth-fixed position).
int ell2lp(double& line, double& pixel, const Ellipsoid& ellipsoid, const BurstParams& burstParams,
           const Orbit& orbit, double lat, double lon, double height);

// A window of radar lines and pixels, all bounds inclusive.
struct RadarWindow {
    int firstLine = 0;
    int lastLine = 0;
    int firstPixel = 0;
    int lastPixel = 0;

    // Latitude/longitude extent of the window's four corners at height 0, widened by
    // the margins (radians); the results are in degrees.
    void latLonExtent(const Ellipsoid& ellipsoid, const Orbit& orbit, const BurstParams& burstParams,
                      double latMargin, double lonMargin, double& latMin, double& latMax, double& lonMin,
                      double& lonMax) const;
};
