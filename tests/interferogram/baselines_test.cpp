// Perpendicular baselines: analytic parallel orbits with a known cross-track offset, and
// the synthetic stack's pairs against the generator's own orbits and geolocation.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "foundation/files.h"
#include "foundation/range_doppler.h"
#include "interferogram/baselines.h"
#include "interferogram/meta_reader.h"
#include "s1/burst_geometry.h"
#include "tests/foundation/circular_orbit.h"
#include "tests/generated_stack.h"
#include "tests/interferogram/burst_tree.h"
#include "tests/test_support.h"
#include "testing/sim_internal.h"

namespace {

// Metadata file of the first burst folder of a subswath folder.
std::string first_meta(const std::string& subswathFolder)
{
    std::vector<std::string> bursts;
    list_folder_paths(subswathFolder, bursts);
    return find_meta_file(bursts.at(0));
}

// The circular orbit moved by `offset` metres along a constant direction perpendicular
// to the orbit plane: at the scene that is horizontal and across the track, so both
// orbits see every ground point at the same time and the baseline is the offset itself.
Orbit shifted_orbit(const geomtest::CircularOrbit& c, const Vec3& direction, double offset)
{
    OrbitStateVectors sv = c.sample(17, c.tRef - 80.0, 10.0);
    for (int k = 0; k < sv.count; ++k) {
        sv.x[k] += offset * direction.x;
        sv.y[k] += offset * direction.y;
        sv.z[k] += offset * direction.z;
    }
    Orbit o;
    o.initialize(sv, kOrbitAutoPolynomial);
    return o;
}

TEST(Bperp, ParallelOrbitsGiveTheCrossTrackOffsetPerpendicularToTheLook)
{
    const geomtest::CircularOrbit c;
    const Ellipsoid wgs84;
    const BurstParams burst = geomtest::burstAlong(c, wgs84);
    const Orbit ref = shifted_orbit(c, Vec3{}, 0);
    // Unit vector across the track towards the scene (the radar looks right).
    const Vec3 S = c.pos(c.tRef), V = c.vel(c.tRef);
    Vec3 right = cross(V, S);
    right = (1 / norm(right)) * right;
    // Look direction at the reference ground point.
    Vec3 G;
    lp2xyz(burst.lines / 2, burst.samples / 2, wgs84, burst, ref, G, 0.0);
    const Vec3 look = (1 / norm(G - S)) * (G - S);
    const double cosAngle = std::sqrt(1 - dot(right, look) * dot(right, look));
    for (double offset : {150.0, -80.0, 20.0}) {
        SCOPED_TRACE(offset);
        const Orbit other = shifted_orbit(c, right, offset);
        // Offsets towards the scene are positive; the part along the look is the
        // parallel baseline, the rest is perpendicular (parallel-ray approximation,
        // good to offset^2 / range, a few mm here).
        const double expected = offset * cosAngle;
        EXPECT_NEAR(compute_bperp(burst, burst, ref, other), expected, 0.01);
        // The other way round, the sign flips.
        EXPECT_NEAR(compute_bperp(burst, burst, other, ref), -expected, 0.01);
    }
    // Against itself: B = 0 and equal angles give a negative zero.
    const double self = compute_bperp(burst, burst, ref, ref);
    EXPECT_EQ(self, 0.0);
    EXPECT_TRUE(std::signbit(self));
    EXPECT_NEAR(angle_between(Vec3{1, 0, 0}, Vec3{1, 1, 0}), M_PI / 4, 1e-15);
}

class StackBaselines : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const s1sim::SimConfig c = inttest::metadata_stack(4);
        stack_ = std::make_unique<testsupport::GeneratedStack>(c);
        inttest::write_burst_tree(stack_->truth, stack_->dir / "out");
        scene_ = s1sim::build_scene(c);
    }
    static void TearDownTestSuite() { stack_.reset(); }

    // The generator's own baseline of `other` against `ref` (date indexes), measured at
    // the ground point the function uses: zero Doppler of ref's orbit at the middle line
    // and sample of ref's first IW1 burst, height 0.
    static double truth(int ref, int other, const BurstParams& refParams)
    {
        const s1sim::SimOrbit& o1 = scene_.dates[ref].orbit;
        const s1sim::SimOrbit& o2 = scene_.dates[other].orbit;
        const double t = (refParams.lines / 2) * refParams.azimuthTimeInterval + refParams.azimuthStart;
        const double range = kSpeedOfLight * (refParams.rangeStart + (refParams.samples / 2) * refParams.rangeSampleTime);
        double lat, lon;
        const s1sim::Vec3 G = s1sim::geolocate(o1, t, range, 0.0, lat, lon);
        const s1sim::Vec3 S1 = o1.position(t);
        const s1sim::Vec3 S2 = o2.position(s1sim::zero_doppler_time(o2, G, t));
        const double B = s1sim::norm(S1 - S2), dr = s1sim::norm(S1 - G) - s1sim::norm(S2 - G);
        // The sign of the generator's baselines (towards the scene positive).
        const double sign = stack_->truth.dates[other].bperp_m - stack_->truth.dates[ref].bperp_m >= 0 ? 1 : -1;
        return sign * std::sqrt(B * B - dr * dr);
    }

    // The primary's first IW1 burst and precise orbit, as the pair list passes them.
    static void primary_reference(BurstParams& ref, OrbitStateVectors& orbit)
    {
        SceneRecord primary = inttest::read_product(stack_->truth.dates[0].safe_path);
        orbit = read_precise_orbit(primary.subswaths[0], primary.mission, stack_->truth.orbit_dir);
        get_burst_params(primary.subswaths[0], ref, 0, BurstTiming::Uncorrected);
        release_scene_arrays(primary);
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static s1sim::Scene scene_;
};
std::unique_ptr<testsupport::GeneratedStack> StackBaselines::stack_;
s1sim::Scene StackBaselines::scene_;

