#pragma once
// Radar geometry of one burst or of a stitched mosaic, as the range-Doppler
// conversions take it. Azimuth times are seconds of the product's reference day;
// range times are one-way slant-range times in seconds. Every field is zero in a
// new record (readers assign only the fields they know).
#include "foundation/ellipsoid.h"

struct BurstParams {
    int lines = 0;                    // lines of the burst
    int samples = 0;                  // samples per line
    double azimuthStart = 0.0;        // azimuth time of line 0, s of day
    double rangeStart = 0.0;          // one-way range time of sample 0, s
    double azimuthTimeInterval = 0.0; // s per line
    double rangeSampleTime = 0.0;     // one-way s per sample
    double wavelength = 0.0;          // m
    double azimuthOffsetLines = 0.0;  // DEM-to-SAR azimuth offset of the burst, lines
    double rangeOffsetSamples = 0.0;  // DEM-to-SAR range offset of the burst, samples
    double rangePixelSpacing = 0.0;   // m
    double azimuthPixelSpacing = 0.0; // m
    double rangeBandwidth = 0.0;      // Hz
    double azimuthBandwidth = 0.0;    // Hz
    double midSwathRangeTime = 0.0;   // s
    double heading = 0.0;             // platform heading, degrees
    double midAzimuthTime = 0.0;      // s of day; start of the zero-Doppler time iteration
    double midRangeTime = 0.0;        // one-way s
    Vec3 centre;                      // ECEF m; start point of the ground-point iteration
};
