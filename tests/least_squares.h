#pragma once
// The solution of a small dense linear system given as its augmented matrix (the normal
// equations of the tests' least-squares fits): Gaussian elimination with partial pivoting;
// and the fit of a sinusoid of known period.
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace testsupport {

template <int N>
std::array<double, N> solve_linear(std::array<std::array<double, N + 1>, N> a)
{
    for (int c = 0; c < N; ++c) {
        int pivot = c;
        for (int r = c + 1; r < N; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        for (int r = c + 1; r < N; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k <= N; ++k) a[r][k] -= f * a[c][k];
        }
    }
    std::array<double, N> x{};
    for (int r = N - 1; r >= 0; --r) {
        double v = a[r][N];
        for (int k = r + 1; k < N; ++k) v -= a[r][k] * x[k];
        x[r] = v / a[r][r];
    }
    return x;
}

// The sinusoid of a known period that fits values v[i] at times t[i] best (least
// squares): v = mean + amplitude * cos(2 pi (t - delay) / period), amplitude >= 0, delay
// within half a period of 0.
struct SinusoidFit {
    double mean = 0, amplitude = 0, delay = 0;
};
inline SinusoidFit fit_sinusoid(const std::vector<double>& t, const std::vector<double>& v, double period)
{
    std::array<std::array<double, 4>, 3> normal{};
    for (std::size_t i = 0; i < t.size() && i < v.size(); ++i) {
        const double w = 2 * M_PI * t[i] / period;
        const double j[3] = {1, std::cos(w), std::sin(w)};
        for (int k = 0; k < 3; ++k) {
            for (int m = 0; m < 3; ++m) normal[k][m] += j[k] * j[m];
            normal[k][3] += j[k] * v[i];
        }
    }
    const std::array<double, 3> x = solve_linear<3>(normal);
    SinusoidFit fit;
    fit.mean = x[0];
    fit.amplitude = std::hypot(x[1], x[2]);
    fit.delay = std::atan2(x[2], x[1]) / (2 * M_PI) * period;
    return fit;
}

} // namespace testsupport
