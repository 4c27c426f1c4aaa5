// The baseline model: the exact geometry of one point against the far-field formulas, the
// fitted polynomials against the generator's own orbits and geolocation over the image and
// over heights, the grid files' layout and units, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/orbit.h"
#include "foundation/platform.h"
#include "interferogram/baselines.h"
#include "interferogram/burst_tree.h"
#include "testing/sim_internal.h"
#include "tests/generated_stack.h"
#include "tests/test_support.h"
#include "tests/vartrance/generator_baseline.h"
#include "vartrance/baseline_model.h"
#include "vartrance/product_scan.h"

using testsupport::error_text;

namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

// The satellite at height 700 km above a point of the x-z plane, looking at angle theta
// from the vertical; the other satellite B metres away at angle beta in that plane. In the
// far field Bpar = B sin(theta - beta) and Bperp = B cos(beta - theta), good to
// B^2 / range (about 3 cm here).
TEST(BaselineModel, ExactGeometryMatchesTheFarFieldFormulas)
{
    const double Rm = 6378137.0 + 700e3, theta = 35 * kPi / 180, r = 850e3, B = 150;
    const Vec3 M{0, 0, Rm};
    const Vec3 X = M + r * Vec3{std::sin(theta), 0, -std::cos(theta)};
    for (double betaDeg : {0.0, 35.0, 100.0, 125.0, 200.0, 300.0}) {
        SCOPED_TRACE(betaDeg);
        const double beta = betaDeg * kPi / 180;
        const Vec3 S = M + B * Vec3{std::cos(beta), 0, std::sin(beta)};
        const BaselineGeometry g = baseline_geometry(M, X, S);
        EXPECT_NEAR(g.B, B, 1e-6);
        EXPECT_NEAR(g.lookAngle, theta, 1e-12);
        EXPECT_NEAR(g.Bpar, B * std::sin(theta - beta), 0.03);
        EXPECT_NEAR(g.Bperp, B * std::cos(beta - theta), 0.03);
    }
    // No baseline: B^2 - Bpar^2 is rounding noise, taken as 0.
    EXPECT_EQ(baseline_geometry(M, X, M).Bperp, 0.0);
}

class BaselineFit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig c = inttest::metadata_stack(3);
        c.bperp_m = {0.0, 95.0, -140.0};
        c.bpar_m = {0.0, 40.0, -25.0};
        stack_ = std::make_unique<testsupport::GeneratedStack>(c);
        inttest::write_burst_tree(stack_->truth, stack_->dir / "out");
        scene_ = s1sim::build_scene(c);
        BurstSelection all;
        all.IW1 = all.IW2 = all.IW3 = {true, true};
        std::string date;
        scan_s1_images(stack_->truth.primary_dir, stack_->truth.orbit_dir, all, 0, 2, date, primary_, primaryVectors_);
    }
    static void TearDownTestSuite() { stack_.reset(); }

    static BaselineModel fit(int d)
    {
        BurstParams params;
        OrbitStateVectors vectors;
        read_date_geometry(stack_->dir / "out/BurstInterferogram", std::stoi(stack_->truth.dates[d].date), params,
                           vectors);
        Orbit secondary;
        secondary.initialize(vectors, kOrbitAutoPolynomial);
        BaselineModel model;
        fit_baseline_model(model, primary_, params, fit_primary_orbit(primaryVectors_), secondary, Ellipsoid());
        return model;
    }

    // The generator's geometry of date d against the primary at mosaic line L, pixel P and
    // height h.
    static testsupport::GeneratorBaseline truth(int d, double L, double P, double h)
    {
        return testsupport::generator_baseline(scene_, d, primary_, L, P, h);
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static s1sim::Scene scene_;
    static BurstParams primary_;
    static OrbitStateVectors primaryVectors_;
};
std::unique_ptr<testsupport::GeneratedStack> BaselineFit::stack_;
s1sim::Scene BaselineFit::scene_;
BurstParams BaselineFit::primary_;
OrbitStateVectors BaselineFit::primaryVectors_;

