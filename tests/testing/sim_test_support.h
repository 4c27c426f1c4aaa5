#pragma once
// Helpers of the generator's tests: a small pair of dates, and a burst as the processor
// sees it: read from its measurement raster and deramped with the TOPS model computed
// from its own annotation (Doppler-centroid rate, deramp reference time and data
// Doppler centroid).
#include <algorithm>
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

// The deramp and demodulation phase of a burst at line l (fractional) and a fractional
// sample s, with kt, eta_ref and fdc interpolated linearly between the samples:
//   phi = -pi kt (eta - eta_ref)^2 - 2 pi fdc (eta - eta_ref),   eta = l * ati.
// `demodulate` false leaves out the centroid term (quadratic deramp only).
inline double deramp_phase(const SubswathRecord& sw, int burst, double line, double sample, bool demodulate = true)
{
    const int n = static_cast<int>(sw.dopplerRate[burst].size());
    const int s0 = std::clamp(static_cast<int>(std::floor(sample)), 0, n - 2);
    const double f = sample - s0;
    auto at = [&](const std::vector<double>& v) { return v[s0] + f * (v[s0 + 1] - v[s0]); };
    const double d = line * sw.azimuthTimeInterval - at(sw.derampReference[burst]);
    const double fdc = demodulate ? at(sw.dopplerCentroid[burst]) : 0.0;
    return -kPi * d * (at(sw.dopplerRate[burst]) * d + 2.0 * fdc);
}

// A burst multiplied by exp(i phi) (deramp_phase above at every sample), with what it
// takes to put phi back at any position.
struct DerampedBurst {
    matrix<complr4> field;
    const SubswathRecord* sw = nullptr;
    int burst = 0;
    bool demodulated = true;
};

inline DerampedBurst deramp(const matrix<compli16>& raw, const SubswathRecord& sw, int burst, bool demodulate = true)
{
    const std::uint32_t lines = raw.lines(), samples = raw.pixels();
    DerampedBurst d{matrix<complr4>(lines, samples), &sw, burst, demodulate};
    for (std::uint32_t l = 0; l < lines; ++l)
        for (std::uint32_t s = 0; s < samples; ++s)
            d.field[l][s] = complr4(std::complex<double>(raw[l][s].re, raw[l][s].im) *
                                    std::polar(1.0, deramp_phase(sw, burst, l, s, demodulate)));
    return d;
}

// The burst at a fractional position: the deramped samples interpolated there, and the
// deramp phase at that position put back (reramping).
inline complr8 reramped_at(const DerampedBurst& d, const s1sim::SimKernel& kernel, double line, double sample)
{
    return s1sim::interpolate(d.field, kernel, line, sample) *
           std::polar(1.0, -deramp_phase(*d.sw, d.burst, line, sample, d.demodulated));
}

inline complr8 value(const compli16& v) { return complr8(v.re, v.im); }

} // namespace simtest
