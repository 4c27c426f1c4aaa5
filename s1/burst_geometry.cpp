/*
 * Derives one burst's timing and geometry from its subswath record, finds the geolocation-grid
 * cell around a given azimuth and range time, and interpolates latitude or longitude there
 * bilinearly. compute_burst_centres solves each burst's middle pixel against the orbit and stores
 * its centre in degrees. get_burst_params and match_burst read those stored centres, so they see
 * only zeros or nothing until it has run. match_burst picks, among all products, the burst whose
 * stored centre lies nearest in latitude within tolerances scaled by the burst's extent.
 */
#include "s1/burst_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/ellipsoid.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;

const SubswathRecord& subswath_of(const SceneRecord& scene, int subswathNumber)
{
    // Subswath numbers 1 to 3 map to the indices 0 to 2 of scene.subswaths.
    if (subswathNumber < 1 || subswathNumber > 3) throw ProcError(strfmt("no subswath IW%d \n", subswathNumber));
    return scene.subswaths[static_cast<std::size_t>(subswathNumber - 1)];
}

double value_at(const SceneRecord& scene, double azimuthTime, double rangeTime, int subswathNumber,
                const ListArray<double> SubswathRecord::*grid)
{
    GeoGridCell cell;
    locate_in_geolocation_grid(scene, azimuthTime, rangeTime, subswathNumber, cell);
    // A negative row0 means no row bracket was found, and the value is NaN.
    if (cell.row0 < 0) return std::numeric_limits<double>::quiet_NaN();
    const ListArray<double>& G = subswath_of(scene, subswathNumber).*grid;
    const std::size_t r0 = static_cast<std::size_t>(cell.row0), r1 = static_cast<std::size_t>(cell.row1);
    const std::size_t c0 = static_cast<std::size_t>(cell.col0), c1 = static_cast<std::size_t>(cell.col1);
    // The grid rows may be shorter than the cell asks for; a cell that falls off them gives NaN
    // and no read out of range.
    if (G.size() <= r1 || G[r0].size() <= c1 || G[r1].size() <= c1) return std::numeric_limits<double>::quiet_NaN();
    const double fc = cell.colFraction, fr = cell.rowFraction;
    // Bilinear: with fc = 0.25, fr = 0.5 and corners G[r0] = 10, 14 and G[r1] = 20, 24, the rows
    // give 11 and 21, and the result is 16.
    return (fc * G[r0][c1] + (1 - fc) * G[r0][c0]) * (1 - fr) + (fc * G[r1][c1] + (1 - fc) * G[r1][c0]) * fr;
}

} // namespace

void get_burst_params(const SubswathRecord& s, BurstParams& p, int burst, BurstTiming timing)
{
    // The index must lie within both burstCount and the stored start times.
    if (burst < 0 || burst >= s.burstCount || static_cast<std::size_t>(burst) >= s.burstStartTime.size())
        throw ProcError(strfmt("burst index %d outside the %d bursts of the subswath \n", burst, s.burstCount));
    const std::size_t b = static_cast<std::size_t>(burst);
    const bool corrected = timing == BurstTiming::Corrected;
    // Only Corrected timing uses the per-burst offsets, and a missing entry counts as 0. With any
    // other timing both offsets are 0.
    const double azOffset = corrected && b < s.azimuthOffsetLines.size() ? s.azimuthOffsetLines[b] : 0.0;
    const double rgOffset = corrected && b < s.rangeOffsetSamples.size() ? s.rangeOffsetSamples[b] : 0.0;
    p.lines = s.linesPerBurst;
    p.samples = s.samplesPerBurst;
    p.azimuthTimeInterval = s.azimuthTimeInterval;
    p.rangeSampleTime = 0.5 / s.rangeSamplingRate;
    // The start moves earlier by offset lines times the line interval: 2 lines at 0.002 s give
    // 0.004 s.
    p.azimuthStart = s.burstStartTime[b] - azOffset * s.azimuthTimeInterval;
    p.rangeStart = s.nearRangeTime - rgOffset * p.rangeSampleTime;
    p.wavelength = s.wavelength;
    p.azimuthOffsetLines = corrected ? azOffset : 0.0;
    p.rangeOffsetSamples = corrected ? rgOffset : 0.0;
    p.rangePixelSpacing = s.rangePixelSpacing;
    p.azimuthPixelSpacing = s.azimuthPixelSpacing;
    p.rangeBandwidth = s.rangeBandwidth;
    p.azimuthBandwidth = s.azimuthBandwidth;
    p.midSwathRangeTime = s.midSwathRangeTime;
    p.heading = s.platformHeading;
    // lines / 2 is integer division: 1501 lines give 750 intervals after the start.
    p.midAzimuthTime = (p.lines / 2) * p.azimuthTimeInterval + p.azimuthStart;
    // The range offset deliberately does not move the mid range time.
    p.midRangeTime = (p.samples / 2) * p.rangeSampleTime + s.nearRangeTime;
    // Centres not yet stored give latitude and longitude 0, so centre is then the ellipsoid point
    // at 0, 0.
    const double lat = b < s.burstCentreLat.size() ? s.burstCentreLat[b] : 0.0;
    const double lon = b < s.burstCentreLon.size() ? s.burstCentreLon[b] : 0.0;
    p.centre = Ellipsoid().ell2xyz(lat * kDegToRad, lon * kDegToRad, 0.0);
}

