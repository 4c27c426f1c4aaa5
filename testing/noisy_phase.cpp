/*
 * Builds synthetic phase fields with known answers and scores an unwrapped result against them.
 * Truth phases come from phase_ramp, phase_bowl and phase_sum; coherence maps come from
 * smooth_coherence, with holes cut by decorrelate_patch and decorrelate_line. wrap and
 * noisy_wrapped turn a truth and a same-shape coherence map into the wrapped input, and
 * unwrap_errors compares the unwrapper's output with that truth. Random fields depend only on
 * their seed.
 */
#include "testing/noisy_phase.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "foundation/proc_error.h"

namespace phasesim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Maps any phase into [-pi, pi) by removing whole turns: 4 rad gives floor((4 + pi) / 2pi) = 1, so
// 4 - 2pi = -2.28; pi itself becomes -pi.
double wrap_value(double phase) { return phase - 2 * kPi * std::floor((phase + kPi) / (2 * kPi)); }

void require_same_shape(const matrix<real4>& a, const matrix<real4>& b)
{
    if (a.lines() != b.lines() || a.pixels() != b.pixels())
        throw_proc_error("phase fields of %u x %u and %u x %u", a.lines(), a.pixels(), b.lines(), b.pixels());
}

} // namespace

matrix<real4> phase_ramp(std::uint32_t lines, std::uint32_t pixels, double rad_per_line, double rad_per_pixel)
{
    matrix<real4> m(lines, pixels);
    for (std::uint32_t i = 0; i < lines; ++i)
        for (std::uint32_t j = 0; j < pixels; ++j) m(i, j) = static_cast<float>(rad_per_line * i + rad_per_pixel * j);
    return m;
}

matrix<real4> phase_bowl(std::uint32_t lines, std::uint32_t pixels, double depth_rad, double sigma_px)
{
    matrix<real4> m(lines, pixels);
    const double ci = 0.5 * (lines - 1), cj = 0.5 * (pixels - 1);
    for (std::uint32_t i = 0; i < lines; ++i) {
        for (std::uint32_t j = 0; j < pixels; ++j) {
            const double r2 = (i - ci) * (i - ci) + (j - cj) * (j - cj);
            m(i, j) = static_cast<float>(-depth_rad * std::exp(-r2 / (2 * sigma_px * sigma_px)));
        }
    }
    return m;
}

matrix<real4> phase_sum(const matrix<real4>& a, const matrix<real4>& b)
{
    require_same_shape(a, b);
    matrix<real4> m(a.lines(), a.pixels());
    for (std::uint32_t k = 0; k < m.size(); ++k) m[0][k] = a[0][k] + b[0][k];
    return m;
}

matrix<real4> smooth_coherence(std::uint32_t lines, std::uint32_t pixels, double low, double high, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(0.0, 2 * kPi);
    // Three waves of one to three periods across the image, in random directions.
    struct Wave { double ki, kj, phi; };
    Wave waves[3];
    // Wave w runs w + 1 periods across the image in a random direction, with a random start phase;
    // the draws come from one seeded generator in a fixed order.
    for (int w = 0; w < 3; ++w) {
        const double dir = uni(rng), periods = 1.0 + w;
        waves[w] = {2 * kPi * periods * std::cos(dir) / lines, 2 * kPi * periods * std::sin(dir) / pixels, uni(rng)};
    }
    matrix<real4> m(lines, pixels);
    for (std::uint32_t i = 0; i < lines; ++i) {
        for (std::uint32_t j = 0; j < pixels; ++j) {
            double s = 0;
            for (const Wave& w : waves) s += std::sin(w.ki * i + w.kj * j + w.phi);
            // The three sines sum to s in [-3, 3], so (s / 3 + 1) / 2 lies in [0, 1] and the value
            // in [low, high]; s = 0 gives their midpoint.
            m(i, j) = static_cast<float>(low + (high - low) * (s / 3.0 + 1.0) / 2.0);
        }
    }
    return m;
}

void decorrelate_patch(matrix<real4>& coherence, std::uint32_t line0, std::uint32_t line1, std::uint32_t pixel0,
                       std::uint32_t pixel1)
{
    // Bounds beyond the matrix are clipped, and line0 >= line1 or pixel0 >= pixel1 changes
    // nothing.
    for (std::uint32_t i = line0; i < std::min(line1, coherence.lines()); ++i)
        for (std::uint32_t j = pixel0; j < std::min(pixel1, coherence.pixels()); ++j) coherence(i, j) = 0.0f;
}

