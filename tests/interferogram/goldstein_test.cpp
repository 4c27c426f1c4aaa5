// The phase filter: block bookkeeping, noise reduction on a known fringe pattern,
// identity for alpha 0, flat patches, small rasters and refused block sizes.
#include "interferogram/goldstein.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>

#include "foundation/gdal_image.h"
#include "foundation/files.h"
#include "foundation/matrix_ops.h"
#include "foundation/proc_error.h"
#include "raster_test_io.h"
#include "test_support.h"

namespace {

using testsupport::read_float;
using testsupport::write_complex;

constexpr double kPi = 3.14159265358979323846;

double wrap(double a) { return std::remainder(a, 2 * kPi); }

// Phase of a fringe pattern with a slowly varying local frequency (radians).
double fringe_phase(int r, int c) { return 0.15 * c + 0.08 * r + 1e-4 * r * c; }

// Unit-amplitude fringes plus complex Gaussian noise of `sigma` per part.
matrix<complr4> noisy_fringes(int H, int W, std::mt19937& gen, float sigma)
{
    std::normal_distribution<float> noise(0.0f, sigma);
    matrix<complr4> z(H, W);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            z[r][c] = std::polar(1.0f, static_cast<float>(fringe_phase(r, c))) + complr4(noise(gen), noise(gen));
    return z;
}

TEST(GoldsteinBlocks, StripsOfAHundredRowsWithBlocksOf32)
{
    // ov 8, step 16: the strip at 64 reaches row 95 and is a middle strip; the next
    // would reach row 111, so the final strip starts at 68 and gives its rows 20..31.
    const std::vector<GoldsteinBlock> expected = {
        {0, 0, 23}, {16, 8, 23}, {32, 8, 23}, {48, 8, 23}, {64, 8, 23}, {68, 20, 31}};
    EXPECT_EQ(goldstein_blocks(100, 32), expected);

    // Every cell exactly once, in order, for a table of sizes and block sizes.
    for (int B : {8, 9, 16, 32, 64})
        for (int size : {B, B + 1, B + 7, 2 * B, 3 * B + 5, 1000}) {
            int next = 0;
            for (const GoldsteinBlock& b : goldstein_blocks(size, B)) {
                ASSERT_GE(b.start, 0);
                ASSERT_LE(b.start + B, size);
                ASSERT_LE(b.first, b.last);
                ASSERT_EQ(b.start + b.first, next) << "size " << size << " B " << B;
                next = b.start + b.last + 1;
            }
            EXPECT_EQ(next, size) << "size " << size << " B " << B;
        }
    EXPECT_THROW(goldstein_blocks(100, 7), ProcError);
}

TEST(GoldsteinFilter, ReducesPhaseNoiseOfAFringePattern)
{
    // Unit-amplitude fringes plus complex Gaussian noise (coherence about 0.6): the
    // filtered phase lies closer to the noise-free phase than the noisy input.
    testsupport::TempDir dir;
    const int H = 100, W = 150;
    std::mt19937 gen(5);
    const matrix<complr4> z = noisy_fringes(H, W, gen, 0.5f);
    write_complex(dir / "in.tif", z);
    goldstein_filter((dir / "in.tif").c_str(), (dir / "out.tif").c_str(), 32, 0.8f);
    const matrix<real4> out = read_float(dir / "out.tif");
    ASSERT_EQ(out.lines(), static_cast<std::uint32_t>(H));
    ASSERT_EQ(out.pixels(), static_cast<std::uint32_t>(W));

    double inErr = 0, outErr = 0;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const double truth = fringe_phase(r, c);
            inErr += std::pow(wrap(std::arg(z[r][c]) - truth), 2);
            outErr += std::pow(wrap(out[r][c] - truth), 2);
        }
    inErr = std::sqrt(inErr / (H * W));
    outErr = std::sqrt(outErr / (H * W));
    EXPECT_GT(inErr, 0.4);
    EXPECT_LT(outErr, 0.6 * inErr) << "input " << inErr << " rad, filtered " << outErr << " rad";
    EXPECT_FALSE(file_exists(dir / "out.tif.part"));
}