void locate_in_geolocation_grid(const SceneRecord& scene, double azimuthTime, double rangeTime, int subswathNumber,
                                GeoGridCell& cell)
{
    const SubswathRecord& s = subswath_of(scene, subswathNumber);
    cell = GeoGridCell();
    const int C = s.gridCols;
    const int R = s.gridRows;
    // The grid arrays must be at least as large as the counts claim before T and the rows are
    // indexed.
    const bool shaped = R >= 1 && s.gridSlantRangeTime.size() >= 1 &&
                        s.gridSlantRangeTime[0].size() >= static_cast<std::size_t>(std::max(C, 0)) &&
                        s.gridAzimuthTime.size() >= static_cast<std::size_t>(R);
    if (C < 2 || !shaped) {
        // No column bracket (or no grid arrays): report no cell.
        cell.col0 = cell.col1 = 0;
        return;
    }
    const std::vector<double>& T = s.gridSlantRangeTime[0];
    int c0 = 0;
    // Times before the first column use columns 0 and 1, and times at or after the last use the
    // last pair. There f falls outside 0 to 1 and extrapolates.
    if (T[0] > rangeTime) {
        c0 = 0;
    } else if (rangeTime >= T[static_cast<std::size_t>(C - 1)]) {
        c0 = C - 2;
    } else {
        for (int i = 0; i < C - 1; ++i)
            if (T[static_cast<std::size_t>(i)] <= rangeTime && rangeTime < T[static_cast<std::size_t>(i + 1)]) {
                c0 = i;
                break;
            }
    }
    cell.col0 = c0;
    cell.col1 = c0 + 1;
    const double t0 = T[static_cast<std::size_t>(c0)], t1 = T[static_cast<std::size_t>(c0 + 1)];
    const double f = (rangeTime - t0) / (t1 - t0);
    cell.colFraction = f;

    // Each row's azimuth time is taken at the same range fraction f, so slanted rows are bracketed
    // correctly.
    auto rowTime = [&](int j) {
        const std::vector<double>& A = s.gridAzimuthTime[static_cast<std::size_t>(j)];
        return (1 - f) * A[static_cast<std::size_t>(c0)] + f * A[static_cast<std::size_t>(c0 + 1)];
    };
    for (int j = 0; j < R - 1; ++j) {
        const double aj = rowTime(j);
        const double aj1 = rowTime(j + 1);
        // The first and last row pairs take times before or beyond the grid, as the columns do, so
        // rowFraction may leave 0 to 1.
        if ((j == 0 && aj > azimuthTime) || (j == R - 2 && azimuthTime >= aj1) ||
            (aj <= azimuthTime && azimuthTime < aj1)) {
            cell.row0 = j;
            cell.row1 = j + 1;
            cell.rowFraction = (azimuthTime - aj) / (aj1 - aj);
            return;
        }
    }
    // No bracket can be found only when row times do not increase; -1 makes value_at return NaN.
    cell.row0 = cell.row1 = -1;
    cell.rowFraction = 0;
}

