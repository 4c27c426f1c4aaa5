/*
 * Builds seeded phase-unwrapping test cases and scores an unwrapper's output against them.
 * make_unwrap_case derives one random generator from the seed and the kind. It then draws a true
 * phase and a coherence field for that kind, using fractal_screen, add_hill and lower_in_ellipse,
 * and finally wraps the truth with noise from the same generator. cycle_errors compares an
 * unwrapped result with the truth. It first finds the whole number of cycles most coherent pixels
 * are off by, then counts the pixels that are off by more than that.
 */
#include "testing/unwrap_cases.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "foundation/proc_error.h"
#include "testing/noisy_phase.h"

namespace phasesim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Look count handed to noisy_wrapped for every case.
constexpr int kLooks = 4;

// Lowers the coherence to `value` inside the ellipse of centre (ci, cj), semi-axes a
// (lines) and b (pixels).
void lower_in_ellipse(matrix<real4>& coherence, double ci, double cj, double a, double b, float value)
{
    // The ellipse's bounding box, clipped to the image. The +1 on the upper ends covers pixels
    // lost when truncation rounds the far edge down.
    const std::int64_t i0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(ci - a));
    const std::int64_t i1 = std::min<std::int64_t>(coherence.lines() - 1, static_cast<std::int64_t>(ci + a) + 1);
    const std::int64_t j0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(cj - b));
    const std::int64_t j1 = std::min<std::int64_t>(coherence.pixels() - 1, static_cast<std::int64_t>(cj + b) + 1);
    for (std::int64_t i = i0; i <= i1; ++i)
        for (std::int64_t j = j0; j <= j1; ++j) {
            const double u = (i - ci) / a, v = (j - cj) / b;
            // Taking the minimum means overlapping patches and the river keep the lowest
            // coherence, not the last one written.
            if (u * u + v * v <= 1.0) coherence(i, j) = std::min(coherence(i, j), value);
        }
}

// A Gaussian hill of `height_rad` at (ci, cj), `sigma_px` wide, added to `phase`.
void add_hill(matrix<real4>& phase, double ci, double cj, double height_rad, double sigma_px)
{
    for (std::uint32_t i = 0; i < phase.lines(); ++i)
        for (std::uint32_t j = 0; j < phase.pixels(); ++j) {
            // The hill is added over the whole image with no cutoff radius.
            const double r2 = (i - ci) * (i - ci) + (j - cj) * (j - cj);
            phase(i, j) += static_cast<float>(height_rad * std::exp(-r2 / (2 * sigma_px * sigma_px)));
        }
}

// The order of draws from rng (screen seed, centre, sigma, depth, coherence seed) fixes each case
// for a given seed, so reordering them changes every case.
UnwrapCase bowl_case(std::uint32_t n, std::uint32_t m, std::mt19937& rng, double depthRad, double atmosphereRad,
                     double cohLow, double cohHigh)
{
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    UnwrapCase c;
    c.truth = fractal_screen(n, m, atmosphereRad, rng());
    const double ci = n * (0.4 + 0.2 * uni(rng)), cj = m * (0.4 + 0.2 * uni(rng));
    // Sigma is 13 to 20% of the shorter side; for 256 x 256 that is about 33 to 51 pixels.
    const double sigma = std::min(n, m) * (0.13 + 0.07 * uni(rng));
    // The height is negative, 0.75 to 1.25 times depthRad, so the hill is a bowl.
    add_hill(c.truth, ci, cj, -depthRad * (0.75 + 0.5 * uni(rng)), sigma);
    c.coherence = smooth_coherence(n, m, cohLow, cohHigh, rng());
    return c;
}

} // namespace

