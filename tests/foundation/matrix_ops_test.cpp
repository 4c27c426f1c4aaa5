/*
 * Tests for the matrix operations: two-dimensional FFTs in single and double precision are checked
 * against the analytic spectrum of an impulse and by forward-inverse round trips, including from
 * four threads at once with shapes that keep changing. Further checks cover circular convolution
 * with a kernel given as its spectrum, Cholesky factorisation, solve and inverse of a symmetric
 * positive definite system, and the rejection of non-definite input. The smaller helpers polyval,
 * solve3, transpose products, elementwise multiplication, scalar division, subtraction and abs are
 * checked against hand-computed values. Random data comes from seeded generators, so every run
 * sees the same numbers.
 */
#include "foundation/matrix_ops.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Builds a lines x pixels complex block whose real and imaginary parts are drawn uniformly from
// [-1, 1]; the same seed always gives the same block.
matrix<complr4> random_block(std::uint32_t lines, std::uint32_t pixels, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    matrix<complr4> z(lines, pixels);
    for (auto& v : z) v = complr4(u(rng), u(rng));
    return z;
}

} // namespace

// A single impulse at (p, q) has the spectrum exp(-2 pi i (m p / lines + n q / pixels)):
// this fixes the sign, the axis order (lines slow, pixels fast) and the missing scaling.
TEST(MatrixOps, Fft2dOfImpulseMatchesAnalyticSpectrum)
{
    const std::uint32_t L = 6, P = 10, p = 2, q = 3;
    matrix<complr4> z(L, P);
    z[p][q] = complr4(1.0f, 0.0f);
    fft2d(z);
    for (std::uint32_t m = 0; m < L; ++m)
        for (std::uint32_t n = 0; n < P; ++n) {
            // Example: at m = 1, n = 1 the phase is -2 pi (2/6 + 3/10) = -2 pi * 0.6333.
            const double ph = -2.0 * kPi * (double(m * p) / L + double(n * q) / P);
            EXPECT_NEAR(z[m][n].real(), std::cos(ph), 1e-5);
            EXPECT_NEAR(z[m][n].imag(), std::sin(ph), 1e-5);
        }
}

TEST(MatrixOps, FftRoundTripOnNonSquareBlockAndOnesBlock)
{
    const matrix<complr4> orig = random_block(12, 20, 7);
    matrix<complr4> z = orig;
    fft2d(z);
    ifft2d(z);
    for (std::uint32_t k = 0; k < z.size(); ++k) {
        EXPECT_NEAR(z.data()[k].real(), orig.data()[k].real(), 2e-6);
        EXPECT_NEAR(z.data()[k].imag(), orig.data()[k].imag(), 2e-6);
    }
    // Without the normalisation the round trip gives lines * pixels times the block.
    z = orig;
    fft2d(z);
    ifft2d_unscaled(z);
    // 240 is 12 * 20, the element count; the tolerance is larger because the values are about 240
    // times larger.
    for (std::uint32_t k = 0; k < z.size(); ++k) EXPECT_NEAR(std::abs(z.data()[k] - 240.0f * orig.data()[k]), 0.0f, 5e-4);

    matrix<complr4> ones(4, 5);
    ones.fill(complr4(1.0f, 0.0f));
    fft2d(ones);
    // The zero-frequency term of a 4 x 5 all-ones block is the sum of its 20 elements; every other
    // bin sums a full cycle of roots of unity and is zero.
    EXPECT_NEAR(ones[0][0].real(), 20.0f, 1e-5);
    for (std::uint32_t k = 1; k < ones.size(); ++k) EXPECT_NEAR(std::abs(ones.data()[k]), 0.0f, 1e-5);

    // An empty matrix must pass through all three transforms without throwing and stay empty.
    matrix<complr4> empty;
    fft2d(empty);
    ifft2d(empty);
    ifft2d_unscaled(empty);
    EXPECT_TRUE(empty.empty());
}