void decorrelate_line(matrix<real4>& coherence, double line0, double pixel0, double line1, double pixel1,
                      double width)
{
    const double di = line1 - line0, dj = pixel1 - pixel0, len = std::hypot(di, dj);
    // Equal end points give no direction, so nothing is zeroed.
    if (len == 0) return;
    for (std::uint32_t i = 0; i < coherence.lines(); ++i) {
        for (std::uint32_t j = 0; j < coherence.pixels(); ++j) {
            // Distance from the line through both points, and position along it.
            const double across = std::abs((i - line0) * dj - (j - pixel0) * di) / len;
            const double along = ((i - line0) * di + (j - pixel0) * dj) / len;
            // From (0, 0) to (0, 10) with width 2, pixel (1, 5) has across = 10 / 10 = 1 and along
            // = 50 / 10 = 5, so it is zeroed; pixels past either end are not.
            if (across <= width / 2 && along >= 0 && along <= len) coherence(i, j) = 0.0f;
        }
    }
}

matrix<real4> wrap(const matrix<real4>& truth)
{
    matrix<real4> m(truth.lines(), truth.pixels());
    for (std::uint32_t k = 0; k < m.size(); ++k) m[0][k] = static_cast<float>(wrap_value(truth[0][k]));
    return m;
}

matrix<real4> noisy_wrapped(const matrix<real4>& truth, const matrix<real4>& coherence, int looks, std::uint32_t seed)
{
    require_same_shape(truth, coherence);
    if (looks < 1) throw_proc_error("%d looks", looks);
    std::mt19937_64 rng(seed);
    // A variance of 0.5 per part gives each complex sample unit power; since g^2 + h^2 = 1, g a +
    // h b keeps unit power and correlates with a by exactly g.
    std::normal_distribution<double> normal(0.0, std::sqrt(0.5));
    matrix<real4> m(truth.lines(), truth.pixels());
    for (std::uint32_t k = 0; k < m.size(); ++k) {
        const double g = std::clamp(static_cast<double>(coherence[0][k]), 0.0, 1.0);
        const double h = std::sqrt(1.0 - g * g);
        std::complex<double> sum;
        for (int l = 0; l < looks; ++l) {
            const std::complex<double> a(normal(rng), normal(rng)), b(normal(rng), normal(rng));
            sum += a * std::conj(g * a + h * b);
        }
        // Only the argument of the summed products is kept, as the multilook phase noise; its
        // magnitude is discarded.
        m[0][k] = static_cast<float>(wrap_value(truth[0][k] + std::arg(sum)));
    }
    return m;
}

UnwrapErrors unwrap_errors(const matrix<real4>& truth, const matrix<real4>& unwrapped, const matrix<real4>& coherence,
                           double min_coherence)
{
    require_same_shape(truth, unwrapped);
    require_same_shape(truth, coherence);
    UnwrapErrors e;
    if (truth.empty()) return e;
    std::vector<double> diff(truth.size());
    for (std::uint32_t k = 0; k < truth.size(); ++k)
        diff[k] = static_cast<double>(unwrapped[0][k]) - truth[0][k];
    std::vector<double> finite;
    for (double d : diff)
        if (std::isfinite(d)) finite.push_back(d);
    if (!finite.empty()) {
        // Median of the finite differences, the upper one for an even count: {0.1, 6.4, 0.2} gives
        // 0.2.
        std::nth_element(finite.begin(), finite.begin() + finite.size() / 2, finite.end());
        e.offset_rad = finite[finite.size() / 2];
    }
    std::uint64_t wrong = 0, coherent = 0, wrongCoherent = 0;
    for (std::uint32_t k = 0; k < truth.size(); ++k) {
        // Written as a negated <= so a NaN difference counts as wrong; in that example 6.4 - 0.2 =
        // 6.2 > pi, so share_all is 1/3.
        const bool bad = !(std::abs(diff[k] - e.offset_rad) <= kPi);
        const bool isCoherent = coherence[0][k] >= min_coherence;
        wrong += bad;
        coherent += isCoherent;
        wrongCoherent += bad && isCoherent;
    }
    e.share_all = static_cast<double>(wrong) / truth.size();
    // With no pixel at or above min_coherence the share is 0 instead of a division by zero.
    e.share_coherent = coherent ? static_cast<double>(wrongCoherent) / coherent : 0.0;
    return e;
}

} // namespace phasesim
