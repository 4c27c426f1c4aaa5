// Products of the synthetic stack generator seen through the processing code: the SAFE
// and orbit-file readers read every product, and foundation's range-Doppler code, with
// the orbit read from the generated EOF file, puts every point of the generated
// geolocation grids where the generator's own (independent) geometry put it.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <unzip.h>

#include "foundation/range_doppler.h"
#include "s1/burst_geometry.h"
#include "s1/precise_orbit.h"
#include "s1/records.h"
#include "s1/safe_reader.h"
#include "testing/s1sim.h"
#include "tests/generated_stack.h"
#include "tests/test_support.h"

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

class SimProducts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 3;
        c.bursts = 2;
        c.lines_per_burst = 120;
        c.samples_per_burst = 400;
        c.write_slc = false;
        c.write_zip = true;
        // A timing error must not move the annotated grid away from the annotated geometry.
        c.timing_error_s = {0.0, 0.0, 0.004};
        stack_ = std::make_unique<testsupport::GeneratedStack>(c);
    }
    static void TearDownTestSuite() { stack_.reset(); }
    static std::unique_ptr<testsupport::GeneratedStack> stack_;
};
std::unique_ptr<testsupport::GeneratedStack> SimProducts::stack_;

TEST_F(SimProducts, TheReaderReadsEveryProductWithTheGeneratedLayout)
{
    ASSERT_EQ(stack_->truth.dates.size(), 3u);
    std::vector<std::string> primaries, secondaries;
    list_s1_products(stack_->truth.primary_dir, primaries);
    list_s1_products(stack_->truth.secondary_dir, secondaries);
    ASSERT_EQ(primaries.size(), 1u);
    ASSERT_EQ(secondaries.size(), 2u);
    for (const s1sim::DateTruth& d : stack_->truth.dates) {
        SCOPED_TRACE(d.safe_path);
        SceneRecord scene;
        ASSERT_NO_THROW(read_safe_product(scene, d.safe_path, "vv"));
        EXPECT_EQ(scene.mission, "S1A");
        EXPECT_EQ(scene.polarisationMode, "DUAL");
        EXPECT_EQ(scene.relativeOrbit, 71);
        EXPECT_EQ(scene.subswaths[0].referenceDay, std::stoi(d.date.substr(6, 2)));
        for (int k = 0; k < 3; ++k) {
            const SubswathRecord& sw = scene.subswaths[k];
            const s1sim::SubswathTruth& t = d.subswaths[k];
            EXPECT_EQ(sw.burstCount, stack_->config.bursts);
            EXPECT_EQ(sw.linesPerBurst, stack_->config.lines_per_burst);
            EXPECT_EQ(sw.samplesPerBurst, stack_->config.samples_per_burst);
            EXPECT_EQ(sw.numberOfLines, stack_->config.bursts * stack_->config.lines_per_burst);
            EXPECT_EQ(sw.firstValidSample, stack_->config.invalid_samples);
            EXPECT_EQ(sw.firstValidLine[0], stack_->config.invalid_lines);
            EXPECT_NEAR(sw.nearRangeTime, t.near_range_time_s, 1e-15);
            EXPECT_NEAR(sw.wavelength, 0.05546576, 1e-8);
            for (int b = 0; b < sw.burstCount; ++b) EXPECT_NEAR(sw.burstStartTime[b], t.burst_start_s[b], 1e-6);
            EXPECT_EQ(sw.gridRows * sw.gridCols, t.grid_rows * t.grid_cols);
            EXPECT_GE(sw.orbitCount, 10);
            EXPECT_EQ(sw.fmRates.size(), 0u);  // loaded later by the Doppler model
            EXPECT_EQ(sw.midSwathRangeTime, scene.subswaths[1].midSwathRangeTime);
        }
        // Burst timing as real products have it: the burst cycle jitters; FM-rate and
        // centroid records on a time grid of their own (more records than bursts, none at
        // a burst's mid time); grid rows a few milliseconds off the burst starts.
        for (int k = 0; k < 3; ++k) {
            const SubswathRecord& sw = scene.subswaths[k];
            const std::vector<TimePolynomial> fm = read_fm_rate_list(d.subswaths[k].annotation_path, sw);
            const std::vector<TimePolynomial> dc = read_dc_estimate_list(d.subswaths[k].annotation_path, sw);
            EXPECT_EQ(fm.size(), static_cast<size_t>(sw.burstCount + 2));
            EXPECT_EQ(dc.size(), fm.size());
            const double cycle = sw.burstStartTime[1] - sw.burstStartTime[0];
            for (int b = 0; b < sw.burstCount; ++b) {
                const double mid = sw.burstStartTime[b] + 0.5 * sw.linesPerBurst * sw.azimuthTimeInterval;
                for (size_t j = 0; j < fm.size(); ++j) {
                    EXPECT_GT(std::fabs(fm[j].azimuthTime - mid), 0.1 * cycle);
                    EXPECT_GT(std::fabs(dc[j].azimuthTime - mid), 0.1 * cycle);
                }
                const double row = sw.gridAzimuthTime[b][0] - sw.burstStartTime[b];
                EXPECT_GT(std::fabs(row), 1e-6);
                EXPECT_LE(std::fabs(row), stack_->config.grid_row_offset_s + 1e-6);
            }
        }
        const SubswathRecord& iw2 = scene.subswaths[1];
        const double cycle0 = iw2.burstStartTime[1] - iw2.burstStartTime[0];
        const double cycle0_iw1 = scene.subswaths[0].burstStartTime[1] - scene.subswaths[0].burstStartTime[0];
        EXPECT_GT(std::fabs(cycle0 - cycle0_iw1), 1e-6) << "the burst cycle jitters";
        EXPECT_LT(std::fabs(cycle0 - cycle0_iw1), 4 * stack_->config.burst_jitter_s + 1e-6);
        // Subswaths overlap in range.
        EXPECT_LT(scene.subswaths[1].nearRangeTime, scene.subswaths[0].farRangeTime);
        EXPECT_LT(scene.subswaths[2].nearRangeTime, scene.subswaths[1].farRangeTime);
        release_scene_arrays(scene);
        // Tessellan's reading takes the burst centres from the grid: inside the subswath.
        SceneRecord tess;
        ASSERT_NO_THROW(read_safe_product(tess, d.safe_path, "vv", ReaderFlavour::Tessellan));
        for (const SubswathRecord& sw : tess.subswaths)
            for (int b = 0; b < sw.burstCount; ++b) {
                EXPECT_GT(sw.burstCentreLat[b], sw.latMin);
                EXPECT_LT(sw.burstCentreLat[b], sw.latMax);
                EXPECT_GT(sw.burstCentreLon[b], sw.lonMin);
                EXPECT_LT(sw.burstCentreLon[b], sw.lonMax);
            }
        release_scene_arrays(tess);
    }
}

