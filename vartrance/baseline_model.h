#pragma once
// Perpendicular and parallel baseline, look angle and incidence angle of one
// primary-secondary pair over the whole primary image and a range of terrain heights, as
// second-degree polynomials in normalised line, pixel and height fitted by least squares
// to the exact orbit geometry at 400 points (4 heights x 10 lines x 10 pixels).
//
// Normalisation: a coordinate x with bounds min, max becomes (x - (min + max) / 2) /
// ((max - min) / 4), so [min, max] maps onto [-2, 2]. Terms, in coefficient order, of the
// normalised (l, p, h): 1, l, p, h, l p, l h, p h, l^2, p^2, h^2.
// Baselines in metres, angles in radians (the look-angle grid file is written in degrees).
#include <string>

#include "foundation/burst_params.h"
#include "foundation/ellipsoid.h"
#include "foundation/matrix.h"
#include "interferogram/baselines.h"

class Orbit;

struct BaselineModel {
    double wavelength = 0;    // primary wavelength, m
    double nearRange = 0;     // primary rangeStart x c, m
    double rangeSpacing = 0;  // primary range pixel spacing, m
    double velocityAngle = 0; // between the two velocity vectors at the last fitted point, rad
    double lineMin = 0, lineMax = 25000;
    double pixelMin = 0, pixelMax = 5000;
    double heightMin = 0, heightMax = 5000;
    int coefficientCount = 10;
    // 10 x 1 each once fitted; empty before.
    matrix<real8> bperpCoefficients;
    matrix<real8> bparCoefficients;
    matrix<real8> lookAngleCoefficients;
    matrix<real8> incidenceAngleCoefficients;
};

// The exact geometry of one point: baseline_geometry of interferogram/baselines.h.

// Fits the four polynomials. Line L of the grid is m x (lines / 10), pixel P = k x
// (samples / 10) (m, k = 0..9, integer divisions), heights 0, 1250, 2500, 3750 m; the
// ground point of (L, P) lies on the ellipsoid raised by the height. Bounds after the fit:
// lines 0..lines - 1, pixels 0..samples - 1, heights 0..5000. Throws the range-Doppler
// errors, and an error naming the grid when the normal matrix is not positive definite
// (an image of fewer than 10 lines or samples).
void fit_baseline_model(BaselineModel& model, const BurstParams& primaryParams, const BurstParams& secondaryParams,
                        const Orbit& primaryOrbit, const Orbit& secondaryOrbit, const Ellipsoid& ellipsoid);

// One polynomial at normalised coordinates. Throws "error" when `coefficients` does not
// hold 10 values (a model that was not fitted).
double eval_baseline_poly(const BaselineModel& model, const matrix<real8>& coefficients, double l, double p,
                          double h);

// Bperp (m) at a line, pixel and height (m), normalised with the model's bounds.
double bperp_at(const BaselineModel& model, double line, double pixel, double height);

// Grid files of lineCount x pixelCount x 2 values, one "%.4f" line each: line index i
// (outer) at line i x lines / (lineCount - 1) (lines / 2 when lineCount is 1), pixel index j
// at j x samples / (pixelCount - 1) (samples / 2 when 1), heights 0 then 1000 m (inner).
// write_bperp_grid writes Bperp in metres, write_look_angle_grid the look angle in degrees.
// The file is replaced; throws an error naming it when it cannot be created or written.
void write_bperp_grid(const BaselineModel& model, const BurstParams& primaryParams, int pixelCount, int lineCount,
                      const std::string& path);
void write_look_angle_grid(const BaselineModel& model, const BurstParams& primaryParams, int pixelCount,
                           int lineCount, const std::string& path);
