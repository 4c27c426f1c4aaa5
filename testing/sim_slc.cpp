// Signal side of the generator: band-limited complex Gaussian fields and the
// windowed-sinc interpolation used to move them between geometries.
#include <cmath>
#include <fftw3.h>
#include <memory>
#include <mutex>
#include <omp.h>

#include "foundation/proc_error.h"
#include "testing/sim_internal.h"

namespace s1sim {

namespace {

std::uint64_t splitmix64(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double uniform01(std::uint64_t& state) { return (static_cast<double>(splitmix64(state) >> 11) + 0.5) * 0x1.0p-53; }

// Modified Bessel function I0 (power series; converges quickly for the arguments used).
double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

// Smallest n' >= n whose only prime factors are 2, 3, 5 and 7 (fast FFT sizes).
std::uint32_t fft_size(std::uint32_t n)
{
    for (std::uint32_t m = n;; ++m) {
        std::uint32_t r = m;
        for (std::uint32_t p : {2u, 3u, 5u, 7u})
            while (r % p == 0) r /= p;
        if (r == 1) return m;
    }
}

// Amplitude weight of a generalised Hamming window over a band of `fraction` of the
// sampling rate, at normalised frequency f (cycles per sample).
double band_weight(double f, double fraction, double coef)
{
    if (std::fabs(f) > fraction / 2) return 0.0;
    return coef + (1.0 - coef) * std::cos(2 * kPi * f / fraction);
}

std::once_flag g_fftw_once;

} // namespace

SimKernel::SimKernel(int taps, int positions) : taps_(taps), positions_(positions)
{
    if (taps < 4 || taps > 64 || taps % 2 != 0 || positions < 2)
        throw ProcError("synthetic stack: the interpolation kernel needs an even number of taps from 4 to 64");
    // Kaiser-windowed sinc; beta chosen for a good compromise between pass-band ripple
    // and the transition width of a kernel of this length.
    const double beta = 2.5 + 0.25 * taps;
    const double i0b = bessel_i0(beta);
    const int half = taps / 2 - 1;
    w_.assign(static_cast<size_t>(taps) * positions, 0.0f);
    for (int p = 0; p < positions; ++p) {
        const double f = static_cast<double>(p) / (positions - 1);
        double sum = 0;
        std::vector<double> row(taps);
        for (int k = 0; k < taps; ++k) {
            const double x = (k - half) - f;  // offset of tap k from the interpolated point
            const double u = x / (taps / 2.0);
            const double win = std::fabs(u) >= 1.0 ? 0.0 : bessel_i0(beta * std::sqrt(1.0 - u * u)) / i0b;
            const double s = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            row[k] = s * win;
            sum += row[k];
        }
        for (int k = 0; k < taps; ++k) w_[static_cast<size_t>(p) * taps + k] = static_cast<float>(row[k] / sum);
    }
}

double band_overlap(double shift, double fraction, double coef)
{
    // Quadrature over the band: sum W(f) W(f - shift) / sum W(f)^2.
    const int n = 4000;
    double cross = 0, power = 0;
    for (int i = 0; i < n; ++i) {
        const double f = ((i + 0.5) / n - 0.5) * fraction;
        const double w = band_weight(f, fraction, coef);
        cross += w * band_weight(f - shift, fraction, coef);
        power += w * w;
    }
    return cross / power;
}

matrix<complr4> band_limited_field(std::uint32_t lines, std::uint32_t samples, double az_fraction, double az_coef,
                                   double rg_fraction, double rg_coef, std::uint64_t seed, double az_shift,
                                   double rg_shift)
{
    return band_limited_field(lines, samples, az_fraction, az_coef, rg_fraction, rg_coef, {{seed, 1.0}}, az_shift,
                              rg_shift);
}

matrix<complr4> band_limited_field(std::uint32_t lines, std::uint32_t samples, double az_fraction, double az_coef,
                                   double rg_fraction, double rg_coef, const std::vector<SeedWeight>& seeds,
                                   double az_shift, double rg_shift)
{
    if (seeds.empty()) throw ProcError("synthetic stack: a field needs at least one seed");
    std::call_once(g_fftw_once, [] { fftwf_make_planner_thread_safe(); });
    const std::uint32_t n0 = fft_size(lines), n1 = fft_size(samples);
    // Owned, so that a failing allocation further on does not leak it.
    const std::unique_ptr<fftwf_complex, void (*)(void*)> owner(fftwf_alloc_complex(static_cast<size_t>(n0) * n1),
                                                                fftwf_free);
    fftwf_complex* buf = owner.get();
    if (!buf) throw ProcError("synthetic stack: FFT buffer allocation failed");
    std::vector<double> wa(n0), wr(n1);
    for (std::uint32_t i = 0; i < n0; ++i) {
        const double f = (i < (n0 + 1) / 2 ? double(i) : double(i) - n0) / n0;
        wa[i] = band_weight(std::remainder(f - az_shift, 1.0), az_fraction, az_coef);
    }
    for (std::uint32_t j = 0; j < n1; ++j) {
        const double f = (j < (n1 + 1) / 2 ? double(j) : double(j) - n1) / n1;
        wr[j] = band_weight(std::remainder(f - rg_shift, 1.0), rg_fraction, rg_coef);
    }
    double power = 0;
    for (double a : wa)
        for (double r : wr) power += a * a * r * r;
    const double scale = power > 0 ? 1.0 / std::sqrt(power) : 0.0;
    // White complex Gaussian spectrum (each row from its own seed, so the result does
    // not depend on the number of threads), shaped by the band weights.
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(n0); ++i) {
        fftwf_complex* row = buf + static_cast<size_t>(i) * n1;
        for (size_t q = 0; q < seeds.size(); ++q) {
            const std::uint64_t seed = seeds[q].seed;
            // Two splitmix rounds decorrelate the row streams (consecutive raw states would
            // give rows that are shifted copies of each other).
            std::uint64_t st = seed ^ (static_cast<std::uint64_t>(i) * 0xD1B54A32D192ED03ULL);
            st = splitmix64(st) ^ seed;
            st = splitmix64(st);
            const double w = seeds[q].weight;
            for (std::uint32_t j = 0; j < n1; ++j) {
                const double u1 = uniform01(st), u2 = uniform01(st);
                const double r = std::sqrt(-std::log(u1)) * wa[i] * wr[j] * scale * w;  // E|z|^2 = 1
                const float re = static_cast<float>(r * std::cos(2 * kPi * u2));
                const float im = static_cast<float>(r * std::sin(2 * kPi * u2));
                if (q == 0) {
                    row[j][0] = re;
                    row[j][1] = im;
                } else {
                    row[j][0] += re;
                    row[j][1] += im;
                }
            }
        }
    }
    fftwf_plan plan = fftwf_plan_dft_2d(static_cast<int>(n0), static_cast<int>(n1), buf, buf, FFTW_BACKWARD,
                                        FFTW_ESTIMATE);
    if (!plan) throw ProcError("synthetic stack: FFT plan failed");
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    matrix<complr4> out(lines, samples);
    for (std::uint32_t i = 0; i < lines; ++i) {
        const fftwf_complex* row = buf + static_cast<size_t>(i) * n1;
        complr4* o = out[i];
        for (std::uint32_t j = 0; j < samples; ++j) o[j] = complr4(row[j][0], row[j][1]);
    }
    return out;
}

complr8 interpolate(const matrix<complr4>& field, const SimKernel& kernel, double line, double sample)
{
    const int half = kernel.half(), taps = kernel.taps();
    const double fl = std::floor(line), fs = std::floor(sample);
    const int l0 = static_cast<int>(fl) - half, s0 = static_cast<int>(fs) - half;
    double wl[64], ws[64];
    kernel.weights(line - fl, wl);
    kernel.weights(sample - fs, ws);
    complr8 acc(0, 0);
    for (int m = 0; m < taps; ++m) {
        const complr4* row = field[static_cast<std::uint32_t>(l0 + m)] + s0;
        double re = 0, im = 0;
        for (int n = 0; n < taps; ++n) {
            re += ws[n] * row[n].real();
            im += ws[n] * row[n].imag();
        }
        acc += wl[m] * complr8(re, im);
    }
    return acc;
}

} // namespace s1sim