TEST_F(BaselineFit, PolynomialFollowsTheGeneratorGeometry)
{
    const double lines = primary_.lines, samples = primary_.samples;
    for (int d : {1, 2}) {
        const BaselineModel model = fit(d);
        EXPECT_EQ(model.lineMax, lines - 1);
        EXPECT_EQ(model.pixelMax, samples - 1);
        // Off the fitted grid: corners, centre, between the grid's points and heights.
        for (double L : {0.0, 0.37 * lines, lines - 1})
            for (double P : {0.0, 0.53 * samples, samples - 1})
                for (double h : {0.0, 700.0, 3000.0}) {
                    const testsupport::GeneratorBaseline t = truth(d, L, P, h);
                    SCOPED_TRACE(testing::Message() << "date " << d << " line " << L << " pixel " << P << " h " << h
                                                    << " truth " << t.bperp);
                    EXPECT_NEAR(bperp_at(model, L, P, h), t.bperp, 0.005);
                }
        // The generator records its baseline at the scene centre.
        EXPECT_NEAR(bperp_at(model, lines / 2, samples / 2, 0), stack_->truth.dates[d].bperp_m, 2.0);
    }
}

TEST_F(BaselineFit, SameOrbitGivesNoBaseline)
{
    const Orbit primary = fit_primary_orbit(primaryVectors_);
    BaselineModel model;
    fit_baseline_model(model, primary_, primary_, primary, primary, Ellipsoid());
    for (double L : {0.0, primary_.lines / 2.0})
        for (double h : {0.0, 2000.0}) {
            EXPECT_NEAR(bperp_at(model, L, 100, h), 0.0, 1e-3);
            EXPECT_NEAR(eval_baseline_poly(model, model.bparCoefficients, 0.3, -1.1, h / 1250 - 2), 0.0, 1e-3);
        }
}

TEST_F(BaselineFit, GridFilesInLayoutAndUnits)
{
    const BaselineModel model = fit(1);
    testsupport::TempDir dir;
    write_bperp_grid(model, primary_, 50, 50, dir / "bperp.in");
    write_look_angle_grid(model, primary_, 50, 50, dir / "look.in");
    const std::vector<std::string> bperp = read_text_lines(dir / "bperp.in");
    const std::vector<std::string> look = read_text_lines(dir / "look.in");
    ASSERT_EQ(bperp.size(), 5000u);
    ASSERT_EQ(look.size(), 5000u);
    const double lines = primary_.lines, samples = primary_.samples;
    // Line k (1-based) of the file: line index i, pixel index j, height index (k-1) % 2.
    struct Entry {
        int fileLine;
        double L, P, h;
    };
    const Entry entries[] = {{1, 0, 0, 0},
                             {2, 0, 0, 1000},
                             {99, 0, samples, 0},
                             {101, lines / 49, 0, 0},
                             {5000, lines, samples, 1000}};
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.fileLine);
        const testsupport::GeneratorBaseline t = truth(1, e.L, e.P, e.h);
        EXPECT_NEAR(std::stod(bperp[e.fileLine - 1]), t.bperp, 0.005);
        // Degrees, as the StaMPS loader expects.
        EXPECT_NEAR(std::stod(look[e.fileLine - 1]), t.lookAngle * 180 / kPi, 1e-3);
        const std::string& text = bperp[e.fileLine - 1];
        EXPECT_EQ(text.find('.'), text.size() - 5) << text; // "%.4f"
    }
}

TEST_F(BaselineFit, Refusals)
{
    BaselineModel unfitted;
    EXPECT_EQ(error_text([&] { bperp_at(unfitted, 0, 0, 0); }), "error");
    // Ten grid lines need ten image lines: with five, every grid line is line 0.
    BurstParams small = primary_;
    small.lines = 5;
    const Orbit orbit = fit_primary_orbit(primaryVectors_);
    BaselineModel model;
    const std::string message = error_text([&] { fit_baseline_model(model, small, small, orbit, orbit, Ellipsoid()); });
    EXPECT_NE(message.find("not positive definite"), std::string::npos) << message;
    EXPECT_NE(message.find("5 lines"), std::string::npos) << message;
    EXPECT_TRUE(model.bperpCoefficients.size() == 0);
    testsupport::TempDir dir;
    EXPECT_NE(error_text([&] { write_bperp_grid(fit(1), primary_, 50, 50, dir / "no/such/folder.in"); })
                  .find("no/such/folder.in"),
              std::string::npos);
}
