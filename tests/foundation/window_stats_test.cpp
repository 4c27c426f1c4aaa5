// Window statistics against their definitions: medians by hand, box means of a
// linear image in closed form, and coherence against a direct double-precision
// evaluation of S / sqrt(P2 P1) over each zero-padded box.
#include "foundation/window_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "foundation/proc_error.h"

namespace {

// Marks missing values in the median cases.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each component is drawn from a normal distribution with standard deviation 50 from a seeded
// mt19937, so one seed always gives the same image and different seeds give independent images.
matrix<complr4> random_image(int lines, int pixels, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<float> n(0.0f, 50.0f);
    matrix<complr4> m(lines, pixels);
    for (complr4& z : m) z = complr4(n(gen), n(gen));
    return m;
}

// Coherence of the box rows [r0, r0 + wl), columns [c0, c0 + wp) of a and b,
// samples outside the image counting as 0.
std::complex<double> direct_coherence(const matrix<complr4>& a, const matrix<complr4>& b, int r0, int c0, int wl,
                                      int wp)
{
    // The reference sums are in double precision: the cross product of a with conj(b), and the
    // power of each image.
    std::complex<double> s = 0;
    double p1 = 0, p2 = 0;
    for (int r = r0; r < r0 + wl; ++r)
        for (int c = c0; c < c0 + wp; ++c) {
            // Samples outside the image are skipped, which is the same as padding the image with
            // zeros.
            if (r < 0 || c < 0 || r >= static_cast<int>(a.lines()) || c >= static_cast<int>(a.pixels())) continue;
            const std::complex<double> za = a[r][c], zb = b[r][c];
            s += za * std::conj(zb);
            p1 += std::norm(za);
            p2 += std::norm(zb);
        }
    // A box in which either image has zero power gives 0 instead of a division by zero.
    return p1 * p2 > 0 ? s / std::sqrt(p1 * p2) : 0.0;
}

} // namespace

// NaNs are dropped before the median is taken, and an even count averages the middle two. For
// example, {NaN, 4, 1, 3, 2} keeps 1, 2, 3, 4 and gives 2.5.
TEST(WindowStats, MedianTable)
{
    struct Case {
        std::vector<double> values;
        double expected;
    };
    for (const Case& c : {Case{{3, 1, 2}, 2}, Case{{4, 1, 3, 2}, 2.5}, Case{{7}, 7},
                          Case{{kNaN, 5, 1, kNaN, 3}, 3}, Case{{kNaN, 4, 1, 3, 2}, 2.5}, Case{{-1, -1, 8}, -1}})
        EXPECT_EQ(median(c.values), c.expected);
    // An empty list and a list of only NaNs both throw ProcError, and the message is compared
    // exactly, including the trailing space and newline.
    for (const std::vector<double>& none : {std::vector<double>{}, std::vector<double>{kNaN, kNaN}}) {
        try {
            median(none);
            ADD_FAILURE() << "no exception";
        } catch (const ProcError& e) {
            EXPECT_STREQ(e.what(), "can not do median filter on empty array \n");
        }
    }
}