matrix<real4> fractal_screen(std::uint32_t lines, std::uint32_t pixels, double rms_rad, std::uint32_t seed)
{
    matrix<real4> screen(lines, pixels);
    screen.fill(0.0f);
    if (screen.empty()) return screen;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    // Cell starts at the smallest power of two of at least 2 that reaches the larger side. For 300
    // x 200 it starts at 512, giving octaves 512, 256, ..., 2 (nine in all).
    std::uint32_t cell = 2;
    while (cell < std::max(lines, pixels)) cell *= 2;
    std::vector<double> row;
    for (; cell >= 2; cell /= 2) {
        // gi reaches at most lines/cell + 1 because of the offset, and g1 reads one row beyond
        // that, so lines/cell + 3 rows are enough.
        const std::uint32_t gl = lines / cell + 3, gp = pixels / cell + 3;   // offset cells and the last neighbour
        std::vector<double> grid(static_cast<size_t>(gl) * gp);
        for (double& g : grid) g = normal(rng);
        // Each octave's weight is cell^(5/6): about 181 for 512 and about 1.78 for 2.
        const double amplitude = std::pow(static_cast<double>(cell), 5.0 / 6.0);
        const double offI = uni(rng) * cell, offJ = uni(rng) * cell;   // so that octaves do not share grid lines
        for (std::uint32_t i = 0; i < lines; ++i) {
            const double y = (i + offI) / cell;
            const std::uint32_t gi = static_cast<std::uint32_t>(y);
            const double fy = y - gi;
            for (std::uint32_t j = 0; j < pixels; ++j) {
                const double x = (j + offJ) / cell;
                const std::uint32_t gj = static_cast<std::uint32_t>(x);
                const double fx = x - gj;
                const double* g0 = &grid[static_cast<size_t>(gi) * gp + gj];
                const double* g1 = g0 + gp;
                const double v = (1 - fy) * ((1 - fx) * g0[0] + fx * g0[1]) + fy * ((1 - fx) * g1[0] + fx * g1[1]);
                screen(i, j) += static_cast<float>(amplitude * v);
            }
        }
    }
    double sum = 0, sum2 = 0;
    // All pixels are walked through the first row's pointer as one contiguous block.
    for (std::uint32_t k = 0; k < screen.size(); ++k) sum += screen[0][k];
    const double mean = sum / screen.size();
    for (std::uint32_t k = 0; k < screen.size(); ++k) sum2 += (screen[0][k] - mean) * (screen[0][k] - mean);
    // A constant screen (zero variance) becomes all zeros instead of dividing by zero.
    const double scale = sum2 > 0 ? rms_rad / std::sqrt(sum2 / screen.size()) : 0.0;
    for (std::uint32_t k = 0; k < screen.size(); ++k) screen[0][k] = static_cast<float>((screen[0][k] - mean) * scale);
    return screen;
}

