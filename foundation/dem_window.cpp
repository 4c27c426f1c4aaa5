/*
 * Computes the DEM rows and columns a radar window needs. When the spec asks for measured heights,
 * dem_window first takes the terrain's height range under a wide first footprint. It then
 * geolocates the burst centre at the low and the high height, and adds that ground shift to the
 * DEM-step and extra margins. The widened footprint's extent is converted to cells and padded. The
 * spec factories only fill fields of a default spec, and burst_dem_window passes the whole burst
 * as the window.
 */
#include "foundation/dem_window.h"

#include <cmath>

#include "foundation/gdal_image.h"
#include "foundation/orbit.h"

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;

// Rows and columns of the DEM that cover a latitude/longitude box (degrees).
void box_to_cells(const DemRaster& dem, double latMin, double latMax, double lonMin, double lonMax, int& r0,
                  int& r1, int& c0, int& c1)
{
    // Rows count down from the north edge, so the first row comes from latMax. Floor for the first
    // cell and ceil for the last keep partly covered cells; with north 50, latStep 0.25 and latMax
    // 49.6, floor(1.6) gives 1. Results are not clamped to the raster.
    r0 = static_cast<int>(std::floor((dem.north - latMax) / dem.latStep));
    r1 = static_cast<int>(std::ceil((dem.north - latMin) / dem.latStep));
    c0 = static_cast<int>(std::floor((lonMin - dem.west) / dem.lonStep));
    c1 = static_cast<int>(std::ceil((lonMax - dem.west) / dem.lonStep));
}

} // namespace

DemWindowSpec DemWindowSpec::fixedHeights(double highHeight_m, int marginSteps)
{
    DemWindowSpec s;
    s.highHeight_m = highHeight_m;
    s.marginSteps = marginSteps;
    return s;
}

DemWindowSpec DemWindowSpec::measuredHeights(bool lowFromMinimum, int marginSteps, int padPixels)
{
    DemWindowSpec s;
    s.measureHeights = true;
    s.lowFromMinimum = lowFromMinimum;
    s.marginSteps = marginSteps;
    s.padPixels = padPixels;
    return s;
}

DemWindowSpec DemWindowSpec::givenMargins(double latMargin_rad, double lonMargin_rad)
{
    DemWindowSpec s;
    s.extraLatMargin_rad = latMargin_rad;
    s.extraLonMargin_rad = lonMargin_rad;
    return s;
}

bool DemWindow::extentInside(const DemRaster& dem) const
{
    return latMax <= dem.north && latMin >= dem.south && lonMin >= dem.west && lonMax <= dem.east;
}

bool DemWindow::inside(const DemRaster& dem) const
{
    return firstRow >= 0 && lastRow < dem.height && firstCol >= 0 && lastCol < dem.width;
}

DemWindow dem_window(DemRaster& dem, const BurstParams& bp, const Orbit& orbit, const RadarWindow& window,
                     const DemWindowSpec& spec)
{
    const Ellipsoid ell;
    DemWindow out;
    double lowHeight = spec.lowHeight_m, highHeight = spec.highHeight_m;
    if (spec.measureHeights) {
        double latMin, latMax, lonMin, lonMax;
        window.latLonExtent(ell, orbit, bp, spec.firstMargin_rad, spec.firstMargin_rad, latMin, latMax, lonMin,
                            lonMax);
        int r0, r1, c0, c1;
        box_to_cells(dem, latMin, latMax, lonMin, lonMax, r0, r1, c0, c1);
        // The cell bounds are inclusive, hence the +1 in the width and the height.
        dem.heightRange(c0, r0, c1 - c0 + 1, r1 - r0 + 1, out.minHeight_m, out.maxHeight_m);
        // Otherwise the low height stays 0, so the shift spans sea level to the scaled maximum.
        lowHeight = spec.lowFromMinimum ? out.minHeight_m : 0.0;
        highHeight = spec.highScale * out.maxHeight_m;
    }

    // How far the burst centre moves on the ground between the two heights.
    double latShift = 0.0, lonShift = 0.0;
    // Equal heights give no shift, which saves two range-Doppler solutions; this is the case for
    // givenMargins, where both heights stay 0.
    if (lowHeight != highHeight) {
        double lat0, lon0, lat1, lon1;
        lp2ell(bp.lines / 2, bp.samples / 2, ell, bp, orbit, lat0, lon0, lowHeight);
        lp2ell(bp.lines / 2, bp.samples / 2, ell, bp, orbit, lat1, lon1, highHeight);
        latShift = std::fabs(lat1 - lat0);
        lonShift = std::fabs(lon1 - lon0);
    }
    // The DEM steps are in degrees and are converted to radians before being added to the shift.
    // For example, 2 steps of 0.001 degrees add about 3.49e-5 rad.
    out.latMargin_rad = spec.marginSteps * dem.latStep * kDegToRad + latShift + spec.extraLatMargin_rad;
    out.lonMargin_rad = spec.marginSteps * dem.lonStep * kDegToRad + lonShift + spec.extraLonMargin_rad;
    window.latLonExtent(ell, orbit, bp, out.latMargin_rad, out.lonMargin_rad, out.latMin, out.latMax, out.lonMin,
                        out.lonMax);
    box_to_cells(dem, out.latMin, out.latMax, out.lonMin, out.lonMax, out.firstRow, out.lastRow, out.firstCol,
                 out.lastCol);
    // The padding is applied after the conversion to cells, so latMin..lonMax leave it out.
    out.firstRow -= spec.padPixels;
    out.lastRow += spec.padPixels;
    out.firstCol -= spec.padPixels;
    out.lastCol += spec.padPixels;
    return out;
}

DemWindow burst_dem_window(DemRaster& dem, const BurstParams& bp, const Orbit& orbit, const DemWindowSpec& spec)
{
    RadarWindow window;
    window.firstLine = 0;
    window.lastLine = bp.lines - 1;
    window.firstPixel = 0;
    window.lastPixel = bp.samples - 1;
    return dem_window(dem, bp, orbit, window, spec);
}