TEST_F(StackBaselines, PairsMatchTheGeneratorGeometry)
{
    const s1sim::StackTruth& t = stack_->truth;
    BurstParams ref;
    OrbitStateVectors orbit;
    primary_reference(ref, orbit);
    auto date = [&](int d) { return std::atoi(t.dates[d].date.c_str()); };
    const std::vector<IntfPair> pairs = {{date(0), date(1)}, {date(0), date(3)}, {date(2), date(0)},
                                         {date(1), date(2)}, {date(2), date(3)}};
    const std::vector<float> b = compute_pair_baselines(ref, orbit, stack_->dir / "out/BurstInterferogram", date(0), pairs);
    ASSERT_EQ(b.size(), pairs.size());

    // Secondary pairs are measured on the first date's first burst, as its metadata file says.
    auto metaParams = [&](int d) {
        BurstParams p;
        read_meta_params(first_meta(stack_->dir / ("out/BurstInterferogram/" + t.dates[d].date + "/subswath1")), p);
        return p;
    };
    // Every pair is measured against its first date, the primary too when it comes second.
    const double expected[] = {truth(0, 1, ref), truth(0, 3, ref), truth(2, 0, metaParams(2)),
                               truth(1, 2, metaParams(1)), truth(2, 3, metaParams(2))};
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        std::printf("pair %d-%d: baseline %.3f m, generator geometry %.3f m (recorded at the scene centre: %.3f m)\n",
                    pairs[k].date1, pairs[k].date2, b[k], expected[k],
                    k < 3 ? t.dates[k == 0 ? 1 : (k == 1 ? 3 : 2)].bperp_m : NAN);
        EXPECT_NEAR(b[k], expected[k], 1.0) << "pair " << k;
    }
    // Pair (date 2, primary), whose phase is date 2 x conj(primary), has the opposite sign of
    // (primary, date 2).
    EXPECT_GT(std::fabs(t.dates[2].bperp_m), 50.0); // far from 0: a wrong sign shows
    EXPECT_NEAR(b[2], -compute_pair_baselines(ref, orbit, stack_->dir / "out/BurstInterferogram", date(0),
                                              {{date(0), date(2)}})[0],
                1.0);
}

TEST_F(StackBaselines, MissingProductsAndShortOrbitsNameTheDate)
{
    const s1sim::StackTruth& t = stack_->truth;
    BurstParams ref;
    OrbitStateVectors orbit;
    primary_reference(ref, orbit);
    const int d0 = std::atoi(t.dates[0].date.c_str());
    const std::string root = stack_->dir / "bad/BurstInterferogram";
    std::filesystem::create_directories(root + "/20200601");
    std::filesystem::create_directories(root + "/20200602/subswath1");
    std::filesystem::create_directories(root + "/20200603/subswath1/burst001_01_01");
    std::filesystem::create_directories(root + "/20200604/subswath1/burst001_01_01");
    std::filesystem::create_directories(root + "/20200605/subswath1/burst002_01_01");
    // A metadata file without an orbit block.
    const std::string meta = root + "/20200604/subswath1/burst001_01_01/x.meta";
    std::filesystem::copy_file(first_meta(stack_->dir / ("out/BurstInterferogram/" + t.dates[1].date + "/subswath1")),
                               meta);
    {
        std::ifstream in(meta, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        text = text.substr(0, text.find("Number of Points"));
        std::ofstream(meta, std::ios::binary) << text;
    }
    struct Case {
        IntfPair pair;
        std::string message;
    } cases[] = {
        {{d0, 20200601}, "no burst products of date 20200601 in " + root + "/20200601 \n"},
        {{20200602, d0}, "no burst products of date 20200602 in " + root + "/20200602/subswath1 \n"},
        {{d0, 20200603}, "no metadata file (.meta) of date 20200603 in " + root + "/20200603/subswath1/burst001_01_01 \n"},
        {{d0, 20200604}, "the orbit of date 20200604 cannot be fitted (0 state vectors): "},
        {{20200603, 20200605}, "dates 20200603 and 20200605 have no burst product in common under " + root + " \n"},
    };
    for (const Case& c : cases) {
        const std::string message =
            testsupport::error_text([&] { compute_pair_baselines(ref, orbit, root, d0, {c.pair}); });
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    }
}

} // namespace