UnwrapCase make_unwrap_case(UnwrapCaseKind kind, std::uint32_t n, std::uint32_t m, std::uint32_t seed)
{
    if (n < 16 || m < 16) throw_proc_error("an unwrapping case needs at least 16 x 16 pixels, not %u x %u", n, m);
    // Unsigned arithmetic wraps modulo 2^32. Adding the kind gives each kind its own stream for
    // the same seed.
    std::mt19937 rng(seed * 2654435761u + static_cast<std::uint32_t>(kind));
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    UnwrapCase c;
    switch (kind) {
    case UnwrapCaseKind::Bowl:
        c = bowl_case(n, m, rng, 60.0, 3.0, 0.25, 0.9);
        break;
    case UnwrapCaseKind::Patches: {
        c = bowl_case(n, m, rng, 30.0, 2.0, 0.3, 0.9);
        // Between 6 and 10 patches.
        const int patches = 6 + static_cast<int>(rng() % 5);
        for (int p = 0; p < patches; ++p)
            lower_in_ellipse(c.coherence, n * uni(rng), m * uni(rng), n * (0.03 + 0.07 * uni(rng)),
                             m * (0.03 + 0.07 * uni(rng)), static_cast<float>(0.05 + 0.25 * uni(rng)));
        // The river: a winding band across all lines.
        const double centre = m * (0.3 + 0.4 * uni(rng)), amplitude = m * (0.05 + 0.05 * uni(rng));
        // The period is 0.5n to 1.5n lines and the band is 3 to 6 pixels wide.
        const double period = n * (0.5 + uni(rng)), phase = 2 * kPi * uni(rng), width = 3.0 + 3.0 * uni(rng);
        for (std::uint32_t i = 0; i < n; ++i) {
            const double jc = centre + amplitude * std::sin(2 * kPi * i / period + phase);
            // Pixels from the rounded left edge to the rounded right edge, clipped to [0, m-1].
            for (std::int64_t j = std::max<std::int64_t>(0, std::lround(jc - width / 2));
                 j <= std::min<std::int64_t>(m - 1, std::lround(jc + width / 2)); ++j)
                c.coherence(i, j) = 0.02f;
        }
        break;
    }
    case UnwrapCaseKind::Fringes: {
        const double sign = rng() % 2 ? 1.0 : -1.0;
        c.truth = phase_ramp(n, m, 0.1 + 0.2 * uni(rng), sign * (1.0 + 0.3 * uni(rng)));
        add_hill(c.truth, n * (0.3 + 0.4 * uni(rng)), m * (0.3 + 0.4 * uni(rng)), (rng() % 2 ? 1.0 : -1.0) * 0.06 * n,
                 0.1 * n);
        c.coherence = smooth_coherence(n, m, 0.45, 0.95, rng());
        // The layover step on pixel column j0, from line 0 to line i1.
        const std::uint32_t j0 = static_cast<std::uint32_t>(m * (0.35 + 0.3 * uni(rng)));
        const std::uint32_t i1 = static_cast<std::uint32_t>(n * (0.45 + 0.15 * uni(rng)));
        // The step is three whole cycles plus 0.2 to 0.8 of one, with a random sign.
        const double step = (rng() % 2 ? 1.0 : -1.0) * 2 * kPi * (3.2 + 0.6 * uni(rng));
        for (std::uint32_t i = 0; i < i1; ++i) {
            const float s = static_cast<float>(step * 0.5 * (1 + std::cos(kPi * i / i1)));
            for (std::uint32_t j = j0; j < m; ++j) c.truth(i, j) += s;
        }
        const std::uint32_t half = 4;
        for (std::uint32_t i = 0; i < std::min(n, i1 + half); ++i)
            for (std::uint32_t j = j0 - half; j < std::min(m, j0 + half); ++j) c.coherence(i, j) = 0.25f;
        // Lines [0, i1), starting just right of the low-coherence band and m/8 pixels wide.
        c.strip = {0, i1, j0 + half, std::min(m, j0 + half + m / 8)};
        break;
    }
    }
    // The noise seed is drawn last, after every kind's own draws.
    c.wrapped = noisy_wrapped(c.truth, c.coherence, kLooks, rng());
    return c;
}

CycleErrors cycle_errors(const matrix<real4>& truth, const matrix<real4>& unwrapped, const matrix<real4>& coherence,
                         double min_coherence, PixelRect region)
{
    if (truth.lines() != unwrapped.lines() || truth.pixels() != unwrapped.pixels() ||
        truth.lines() != coherence.lines() || truth.pixels() != coherence.pixels())
        throw_proc_error("truth, unwrapped phase and coherence differ in shape");
    const double twoPi = 2 * kPi;
    std::map<std::int64_t, std::uint64_t> cycles;
    for (std::uint32_t k = 0; k < truth.size(); ++k) {
        // The negated test also skips pixels whose coherence is NaN.
        if (!(coherence[0][k] >= min_coherence)) continue;
        const double d = static_cast<double>(unwrapped[0][k]) - truth[0][k];
        // Excludes NaN, infinite and huge differences before llround.
        if (std::abs(d) < 1e15) ++cycles[std::llround(d / twoPi)];
    }
    CycleErrors e;
    std::uint64_t most = 0;
    // The map iterates in ascending order with a strict greater-than, so a tie keeps the smaller
    // cycle count.
    for (const auto& [c, count] : cycles)
        if (count > most) most = count, e.offset_cycles = c;
    const double offset = twoPi * static_cast<double>(e.offset_cycles);
    for (std::uint32_t i = 0; i < truth.lines(); ++i)
        for (std::uint32_t j = 0; j < truth.pixels(); ++j) {
            if (!(coherence(i, j) >= min_coherence)) continue;
            // The negation counts a NaN unwrapped value as wrong.
            const bool wrong = !(std::abs(static_cast<double>(unwrapped(i, j)) - truth(i, j) - offset) <= kPi);
            ++e.coherent;
            e.coherent_wrong += wrong;
            // Region counts include only coherent pixels.
            if (region.contains(i, j)) ++e.region, e.region_wrong += wrong;
        }
    return e;
}

} // namespace phasesim
