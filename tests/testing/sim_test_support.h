#pragma once
// Helpers of the generator's tests: a small pair of dates, and a burst as the processor
// sees it: read from its measurement raster and deramped with the TOPS model computed
// from its own annotation (Doppler-centroid rate and deramp reference time).
#include <cmath>
#include <complex>
#include <string>

#include "foundation/gdal_image.h"
#include "foundation/matrix.h"
#include "s1/records.h"
#include "testing/s1sim.h"
#include "testing/sim_internal.h"

namespace simtest {

constexpr double kPi = 3.141592653589793;

// Two dates, one burst of lines x samples per subswath, thin invalid margins.
inline s1sim::SimConfig small_pair(int lines, int samples)
{
    s1sim::SimConfig c;
    c.dates = 2;
    c.bursts = 1;
    c.lines_per_burst = lines;
    c.samples_per_burst = samples;
    c.invalid_lines = 6;
    c.invalid_samples = 10;
    return c;
}

// Lines [row0, row0 + lines) of a raster.
template <class T>
matrix<T> read_rows(const std::string& path, int row0, int lines, int samples)
{
    GdalImage img;
    img.openRead(path);
    matrix<T> m(lines, samples);
    img.readBlock(0, row0, samples, lines, m);
    return m;
}

// A burst multiplied by exp(i phi), phi = -pi kt (eta - eta_ref)^2, and phi itself (in
// the real part, so that the same kernel interpolates both).
struct DerampedBurst {
    matrix<complr4> field;
    matrix<complr4> phase;
};

inline DerampedBurst deramp(const matrix<compli16>& raw, const SubswathRecord& sw, int burst)
{
    const std::uint32_t lines = raw.lines(), samples = raw.pixels();
    DerampedBurst d{matrix<complr4>(lines, samples), matrix<complr4>(lines, samples)};
    for (std::uint32_t l = 0; l < lines; ++l)
        for (std::uint32_t s = 0; s < samples; ++s) {
            const double eta = l * sw.azimuthTimeInterval - sw.derampReference[burst][s];
            const double phi = -kPi * sw.dopplerRate[burst][s] * eta * eta;
            d.field[l][s] = complr4(std::complex<double>(raw[l][s].re, raw[l][s].im) * std::polar(1.0, phi));
            d.phase[l][s] = complr4(static_cast<float>(phi), 0.0f);
        }
    return d;
}

// The burst at a fractional position: the deramped samples and the deramp phase
// interpolated there, the phase put back (reramping).
inline complr8 reramped_at(const DerampedBurst& d, const s1sim::SimKernel& kernel, double line, double sample)
{
    return s1sim::interpolate(d.field, kernel, line, sample) *
           std::polar(1.0, -s1sim::interpolate(d.phase, kernel, line, sample).real());
}

inline complr8 value(const compli16& v) { return complr8(v.re, v.im); }

} // namespace simtest
