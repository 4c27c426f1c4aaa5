// Where Tessellan's products show the ground's motion along track. A stack whose bursts
// start off the regular burst cycle (the generator's default jitter of up to 0.25 ms, as
// on real products) and the same stack without the jitter are each run through Coregan
// and Tessellan at two look settings; the subsidence bowl in the geocoded filtered phase,
// and in the mosaic's phase at the ground positions of its radar coding (outlat.dat,
// outlon.dat), is compared with where the generator put it.
//
// The stitching places every burst on whole lines of the mosaic, it does not resample it:
// a burst whose first line lies x lines after the mosaic's first line shows its content
// round(x) - x lines later along track than it lies. Without the jitter the bursts of the
// bowl's subswath start on whole lines; with it, they are shifted by that rounding, which
// the generator's burst starts give, and by nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/coregan_run.h"
#include "tests/stack_chain.h"
#include "tests/tessellan_run.h"

namespace {

// 30 rad at the bowl's centre after 12 days (0.16 rad a line at the steepest): a field
// whose position the fit finds to a few centimetres through the speckle of each date's own
// spectral support.
constexpr double kBowlVelocity = 4.0; // m/year
// The fit keeps to 1.5 bowl sigmas from the centre and 1.5 km across track of it: within
// the bowl's subswath IW2 (some 4.4 km wide on the ground) and its bursts 2 and 3.
constexpr double kFitRadiusSigmas = 1.5;
constexpr double kFitHalfWidthM = 1500.0;

struct Looks {
    int az, rg;
};
constexpr Looks kLooks[] = {{1, 4}, {4, 16}};

// The bowl's shift in one run's products.
struct Shifts {
    testsupport::GroundShift geocoded, radarCoded;
};

struct Chain {
    explicit Chain(double burstJitter_s) : project(config(burstJitter_s))
    {
        testsupport::Recorder coregan;
        project.run(0, coregan);
        const s1sim::StackTruth& t = project.stack.truth;
        const std::string pair = t.dates[0].date + "-" + t.dates[1].date;
        const double lambda = t.dates[0].subswaths[0].wavelength_m, days = t.dates[1].days_from_primary;
        const s1sim::SimConfig& c = project.stack.config;
        // The pair primary x conj(secondary) carries 4 pi v t / lambda.
        const auto phase = [&](double lat, double lon) {
            return 4 * M_PI * s1sim::los_velocity_m_per_year(c, lat, lon) * days / 365.25 / lambda;
        };
        for (const Looks& l : kLooks) {
            const std::string resultDir =
                project.stack.dir / ("intf_" + std::to_string(l.az) + "x" + std::to_string(l.rg));
            project.set_tessellan_params(resultDir, l.az, l.rg, 12);
            testsupport::Recorder tessellan;
            testsupport::run_tessellan(0, tessellan);
            const double radius = kFitRadiusSigmas * c.bowl_sigma_m;
            Shifts s;
            s.geocoded = testsupport::fit_ground_shift(
                c, testsupport::geocoded_values(resultDir + "/" + pair + "/dint_geocode.tif"), phase, true, radius,
                kFitHalfWidthM);
            s.radarCoded = testsupport::fit_ground_shift(
                c, testsupport::radar_coded_phases(resultDir, resultDir + "/" + pair + "/dint_multi.tif"), phase, true,
                radius, kFitHalfWidthM);
            shifts.push_back(s);
        }
    }

    static s1sim::SimConfig config(double burstJitter_s)
    {
        s1sim::SimConfig c;
        c.dates = 2;
        c.los_velocity_m_per_year = kBowlVelocity;
        c.burst_jitter_s = burstJitter_s;
        return c;
    }