// Multilooking 10 x 9 with 4 x 2 boxes gives 10 / 4 = 2 lines and 9 / 2 = 4 pixels, rounded down.
// Rows 8 and 9 and column 8 belong to no box.
TEST(WindowStats, MultilookBoxMeans)
{
    // image[i][j] = 100 i + j: the mean over a box is 100 * (mean row) + (mean column).
    const int lines = 10, pixels = 9, wl = 4, wp = 2;
    matrix<real4> re(lines, pixels);
    matrix<complr4> cx(lines, pixels);
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < pixels; ++j) {
            re[i][j] = 100.0f * i + j;
            cx[i][j] = complr4(100.0f * i + j, -2.0f * j);
        }
    re[9][8] = std::nanf("");  // last line and pixel are dropped: no effect
    const matrix<real4> r = multilook(re, wl, wp);
    const matrix<complr4> c = multilook(cx, wl, wp);
    ASSERT_EQ(r.lines(), 2u);
    ASSERT_EQ(r.pixels(), 4u);
    ASSERT_EQ(c.lines(), 2u);
    ASSERT_EQ(c.pixels(), 4u);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j) {
            // Box (i, j) covers rows i * 4 .. i * 4 + 3 and columns j * 2 .. j * 2 + 1. For
            // example, box (1, 2) has mean row 5.5 and mean column 4.5, so the expected real part
            // is 554.5.
            const double meanRow = i * wl + (wl - 1) / 2.0, meanCol = j * wp + (wp - 1) / 2.0;
            EXPECT_FLOAT_EQ(r[i][j], 100 * meanRow + meanCol);
            EXPECT_FLOAT_EQ(c[i][j].real(), 100 * meanRow + meanCol);
            EXPECT_FLOAT_EQ(c[i][j].imag(), -2 * meanCol);
        }

    // Pixel (1, 1) lies in box (0, 0) (rows 0 to 3, columns 0 and 1), so that box turns NaN while
    // its neighbour (columns 2 and 3) stays finite.
    re[1][1] = std::nanf("");
    const matrix<real4> withNan = multilook(re, wl, wp);
    EXPECT_TRUE(std::isnan(withNan[0][0]));
    EXPECT_FALSE(std::isnan(withNan[0][1]));

    // A zero or negative window size throws. A window longer than the image (11 of 10 lines) gives
    // an empty result instead.
    EXPECT_THROW(multilook(re, 0, 2), ProcError);
    EXPECT_THROW(multilook(cx, 4, -1), ProcError);
    EXPECT_TRUE(multilook(re, 11, 1).empty());
}

TEST(WindowStats, CoherenceMatchesDirectBoxSums)
{
    // The wide image spans several column tiles and row blocks of the sliding sums.
    struct Size {
        int lines, pixels;
    };
    struct Win {
        int wl, wp;
    };
    for (const Size sz : {Size{37, 53}, Size{70, 2100}}) {
        const matrix<complr4> a = random_image(sz.lines, sz.pixels, 1);
        matrix<complr4> b = random_image(sz.lines, sz.pixels, 2);
        // b becomes 0.6 a + 0.8 times an independent image; since 0.6² + 0.8² = 1, both parts have
        // equal weight in its power, and the coherence is clearly nonzero without being 1.
        for (std::uint32_t k = 0; k < b.size(); ++k) b.data()[k] = 0.6f * a.data()[k] + 0.8f * b.data()[k];
        // The 1 x 1 window checks single-sample boxes, and the even sizes check where the extra
        // sample of the box falls.
        for (const Win w : {Win{4, 16}, Win{6, 23}, Win{1, 1}, Win{3, 2}}) {
            matrix<complr4> out(sz.lines, sz.pixels);
            compute_coherence(a, b, out, w.wl, w.wp);
            for (int j = 0; j < sz.lines; ++j)
                for (int k = 0; k < sz.pixels; ++k) {
                    // The box starts (w - 1) / 2 before the pixel, in integer division. For 4 x 16
                    // that is 1 row and 7 columns before, so an even window has its extra sample
                    // after the centre.
                    const std::complex<double> g =
                        direct_coherence(a, b, j - (w.wl - 1) / 2, k - (w.wp - 1) / 2, w.wl, w.wp);
                    ASSERT_NEAR(out[j][k].real(), g.real(), 1e-5) << w.wl << "x" << w.wp << " at " << j << "," << k;
                    ASSERT_NEAR(out[j][k].imag(), g.imag(), 1e-5) << w.wl << "x" << w.wp << " at " << j << "," << k;
                }
        }
    }
}