TEST(GoldsteinFilter, TallRasterIsTheStripByStripFilterOfItsRows)
{
    // Rasters of several hundred rows are filtered many strips at a time: every output
    // row must still be the phase of its own strip's filtered row, strip by strip as
    // goldstein_blocks cuts the raster (seams, final strip, both exponent paths). The
    // phase is computed to within 3.1e-7 rad of atan2 (compared modulo 2 pi, as -pi and
    // pi are one phase); a NaN sample's patches and an all-zero patch give phase 0.
    testsupport::TempDir dir;
    std::mt19937 gen(11);
    matrix<real4> kernel(1, 5);
    const float w[5] = {0.2f, 0.4f, 0.6f, 0.4f, 0.2f};
    std::copy(w, w + 5, kernel.data());
    struct Case {
        int H, W, B;
        float alpha;
    };
    for (const Case& k : {Case{300, 90, 32, 0.5f}, Case{261, 40, 16, 0.8f}}) {
        matrix<complr4> z = noisy_fringes(k.H, k.W, gen, 0.4f);
        // The first block (rows and columns 0..B-1) all zero; a NaN sample far from it.
        for (int r = 0; r < k.B; ++r)
            for (int c = 0; c < k.B; ++c) z[r][c] = 0.0f;
        z[k.H - 40][k.W - 10] = complr4(NAN, 0.0f);
        write_complex(dir / "in.tif", z);
        goldstein_filter((dir / "in.tif").c_str(), (dir / "out.tif").c_str(), k.B, k.alpha);
        const matrix<real4> out = read_float(dir / "out.tif");
        ASSERT_EQ(out.lines(), static_cast<std::uint32_t>(k.H));
        matrix<complr4> strip(k.B, k.W), filtered;
        for (const GoldsteinBlock& s : goldstein_blocks(k.H, k.B)) {
            for (int r = 0; r < k.B; ++r) std::copy(z[s.start + r], z[s.start + r] + k.W, strip[r]);
            goldstein_patch(filtered, strip, k.alpha, k.B / 4, kernel);
            for (int r = s.first; r <= s.last; ++r)
                for (int c = 0; c < k.W; ++c) {
                    const complr4 v = filtered[r][c];
                    if (std::isnan(v.real())) {
                        ASSERT_EQ(out[s.start + r][c], 0.0f) << "NaN cell at row " << s.start + r;
                        continue;
                    }
                    const double truth = std::atan2(static_cast<double>(v.imag()), static_cast<double>(v.real()));
                    ASSERT_LE(std::fabs(wrap(out[s.start + r][c] - truth)), 3.1e-7)
                        << k.H << "x" << k.W << " row " << s.start + r << " col " << c;
                }
        }
        // The zero block's own cells (its central and outer parts) and the NaN cell.
        for (int r = 0; r < k.B - k.B / 4; ++r)
            for (int c = 0; c < k.B - k.B / 4; ++c) ASSERT_EQ(out[r][c], 0.0f) << r << "," << c;
        EXPECT_EQ(out[k.H - 40][k.W - 10], 0.0f);
    }
}

TEST(GoldsteinFilter, OutputDoesNotDependOnTheThreadCountNorOnTheRasterBefore)
{
    // Byte-identical phase on 1, 3 and 8 threads, and again after a raster of another
    // shape was filtered in between (the group buffers are kept between rasters).
    testsupport::TempDir dir;
    std::mt19937 gen(21);
    write_complex(dir / "a.tif", noisy_fringes(300, 170, gen, 0.6f));
    write_complex(dir / "b.tif", noisy_fringes(140, 230, gen, 0.6f));
    const int threads = omp_get_max_threads();
    auto filtered = [&](const char* in, int n) {
        omp_set_num_threads(n);
        goldstein_filter((dir / in).c_str(), (dir / "out.tif").c_str(), 32, 0.5f);
        omp_set_num_threads(threads);
        return read_float(dir / "out.tif");
    };
    const matrix<real4> one = filtered("a.tif", 1);
    auto same = [&](const matrix<real4>& m) {
        return m.lines() == one.lines() && m.pixels() == one.pixels() &&
               std::memcmp(m.data(), one.data(), sizeof(real4) * one.size()) == 0;
    };
    EXPECT_TRUE(same(filtered("a.tif", 3)));
    const matrix<real4> other = filtered("b.tif", 8);
    EXPECT_EQ(other.lines(), 140u);
    EXPECT_TRUE(same(filtered("a.tif", 8)));
}

TEST(GoldsteinFilter, CellsWithoutDataKeepPhaseZero)
{
    // Zero samples are no data (the invalid borders of bursts and subswaths): the
    // filter spreads its neighbours' signal into them, but their phase stays 0, so
    // they are no band of noise along the data's edges. Data cells next to them are
    // filtered as usual.
    testsupport::TempDir dir;
    const int H = 100, W = 150;
    std::mt19937 gen(8);
    matrix<complr4> z = noisy_fringes(H, W, gen, 0.4f);
    auto empty = [](int r, int c) { return (r >= 40 && r < 50) || c < 10; };
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            if (empty(r, c)) z[r][c] = 0.0f;
    write_complex(dir / "in.tif", z);
    goldstein_filter((dir / "in.tif").c_str(), (dir / "out.tif").c_str(), 32, 0.5f);
    const matrix<real4> out = read_float(dir / "out.tif");
    int nonzeroBeside = 0;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            if (empty(r, c)) {
                ASSERT_EQ(out[r][c], 0.0f) << r << "," << c;
            } else if (r == 39 || r == 50 || c == 10) {
                nonzeroBeside += out[r][c] != 0.0f;
            }
        }
    EXPECT_GT(nonzeroBeside, 2 * W);
}