double SceneRecord::latitudeAt(double azimuthTime, double rangeTime, int subswathNumber) const
{
    return value_at(*this, azimuthTime, rangeTime, subswathNumber, &SubswathRecord::gridLatitude);
}

double SceneRecord::longitudeAt(double azimuthTime, double rangeTime, int subswathNumber) const
{
    return value_at(*this, azimuthTime, rangeTime, subswathNumber, &SubswathRecord::gridLongitude);
}

void compute_burst_centres(SceneRecord& scene, const Orbit& orbit)
{
    const Ellipsoid ellipsoid;
    const double latC = (scene.latMax + scene.latMin) / 2;
    const double lonC = (scene.lonMax + scene.lonMin) / 2;
    const Vec3 start = ellipsoid.ell2xyz(latC * kDegToRad, lonC * kDegToRad, 0.0);
    for (SubswathRecord& s : scene.subswaths) {
        s.burstCentreLat.resize(static_cast<std::size_t>(std::max(s.burstCount, 0)), 0.0);
        s.burstCentreLon.resize(static_cast<std::size_t>(std::max(s.burstCount, 0)), 0.0);
        for (int b = 0; b < s.burstCount; ++b) {
            BurstParams p;
            get_burst_params(s, p, b);
            // The centre read by get_burst_params is replaced by the scene's centre, which is used
            // as the starting point for lp2ell.
            p.centre = start;
            double lat = 0, lon = 0;
            // The point is solved near the burst's middle line and sample at height 0.
            lp2ell(p.lines / 2 - 1, p.samples / 2 - 1, ellipsoid, p, orbit, lat, lon, 0.0);
            s.burstCentreLat[static_cast<std::size_t>(b)] = lat / kDegToRad;
            s.burstCentreLon[static_cast<std::size_t>(b)] = lon / kDegToRad;
        }
    }
}

bool match_burst(double centreLon, double centreLat, const SceneRecord* products, int productCount, int subswathIndex,
                 int& productIndex, int& burstIndex)
{
    if (!products || productCount < 1 || subswathIndex < 0 || subswathIndex > 2) return false;
    bool found = false;
    double best = 0;
    int bestProduct = -1, bestBurst = -1;
    for (int k = 0; k < productCount; ++k) {
        const SubswathRecord& s = products[k].subswaths[static_cast<std::size_t>(subswathIndex)];
        // Tolerances grow with the burst's extent: a fifth of its samples times the range spacing
        // for longitude, half its lines times the azimuth spacing for latitude.
        const double lonTolerance = s.samplesPerBurst / 5.0 * s.rangePixelSpacing / 100000.0;
        const double latTolerance = s.linesPerBurst * 0.5 * s.azimuthPixelSpacing / 100000.0;
        // Only bursts that have both centres stored are compared.
        const int bursts = std::min<int>(s.burstCount, static_cast<int>(std::min(s.burstCentreLat.size(),
                                                                                 s.burstCentreLon.size())));
        for (int b = 0; b < bursts; ++b) {
            const double dLon = std::fabs(s.burstCentreLon[static_cast<std::size_t>(b)] - centreLon);
            const double dLat = std::fabs(s.burstCentreLat[static_cast<std::size_t>(b)] - centreLat);
            // A burst must pass both tolerances, and the smallest latitude difference wins. With
            // equal differences, the first one found is kept.
            if (dLon < lonTolerance && dLat < latTolerance && (!found || dLat < best)) {
                found = true;
                best = dLat;
                bestProduct = k;
                bestBurst = b;
            }
        }
    }
    // When nothing matches, productIndex and burstIndex keep their earlier values.
    if (!found) return false;
    productIndex = bestProduct;
    burstIndex = bestBurst;
    return true;
}

bool match_burst(double centreLon, double centreLat, const std::vector<SceneRecord>& products, int subswathIndex,
                 int& productIndex, int& burstIndex)
{
    return match_burst(centreLon, centreLat, products.data(), static_cast<int>(products.size()), subswathIndex,
                       productIndex, burstIndex);
}