TEST(WindowStats, CoherenceMagnitudeOfIntegerSamplesMatchesDirectBoxSums)
{
    // a as stored complex int16 samples, b a noisy copy of it with a phase ramp; a
    // band of zeros in a gives boxes without signal. Wide enough for several column
    // tiles of the sliding sums.
    const int lines = 41, pixels = 2100;
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> sample(-2000, 2000);
    matrix<compli16> a(lines, pixels);
    matrix<complr4> af(lines, pixels);
    for (int j = 0; j < lines; ++j)
        for (int k = 0; k < pixels; ++k) {
            // Rows 30 to 35 of a are zero.
            const bool zero = j >= 30 && j < 36;
            a[j][k].re = static_cast<std::int16_t>(zero ? 0 : sample(gen));
            a[j][k].im = static_cast<std::int16_t>(zero ? 0 : sample(gen));
            af[j][k] = complr4(a[j][k].re, a[j][k].im);
        }
    matrix<complr4> b = random_image(lines, pixels, 8);
    for (int j = 0; j < lines; ++j)
        for (int k = 0; k < pixels; ++k)
            b[j][k] = af[j][k] * std::polar(1.0f, 0.01f * k) + 300.0f * b[j][k];
    matrix<real4> out(lines, pixels);
    coherence_magnitude(a, b, out, 4, 16);
    for (int j = 0; j < lines; ++j)
        for (int k = 0; k < pixels; ++k) {
            // The offsets 1 and 7 are (4 - 1) / 2 and (16 - 1) / 2 for the 4 x 16 window.
            const double g = std::abs(direct_coherence(af, b, j - 1, k - 7, 4, 16));
            // The reference is clamped to 1 because the modulus output is compared in that form.
            ASSERT_NEAR(out[j][k], std::min(1.0, g), 1e-5) << j << "," << k;
        }
    // The box of row 32 covers rows 31 to 34, all inside the zero band of rows 30 to 35.
    EXPECT_EQ(out[32][100], 0.0f);  // the whole box lies in the zero band

    // Row bands starting at multiples of kCoherenceBandLines give the same values.
    matrix<real4> band(kCoherenceBandLines, pixels);
    for (int first = 0; first < lines; first += kCoherenceBandLines) {
        const int end = std::min(lines, first + kCoherenceBandLines);
        coherence_magnitude_rows(a, b, first, end, band, 4, 16);
        for (int j = first; j < end; ++j)
            for (int k = 0; k < pixels; ++k) ASSERT_EQ(band[j - first][k], out[j][k]) << j << "," << k;
    }

    // An output whose size differs from the inputs throws.
    matrix<real4> wrongSize(lines, pixels - 1);
    EXPECT_THROW(coherence_magnitude(a, b, wrongSize, 4, 16), ProcError);
    EXPECT_THROW(coherence_magnitude_rows(a, b, 1, 20, band, 4, 16), ProcError);  // unaligned start
    EXPECT_THROW(coherence_magnitude_rows(a, b, 0, lines, band, 4, 16), ProcError); // band too short
}

// An image with itself must give exactly 1 + 0i everywhere, including boxes cut by the edge;
// multiplying b by e^{i phi} must give e^{-i phi}.
TEST(WindowStats, CoherenceOfAnImageWithItselfAndWithAPhaseShift)
{
    const matrix<complr4> a = random_image(20, 40, 3);
    const double phi = 0.7;
    matrix<complr4> b = a;
    for (complr4& z : b) z *= complr4(static_cast<float>(std::cos(phi)), static_cast<float>(std::sin(phi)));
    matrix<complr4> self(20, 40), shifted(20, 40);
    compute_coherence(a, a, self, 4, 16);
    compute_coherence(a, b, shifted, 4, 16);
    for (int j = 0; j < 20; ++j)
        for (int k = 0; k < 40; ++k) {  // edges included
            EXPECT_FLOAT_EQ(self[j][k].real(), 1.0f);
            EXPECT_EQ(self[j][k].imag(), 0.0f);
            // a conj(a e^{i phi}) = |a|^2 e^{-i phi}
            EXPECT_NEAR(shifted[j][k].real(), std::cos(phi), 1e-5);
            EXPECT_NEAR(shifted[j][k].imag(), -std::sin(phi), 1e-5);
        }
}

// Writing the result into one of the input matrices must give bit-identical values to writing into
// a separate matrix.
TEST(WindowStats, CoherenceWrittenOverOneOfItsImages)
{
    // The wide image spans several column tiles of the sliding sums.
    const matrix<complr4> a = random_image(70, 2100, 10);
    const matrix<complr4> b = random_image(70, 2100, 11);
    matrix<complr4> expected(70, 2100);
    compute_coherence(a, b, expected, 6, 23);
    matrix<complr4> overA = a, overB = b;
    compute_coherence(overA, b, overA, 6, 23);
    compute_coherence(a, overB, overB, 6, 23);
    for (std::uint32_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(overA.data()[k], expected.data()[k]) << k;
        ASSERT_EQ(overB.data()[k], expected.data()[k]) << k;
    }
}

