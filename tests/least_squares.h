#pragma once
// The solution of a small dense linear system given as its augmented matrix (the normal
// equations of the tests' least-squares fits): Gaussian elimination with partial pivoting.
#include <array>
#include <cmath>
#include <utility>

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

} // namespace testsupport
