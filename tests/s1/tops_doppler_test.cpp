// TOPS Doppler model against polynomials, orbits and burst times chosen by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "foundation/proc_error.h"
#include "s1/safe_reader.h"
#include "s1/tops_doppler.h"
#include "tests/s1/s1_fixture.h"
#include "tests/test_support.h"

using namespace s1fixture;

namespace {

constexpr double kPi = 3.141592653589793;

// Nine bursts of 3 samples; burst b runs from 10 b to 10 b + 1.998 s (mid 10 b + 0.999).
SubswathRecord nine_bursts()
{
    SubswathRecord s;
    s.burstCount = 9;
    s.linesPerBurst = 1000;
    s.samplesPerBurst = 3;
    s.azimuthTimeInterval = 0.002;
    s.rangePixelSpacing = kC * 1e-6; // one microsecond of one-way range per sample
    s.nearRangeTime = 0.003;
    for (int b = 0; b < 9; ++b) {
        s.burstStartTime.push_back(10.0 * b);
        s.burstEndTime.push_back(10.0 * b + 999 * 0.002);
    }
    return s;
}

TimePolynomial poly(double t, double t0, double c0, double c1, double c2) { return {t, t0, c0, c1, c2}; }

// Value of p at sample k of the record above: x = 2 (0.003 + 1e-6 k) - t0.
double value_at(const TimePolynomial& p, int k)
{
    const double x = 2 * (0.003 + 1e-6 * k) - p.t0;
    return p.c0 + p.c1 * x + p.c2 * x * x;
}

TEST(TopsDoppler, DopplerCentroidTakesEstimateByBurstIndex)
{
    SubswathRecord s = nine_bursts();
    std::vector<TimePolynomial> estimates;
    for (int j = 0; j < 10; ++j) estimates.push_back(poly(10.0 * j, 0.006, 5.0 * j, 100.0 + j, 1e4));
    compute_doppler_centroid(s, estimates, "list");
    ASSERT_EQ(s.dopplerCentroid.size(), 9u);
    for (int b = 0; b < 9; ++b)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.dopplerCentroid[b][k], value_at(estimates[b], k), 1e-9);
    EXPECT_EQ(s.dcEstimates, estimates); // kept, the tenth included
}

TEST(TopsDoppler, BurstsBeyondTheEstimatesUseAPolynomialInterpolatedAtTheirMidTime)
{
    SubswathRecord s = nine_bursts();
    // Seven estimates, all before the mid times of bursts 7 and 8 (70.999 and 80.999):
    // those extrapolate from estimates 5 and 6 with estimate 5's t0.
    std::vector<TimePolynomial> estimates;
    for (int j = 0; j < 7; ++j) estimates.push_back(poly(10.0 * j, 0.006 + 1e-6 * j, 2.0 * j, -30.0 * j, 7.0));
    compute_doppler_centroid(s, estimates, "list", DopplerLists::Discard);
    EXPECT_TRUE(s.dcEstimates.empty());
    for (int b : {7, 8}) {
        const double m = 10.0 * b + 0.999;
        const double f = (m - 50.0) / 10.0; // beyond 1: extrapolation
        const TimePolynomial expected =
            poly(m, estimates[5].t0, f * estimates[6].c0 + (1 - f) * estimates[5].c0,
                 f * estimates[6].c1 + (1 - f) * estimates[5].c1, 7.0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.dopplerCentroid[b][k], value_at(expected, k), 1e-9) << b;
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.dopplerCentroid[6][k], value_at(estimates[6], k), 1e-12);

    // A mid time equal to the last estimate's time gives f = 1: the last coefficients
    // with the t0 of the one before.
    SubswathRecord t = nine_bursts();
    std::vector<TimePolynomial> two = {poly(0, 0.0060, 1, 2, 3), poly(80.999, 0.0061, 4, 5, 6)};
    t.burstStartTime[8] = 80.0;
    t.burstEndTime[8] = 81.998;
    compute_doppler_centroid(t, two, "list");
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.dopplerCentroid[8][k], value_at(poly(0, 0.0060, 4, 5, 6), k), 1e-9);
}

TEST(TopsDoppler, ListsThatCannotServeEveryBurstAreErrors)
{
    SubswathRecord s = nine_bursts();
    EXPECT_NE(error_of([&] { compute_doppler_centroid(s, {}, "a.xml"); }).find("estimate list is empty in a.xml"),
              std::string::npos);
    EXPECT_NE(error_of([&] { compute_doppler_centroid(s, {poly(0, 0, 1, 1, 1)}, "a.xml"); })
                  .find("1 Doppler centroid estimate(s) for 9 bursts"),
              std::string::npos);
    EXPECT_NE(error_of([&] { compute_fm_rate(s, {}, "a.xml"); }).find("FM rate list is empty in a.xml"),
              std::string::npos);
    std::vector<TimePolynomial> eight(8, poly(0, 0.006, -2300, 0, 0));
    EXPECT_NE(error_of([&] { compute_fm_rate(s, eight, "a.xml"); }).find("8 azimuth FM rate record(s) for 9 bursts"),
              std::string::npos);
    eight.push_back(poly(90, 0.006, -2000, 1e5, 0));
    compute_fm_rate(s, eight, "a.xml");
    EXPECT_NEAR(s.fmRate[8][2], -2000 + 1e5 * 4e-6, 1e-9);
}

