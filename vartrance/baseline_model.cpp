/*
 * Fits and writes a polynomial model of the baseline between a primary and a secondary image.
 * fit_baseline_model samples 400 points (4 heights × 10 lines × 10 pixels) and places each on the
 * ground with the primary orbit. It then finds where the secondary orbit sees that point and
 * least-squares fits ten-term quadratics in normalised line, pixel and height to perpendicular and
 * parallel baseline, look angle and incidence angle. bperp_at and eval_baseline_poly evaluate
 * these fits, and the grid writers sample them into text files. A model must be fitted first,
 * because its normalisation ranges and coefficients come from the fit.
 */
#include "vartrance/baseline_model.h"

#include <cmath>
#include <cstdio>

#include "foundation/matrix_ops.h"
#include "foundation/orbit.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "interferogram/baselines.h"

namespace {

constexpr int kTerms = 10;
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

// Maps [lo, hi] onto [-2, 2] with the centre at 0: for lo 0 and hi 999, x 0 gives -2 and x 999
// gives 2; values outside the range go past ±2.
double normalise(double x, double lo, double hi) { return (x - (lo + hi) / 2) / ((hi - lo) / 4); }

// The ten terms of the polynomial at normalised (l, p, h).
void terms(double l, double p, double h, double out[kTerms])
{
    // Coefficient k of every fitted matrix multiplies t[k], so reordering these terms makes stored
    // coefficients wrong.
    const double t[kTerms] = {1, l, p, h, l * p, l * h, p * h, l * l, p * p, h * h};
    for (int k = 0; k < kTerms; ++k) out[k] = t[k];
}

// WGS84 raised by h: both axes grow by h, the eccentricities follow.
Ellipsoid raised(const Ellipsoid& e, double h)
{
    // Adding the same height to both semi-axes lets lp2xyz find the ground point of a line and
    // pixel lying h metres up.
    Ellipsoid r = e;
    r.a = e.a + h;
    r.b = e.b + h;
    r.e2 = 1 - (r.b / r.a) * (r.b / r.a);
    r.ep2 = (r.a / r.b) * (r.a / r.b) - 1;
    return r;
}

// Writes one scaled value per text line with four decimals, looping over lines, then pixels, then
// heights 0 and 1000 m, so the file holds lineCount × pixelCount × 2 values.
void write_grid(const BaselineModel& model, const matrix<real8>& coefficients, double scale,
                const BurstParams& primary, int pixelCount, int lineCount, const std::string& path)
{
    std::string text;
    for (int i = 0; i < lineCount; ++i) {
        // Grid lines are spread evenly from 0 to primary.lines, and a count of 1 takes the middle:
        // lineCount 3 over 1000 lines gives 0, 500 and 1000.
        const double L = lineCount == 1 ? primary.lines / 2
                                        : static_cast<double>(i * primary.lines) / (lineCount - 1);
        for (int j = 0; j < pixelCount; ++j) {
            const double P = pixelCount == 1 ? primary.samples / 2
                                             : static_cast<double>(j * primary.samples) / (pixelCount - 1);
            for (double h : {0.0, 1000.0}) {
                const double v = eval_baseline_poly(model, coefficients, normalise(L, model.lineMin, model.lineMax),
                                                    normalise(P, model.pixelMin, model.pixelMax),
                                                    normalise(h, model.heightMin, model.heightMax));
                text += strfmt("%.4f\n", v * scale);
            }
        }
    }
    // Open, write and close failures all throw ProcError; the file is closed before the write
    // result is tested.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw ProcError(strfmt("can not create baseline file %s \n", path.c_str()));
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) throw ProcError(strfmt("can not write baseline file %s \n", path.c_str()));
}

} // namespace