TEST(WindowStats, HalfZeroImageGivesExactZerosAndBoundedModulus)
{
    const int lines = 64, pixels = 50, wl = 6, wp = 23;
    matrix<complr4> a = random_image(lines, pixels, 4);
    matrix<complr4> b = random_image(lines, pixels, 5);
    // Large values above, zeros below: sliding sums must not leave residue.
    for (int j = 0; j < lines; ++j)
        for (int k = 0; k < pixels; ++k)
            if (j >= lines / 2) a[j][k] = b[j][k] = 0;
            else {
                // The factor 1e4 makes the box sums large, so any residue left by sliding sums
                // across the boundary would show up as a nonzero value in the zero half.
                a[j][k] *= 1e4f;
                b[j][k] = a[j][k] * 0.5f + b[j][k];
            }
    matrix<complr4> out(lines, pixels);
    compute_coherence(a, b, out, wl, wp);
    for (int j = 0; j < lines; ++j)
        for (int k = 0; k < pixels; ++k) {
            EXPECT_LE(std::abs(out[j][k]), 1.0f);
            // With wl = 6 the box of row j covers rows j - 2 to j + 3. From j = 34 every row is at
            // least 32, so the box is all zero; for j = 33 the box still reaches row 31.
            if (j - (wl - 1) / 2 >= lines / 2) {  // the box lies in the zero half
                EXPECT_EQ(out[j][k].real(), 0.0f) << j << "," << k;
                EXPECT_EQ(out[j][k].imag(), 0.0f) << j << "," << k;
            } else {
                EXPECT_GT(std::abs(out[j][k]), 0.5f) << j << "," << k;
            }
        }
}

TEST(WindowStats, CoherenceWindowOnPreparedSums)
{
    // Identical images: products = powers = |z|^2 in a zero frame, one zero block.
    const int lines = 12, pixels = 15, wl = 3, wp = 4;
    const matrix<complr4> z = random_image(lines, pixels, 6);
    matrix<complr4> products(lines, pixels), powers(lines, pixels);
    for (int j = 0; j < lines; ++j)
        for (int k = 0; k < pixels; ++k) {
            // The zero block holds rows 6 and above and columns 8 and above.
            const float p = (j >= 6 && k >= 8) ? 0.0f : std::norm(z[j][k]);
            products[j][k] = complr4(p, 0);
            powers[j][k] = complr4(p, p);
        }
    // Only full boxes are evaluated: (12 - 3 + 1) x (15 - 4 + 1) = 10 x 12 results, with box (r,
    // c) covering rows r to r + 2 and columns c to c + 3.
    matrix<complr4> result(lines - wl + 1, pixels - wp + 1);
    EXPECT_TRUE(coherence_window(result, products, powers, wl, wp));
    for (int r = 0; r < static_cast<int>(result.lines()); ++r)
        for (int c = 0; c < static_cast<int>(result.pixels()); ++c) {
            // Boxes starting in the zero block lie wholly inside it and must give exactly 0; every
            // other box has equal products and powers and gives exactly 1.
            const bool zeroBox = r >= 6 && c >= 8;
            EXPECT_EQ(result[r][c], zeroBox ? complr4(0, 0) : complr4(1, 0)) << r << "," << c;
        }

    // Products larger than the powers allow (|S|^2 > P2 P1): the modulus is clamped
    // to 1 and the phase kept, S = (1.5 + 2i) P gives 0.6 + 0.8i.
    for (int j = 0; j < lines; ++j)
        for (int k = 0; k < pixels; ++k) products[j][k] = complr4(1.5f, 2.0f) * powers[j][k].real();
    // |1.5 + 2i| = 2.5, so |S| is 2.5 times the power. The modulus is clamped to 1 with the phase
    // kept, which gives (1.5 + 2i) / 2.5 = 0.6 + 0.8i.
    EXPECT_TRUE(coherence_window(result, products, powers, wl, wp));
    for (int r = 0; r < static_cast<int>(result.lines()); ++r)
        for (int c = 0; c < static_cast<int>(result.pixels()); ++c) {
            if (r >= 6 && c >= 8) continue;  // zero box
            EXPECT_NEAR(result[r][c].real(), 0.6f, 1e-6) << r << "," << c;
            EXPECT_NEAR(result[r][c].imag(), 0.8f, 1e-6) << r << "," << c;
        }

    // An output sized like the inputs, not like the full-box count, is rejected with this exact
    // message.
    matrix<complr4> wrong(lines, pixels);
    try {
        coherence_window(wrong, products, powers, wl, wp);
        ADD_FAILURE() << "no exception";
    } catch (const ProcError& e) {
        EXPECT_STREQ(e.what(), "the size of coherence data matrix is not correct \n");
    }
}