TEST(TopsDoppler, SceneArraysFromTheListsKeptAtReadTime)
{
    testsupport::TempDir tmp;
    const ProductPlan plan;
    const std::string dir = write_product(tmp.path(), plan);
    SceneRecord scene;
    read_safe_product(scene, dir, "vv");
    // The annotations were parsed once, by the reader: the model does not need the files.
    std::filesystem::remove_all(dir + "/annotation");

    EXPECT_TRUE(compute_deramp_reference(scene));
    EXPECT_TRUE(compute_doppler_rate(scene));
    EXPECT_EQ(scene.fmLoaded, 1);
    EXPECT_EQ(scene.dcLoaded, 1);
    for (int i = 0; i < 3; ++i) {
        const SwathPlan& w = plan.swath[i];
        const SubswathRecord& s = scene.subswaths[i];
        ASSERT_EQ(s.fmRates.size(), 3u);
        ASSERT_EQ(s.dcEstimates.size(), 3u);
        // The fixture's orbit moves at 7600 m/s: ks = 2 v (steering rate in rad/s) / lambda.
        const double lambda = kC / w.radarFrequency;
        const double ks = 2 * 7600.0 * (w.steeringRate * kPi / 180) / lambda;
        const double half = w.linesPerBurst * w.azimuthTimeInterval * 0.5;
        for (int b = 0; b < 3; ++b) {
            auto ka = [&](int k) {
                const double x = 2.0 * k * w.rangePixelSpacing / kC; // 2 tau - t0
                return fm_coefficient(0, b) + fm_coefficient(1, b) * x + fm_coefficient(2, b) * x * x;
            };
            auto fdc = [&](int k) {
                const double x = 2.0 * k * w.rangePixelSpacing / kC;
                return dc_coefficient(0, b, true) + dc_coefficient(1, b, true) * x +
                       dc_coefficient(2, b, true) * x * x;
            };
            for (int k = 0; k < w.samplesPerBurst; ++k) {
                EXPECT_NEAR(s.fmRate[b][k], ka(k), 1e-9);
                EXPECT_NEAR(s.dopplerCentroid[b][k], fdc(k), 1e-9);
                EXPECT_NEAR(s.dopplerRate[b][k], ka(k) * ks / (ka(k) - ks), 1e-6);
                // Half the burst at the first valid sample (1), shifted by fDC / ka elsewhere.
                EXPECT_NEAR(s.derampReference[b][k], half - (fdc(k) / ka(k) - fdc(1) / ka(1)), 1e-12);
            }
            EXPECT_NEAR(s.derampReference[b][1], half, 1e-15);
        }
    }
    // After the arrays are released the model builds them again from the kept lists.
    release_scene_arrays(scene);
    EXPECT_TRUE(compute_deramp_reference(scene));
    EXPECT_EQ(scene.subswaths[2].derampReference.size(), 3u);
    EXPECT_NEAR(scene.subswaths[2].fmRate[0][0], fm_coefficient(0, 0), 1e-9);
}

TEST(TopsDoppler, WithoutKeptListsTheAnnotationFilesAreRead)
{
    testsupport::TempDir tmp;
    const ProductPlan plan;
    const std::string dir = write_product(tmp.path(), plan);
    SceneRecord scene;
    read_safe_product(scene, dir, "vv");
    scene.annotationLists.reset();
    EXPECT_TRUE(compute_doppler_rate(scene, DopplerLists::Discard));
    EXPECT_TRUE(scene.subswaths[0].fmRates.empty());
    EXPECT_NEAR(scene.subswaths[0].fmRate[2][0], fm_coefficient(0, 2), 1e-9);
    // The FM lists are loaded; a second model call reads only the Doppler lists, and fails
    // on their file alone.
    replace_in_file(annotation_path(dir, plan, 2), "<azimuthFmRateList count=\"3\"", "<azimuthFmRateList count=\"9\"");
    EXPECT_TRUE(compute_deramp_reference(scene));
    replace_in_file(annotation_path(dir, plan, 2), "<dcEstimateList count=\"3\"", "<dcEstimateList count=\"0\"");
    SceneRecord again;
    read_safe_product(again, dir, "vv");
    // Lists that could not be read at read time are reported when they are used.
    EXPECT_NE(error_of([&] { compute_doppler_rate(again); }).find("counts 9 entries but holds 3"),
              std::string::npos);
    EXPECT_EQ(again.fmLoaded, 0);
    EXPECT_NE(error_of([&] { compute_deramp_reference(again); }).find("estimate list is empty"), std::string::npos);
    EXPECT_EQ(again.dcLoaded, 0);
}

} // namespace
