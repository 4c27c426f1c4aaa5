// Burst pair pipeline: folder naming, interferogram and coherence formation on small
// in-memory fixtures, and the whole pipeline on a synthetic two-date stack.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>

#include "coreg/burst_pair.h"
#include "foundation/proc_error.h"

namespace {

constexpr double kPi = 3.141592653589793;

double wrap(double a) { return std::remainder(a, 2.0 * kPi); }

TEST(BurstFolderName, MinuteAndSecondOfTheMidTime)
{
    struct Case {
        int subswath;
        int burst;
        double midTime;
        const char* expected;
    } cases[] = {
        {1, 3, 12 * 3600 + 34 * 60 + 56.8, "subswath1/burst003_34_56"},
        {3, 11, 59.999, "subswath3/burst011_00_59"},
        {2, 124, 86400 + 3600 + 60 + 1.5, "subswath2/burst124_01_01"}, // a stamp on the next day
    };
    for (const auto& c : cases) EXPECT_EQ(burst_folder_name(c.subswath, c.burst, c.midTime), c.expected);

    for (double bad : {0.0, -5.0, std::nan("")}) {
        try {
            burst_folder_name(1, 1, bad);
            ADD_FAILURE() << "accepted mid time " << bad;
        } catch (const ProcError& e) {
            EXPECT_STREQ(e.what(), "transtime, time should be positive \n");
        }
    }
}

// A primary p = A s e^(i phi) e^(i psi) stored as complex int16 and a resampled
// secondary s: the flattened interferogram must carry psi alone and the amplitude of s,
// whatever fringes phi draws inside the coherence box.
struct InterferogramFixture {
    static constexpr int L = 12, S = 48;
    matrix<compli16> primary{L, S};
    matrix<complr4> secondary{L, S};
    matrix<real4> phase{L, S};
    matrix<double> psi{L, S};

    explicit InterferogramFixture(bool constantPsi)
    {
        std::mt19937 rng(7);
        std::normal_distribution<double> g(0.0, 1.0);
        for (int i = 0; i < L; ++i)
            for (int j = 0; j < S; ++j) {
                const std::complex<double> s(g(rng), g(rng));
                // Steep fringes: 1.3 rad per sample in range, large absolute values.
                phase[i][j] = static_cast<float>(20000.0 + 1.3 * j + 0.4 * i);
                psi[i][j] = constantPsi ? 0.7 : 2.0 * kPi * g(rng);
                const std::complex<double> p =
                    3000.0 * s * std::polar(1.0, static_cast<double>(phase[i][j]) + psi[i][j]);
                primary[i][j] = compli16{static_cast<int16>(std::lround(p.real())),
                                         static_cast<int16>(std::lround(p.imag()))};
                secondary[i][j] = complr4(s);
            }
    }
};

TEST(FormBurstInterferogram, RemovesTheGeometricPhaseBeforeTheCoherence)
{
    InterferogramFixture f(true);
    const matrix<complr4> s = f.secondary;
    matrix<real4> coh;
    form_burst_interferogram(f.primary, f.phase, f.secondary, coh);
    double maxPhaseErr = 0, maxAmpErr = 0, minCoh = 1;
    for (int i = 0; i < f.L; ++i)
        for (int j = 0; j < f.S; ++j) {
            // Rounding p to int16 moves its phase by at most 0.71 / |p| rad.
            const double pAbs = std::hypot(f.primary[i][j].re, f.primary[i][j].im);
            const double phaseErr = std::fabs(wrap(std::arg(f.secondary[i][j]) - f.psi[i][j]));
            maxPhaseErr = std::max(maxPhaseErr, phaseErr * pAbs);
            const double ampErr = std::fabs(std::abs(f.secondary[i][j]) - std::abs(s[i][j])) / std::abs(s[i][j]);
            maxAmpErr = std::max(maxAmpErr, ampErr);
            minCoh = std::min(minCoh, static_cast<double>(coh[i][j]));
            EXPECT_LE(coh[i][j], 1.0f);
        }
    EXPECT_LT(maxPhaseErr, 0.75);
    EXPECT_LT(maxAmpErr, 1e-5);
    // Constant psi: coherence 1 everywhere, edges included, in spite of the fringes.
    EXPECT_GT(minCoh, 0.999);
}

TEST(FormBurstInterferogram, RandomPhaseLowersCoherenceAndZeroSecondaryGivesZero)
{
    InterferogramFixture f(false);
    // An uncovered block (resampled secondary 0) larger than the 4 x 16 box.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 20; ++j) f.secondary[i][j] = 0;
    matrix<real4> coh;
    form_burst_interferogram(f.primary, f.phase, f.secondary, coh);
    double sum = 0;
    int n = 0;
    for (int i = 0; i < f.L; ++i)
        for (int j = 0; j < f.S; ++j) {
            if (i < 6 && j < 20) {
                EXPECT_EQ(f.secondary[i][j], complr4(0, 0));
                continue;
            }
            if (i >= 8) {
                sum += coh[i][j];
                ++n;
            }
        }
    // Box centred inside the zero block: rows i-1..i+2, columns j-7..j+8.
    EXPECT_EQ(coh[2][8], 0.0f);
    EXPECT_EQ(coh[3][11], 0.0f);
    // 64 samples of independent phase: |gamma| ~ 1/8 on average.
    EXPECT_LT(sum / n, 0.3);
}

TEST(FormBurstInterferogram, ShapeMismatchThrows)
{
    matrix<compli16> p(4, 20);
    matrix<real4> phase(4, 20);
    matrix<complr4> s(4, 21);
    matrix<real4> coh;
    EXPECT_THROW(form_burst_interferogram(p, phase, s, coh), ProcError);
}

} // namespace
