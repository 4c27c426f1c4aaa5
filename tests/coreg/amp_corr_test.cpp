// Amplitude correlation: known sub-pixel shifts between a speckled amplitude image and
// its exactly shifted copy (both the modulus of one band-limited complex field, the copy
// moved by a phase ramp of its spectrum), the rejections, the parameter checks, and the
// helpers against analytic signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "coreg/amp_corr.h"
#include "coreg/interp_kernel.h"
#include "foundation/matrix_ops.h"
#include "foundation/proc_error.h"

namespace {

constexpr double kPi = 3.141592653589793;

// A complex Gaussian field of lines x pixels whose spectrum fills |f| < band (cycles per
// sample) on both axes, and the moduli of it and of its copy moved by (dLine, dPixel):
// image2(l, p) = image1(l - dLine, p - dPixel) for the periodic band-limited field.
struct SpecklePair {
    matrix<real4> image1, image2;
    SpecklePair(int lines, int pixels, double dLine, double dPixel, double band = 0.2, unsigned seed = 7)
    {
        std::mt19937 rng(seed);
        std::normal_distribution<double> g(0.0, 1.0);
        matrix<complr8> spec(lines, pixels);
        for (int i = 0; i < lines; ++i)
            for (int j = 0; j < pixels; ++j) {
                const double fi = (i < lines / 2 ? i : i - lines) / static_cast<double>(lines);
                const double fj = (j < pixels / 2 ? j : j - pixels) / static_cast<double>(pixels);
                const double a = g(rng), b = g(rng);
                if (std::fabs(fi) < band && std::fabs(fj) < band) spec[i][j] = complr8(a, b);
            }
        matrix<complr8> moved(spec);
        for (int i = 0; i < lines; ++i)
            for (int j = 0; j < pixels; ++j) {
                const double fi = (i < lines / 2 ? i : i - lines) / static_cast<double>(lines);
                const double fj = (j < pixels / 2 ? j : j - pixels) / static_cast<double>(pixels);
                moved[i][j] *= std::polar(1.0, -2 * kPi * (fi * dLine + fj * dPixel));
            }
        ifft2d(spec);
        ifft2d(moved);
        image1.resize(lines, pixels);
        image2.resize(lines, pixels);
        const double scale = std::sqrt(static_cast<double>(lines) * pixels);
        for (int i = 0; i < lines; ++i)
            for (int j = 0; j < pixels; ++j) {
                image1[i][j] = static_cast<float>(std::abs(spec[i][j]) * scale);
                image2[i][j] = static_cast<float>(std::abs(moved[i][j]) * scale);
            }
    }
};

// The settings of the DEM offset measurement on whole images.
AmpCorrParams whole_image_params(const matrix<real4>& image, int points)
{
    AmpCorrParams p;
    p.matchPointCount = points;
    p.lastLine1 = p.lastLine2 = static_cast<int>(image.lines()) - 1;
    p.lastPixel1 = p.lastPixel2 = static_cast<int>(image.pixels()) - 1;
    p.refine = true;
    p.correlationThreshold = 0.2f;
    p.reservedLevel = 0.7f;
    return p;
}

struct ShiftCase {
    double dLine, dPixel;
};

class AmpCorrShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(AmpCorrShift, RecoversTheShiftWithinAFineStep)
{
    const ShiftCase sc = GetParam();
    const SpecklePair pair(256, 320, sc.dLine, sc.dPixel);
    AmpCorrParams p = whole_image_params(pair.image1, 12);
    std::vector<int> x, y;
    select_match_points(x, y, pair.image1, 0.0f, p);
    ASSERT_EQ(x.size(), 12u);
    std::vector<MatchRecord> out;
    ASSERT_TRUE(amp_corr(out, pair.image1, pair.image2, p, y, x));
    ASSERT_EQ(out.size(), x.size());
    for (const MatchRecord& r : out) {
        EXPECT_NEAR(r.pixelShift, sc.dPixel, 1.0 / 64) << r.windowLine << "," << r.windowPixel;
        EXPECT_NEAR(r.lineShift, sc.dLine, 1.0 / 64) << r.windowLine << "," << r.windowPixel;
        EXPECT_GT(r.peak, 0.5f);
        EXPECT_GT(r.snr, 1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, AmpCorrShift,
                         ::testing::Values(ShiftCase{-1.5, 2.25}, ShiftCase{3.0, -7.0}, ShiftCase{0.375, -0.125}));

// A smooth image, as a simulated amplitude of relief is (a sum of Gaussian hills 10 to 16
// samples wide on a constant level), and its copy moved by fractions of a sample, both
// evaluated from the same analytic function. Each match window's shift is measured to a
// few hundredths of a sample; the edges of the oversampled windows once moved single
// windows by up to 0.5 sample and the mean by 0.12.
TEST(AmpCorr, SmoothImagesKeepTheirSubPixelShift)
{
    const int lines = 300, pixels = 340;
    struct Hill {
        double line, pixel, sigma, height;
    };
    std::vector<Hill> hills;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 300; ++i)
        hills.push_back({u(rng) * (lines + 60) - 30, u(rng) * (pixels + 60) - 30, 10 + 6 * u(rng), 0.5 + u(rng)});
    const auto image = [&](double dLine, double dPixel) {
        matrix<real4> m(lines, pixels);
        for (int l = 0; l < lines; ++l)
            for (int c = 0; c < pixels; ++c) {
                double v = 1.0;
                for (const Hill& h : hills) {
                    const double a = l - dLine - h.line, b = c - dPixel - h.pixel, r2 = a * a + b * b;
                    if (r2 < 50 * h.sigma * h.sigma) v += h.height * std::exp(-r2 / (2 * h.sigma * h.sigma));
                }
                m[l][c] = static_cast<float>(v);
            }
        return m;
    };
    const matrix<real4> image1 = image(0.0, 0.0);
    for (const ShiftCase& sc : {ShiftCase{0.425, -1.875}, ShiftCase{0.675, -1.625}, ShiftCase{0.925, -1.375},
                                ShiftCase{-1.175, 2.375}}) {
        SCOPED_TRACE(std::to_string(sc.dLine) + " lines, " + std::to_string(sc.dPixel) + " pixels");
        const matrix<real4> image2 = image(sc.dLine, sc.dPixel);
        AmpCorrParams p = whole_image_params(image1, 30);
        std::vector<int> x, y;
        select_match_points(x, y, image1, 0.01f, p);
        ASSERT_EQ(x.size(), 30u);
        std::vector<MatchRecord> out;
        ASSERT_TRUE(amp_corr(out, image1, image2, p, y, x));
        ASSERT_EQ(out.size(), x.size());
        double sumLine = 0, sumPixel = 0, worst = 0;
        for (const MatchRecord& r : out) {
            sumLine += r.lineShift - sc.dLine;
            sumPixel += r.pixelShift - sc.dPixel;
            worst = std::max({worst, std::fabs(r.lineShift - sc.dLine), std::fabs(r.pixelShift - sc.dPixel)});
        }
        EXPECT_LT(std::fabs(sumLine / out.size()), 0.03);
        EXPECT_LT(std::fabs(sumPixel / out.size()), 0.03);
        EXPECT_LT(worst, 0.06);
    }
}

TEST(AmpCorr, IntegerShiftsWithoutRefinement)
{
    const SpecklePair pair(256, 320, -1.5, 2.25);
    AmpCorrParams p = whole_image_params(pair.image1, 6);
    p.refine = false;
    std::vector<int> x, y;
    select_match_points(x, y, pair.image1, 0.0f, p);
    std::vector<MatchRecord> out;
    ASSERT_TRUE(amp_corr(out, pair.image1, pair.image2, p, y, x));
    ASSERT_FALSE(out.empty());
    for (const MatchRecord& r : out) {
        EXPECT_EQ(r.pixelShift, std::round(r.pixelShift));
        EXPECT_LE(std::fabs(r.pixelShift - 2.25), 0.5);
        EXPECT_LE(std::fabs(r.lineShift + 1.5), 0.5);
    }
}

// One match point in the image centre; each case spoils the pair in one way.
TEST(AmpCorr, RejectsBorderPeaksZeroAndConstantWindows)
{
    struct Case {
        const char* name;
        double dPixel;
        int zeroColumns;  // columns of image 2's search window set to 0
        bool constantRef; // image 1's reference window made constant
        size_t records;
    };
    const Case cases[] = {
        {"control", 4.0, 0, false, 1},
        {"peak on the last lag", 16.0, 0, false, 0},
        {"peak beyond the search", 19.0, 0, false, 0},
        {"17 of 160 columns zero", 4.0, 17, false, 0},
        {"a few zeros are fine", 4.0, 8, false, 1},
        {"constant reference", 4.0, 0, true, 0},
    };
    for (const Case& c : cases) {
        SpecklePair pair(256, 320, 0.0, c.dPixel);
        AmpCorrParams p = whole_image_params(pair.image1, 1);
        const int xc = 160, yc = 128;
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < c.zeroColumns; ++j) pair.image2[i][xc - 80 + j] = 0.0f;
        if (c.constantRef)
            for (int i = yc - 64; i < yc + 64; ++i)
                for (int j = xc - 64; j < xc + 64; ++j) pair.image1[i][j] = 5.0f;
        std::vector<MatchRecord> out;
        ASSERT_TRUE(amp_corr(out, pair.image1, pair.image2, p, {yc}, {xc})) << c.name;
        EXPECT_EQ(out.size(), c.records) << c.name;
        if (!out.empty()) {
            EXPECT_EQ(out[0].windowPixel, xc - 64) << c.name;
            EXPECT_EQ(out[0].windowLine, yc - 64) << c.name;
        }
    }
}

TEST(AmpCorr, SkipsPointsWhoseWindowsLeaveTheImage)
{
    const SpecklePair pair(256, 320, 0.0, 1.0);
    AmpCorrParams p = whole_image_params(pair.image1, 1);
    std::vector<MatchRecord> out;
    // Search windows cut by the left edge, the bottom edge, and one inside.
    ASSERT_TRUE(amp_corr(out, pair.image1, pair.image2, p, {128, 200, 128}, {70, 160, 160}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].windowPixel, 96);
}

TEST(AmpCorr, ChecksAndClampsItsParameters)
{
    const SpecklePair pair(256, 320, 0.0, 1.0);
    std::string msg;
    std::vector<MatchRecord> out;
    {
        AmpCorrParams p = whole_image_params(pair.image1, 1);
        p.dataType2 = 201;
        EXPECT_FALSE(amp_corr(out, pair.image1, pair.image2, p, {128}, {160}, &msg));
        EXPECT_EQ(msg, "unspported data type for amp correlation\n");
    }
    {
        AmpCorrParams p = whole_image_params(pair.image1, 1);
        p.lastLine2 = 256;
        EXPECT_FALSE(amp_corr(out, pair.image1, pair.image2, p, {128}, {160}, &msg));
        EXPECT_EQ(msg, " input data size parameter larger than matrix data size \n");
    }
    {
        AmpCorrParams p = whole_image_params(pair.image1, 1);
        p.firstPixel1 = 10;
        p.lastPixel1 = 320;
        EXPECT_FALSE(amp_corr(out, pair.image1, pair.image2, p, {128}, {160}, &msg));
        EXPECT_EQ(msg, " input data size region larger than matrix data \n");
    }
    EXPECT_TRUE(out.empty());
    {
        AmpCorrParams p = whole_image_params(pair.image1, 1);
        EXPECT_THROW(amp_corr(out, pair.image1, pair.image2, p, {128, 130}, {160}), ProcError);
    }
    {
        AmpCorrParams p = whole_image_params(pair.image1, 1);
        p.windowWidth = 600;
        p.windowHeight = 4;
        p.searchX = 300;
        p.searchY = 1;
        p.peakOversampling = 4;
        p.peakPatchSize = 40;
        p.correlationThreshold = 1.5f;
        p.reservedLevel = -1.0f;
        EXPECT_TRUE(amp_corr(out, pair.image1, pair.image2, p, {}, {}));
        EXPECT_EQ(p.windowWidth, 512);
        EXPECT_EQ(p.windowHeight, 8);
        EXPECT_EQ(p.searchX, 256);
        EXPECT_EQ(p.searchY, 5);
        EXPECT_EQ(p.peakOversampling, 8);
        EXPECT_EQ(p.peakPatchSize, 16);
        EXPECT_EQ(p.correlationThreshold, 1.0f);
        EXPECT_EQ(p.reservedLevel, 0.0f);
    }
}

TEST(SelectMatchPoints, TexturedWindowsInsideTheOverlap)
{
    // Left half flat, right half speckled.
    SpecklePair pair(300, 600, 0.0, 0.0);
    for (int i = 0; i < 300; ++i)
        for (int j = 0; j < 300; ++j) pair.image1[i][j] = 3.0f;
    AmpCorrParams p = whole_image_params(pair.image1, 40);
    p.firstLine1 = 10;
    p.lastPixel2 = 580;
    p.pixelOffset = 5.0f;
    std::vector<int> x, y;
    select_match_points(x, y, pair.image1, 0.5f, p);
    ASSERT_EQ(x.size(), 40u);
    ASSERT_EQ(y.size(), 40u);
    for (size_t k = 0; k < x.size(); ++k) {
        // The search window (reference centred with round((W-1)/2) = 64 before it, plus
        // 16 lags) lies inside region 1 and, moved by the offset, inside region 2.
        EXPECT_GE(y[k] - 64 - 16, 10);
        EXPECT_LE(y[k] - 64 + 128 + 16 - 1, 299);
        EXPECT_GE(x[k] - 64 - 16, 0);
        EXPECT_LE(x[k] - 64 + 128 + 16 - 1 + 5, 580);
        // Only windows reaching into the speckle pass the texture test.
        EXPECT_GT(x[k] - 64 + 127, 299);
    }
    // Fewer textured candidates than wanted: all of them, in grid order.
    std::vector<int> x2, y2;
    p.matchPointCount = 100000;
    select_match_points(x2, y2, pair.image1, 0.5f, p);
    EXPECT_GT(x2.size(), 40u);
    for (size_t k = 1; k < x2.size(); ++k)
        EXPECT_TRUE(y2[k] > y2[k - 1] || (y2[k] == y2[k - 1] && x2[k] > x2[k - 1])) << k;

    // No room for a search window in one direction: nothing, with the message.
    std::string msg;
    std::vector<int> x3, y3;
    p.lastLine1 = 10 + 158;
    select_match_points(x3, y3, pair.image1, 0.5f, p, &msg);
    EXPECT_TRUE(x3.empty());
    EXPECT_EQ(msg, "overlap region of the images is too small to match\n");
}

TEST(OversampleFft, InterpolatesABandLimitedSignalExactly)
{
    const int rows = 16, cols = 24, f = 2;
    auto signal = [&](double r, double c) {
        return std::polar(1.0, 2 * kPi * (3.0 * r / rows - 5.0 * c / cols)) + 0.5 * std::cos(2 * kPi * 2.0 * c / cols);
    };
    matrix<complr8> in(rows, cols), out;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) in[r][c] = signal(r, c);
    const matrix<complr8> copy(in);
    ASSERT_TRUE(oversample_fft(out, in, f));
    ASSERT_EQ(out.lines(), 32u);
    ASSERT_EQ(out.pixels(), 48u);
    double err = 0;
    for (int r = 0; r < rows * f; ++r)
        for (int c = 0; c < cols * f; ++c) err = std::max(err, std::abs(out[r][c] - signal(r / 2.0, c / 2.0)));
    EXPECT_LT(err, 1e-12);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) ASSERT_EQ(in[r][c], copy[r][c]);

    std::string msg;
    matrix<complr8> odd(15, 24);
    EXPECT_FALSE(oversample_fft(out, odd, 2, &msg));
    EXPECT_EQ(msg, "oversample data size much be interget time of 2 \n");
}

