#pragma once
// The window of an elevation model that a burst (or any radar window) needs: the
// burst's ground footprint at height 0, widened by how far the burst centre moves on
// the ground between the lowest and the highest terrain (and by a few DEM steps),
// converted to DEM rows and columns.
//
// Callers differ only in where the terrain heights come from and how much they add:
//  - fixed heights (the burst pair: 0 .. 8000 m plus two DEM steps);
//  - heights measured on the DEM under a generous first footprint (radar coding:
//    lowest .. 1.5 x highest; amplitude simulation: 0 .. 1.5 x highest plus one DEM
//    step and ten DEM pixels on every side).
// The first footprint may reach beyond the DEM: only its part inside is measured.
#include "foundation/burst_params.h"
#include "foundation/range_doppler.h"

class DemRaster;
class Orbit;

struct DemWindowSpec {
    // Terrain heights (m) whose ground shift of the burst centre widens the footprint.
    // When measureHeights is set they are taken from the DEM instead (see below).
    double lowHeight_m = 0.0;
    double highHeight_m = 0.0;

    // Measured heights: the smallest and largest height hMin, hMax (voids excluded, both
    // starting at 0) under the footprint widened by firstMargin_rad in latitude and
    // longitude; low = hMin when lowFromMinimum, else 0; high = highScale x hMax.
    bool measureHeights = false;
    double firstMargin_rad = 0.0027925268031909274; // 0.16 degrees
    bool lowFromMinimum = true;
    double highScale = 1.5;

    int marginSteps = 0; // DEM steps added to the latitude and longitude margins
    int padPixels = 0;   // DEM pixels added to the window on every side
    // Margins (radians) added as they are: a caller that radar-codes a large window
    // block by block measures the margins once for the whole window.
    double extraLatMargin_rad = 0.0;
    double extraLonMargin_rad = 0.0;

    // The burst pair's window: heights 0 .. highHeight_m, two DEM steps.
    static DemWindowSpec fixedHeights(double highHeight_m, int marginSteps);
    // Heights measured on the DEM (see above).
    static DemWindowSpec measuredHeights(bool lowFromMinimum, int marginSteps, int padPixels);
    // No heights: the footprint widened by the given margins alone.
    static DemWindowSpec givenMargins(double latMargin_rad, double lonMargin_rad);
};

struct DemWindow {
    // DEM rows and columns, all inclusive; they may lie outside the raster (see inside()).
    int firstRow = 0;
    int lastRow = -1;
    int firstCol = 0;
    int lastCol = -1;
    // The footprint with its margins (without the padding), degrees.
    double latMin = 0, latMax = 0, lonMin = 0, lonMax = 0;
    // The margins added to the footprint, radians.
    double latMargin_rad = 0, lonMargin_rad = 0;
    // Measured terrain heights (0 and 0 for fixed heights), metres.
    double minHeight_m = 0, maxHeight_m = 0;

    int rows() const { return lastRow - firstRow + 1; }
    int cols() const { return lastCol - firstCol + 1; }
    // Whether every row and column lies inside the DEM.
    bool inside(const DemRaster& dem) const;
    // Whether the footprint with its margins (latMin .. lonMax) lies inside the DEM's
    // first and last samples (north, south, west, east).
    bool extentInside(const DemRaster& dem) const;
};

// The DEM window of the radar window `window` of `burstParams` (lines and pixels of
// the burst or mosaic), with `spec`'s margins. The centre whose ground shift gives the
// margins is (lines / 2, samples / 2) of burstParams (integer halves). `dem` must be
// open (heights are read from it only when spec.measureHeights). Conversion failures
// of the range-Doppler iterations are thrown.
DemWindow dem_window(DemRaster& dem, const BurstParams& burstParams, const Orbit& orbit, const RadarWindow& window,
                     const DemWindowSpec& spec);

// The same for the whole burst: lines 0 .. lines - 1, pixels 0 .. samples - 1.
DemWindow burst_dem_window(DemRaster& dem, const BurstParams& burstParams, const Orbit& orbit,
                           const DemWindowSpec& spec);
