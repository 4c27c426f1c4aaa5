// The minimum-cost-flow unwrapper against phases whose unwrapped truth is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "apps/snaphu/mcf_unwrap.h"
#include "foundation/proc_error.h"
#include "testing/noisy_phase.h"
#include "testing/unwrap_cases.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Largest distance of (unwrapped - truth) from one constant that is a whole multiple
// of 2 pi, over the pixels where `keep` holds; the constant is taken at the first kept pixel.
double max_deviation_from_cycle_offset(const matrix<real4>& truth, const matrix<real4>& unwrapped,
                                       const std::function<bool(std::uint32_t, std::uint32_t)>& keep)
{
    double offset = NAN, worst = 0;
    for (std::uint32_t i = 0; i < truth.lines(); ++i) {
        for (std::uint32_t j = 0; j < truth.pixels(); ++j) {
            if (!keep(i, j)) continue;
            const double d = static_cast<double>(unwrapped(i, j)) - truth(i, j);
            if (std::isnan(offset)) {
                offset = d;
                EXPECT_NEAR(std::remainder(offset, kTwoPi), 0.0, 1e-4) << "offset " << offset << " rad";
            }
            worst = std::max(worst, std::abs(d - offset));
            if (std::isnan(d)) return INFINITY;
        }
    }
    return worst;
}

// Every output pixel is its input plus a whole multiple of 2 pi, to float rounding.
void expect_whole_cycles(const matrix<real4>& wrapped, const matrix<real4>& unwrapped)
{
    ASSERT_EQ(unwrapped.lines(), wrapped.lines());
    ASSERT_EQ(unwrapped.pixels(), wrapped.pixels());
    int bad = 0;
    for (std::uint32_t k = 0; k < wrapped.size(); ++k) {
        const double cycles = (static_cast<double>(unwrapped[0][k]) - wrapped[0][k]) / kTwoPi;
        const double ulp = 4e-7 * (std::abs(unwrapped[0][k]) + 1.0);   // a few float ulps, in cycles
        if (!(std::abs(cycles - std::round(cycles)) <= ulp)) ++bad;
    }
    EXPECT_EQ(bad, 0) << "pixels that are not their input plus whole cycles";
}

struct ExactCase {
    const char* name;
    std::uint32_t lines, pixels;
    std::function<matrix<real4>(std::uint32_t, std::uint32_t)> truth;
};

class NoiseFree : public ::testing::TestWithParam<ExactCase> {};

