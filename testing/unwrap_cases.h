#pragma once
// Seeded interferograms with a known unwrapped truth for measuring phase unwrappers,
// in three kinds that stress different parts of an unwrapper:
//
//   Bowl      a deformation bowl of tens of radians under a fractal atmosphere
//             (power-law screen, spectral slope of Kolmogorov turbulence), on a
//             smooth coherence field of 0.25 .. 0.9;
//   Patches   a gentler bowl and atmosphere, with elliptic low-coherence patches
//             (0.05 .. 0.3) and a winding decorrelated band (a river, coherence
//             0.02) crossing the whole image from top to bottom;
//   Fringes   steep topographic fringes (a range ramp and a hill, up to about 2 rad
//             per pixel) with a layover step: along a line from the top edge down
//             to about half the image, everything on its right is raised by a
//             fraction of 2 pi plus several whole cycles, tapering to nothing at the line's
//             lower end; the line lies in a band of coherence 0.25.
//
// The noise is that of a 4-look interferogram of the case's coherence
// (noisy_wrapped). Everything is drawn from the seed, so a case is reproducible.
#include <cstdint>

#include "foundation/matrix.h"

namespace phasesim {

enum class UnwrapCaseKind { Bowl, Patches, Fringes };

// Lines [line0, line1) x pixels [pixel0, pixel1).
struct PixelRect {
    std::uint32_t line0 = 0, line1 = 0, pixel0 = 0, pixel1 = 0;
    bool contains(std::uint32_t i, std::uint32_t j) const { return i >= line0 && i < line1 && j >= pixel0 && j < pixel1; }
};

struct UnwrapCase {
    matrix<real4> truth;       // unwrapped phase (rad)
    matrix<real4> coherence;   // 0 .. 1
    matrix<real4> wrapped;     // truth plus noise, wrapped into [-pi, pi)
    PixelRect strip;           // Fringes: the pixels right of the layover step, beside it; else empty
};

UnwrapCase make_unwrap_case(UnwrapCaseKind kind, std::uint32_t lines, std::uint32_t pixels, std::uint32_t seed);

// A fractal phase screen of `rms_rad` root-mean-square: octaves of bilinearly
// interpolated Gaussian noise from cells of the image's size down to 2 pixels, each
// octave's amplitude falling as the cell size to the power 5/6 (the structure function
// of Kolmogorov turbulence), with zero mean.
matrix<real4> fractal_screen(std::uint32_t lines, std::uint32_t pixels, double rms_rad, std::uint32_t seed);

// How many pixels an unwrapped phase puts on a wrong cycle. The constant offset is the
// whole number of cycles that most pixels at coherence >= min_coherence are off by;
// a pixel is wrong when it is more than pi from the truth plus that offset (a pixel
// that is not a number is wrong).
struct CycleErrors {
    std::int64_t offset_cycles = 0;
    std::uint64_t coherent = 0, coherent_wrong = 0;   // pixels at coherence >= min_coherence
    std::uint64_t region = 0, region_wrong = 0;       // those of them inside `region`
    double share() const { return coherent ? static_cast<double>(coherent_wrong) / coherent : 0.0; }
    double region_share() const { return region ? static_cast<double>(region_wrong) / region : 0.0; }
};
CycleErrors cycle_errors(const matrix<real4>& truth, const matrix<real4>& unwrapped, const matrix<real4>& coherence,
                         double min_coherence, PixelRect region = {});

} // namespace phasesim