// Foundation's range-Doppler code, with the orbit read from each date's EOF file, puts
// every point of the generated geolocation grids where the generator put it.
void expect_grids_placed_by_foreign_geometry(const s1sim::StackTruth& truth)
{
    const Ellipsoid ellipsoid;
    for (const s1sim::DateTruth& d : truth.dates) {
        SCOPED_TRACE(d.date);
        SceneRecord scene;
        read_safe_product(scene, d.safe_path, "vv");
        bool notice = false;
        const OrbitStateVectors sv =
            read_precise_orbit(scene.subswaths[0], scene.mission, truth.orbit_dir, [&](const std::string&) { notice = true; });
        ASSERT_FALSE(notice) << "the EOF file of the date was not chosen";
        Orbit orbit;
        orbit.initialize(sv, kOrbitLagrange);
        double worst = 0, worst_azimuth = 0;
        for (int k = 0; k < 3; ++k) {
            const s1sim::SubswathTruth& t = d.subswaths[k];
            BurstParams bp;
            get_burst_params(scene.subswaths[k], bp, 0);
            bp.centre = ellipsoid.ell2xyz(t.grid_lat_deg[0] * kDeg, t.grid_lon_deg[0] * kDeg, t.grid_height_m[0]);
            for (size_t i = 0; i < t.grid_time_s.size(); ++i) {
                const Vec3 truth_point =
                    ellipsoid.ell2xyz(t.grid_lat_deg[i] * kDeg, t.grid_lon_deg[i] * kDeg, t.grid_height_m[i]);
                Vec3 p;
                times2xyz(t.grid_time_s[i], t.grid_range_time_s[i], ellipsoid, bp, orbit, p, t.grid_height_m[i], 20, 1e-6);
                worst = std::max(worst, norm(p - truth_point));
                // And back: the grid point's zero-Doppler time and range.
                double ta = 0, tr = 0;
                bp.midAzimuthTime = t.grid_time_s[i];
                xyz2times(ta, tr, bp, orbit, truth_point, 20, 1e-10);
                worst_azimuth = std::max(worst_azimuth, std::fabs(ta - t.grid_time_s[i]));
                EXPECT_NEAR(tr, t.grid_range_time_s[i], 0.05 / 299792458.0);
            }
        }
        EXPECT_LT(worst, 0.5) << "largest distance (m)";
        EXPECT_LT(worst_azimuth, 1e-4) << "largest azimuth time difference (s)";
        release_scene_arrays(scene);
    }
}