// Inputs whose sizes differ and single-line inputs both give the same message; an output whose
// line count differs from the inputs gives the other message.
TEST(WindowStats, CoherenceSizeErrors)
{
    const matrix<complr4> a = random_image(10, 10, 7);
    const matrix<complr4> other = random_image(10, 11, 8);
    const matrix<complr4> line = random_image(1, 10, 9);
    const auto message = [](const matrix<complr4>& x, const matrix<complr4>& y, int outLines) {
        matrix<complr4> out(outLines, x.pixels());
        try {
            compute_coherence(x, y, out, 4, 16);
        } catch (const ProcError& e) {
            return std::string(e.what());
        }
        return std::string("<no exception>");
    };
    const std::string sizeText = "to compute cohernce , the size of master or slave is wrong \n";
    EXPECT_EQ(message(a, other, 10), sizeText);
    EXPECT_EQ(message(line, line, 1), sizeText);
    EXPECT_EQ(message(a, a, 9), "the size of coherence data matrix is not correct \n");
}

TEST(WindowStats, BurstOverlapOffsetsTable)
{
    // selected lists burst numbers. Each pair of consecutive numbers forms an overlap with one
    // value and one count. upper comes from the overlap with the previous burst and lower from the
    // one with the next; a burst at either end of a run uses its one overlap for both.
    struct Case {
        std::vector<int> selected;
        std::vector<double> values;
        std::vector<int> counts;
        int burst;
        double upper, lower;
    };
    const double d = -9;  // default value
    // With the limit 350, a count of 349 falls back to the default and 350 is accepted. Missing
    // overlaps, a values list shorter than the overlaps, and a burst that is not selected all give
    // the default.
    const Case cases[] = {
        {{3, 4, 5}, {0.01, 0.02}, {500, 500}, 3, 0.01, 0.01},
        {{3, 4, 5}, {0.01, 0.02}, {500, 500}, 4, 0.01, 0.02},
        {{3, 4, 5}, {0.01, 0.02}, {500, 500}, 5, 0.02, 0.02},
        {{3, 4, 5}, {0.01, 0.02}, {500, 100}, 4, 0.01, d},
        {{3, 4, 5}, {0.01, 0.02}, {349, 350}, 4, d, 0.02},
        {{2, 3, 7, 8}, {0.1, 0.7}, {400, 400}, 7, 0.7, 0.7},
        {{2, 3, 7, 8}, {0.1, 0.7}, {400, 400}, 3, 0.1, 0.1},
        {{6}, {}, {}, 6, d, d},                          // no overlap at all
        {{1, 3, 5}, {}, {}, 3, d, d},                    // no consecutive numbers
        {{3, 4, 5}, {0.01}, {500}, 5, d, d},             // list shorter than the overlaps
        {{3, 4, 5}, {0.01, 0.02}, {500, 500}, 9, d, d},  // burst not selected
    };
    for (const Case& c : cases) {
        // Starting both outputs at 123 shows that every case writes them, the default included.
        double upper = 123, lower = 123;
        burst_overlap_offsets(c.selected, c.values, c.counts, d, 350, c.burst, upper, lower);
        EXPECT_EQ(upper, c.upper) << "burst " << c.burst;
        EXPECT_EQ(lower, c.lower) << "burst " << c.burst;
    }
}