void fit_baseline_model(BaselineModel& model, const BurstParams& primaryParams, const BurstParams& secondaryParams,
                        const Orbit& primaryOrbit, const Orbit& secondaryOrbit, const Ellipsoid& ellipsoid)
{
    // The fit works on a copy that is assigned back only at the end, so a throw leaves the
    // caller's model as it was.
    BaselineModel m = model;
    m.wavelength = primaryParams.wavelength;
    m.nearRange = primaryParams.rangeStart * kSpeedOfLight;
    m.rangeSpacing = primaryParams.rangePixelSpacing;
    m.lineMin = 0;
    m.lineMax = primaryParams.lines - 1;
    m.pixelMin = 0;
    m.pixelMax = primaryParams.samples - 1;
    m.heightMin = 0;
    // Heights are sampled only from 0 to 3750 m, so the fitted normalised h spans -2 to 1.
    m.heightMax = 5000;
    m.coefficientCount = kTerms;

    constexpr int kHeights = 4, kLines = 10, kPixels = 10, kPoints = kHeights * kLines * kPixels;
    matrix<real8> A(kPoints, kTerms), y(kPoints, 4);
    int n = 0;
    for (int ih = 0; ih < kHeights; ++ih) {
        const double h = 1250.0 * ih;
        const Ellipsoid ell = raised(ellipsoid, h);
        for (int im = 0; im < kLines; ++im) {
            // Lines step by a tenth of the image: 1500 lines give 0, 150, … 1350; pixels below
            // follow the same pattern.
            const double L = im * (primaryParams.lines / 10);
            const double t = primaryParams.azimuthStart + L * primaryParams.azimuthTimeInterval;
            const Vec3 M = primaryOrbit.position(t);
            const Vec3 vM = primaryOrbit.velocity(t);
            for (int ik = 0; ik < kPixels; ++ik, ++n) {
                const double P = ik * (primaryParams.samples / 10);
                Vec3 X;
                lp2xyz(L, P, ell, primaryParams, primaryOrbit, X, 0.0, 10, 1e-6);
                double ts = 0, tr = 0;
                xyz2times(ts, tr, secondaryParams, secondaryOrbit, X, 10, 1e-10);
                const Vec3 S = secondaryOrbit.position(ts);
                const Vec3 vS = secondaryOrbit.velocity(ts);
                // Rewritten at every grid point, so the model keeps the angle of the last point.
                m.velocityAngle = std::acos(dot(vM, vS) / (norm(vM) * norm(vS)));
                const BaselineGeometry g = baseline_geometry(M, X, S);
                y[n][0] = g.Bperp;
                y[n][1] = g.Bpar;
                y[n][2] = g.lookAngle;
                y[n][3] = angle_between(X, M - X);
                terms(normalise(L, m.lineMin, m.lineMax), normalise(P, m.pixelMin, m.pixelMax),
                      normalise(h, m.heightMin, m.heightMax), A[n]);
            }
        }
    }

    // Normal equations AᵀA c = Aᵀy: the 10×10 matrix N is factored once by choles and reused for
    // each of the four columns of Aᵀy.
    matrix<real8> N = transpose_multiply(A, A);
    if (!choles(N))
        throw ProcError(strfmt("the baseline model can not be fitted: its normal matrix is not positive definite "
                               "(grid of %d lines x %d pixels x %d heights over an image of %d lines x %d "
                               "samples) \n",
                               kLines, kPixels, kHeights, primaryParams.lines, primaryParams.samples));
    const matrix<real8> Aty = transpose_multiply(A, y);
    matrix<real8>* out[4] = {&m.bperpCoefficients, &m.bparCoefficients, &m.lookAngleCoefficients,
                             &m.incidenceAngleCoefficients};
    // Column q of y, and so of Aᵀy, is the quantity stored in out[q].
    for (int q = 0; q < 4; ++q) {
        matrix<real8> c(kTerms, 1);
        for (int k = 0; k < kTerms; ++k) c[k][0] = Aty[k][q];
        choles_solve(N, c);
        *out[q] = std::move(c);
    }
    model = std::move(m);
}

double eval_baseline_poly(const BaselineModel&, const matrix<real8>& coefficients, double l, double p, double h)
{
    // Throws unless there are exactly ten coefficients, one per term.
    if (coefficients.size() != kTerms) throw ProcError("error");
    double t[kTerms];
    terms(l, p, h, t);
    double v = 0;
    for (int k = 0; k < kTerms; ++k) v += coefficients.data()[k] * t[k];
    return v;
}

double bperp_at(const BaselineModel& model, double line, double pixel, double height)
{
    return eval_baseline_poly(model, model.bperpCoefficients, normalise(line, model.lineMin, model.lineMax),
                              normalise(pixel, model.pixelMin, model.pixelMax),
                              normalise(height, model.heightMin, model.heightMax));
}

void write_bperp_grid(const BaselineModel& model, const BurstParams& primaryParams, int pixelCount, int lineCount,
                      const std::string& path)
{
    write_grid(model, model.bperpCoefficients, 1.0, primaryParams, pixelCount, lineCount, path);
}

void write_look_angle_grid(const BaselineModel& model, const BurstParams& primaryParams, int pixelCount,
                           int lineCount, const std::string& path)
{
    // The look angle is fitted in radians, and this scale writes it in degrees.
    write_grid(model, model.lookAngleCoefficients, kRadToDeg, primaryParams, pixelCount, lineCount, path);
}