// The FFT runs on pool threads and in OpenMP loops at the same time: planning must be
// safe from several threads, and each thread's result must be its own. The shapes
// change all the time, so that new plans are made concurrently throughout.
TEST(MatrixOps, FftFromSeveralThreadsAtOnce)
{
    std::vector<std::thread> threads;
    // One error count per thread; each thread writes only its own slot, and the counts are read
    // after every join.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &bad] {
            for (int k = 0; k < 300; ++k) {
                // Lines cycle through 4..22 and pixels through 6..28; the pixel count is offset by
                // the thread index, so threads ask for different shapes at the same moment.
                const matrix<complr4> orig = random_block(4 + k % 19, 6 + (k + t) % 23, 100 * t + k);
                matrix<complr4> z = orig;
                fft2d(z);
                ifft2d(z);
                for (std::uint32_t e = 0; e < z.size(); ++e)
                    if (std::abs(z.data()[e] - orig.data()[e]) > 1e-5f) ++bad[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

// Double precision: the impulse spectrum to rounding, a round trip to rounding, and
// single- and double-precision plans made from several threads at once (each
// precision has its own planner lock).
TEST(MatrixOps, DoubleFftMatchesAnalyticSpectrumAndIsThreadSafe)
{
    const std::uint32_t L = 6, P = 10, p = 2, q = 3;
    matrix<complr8> z(L, P);
    z[p][q] = complr8(1.0, 0.0);
    fft2d(z);
    for (std::uint32_t m = 0; m < L; ++m)
        for (std::uint32_t n = 0; n < P; ++n) {
            const double ph = -2.0 * kPi * (double(m * p) / L + double(n * q) / P);
            EXPECT_NEAR(z[m][n].real(), std::cos(ph), 1e-14);
            EXPECT_NEAR(z[m][n].imag(), std::sin(ph), 1e-14);
        }
    ifft2d(z);
    for (std::uint32_t m = 0; m < L; ++m)
        for (std::uint32_t n = 0; n < P; ++n) EXPECT_NEAR(std::abs(z[m][n] - complr8(m == p && n == q)), 0.0, 1e-15);

    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &bad] {
            std::mt19937 rng(t);
            std::uniform_real_distribution<double> u(-1.0, 1.0);
            for (int k = 0; k < 200; ++k) {
                // Lines cycle through 4..20 and pixels through 6..26.
                matrix<complr8> orig(4 + k % 17, 6 + (k + t) % 21);
                for (auto& v : orig) v = complr8(u(rng), u(rng));
                matrix<complr8> d = orig;
                fft2d(d);
                ifft2d(d);
                for (std::uint32_t e = 0; e < d.size(); ++e)
                    if (std::abs(d.data()[e] - orig.data()[e]) > 1e-13) ++bad[t];
                // Single-precision transforms are interleaved with the double ones so both
                // planners are used concurrently; only their completion is checked.
                matrix<complr4> f = random_block(5 + k % 13, 3 + (k + t) % 11, 50 * t + k);
                fft2d(f);
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

// A kernel that is an impulse at (1, 2) shifts the image circularly by (1, 2).
TEST(MatrixOps, ConvolveFftWithShiftedImpulseShiftsCircularly)
{
    const std::uint32_t L = 5, P = 8;
    matrix<real4> r(L, P);
    for (std::uint32_t i = 0; i < L; ++i)
        for (std::uint32_t j = 0; j < P; ++j) r[i][j] = float(i * 10 + j);
    matrix<complr4> s(L, P);
    s[1][2] = complr4(1.0f, 0.0f);
    // convolve_fft takes the kernel as a spectrum, so the impulse is transformed first.
    fft2d(s);
    const matrix<real4> out = convolve_fft(r, s);
    for (std::uint32_t i = 0; i < L; ++i)
        for (std::uint32_t j = 0; j < P; ++j)
            EXPECT_NEAR(out[(i + 1) % L][(j + 2) % P], r[i][j], 1e-4);
    // A 5 x 7 kernel spectrum against a 5 x 8 image must throw.
    EXPECT_THROW(convolve_fft(r, matrix<complr4>(L, P - 1)), ProcError);
}

TEST(MatrixOps, CholeskySolveAndInverseOfSpdSystem)
{
    // A = M^T M + I is symmetric positive definite; x is the known solution.
    const std::uint32_t n = 5;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    matrix<real8> M(n, n);
    for (auto& v : M) v = u(rng);
    matrix<real8> A(n, n);
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < n; ++j) {
            double s = (i == j) ? 1.0 : 0.0;
            for (std::uint32_t k = 0; k < n; ++k) s += M[k][i] * M[k][j];
            A[i][j] = s;
        }
    const double x_true[n] = {1.5, -2.0, 0.25, 3.0, -0.5};
    // b is an n x 1 column holding A * x_true.
    matrix<real8> b(n, 1);
    for (std::uint32_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::uint32_t j = 0; j < n; ++j) s += A[i][j] * x_true[j];
        b[i][0] = s;
    }

    // choles factors in place and returns false on failure, so the copy L is factored and A stays
    // intact for checking.
    matrix<real8> L = A;
    ASSERT_TRUE(choles(L));
    // The solution overwrites b.
    choles_solve(L, b);
    for (std::uint32_t i = 0; i < n; ++i) EXPECT_NEAR(b[i][0], x_true[i], 1e-10);

    choles_inverse(L);
    // The lower triangle holds the symmetric inverse: A * inv(A) = I.
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < n; ++j) {
            double s = 0.0;
            // Only the lower triangle is read: for k < j the mirrored entry L[j][k] stands in for
            // the symmetric upper one.
            for (std::uint32_t k = 0; k < n; ++k) s += A[i][k] * (k >= j ? L[k][j] : L[j][k]);
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10);
        }
}

TEST(MatrixOps, CholeskyReportsNonPositiveDefinite)
{
    struct Case {
        const char* name;
        double a00, a01, a11;
    };
    // Determinants: indefinite 1 - 4 = -3, singular 1 - 1 = 0; negative has a negative leading
    // pivot; nan must also be refused.
    const Case cases[] = {
        {"indefinite", 1.0, 2.0, 1.0},
        {"singular", 1.0, 1.0, 1.0},
        {"negative", -1.0, 0.0, 1.0},
        {"nan", std::nan(""), 0.0, 1.0},
    };
    for (const Case& c : cases) {
        matrix<real8> A(2, 2);
        A[0][0] = c.a00;
        A[0][1] = A[1][0] = c.a01;
        A[1][1] = c.a11;
        EXPECT_FALSE(choles(A)) << c.name;
    }
}

TEST(MatrixOps, PolyvalSolve3AndProducts)
{
    matrix<real8> c;
    // Empty coefficients evaluate to 0.
    EXPECT_EQ(polyval(2.0, c), 0.0);
    c.resize(3, 1);
    c[0][0] = 1.0;
    c[1][0] = -2.0;
    c[2][0] = 0.5; // 1 - 2x + 0.5x^2
    // Coefficient k multiplies x^k: 1 - 6 + 4.5 = -0.5.
    EXPECT_DOUBLE_EQ(polyval(3.0, c), 1.0 - 6.0 + 4.5);

    // A known 3x3 system with non-zero pivots and its exact solution (1, -2, 3).
    matrix<real8> A(3, 3), b(3, 1), x(3, 1);
    const double a[3][3] = {{4, 1, 2}, {1, 5, -1}, {2, -1, 6}};
    const double xs[3] = {1, -2, 3};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) A[i][j] = a[i][j];
        // Example: row 0 gives 4*1 + 1*(-2) + 2*3 = 8.
        b[i][0] = a[i][0] * xs[0] + a[i][1] * xs[1] + a[i][2] * xs[2];
    }
    solve3(A, b, x);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i][0], xs[i], 1e-12);

    // (2x3)^T (2x2) and (2x3)(3x1) against hand-computed values.
    matrix<real8> P(2, 3), Q(2, 2), v(3, 1);
    const double p[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) P[i][j] = p[i][j];
    Q[0][0] = 1; Q[0][1] = 0; Q[1][0] = 2; Q[1][1] = 1;
    const matrix<real8> PtQ = transpose_multiply(P, Q);
    ASSERT_EQ(PtQ.lines(), 3u);
    ASSERT_EQ(PtQ.pixels(), 2u);
    // Column 0 of P dotted with column 0 of Q: 1*1 + 4*2 = 9; row 2 uses P's third column (3, 6):
    // 3 + 12 = 15 and 0 + 6 = 6.
    EXPECT_DOUBLE_EQ(PtQ[0][0], 9.0);
    EXPECT_DOUBLE_EQ(PtQ[2][0], 15.0);
    EXPECT_DOUBLE_EQ(PtQ[2][1], 6.0);
    v[0][0] = 1; v[1][0] = -1; v[2][0] = 2;
    const matrix<real8> Pv = P * v;
    // Rows of P times (1, -1, 2): 1 - 2 + 6 = 5 and 4 - 5 + 12 = 11.
    EXPECT_DOUBLE_EQ(Pv[0][0], 5.0);
    EXPECT_DOUBLE_EQ(Pv[1][0], 11.0);

    matrix<complr4> Zc(2, 1), Wc(2, 1);
    Zc[0][0] = complr4(1, 2); Zc[1][0] = complr4(0, 1);
    Wc[0][0] = complr4(0, 1); Wc[1][0] = complr4(1, 1);
    const matrix<complr4> ZtW = transpose_multiply(Zc, Wc); // no conjugation
    // (1+2i)(i) + (i)(1+i) = (-2+i) + (-1+i) = -3 + 2i; a conjugating product would give a
    // different value.
    EXPECT_NEAR(ZtW[0][0].real(), -2.0f - 1.0f, 1e-6);
    EXPECT_NEAR(ZtW[0][0].imag(), 1.0f + 1.0f, 1e-6);
}

