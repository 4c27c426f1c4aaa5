// Kernel tables checked against the kernels' analytic properties: refusals, unit
// impulses at the integer fractions, polynomial reproduction of the cubic kernel,
// the tapered sinc's closed form and the sinc table's symmetry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "coreg/interp_kernel.h"
#include "foundation/proc_error.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct KernelCase {
    bool wtsinc;
    int type, positions, taps;
    const char* refusal; // nullptr: accepted
};

class KernelArguments : public ::testing::TestWithParam<KernelCase> { };

TEST_P(KernelArguments, AcceptedOrRefusedWithItsMessage)
{
    const KernelCase& c = GetParam();
    InterpKernel k;
    std::string why;
    const bool ok = c.wtsinc ? create_wtsinc_kernel(k, c.type, c.positions, c.taps, 0.75f, 0.0f, true, &why)
                             : create_cubic_kernel(k, c.type, c.positions, c.taps, &why);
    if (c.refusal) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(why, c.refusal);
        EXPECT_FALSE(k.created());
        EXPECT_EQ(k.type(), 0);
    } else {
        ASSERT_TRUE(ok) << why;
        EXPECT_TRUE(k.created());
        EXPECT_EQ(k.type(), c.type);
        EXPECT_EQ(k.positions(), c.positions);
        EXPECT_EQ(k.taps(), c.taps);
    }
}

const char* kCubicArgs = "wrong input parameter for creat cubic interpolate kernel \n";
const char* kSincArgs = "wrong input parameter for creat weighted truncated sinc interpolate kernel \n";

INSTANTIATE_TEST_SUITE_P(
    Table, KernelArguments,
    ::testing::Values(KernelCase { false, 106, 128, 6, nullptr }, KernelCase { false, 106, 1024, 6, nullptr },
                      KernelCase { false, 106, 1000, 6, nullptr }, KernelCase { false, 106, 126, 6, kCubicArgs },
                      KernelCase { false, 106, 1026, 6, kCubicArgs }, KernelCase { false, 106, 129, 6, kCubicArgs },
                      KernelCase { false, 106, 256, 5, kCubicArgs }, KernelCase { false, 106, 256, 7, kCubicArgs },
                      KernelCase { false, 108, 256, 6, " please choose the kernel of weighted truncated sinc \n" },
                      KernelCase { false, 107, 256, 6, "unsupported kernel type\n" },
                      KernelCase { true, 108, 4096, 6, nullptr }, KernelCase { true, 108, 128, 40, nullptr },
                      KernelCase { true, 108, 130, 6, nullptr }, KernelCase { true, 108, 4096, 5, kSincArgs },
                      KernelCase { true, 108, 127, 6, kSincArgs }, KernelCase { true, 108, 4097, 6, kSincArgs },
                      KernelCase { true, 108, 126, 6, kSincArgs },
                      KernelCase { true, 106, 4096, 6,
                                   "wrong kernel type, this function is for weighted truncated sinc \n" }));

TEST(InterpKernel, SecondCreateIsRefusedAndKeepsTheFirstTable)
{
    InterpKernel k;
    ASSERT_TRUE(create_cubic_kernel(k, 106, 1000, 6));
    const double w = k.weight(333, 2);
    std::string why;
    EXPECT_FALSE(create_cubic_kernel(k, 106, 128, 6, &why));
    EXPECT_EQ(why, "kernel has already been created\n");
    EXPECT_FALSE(create_wtsinc_kernel(k, 108, 4096, 6, 0.75f, 0.0f, true, &why));
    EXPECT_EQ(why, "kernel has already been created\n");
    EXPECT_EQ(k.type(), 106);
    EXPECT_EQ(k.positions(), 1000);
    EXPECT_EQ(k.weight(333, 2), w);
}

// Keys' six-point kernel is exact for cubic polynomials: for every tabulated fraction
// f, sum_k w_k * o_k^q = f^q (q = 0..3) with the tap offsets o_k = k - 2. Rows 0 and
// last are the unit impulses on the base sample and on the next one.
TEST(InterpKernel, CubicRowsReproduceCubicsAndEndRowsAreImpulses)
{
    InterpKernel k;
    ASSERT_TRUE(create_cubic_kernel(k, 106, 1000, 6));
    for (int p = 0; p < k.positions(); ++p) {
        const double f = static_cast<double>(p) / (k.positions() - 1);
        for (int q = 0; q <= 3; ++q) {
            double s = 0;
            for (int t = 0; t < 6; ++t) s += k.weight(p, t) * std::pow(t - 2.0, q);
            ASSERT_NEAR(s, std::pow(f, q), 1e-12) << "row " << p << " power " << q;
        }
    }
    for (int t = 0; t < 6; ++t) {
        EXPECT_NEAR(k.weight(0, t), t == 2 ? 1.0 : 0.0, 1e-15);
        EXPECT_NEAR(k.weight(999, t), t == 3 ? 1.0 : 0.0, 1e-15);
    }
}