    // The shift (lines, positive along the flight) the whole-line placement gives the
    // content of the IW2 bursts the fit covers, from the generator's burst starts; the
    // bursts must share it (within 0.01 line) for the bowl to move as one.
    double placement_lines() const
    {
        const s1sim::DateTruth& primary = project.stack.truth.dates[0];
        double T0 = 1e30;
        for (const s1sim::SubswathTruth& sw : primary.subswaths) T0 = std::min(T0, sw.burst_start_s[0]);
        const double dt = primary.subswaths[0].azimuth_time_interval_s;
        const s1sim::SubswathTruth& iw2 = primary.subswaths[1];
        const testsupport::GroundShift& g = shifts[0].geocoded;
        const double reach_s = kFitRadiusSigmas * project.stack.config.bowl_sigma_m / g.line_m * dt;
        const int invalid = project.stack.config.invalid_lines;
        double lo = 1e9, hi = -1e9;
        for (double ts : iw2.burst_start_s) {
            const double first = ts + invalid * dt, last = ts + (iw2.lines_per_burst - 1 - invalid) * dt;
            if (last < g.centre_time_s - reach_s || first > g.centre_time_s + reach_s) continue;
            const double x = (ts - T0) / dt;
            lo = std::min(lo, std::round(x) - x);
            hi = std::max(hi, std::round(x) - x);
        }
        EXPECT_LT(hi - lo, 0.01) << "the bursts under the bowl are placed with different fractions of a line";
        return 0.5 * (lo + hi);
    }

    testsupport::CoreganProject project;
    std::vector<Shifts> shifts; // one per kLooks
};

class AlongTrack : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        jittered_ = std::make_unique<Chain>(s1sim::SimConfig().burst_jitter_s);
        regular_ = std::make_unique<Chain>(0.0);
    }
    static void TearDownTestSuite()
    {
        jittered_.reset();
        regular_.reset();
    }
    static std::unique_ptr<Chain> jittered_, regular_;
};

std::unique_ptr<Chain> AlongTrack::jittered_, AlongTrack::regular_;

void print(const char* what, const Looks& l, const testsupport::GroundShift& g)
{
    std::printf("%-32s %dx%-2d looks: along %+.3f m = %+.4f line, across %+.3f m (%d values)\n", what, l.az, l.rg,
                g.along_m, g.along_lines(), g.across_m, g.values);
}

// Bursts that start on whole lines of the mosaic: the products show the bowl where the
// generator put it, within 0.3 m along track (a fiftieth of a line; 0.12 m is seen).
TEST_F(AlongTrack, WithoutBurstJitterTheBowlLiesWhereTheGeneratorPutIt)
{
    const double placed = regular_->placement_lines();
    EXPECT_LT(std::fabs(placed), 0.001);
    for (std::size_t k = 0; k < std::size(kLooks); ++k) {
        const Shifts& s = regular_->shifts[k];
        print("without jitter, geocoded:", kLooks[k], s.geocoded);
        print("without jitter, radar-coded:", kLooks[k], s.radarCoded);
        for (const testsupport::GroundShift* g : {&s.geocoded, &s.radarCoded}) {
            EXPECT_GT(g->values, 300);
            EXPECT_LT(std::fabs(g->along_m), 0.3);
        }
    }
}

// With the jitter the bowl moves along track by the whole-line placement of its bursts
// alone (within 0.02 line of it; 0.007 line is seen), in the geocoded rasters and at the
// radar-coded ground positions of the mosaic alike.
TEST_F(AlongTrack, BurstJitterMovesTheBowlByTheWholeLinePlacementOfItsBurstsAlone)
{
    const double expected = jittered_->placement_lines() - regular_->placement_lines();
    std::printf("whole-line placement of the bowl's bursts with the jitter: %+.4f line\n", expected);
    EXPECT_GT(std::fabs(expected), 0.1); // the jitter moves these bursts off the line grid
    for (std::size_t k = 0; k < std::size(kLooks); ++k) {
        const Shifts &j = jittered_->shifts[k], &r = regular_->shifts[k];
        print("with jitter, geocoded:", kLooks[k], j.geocoded);
        print("with jitter, radar-coded:", kLooks[k], j.radarCoded);
        EXPECT_NEAR(j.geocoded.along_lines() - r.geocoded.along_lines(), expected, 0.02);
        EXPECT_NEAR(j.radarCoded.along_lines() - r.radarCoded.along_lines(), expected, 0.02);
    }
}

} // namespace