TEST_F(SimProducts, ForeignGeometryPlacesTheGeneratedGridWithinHalfAMetre)
{
    expect_grids_placed_by_foreign_geometry(stack_->truth);
}

// An ascending pass: heading a little west of north, the radar looking right (east), and
// the grids again where foundation's geometry puts them.
TEST(SimAscending, AscendingPassLooksEastAndItsGridsAreWhereTheGeometryPutsThem)
{
    for (bool ascending : {false, true}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        s1sim::SimConfig c;
        c.dates = 2;
        c.bursts = 2;
        c.lines_per_burst = 120;
        c.samples_per_burst = 400;
        c.write_slc = false;
        c.ascending = ascending;
        testsupport::GeneratedStack stack(c);
        SceneRecord scene;
        read_safe_product(scene, stack.truth.dates[0].safe_path, "vv");
        const SubswathRecord& sw = scene.subswaths[1];
        if (ascending) {
            EXPECT_GT(sw.platformHeading, -30.0);
            EXPECT_LT(sw.platformHeading, 0.0);
        } else {
            EXPECT_LT(std::fabs(sw.platformHeading), 180.0);
            EXPECT_LT(sw.platformHeading, -150.0);
        }
        // Far range lies east of near range when looking right on an ascending pass.
        const double east = sw.gridLongitude[0][static_cast<size_t>(sw.gridCols - 1)] - sw.gridLongitude[0][0];
        EXPECT_EQ(east > 0, ascending);
        release_scene_arrays(scene);
        expect_grids_placed_by_foreign_geometry(stack.truth);
    }
}

// The annotation's orbit is not the precise one: at every annotated state vector the
// precise orbit (read from the EOF file, interpolated by foundation's orbit) lies
// centimetres to decimetres away, never more than the configured bound; the dates differ.
TEST_F(SimProducts, AnnotationOrbitsDifferFromThePreciseOrbitByRealisticAmounts)
{
    const double bound = stack_->config.annotation_orbit_error_m;
    std::vector<double> largest;
    for (const s1sim::DateTruth& d : stack_->truth.dates) {
        SCOPED_TRACE(d.date);
        SceneRecord scene;
        read_safe_product(scene, d.safe_path, "vv");
        Orbit precise;
        precise.initialize(read_precise_orbit(scene.subswaths[0], scene.mission, stack_->truth.orbit_dir), kOrbitLagrange);
        const OrbitStateVectors ann = annotation_orbit(scene.subswaths[0]);
        double worst = 0;
        for (int i = 0; i < ann.count; ++i) {
            const Vec3 a{ann.x[i], ann.y[i], ann.z[i]};
            worst = std::max(worst, norm(precise.position(ann.time[i]) - a));
        }
        std::printf("%s: annotation orbit up to %.3f m from the precise orbit\n", d.date.c_str(), worst);
        EXPECT_LE(worst, bound + 0.005);
        largest.push_back(worst);
        release_scene_arrays(scene);
    }
    for (double w : largest) EXPECT_GT(w, 0.3 * bound);
    EXPECT_NE(largest[0], largest[1]);
}