TEST(MatrixOps, ElementwiseOperationsAndDivision)
{
    matrix<complr4> z(1, 2);
    z[0][0] = complr4(3, 4);
    z[0][1] = complr4(-1, 1);
    matrix<real4> w(1, 2);
    w[0][0] = 2.0f;
    w[0][1] = -3.0f;
    const matrix<complr4> copy = multiply_elementwise(z, w);
    // The multiplication changes z in place and also returns the result, which the next line reads
    // from the copy.
    EXPECT_EQ(z[0][0], complr4(6, 8));
    EXPECT_EQ(copy[0][1], complr4(3, -3));
    // |6 + 8i| = 10.
    EXPECT_FLOAT_EQ(magnitude(z)[0][0], 10.0f);

    matrix<complr4> empty;
    // An empty left operand gives an empty result even with a non-empty weight.
    EXPECT_TRUE(multiply_elementwise(empty, w).empty());

    z /= complr4(0, 2); // (6+8i)/(2i) = 4 - 3i
    EXPECT_NEAR(z[0][0].real(), 4.0f, 1e-6);
    EXPECT_NEAR(z[0][0].imag(), -3.0f, 1e-6);
    z /= complr4(-0.5f, 0); // (4-3i)/(-0.5) = -8 + 6i
    EXPECT_EQ(z[0][0], complr4(-8, 6));
    // A zero, infinite or NaN divisor turns every element into NaN in both parts.
    for (complr4 bad : {complr4(0, 0), complr4(INFINITY, 0), complr4(1, NAN)}) {
        matrix<complr4> y(1, 2);
        y.fill(complr4(1, 1));
        y /= bad;
        for (const complr4& v : y) EXPECT_TRUE(std::isnan(v.real()) && std::isnan(v.imag()));
    }

    matrix<real8> a(1, 2), b(1, 2);
    a[0][0] = 1.0; a[0][1] = -5.0;
    b[0][0] = 3.0; b[0][1] = 1.0;
    // a - b is (-2, -6), so abs gives (2, 6).
    const matrix<real8> d = abs(a - b);
    EXPECT_EQ(d[0][0], 2.0);
    EXPECT_EQ(d[0][1], 6.0);
    matrix<real4> f(1, 1);
    f[0][0] = 1.5f;
    EXPECT_EQ((f - 0.5f)[0][0], 1.0f);
    // Subtracting a scalar or a matrix from an empty matrix yields an empty matrix.
    EXPECT_TRUE((matrix<real4>() - 1.0f).empty());
    EXPECT_TRUE((matrix<real8>() - b).empty());
}
