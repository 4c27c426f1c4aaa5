#pragma once
// Interferometric phase with a known truth, for the unwrapper's tests and benchmark.
//
// A truth phase (rad, unwrapped) and a coherence map (0..1) give a wrapped
// interferogram whose noise is that of an L-look interferogram of that coherence: each
// pixel sums L looks of two correlated circular Gaussian signals, so the phase noise
// follows the exact multilook distribution (a coherence of 0 gives uniform noise).
// Random numbers come from a seeded generator, so every field is reproducible.
#include <cstdint>

#include "foundation/matrix.h"

namespace phasesim {

// A plane: phase = rad_per_line * i + rad_per_pixel * j.
matrix<real4> phase_ramp(std::uint32_t lines, std::uint32_t pixels, double rad_per_line, double rad_per_pixel);

// A subsidence bowl: phase = -depth_rad * exp(-r^2 / (2 sigma^2)) around the image
// centre, r in pixels.
matrix<real4> phase_bowl(std::uint32_t lines, std::uint32_t pixels, double depth_rad, double sigma_px);

// a + b, element by element (same shape).
matrix<real4> phase_sum(const matrix<real4>& a, const matrix<real4>& b);

// A smooth coherence field between `low` and `high`: a sum of a few long-wave
// sinusoids with seeded phases, scaled onto [low, high].
matrix<real4> smooth_coherence(std::uint32_t lines, std::uint32_t pixels, double low, double high, std::uint32_t seed);

// Sets the coherence to 0 in the rectangle [line0, line1) x [pixel0, pixel1).
void decorrelate_patch(matrix<real4>& coherence, std::uint32_t line0, std::uint32_t line1, std::uint32_t pixel0,
                       std::uint32_t pixel1);

// Sets the coherence to 0 along the straight line from (line0, pixel0) to
// (line1, pixel1), `width` pixels wide across it.
void decorrelate_line(matrix<real4>& coherence, double line0, double pixel0, double line1, double pixel1,
                      double width);

// The truth wrapped into [-pi, pi).
matrix<real4> wrap(const matrix<real4>& truth);

// The truth plus the phase noise of `looks` looks at each pixel's coherence, wrapped
// into [-pi, pi).
matrix<real4> noisy_wrapped(const matrix<real4>& truth, const matrix<real4>& coherence, int looks, std::uint32_t seed);

// How far an unwrapped phase is from the truth: the image-wide constant (the median
// of unwrapped - truth) is removed first, then pixels off by more than pi are counted.
// Pixels whose unwrapped phase is not a number count as wrong.
struct UnwrapErrors {
    double offset_rad = 0;        // the constant removed
    double share_all = 0;         // share of all pixels off by more than pi
    double share_coherent = 0;    // the same over pixels with coherence >= min_coherence
};
UnwrapErrors unwrap_errors(const matrix<real4>& truth, const matrix<real4>& unwrapped, const matrix<real4>& coherence,
                           double min_coherence);

} // namespace phasesim