// With real incidence angles, the incidence at the middle of each subswath, computed
// here from the annotated grid points and the orbit read from the EOF file (foundation's
// ellipsoid and orbit), is where real IW products have it at full width; narrower
// subswaths move towards IW2 so that no gap opens between subswaths at any size.
TEST(SimIncidence, EachSubswathLiesAtItsRealIncidenceAngleWithoutGaps)
{
    // Incidence in the middle of each subswath between lo and hi (degrees, +-0.6).
    const struct {
        bool real;
        int samples;
        double lo[3], hi[3];
    } cases[] = {{false, 400, {39.3, 39.4, 39.5}, {39.3, 39.4, 39.5}},
                 {true, 400, {39.3, 39.4, 39.5}, {39.3, 39.4, 39.5}},
                 {true, 8000, {34.3, 39.4, 40.1}, {38.7, 39.4, 43.3}},
                 {true, 25000, {33.7, 39.4, 43.9}, {33.7, 39.4, 43.9}}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(testing::Message() << (cs.real ? "real incidence, " : "adjoining, ") << cs.samples);
        s1sim::SimConfig c;
        c.dates = 1;
        c.bursts = 1;
        c.lines_per_burst = 120;
        c.samples_per_burst = cs.samples;
        c.invalid_samples = cs.samples / 50;
        c.write_slc = false;
        c.real_incidence = cs.real;
        testsupport::GeneratedStack stack(c);
        SceneRecord scene;
        read_safe_product(scene, stack.truth.dates[0].safe_path, "vv");
        Orbit orbit;
        orbit.initialize(read_precise_orbit(scene.subswaths[0], scene.mission, stack.truth.orbit_dir), kOrbitLagrange);
        const Ellipsoid ellipsoid;
        for (int k = 0; k < 3; ++k) {
            const SubswathRecord& sw = scene.subswaths[k];
            const size_t col = static_cast<size_t>(sw.gridCols / 2);
            const double lat = sw.gridLatitude[0][col] * kDeg, lon = sw.gridLongitude[0][col] * kDeg;
            const s1sim::SubswathTruth& t = stack.truth.dates[0].subswaths[k];
            const Vec3 p = ellipsoid.ell2xyz(lat, lon, t.grid_height_m[col]);
            const Vec3 up{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
            const Vec3 los = orbit.position(sw.gridAzimuthTime[0][col]) - p;
            const double incidence = std::acos(dot(up, los) / norm(los)) / kDeg;
            std::printf("%s IW%d: incidence at mid range %.2f deg\n", cs.real ? "real" : "adjoining", k + 1, incidence);
            EXPECT_GE(incidence, cs.lo[k] - 0.6) << "IW" << k + 1;
            EXPECT_LE(incidence, cs.hi[k] + 0.6) << "IW" << k + 1;
        }
        // Each subswath's valid samples reach into the next one's: no gap.
        for (int k = 0; k + 1 < 3; ++k) {
            const SubswathRecord& a = scene.subswaths[k];
            const SubswathRecord& b = scene.subswaths[k + 1];
            const double farValid = a.nearRangeTime + a.lastValidSample / (2.0 * a.rangeSamplingRate);
            const double nearValid = b.nearRangeTime + b.firstValidSample / (2.0 * b.rangeSamplingRate);
            EXPECT_LT(nearValid, farValid) << "IW" << k + 1 << " and IW" << k + 2;
        }
        release_scene_arrays(scene);
    }
}

TEST_F(SimProducts, ZipArchivesHoldTheSafeFolderAtTheirRoot)
{
    for (const s1sim::DateTruth& d : stack_->truth.dates) {
        ASSERT_FALSE(d.zip_path.empty());
        const std::string safe = d.safe_path.substr(d.safe_path.find_last_of('/') + 1);
        unzFile z = unzOpen64(d.zip_path.c_str());
        ASSERT_NE(z, nullptr) << d.zip_path;
        EXPECT_EQ(unzLocateFile(z, (safe + "/manifest.safe").c_str(), 1), UNZ_OK);
        const std::string ann = d.subswaths[2].annotation_path;
        EXPECT_EQ(unzLocateFile(z, (safe + "/annotation/" + ann.substr(ann.find_last_of('/') + 1)).c_str(), 1), UNZ_OK);
        // The archived annotation is the file on disk, byte for byte.
        ASSERT_EQ(unzOpenCurrentFile(z), UNZ_OK);
        std::string content;
        char buf[65536];
        int n;
        while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(n, 0);
        unzCloseCurrentFile(z);
        unzClose(z);
        FILE* f = std::fopen(ann.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string disk;
        while ((n = static_cast<int>(std::fread(buf, 1, sizeof buf, f))) > 0) disk.append(buf, static_cast<size_t>(n));
        std::fclose(f);
        EXPECT_EQ(content, disk);
    }
}

} // namespace