TEST(GoldsteinFilter, AlphaZeroAndSmallRastersReturnTheInputPhase)
{
    // Alpha 0, and rasters smaller than a block in either direction: every cell holds
    // the input's phase; a NaN sample gives 0.
    testsupport::TempDir dir;
    std::mt19937 gen(9);
    std::uniform_real_distribution<float> u(-3.1f, 3.1f), amp(0.1f, 2.0f);
    struct Case {
        int H, W;
        float alpha;
    };
    for (const Case& k : {Case{100, 70, 0.0f}, Case{20, 70, 0.5f}, Case{70, 20, 0.5f}}) {
        matrix<complr4> z(k.H, k.W);
        for (complr4& v : z) v = std::polar(amp(gen), u(gen));
        z[3][4] = complr4(NAN, 0.0f);
        write_complex(dir / "in.tif", z);
        goldstein_filter((dir / "in.tif").c_str(), (dir / "out.tif").c_str(), 32, k.alpha);
        const matrix<real4> out = read_float(dir / "out.tif");
        for (int r = 0; r < k.H; ++r)
            for (int c = 0; c < k.W; ++c) {
                const float expected = (r == 3 && c == 4) ? 0.0f : std::arg(z[r][c]);
                ASSERT_EQ(out[r][c], expected) << k.H << "x" << k.W << " at " << r << "," << c;
            }
    }
}

TEST(GoldsteinPatch, AllZeroStripGivesZeroAndOnePlaneWavePassesThrough)
{
    matrix<real4> kernel(1, 5);
    const float w[5] = {0.2f, 0.4f, 0.6f, 0.4f, 0.2f};
    std::copy(w, w + 5, kernel.data());
    matrix<complr4> zero(32, 80), out;
    goldstein_patch(out, zero, 0.5f, 8, kernel);
    for (const complr4& v : out) ASSERT_EQ(v, complr4(0.0f, 0.0f));

    // A plane wave whose frequency falls on a DFT bin of a 32 x 32 patch is a single
    // spectral line: its weight is 1 after normalisation, so it comes back unchanged.
    matrix<complr4> wave(32, 80);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 80; ++c) wave[r][c] = std::polar(2.0f, static_cast<float>(2 * kPi * (3 * r + 5 * c) / 32));
    goldstein_patch(out, wave, 0.9f, 8, kernel);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 80; ++c) {
            ASSERT_NEAR(std::abs(out[r][c] - wave[r][c]), 0.0, 1e-4) << r << "," << c;
        }
    EXPECT_THROW(goldstein_patch(out, wave, 0.5f, 6, kernel), ProcError);
}

TEST(GoldsteinPatch, OnePatchMatchesTheSpectralWeightingWrittenOut)
{
    // A strip exactly one block wide is one patch. Reference: |Z| smoothed through
    // the kernel's spectrum (the 5 weights centred on index 0, wrapped, outer
    // product), normalised, raised to alpha, applied to Z and transformed back.
    const int n = 16;
    const float w[5] = {0.2f, 0.4f, 0.6f, 0.4f, 0.2f};
    matrix<real4> kernel(1, 5);
    std::copy(w, w + 5, kernel.data());
    std::mt19937 gen(4);
    std::normal_distribution<float> g(0.0f, 1.0f);
    matrix<complr4> strip(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) strip[r][c] = std::polar(1.0f, 0.7f * c) + 0.7f * complr4(g(gen), g(gen));

    matrix<complr4> q(1, n);
    for (int j = 0; j < 5; ++j) q[0][(n - 2 + j) % n] = w[j];
    matrix<complr4> K = transpose_multiply(q, q);
    fft2d(K);
    matrix<complr4> Z = strip;
    fft2d(Z);
    matrix<real4> S = convolve_fft(magnitude(Z), K);
    const float mx = *std::max_element(S.begin(), S.end());
    for (real4& v : S) v = std::pow(std::max(v / mx, 0.0f), 0.5f);
    multiply_elementwise(Z, S);
    ifft2d(Z);

    matrix<complr4> out;
    goldstein_patch(out, strip, 0.5f, n / 4, kernel);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) ASSERT_LT(std::abs(out[r][c] - Z[r][c]), 1e-5f * std::abs(Z[r][c]) + 1e-6f);
}

TEST(GoldsteinFilter, RefusesBlocksBelowEightAndMissingInput)
{
    testsupport::TempDir dir;
    matrix<complr4> z(16, 16);
    write_complex(dir / "in.tif", z);
    EXPECT_THROW(goldstein_filter((dir / "in.tif").c_str(), (dir / "out.tif").c_str(), 4, 0.5f), ProcError);
    EXPECT_THROW(goldstein_filter((dir / "none.tif").c_str(), (dir / "out.tif").c_str(), 32, 0.5f), ProcError);
    EXPECT_FALSE(file_exists(dir / "out.tif"));
}

} // namespace