TEST(ResampleWindow, SincInsideBilinearAtTheEdgesNothingOutside)
{
    InterpKernel sinc;
    ASSERT_TRUE(create_wtsinc_kernel(sinc, kWtSincKernelType, 4096, 6, 0.75f, 0.0f, true));
    // A slow cosine over rows 10..41, columns 20..51 (absolute numbering).
    auto value = [](double r, double c) { return std::cos(0.3 * r) + 0.5 * std::sin(0.2 * c); };
    matrix<real4> in(32, 32);
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) in[i][j] = static_cast<float>(value(10 + i, 20 + j));
    const std::vector<float> rows = {25.3f, 30.75f, 10.5f, 40.5f, 9.0f, 25.0f};
    const std::vector<float> cols = {33.6f, 28.125f, 30.5f, 30.5f, 30.0f, 51.0f};
    std::vector<float> out(rows.size(), -99.0f);
    ASSERT_TRUE(resample_window(out, rows, cols, in, 10, 41, 20, 51, sinc));
    // Interior: the kernel, close to the cosine.
    EXPECT_NEAR(out[0], value(25.3, 33.6), 5e-3);
    EXPECT_NEAR(out[1], value(30.75, 28.125), 5e-3);
    // Edge band (first and last rows): the bilinear mix of the four neighbours.
    auto bilinear = [&](double r, double c) {
        const int r0 = static_cast<int>(r), c0 = static_cast<int>(c);
        const double fr = r - r0, fc = c - c0;
        return (1 - fr) * ((1 - fc) * value(r0, c0) + fc * value(r0, c0 + 1)) +
               fr * ((1 - fc) * value(r0 + 1, c0) + fc * value(r0 + 1, c0 + 1));
    };
    EXPECT_NEAR(out[2], bilinear(10.5, 30.5), 1e-5);
    EXPECT_NEAR(out[3], bilinear(40.5, 30.5), 1e-5);
    // Outside [first, last): untouched.
    EXPECT_EQ(out[4], -99.0f);
    EXPECT_EQ(out[5], -99.0f);

    std::string msg;
    EXPECT_FALSE(resample_window(out, rows, cols, in, 10, 40, 20, 51, sinc, &msg));
    EXPECT_EQ(msg, "wrong input parameter for resample function\n ");
}

} // namespace