// Noise-free phases (no residues) come back exactly, up to one multiple of 2 pi.
TEST_P(NoiseFree, UnwrapsExactly)
{
    const ExactCase& c = GetParam();
    const matrix<real4> truth = c.truth(c.lines, c.pixels);
    const matrix<real4> wrapped = phasesim::wrap(truth);
    const matrix<real4> coherence = phasesim::smooth_coherence(c.lines, c.pixels, 0.3, 0.9, 3);
    const McfUnwrapResult r = mcf_unwrap(wrapped, coherence);
    EXPECT_EQ(r.stats.residues, 0);
    EXPECT_LT(max_deviation_from_cycle_offset(truth, r.phase, [](auto, auto) { return true; }), 1e-3);
    expect_whole_cycles(wrapped, r.phase);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, NoiseFree,
    ::testing::Values(
        ExactCase{"RampAlongPixels", 60, 80, [](auto h, auto w) { return phasesim::phase_ramp(h, w, 0.0, 2.9); }},
        ExactCase{"RampAlongLines", 80, 60, [](auto h, auto w) { return phasesim::phase_ramp(h, w, -3.0, 0.0); }},
        ExactCase{"DiagonalRamp", 70, 90, [](auto h, auto w) { return phasesim::phase_ramp(h, w, 1.7, -2.2); }},
        ExactCase{"Bowl", 120, 100, [](auto h, auto w) { return phasesim::phase_bowl(h, w, 60.0, 18.0); }},
        ExactCase{"BowlOnRamp", 100, 130,
                  [](auto h, auto w) {
                      return phasesim::phase_sum(phasesim::phase_ramp(h, w, 0.8, -0.5), phasesim::phase_bowl(h, w, 40.0, 15.0));
                  }},
        ExactCase{"OneLine", 1, 50, [](auto h, auto w) { return phasesim::phase_ramp(h, w, 0.0, -3.1); }},
        ExactCase{"OneColumn", 50, 1, [](auto h, auto w) { return phasesim::phase_ramp(h, w, 3.1, 0.0); }},
        ExactCase{"OnePixel", 1, 1, [](auto h, auto w) { return phasesim::phase_ramp(h, w, 0.0, 0.0); }},
        ExactCase{"TwoByTwo", 2, 2, [](auto h, auto w) { return phasesim::phase_ramp(h, w, 2.5, 2.5); }}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// A decorrelated hole (random phase, coherence 0) in a noise-free bowl: its residues
// are balanced inside the hole, where corrections are cheap, so every pixel outside
// it is exact; inside, the output is still its input plus whole cycles.
TEST(McfUnwrap, DecorrelatedHoleLeavesTheRestExact)
{
    const std::uint32_t H = 120, W = 140;
    const matrix<real4> truth = phasesim::phase_sum(phasesim::phase_ramp(H, W, 0.4, 0.9), phasesim::phase_bowl(H, W, 50.0, 20.0));
    matrix<real4> coherence(H, W);
    coherence.fill(1.0f);   // noise-free outside the hole
    phasesim::decorrelate_patch(coherence, 40, 75, 50, 90);
    const matrix<real4> wrapped = phasesim::noisy_wrapped(truth, coherence, 1, 5);
    const McfUnwrapResult r = mcf_unwrap(wrapped, coherence);
    EXPECT_GT(r.stats.residues, 100);
    const double worst = max_deviation_from_cycle_offset(truth, r.phase, [&](std::uint32_t i, std::uint32_t j) {
        return coherence(i, j) > 0;
    });
    EXPECT_LT(worst, 1e-3);
    expect_whole_cycles(wrapped, r.phase);
}

// A pixel without phase (not a number) stays without phase; the others unwrap as if
// it had no weight.
TEST(McfUnwrap, NotANumberPixelsStayNotANumber)
{
    const std::uint32_t H = 40, W = 50;
    const matrix<real4> truth = phasesim::phase_ramp(H, W, 1.1, -2.4);
    matrix<real4> wrapped = phasesim::wrap(truth);
    wrapped(0, 0) = NAN;
    wrapped(17, 23) = NAN;
    wrapped(17, 24) = NAN;
    matrix<real4> coherence(H, W);
    coherence.fill(0.7f);
    const McfUnwrapResult r = mcf_unwrap(wrapped, coherence);
    EXPECT_TRUE(std::isnan(r.phase(0, 0)));
    EXPECT_TRUE(std::isnan(r.phase(17, 23)));
    EXPECT_TRUE(std::isnan(r.phase(17, 24)));
    const double worst = max_deviation_from_cycle_offset(truth, r.phase, [&](std::uint32_t i, std::uint32_t j) {
        return !std::isnan(wrapped(i, j));
    });
    EXPECT_LT(worst, 1e-3);
}

// An infinite phase has no wrapped value: refused, naming the pixel.
TEST(McfUnwrap, RefusesInfinitePhase)
{
    for (float bad : {INFINITY, -INFINITY}) {
        matrix<real4> wrapped = phasesim::wrap(phasesim::phase_ramp(20, 30, 0.5, 1.0));
        wrapped(7, 11) = bad;
        matrix<real4> coherence(20, 30);
        coherence.fill(0.8f);
        try {
            mcf_unwrap(wrapped, coherence);
            ADD_FAILURE() << "no refusal of " << bad;
        } catch (const ProcError& e) {
            EXPECT_NE(std::string(e.what()).find("the phase at line 7, pixel 11 is infinite"), std::string::npos) << e.what();
        }
    }
}

// Phases far beyond +-pi (as large as floats go) are wrapped before unwrapping and
// counted; coherence outside [0, 1] is clipped and not a number taken as 0, counted
// too. On a noise-free ramp every other pixel still comes out as the truth, and each
// wrapped pixel as its own wrapped value plus whole cycles.
TEST(McfUnwrap, WrapsHugePhasesAndClipsCoherence)
{
    const std::uint32_t H = 40, W = 50;
    const matrix<real4> truth = phasesim::phase_ramp(H, W, 0.9, -1.3);
    matrix<real4> wrapped = phasesim::wrap(truth);
    const std::pair<std::uint32_t, std::uint32_t> huge[] = {{3, 4}, {20, 30}, {35, 44}};
    const float values[] = {1e10f, -3e10f, 3e38f};
    for (int k = 0; k < 3; ++k) wrapped(huge[k].first, huge[k].second) = values[k];
    matrix<real4> coherence(H, W);
    coherence.fill(0.7f);
    coherence(10, 10) = NAN;
    coherence(11, 12) = 1.5f;
    coherence(12, 14) = -0.3f;
    coherence(13, 16) = INFINITY;
    const McfUnwrapResult r = mcf_unwrap(wrapped, coherence);
    EXPECT_EQ(r.stats.wrapped_phases, 3);
    EXPECT_EQ(r.stats.clipped_coherence, 3);
    EXPECT_EQ(r.stats.invalid_coherence, 1);
    auto isHuge = [&](std::uint32_t i, std::uint32_t j) {
        return std::find(std::begin(huge), std::end(huge), std::make_pair(i, j)) != std::end(huge);
    };
    EXPECT_LT(max_deviation_from_cycle_offset(truth, r.phase, [&](auto i, auto j) { return !isHuge(i, j); }), 1e-3);
    for (int k = 0; k < 3; ++k) {
        const double own = std::remainder(static_cast<double>(values[k]), kTwoPi);
        const double out = r.phase(huge[k].first, huge[k].second);
        EXPECT_NEAR(std::remainder(out - own, kTwoPi), 0.0, 1e-4) << values[k] << " came out as " << out;
    }
}

// A pixel's phase-noise variance is the Cramer-Rao bound of a 4-look interferogram,
// (1 - g^2) / (8 g^2), at most pi^2 / 3 (uniform phase); outside [0, 1] clipped, not a
// number as 0.
TEST(McfUnwrap, PhaseVarianceIsTheCramerRaoBoundCapped)
{
    const double uniform = kTwoPi * kTwoPi / 12;
    const std::pair<float, double> cases[] = {{0.5f, 0.75 / 2.0},  {0.9f, 0.19 / 6.48}, {0.3f, 0.91 / 0.72},
                                              {0.1f, uniform},     {0.0f, uniform},     {NAN, uniform},
                                              {-0.4f, uniform},    {1.0f, 0.0},         {1.7f, 0.0}};
    for (const auto& [g, variance] : cases) EXPECT_NEAR(mcf_phase_variance(g), variance, 1e-6 * (1 + variance)) << g;
}

// A correction that turns a difference near +-pi into one of the other sign is the
// cheapest, the opposite one the dearest, and both scale with the inverse of the
// pair's variance: 1 + 256 (1 +- d / pi) / (v + 0.05), rounded.
TEST(McfUnwrap, CorrectionCostFollowsTheGaussianLikelihood)
{
    const double pi = kTwoPi / 2;
    struct Case { double d; int sign; double variance; std::int64_t cost; };
    const Case cases[] = {{pi, -1, 0.5, 1},         {-pi, +1, 0.5, 1},         {pi, +1, 0.5, 1 + 931},
                          {0.0, +1, 0.05, 1 + 2560}, {0.0, -1, 0.05, 1 + 2560}, {pi / 2, -1, 1.95, 1 + 64},
                          {pi / 2, +1, 1.95, 1 + 192}, {-pi / 2, -1, 1.95, 1 + 192}};
    for (const Case& c : cases)
        EXPECT_EQ(mcf_correction_cost(c.d, c.sign, c.variance), c.cost) << c.d << " " << c.sign << " " << c.variance;
}

TEST(McfUnwrap, RefusesCoherenceOfAnotherShape)
{
    const matrix<real4> wrapped(10, 12), coherence(12, 10);
    EXPECT_THROW(mcf_unwrap(wrapped, coherence), ProcError);
}

struct QualityCase {
    const char* name;
    bool patch_and_line;   // a fully decorrelated patch and a zero-coherence line across the image
    double max_share_all, max_share_coherent;
};

class NoisyQuality : public ::testing::TestWithParam<QualityCase> {};

// Noisy interferograms (4 looks, coherence 0.3-0.9) of a bowl on a ramp: the share of
// pixels off the truth by more than pi (after removing the image-wide constant) stays
// small, smaller still where coherence >= 0.5; the output is whole cycles off its
// input everywhere, and the same on a second run.
TEST_P(NoisyQuality, FewPixelsOffByMoreThanPi)
{
    const QualityCase& c = GetParam();
    const std::uint32_t H = 240, W = 260;
    const matrix<real4> truth = phasesim::phase_sum(phasesim::phase_ramp(H, W, 0.2, 0.15), phasesim::phase_bowl(H, W, 40.0, 40.0));
    matrix<real4> coherence = phasesim::smooth_coherence(H, W, 0.3, 0.9, 21);
    if (c.patch_and_line) {
        phasesim::decorrelate_patch(coherence, 50, 100, 140, 200);
        phasesim::decorrelate_line(coherence, 0, 20, H - 1, 240, 1.0);
    }
    const matrix<real4> wrapped = phasesim::noisy_wrapped(truth, coherence, 4, 31);
    const McfUnwrapResult r = mcf_unwrap(wrapped, coherence);
    const phasesim::UnwrapErrors e = phasesim::unwrap_errors(truth, r.phase, coherence, 0.5);
    RecordProperty("share_all_pct", std::to_string(100 * e.share_all));
    RecordProperty("share_coherent_pct", std::to_string(100 * e.share_coherent));
    std::printf("%s: %lld residues, %.3f %% of all pixels and %.3f %% at coherence >= 0.5 off by more than pi\n", c.name,
                static_cast<long long>(r.stats.residues), 100 * e.share_all, 100 * e.share_coherent);
    EXPECT_LT(e.share_all, c.max_share_all);
    EXPECT_LT(e.share_coherent, c.max_share_coherent);
    expect_whole_cycles(wrapped, r.phase);

    const McfUnwrapResult again = mcf_unwrap(wrapped, coherence);
    EXPECT_EQ(std::memcmp(again.phase[0], r.phase[0], sizeof(real4) * r.phase.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Interferograms, NoisyQuality,
                         ::testing::Values(QualityCase{"Coherence03to09", false, 0.03, 0.01},
                                           QualityCase{"PatchAndZeroCoherenceLine", true, 0.06, 0.01}),
                         [](const ::testing::TestParamInfo<QualityCase>& info) { return std::string(info.param.name); });

struct CaseKind {
    const char* name;
    phasesim::UnwrapCaseKind kind;
    double max_share;   // of pixels at coherence >= 0.3 on a wrong cycle
};

class SyntheticCases : public ::testing::TestWithParam<CaseKind> {};

// The seeded cases with a known truth (bowl under atmosphere, low-coherence patches and
// a river, steep fringes with a layover step), two seeds each: few coherent pixels on
// a wrong cycle, the strip beside the layover step on the right cycle, and every
// output pixel its input plus whole cycles.
TEST_P(SyntheticCases, FewCoherentPixelsOnAWrongCycle)
{
    const CaseKind& k = GetParam();
    for (std::uint32_t seed : {1u, 2u}) {
        const phasesim::UnwrapCase c = phasesim::make_unwrap_case(k.kind, 300, 300, seed);
        const McfUnwrapResult r = mcf_unwrap(c.wrapped, c.coherence);
        const phasesim::CycleErrors e = phasesim::cycle_errors(c.truth, r.phase, c.coherence, 0.3, c.strip);
        std::printf("%s seed %u: %.3f %% of the coherent pixels on a wrong cycle\n", k.name, seed, 100 * e.share());
        EXPECT_LT(e.share(), k.max_share) << "seed " << seed;
        EXPECT_LT(e.region_share(), 0.01) << "seed " << seed << ": the strip beside the layover step";
        expect_whole_cycles(c.wrapped, r.phase);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SyntheticCases,
                         ::testing::Values(CaseKind{"Bowl", phasesim::UnwrapCaseKind::Bowl, 0.0035},
                                           CaseKind{"Patches", phasesim::UnwrapCaseKind::Patches, 0.0028},
                                           CaseKind{"Fringes", phasesim::UnwrapCaseKind::Fringes, 0.0009}),
                         [](const ::testing::TestParamInfo<CaseKind>& info) { return std::string(info.param.name); });

} // namespace