// Row 0 of the tapered sinc at bandwidth 0.75: sinc(0.75 k) * (0.5 + 0.5 cos(pi k / 3))
// for k = -2..3, normalised; not an impulse.
TEST(InterpKernel, WeightedSincRowZeroHasTheClosedForm)
{
    InterpKernel k;
    ASSERT_TRUE(create_wtsinc_kernel(k, 108, 4096, 6, 0.75f, 0.0f, true));
    double expect[6], sum = 0;
    for (int t = 0; t < 6; ++t) {
        const double x = t - 2.0, y = 0.75 * x;
        const double s = x == 0 ? 1.0 : std::sin(kPi * y) / (kPi * y);
        expect[t] = s * (0.5 + 0.5 * std::cos(kPi * x / 3));
        sum += expect[t];
    }
    for (int t = 0; t < 6; ++t) EXPECT_NEAR(k.weight(0, t), expect[t] / sum, 1e-12);
    EXPECT_GT(std::fabs(k.weight(0, 1)), 0.05);

    // Full band, no taper: the sinc vanishes at the other integers, rows 0 and last
    // are impulses, and every row sums to 1.
    InterpKernel plain;
    ASSERT_TRUE(create_wtsinc_kernel(plain, 108, 256, 8, 1.0f, 0.0f, false));
    for (int t = 0; t < 8; ++t) {
        EXPECT_NEAR(plain.weight(0, t), t == 3 ? 1.0 : 0.0, 1e-15);
        EXPECT_NEAR(plain.weight(255, t), t == 4 ? 1.0 : 0.0, 1e-15);
    }
    for (int p = 0; p < 256; ++p) {
        double s = 0;
        for (int t = 0; t < 8; ++t) s += plain.weight(p, t);
        ASSERT_NEAR(s, 1.0, 1e-14);
    }
}

TEST(SincTable, SizesAreCheckedBeforeBuilding)
{
    SincTable t;
    EXPECT_EQ(t.taps(), -1);
    EXPECT_EQ(t.positions(), -1);
    EXPECT_FALSE(t.built());
    try {
        t.build();
        FAIL() << "build without sizes";
    } catch (const ProcError& e) {
        EXPECT_STREQ(e.what(), "please resample initilize first \n");
    }
    for (auto bad : { std::pair<int, int> { 0, 512 }, { 8, 0 }, { -1, 5 } }) {
        try {
            t.setSize(bad.first, bad.second);
            FAIL() << "setSize accepted " << bad.first << ", " << bad.second;
        } catch (const ProcError& e) {
            EXPECT_STREQ(e.what(), "resample initilize error \n");
        }
    }
    t.setSize(8, 1); // a single position has no fraction step
    EXPECT_THROW(t.build(), ProcError);
}

// 8 taps, 512 positions: row 0 is the impulse on the base sample (offset 0, tap 3),
// row 511 the impulse on the next sample (tap 4); rows p and 511 - p mirror each
// other; each row sums to 1 and its weights are sinc(x_k) up to the common factor.
TEST(SincTable, RowsAreNormalisedSincsWithImpulsesAtTheEnds)
{
    SincTable t;
    t.setSize(8, 512);
    t.build();
    ASSERT_TRUE(t.built());
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(t.row(0)[k], k == 3 ? 1.0f : 0.0f, 1e-7f);
        EXPECT_NEAR(t.row(511)[k], k == 4 ? 1.0f : 0.0f, 1e-7f);
    }
    for (int p = 0; p < 512; ++p) {
        double s = 0;
        for (int k = 0; k < 8; ++k) {
            s += t.row(p)[k];
            ASSERT_NEAR(t.row(p)[k], t.row(511 - p)[7 - k], 2e-6f) << p << " " << k;
        }
        ASSERT_NEAR(s, 1.0, 1e-6);
    }
    const int p = 200;
    const double f = p / 511.0;
    const double ratio0 = t.row(p)[0] / (std::sin(kPi * (-3 - f)) / (kPi * (-3 - f)));
    for (int k = 1; k < 8; ++k) {
        const double x = k - 3 - f;
        EXPECT_NEAR(t.row(p)[k] / (std::sin(kPi * x) / (kPi * x)), ratio0, 1e-5);
    }
    t.release();
    EXPECT_FALSE(t.built());
    EXPECT_EQ(t.taps(), 8);
}

} // namespace
