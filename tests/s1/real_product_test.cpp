// The readers, the Doppler model and the burst geometry on a real Sentinel-1A IW SLC product
// (metadata only). The product's own geolocation grid is the independent truth for the
// geometry: its points carry latitude, longitude and terrain height at radar times.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <pugixml.hpp>

#include "foundation/ellipsoid.h"
#include "foundation/orbit.h"
#include "foundation/range_doppler.h"
#include "s1/burst_geometry.h"
#include "s1/precise_orbit.h"
#include "s1/safe_reader.h"
#include "s1/tops_doppler.h"
#include "tests/test_support.h"

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

class RealProduct : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tmp_ = new testsupport::TempDir();
        safe_ = testsupport::unpack_real_product(tmp_->path());
        scene_ = new SceneRecord();
        read_safe_product(*scene_, safe_, "vv");
    }
    static void TearDownTestSuite()
    {
        delete scene_;
        delete tmp_;
    }

    // Terrain heights of the grid points of annotation i, row by row, read directly.
    static std::vector<std::vector<double>> grid_heights(int i)
    {
        const SubswathRecord& s = scene_->subswaths[i];
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_file(scene_->annotationFiles[i].c_str()));
        std::vector<std::vector<double>> h(s.gridRows, std::vector<double>(s.gridCols));
        int k = 0;
        for (pugi::xml_node p :
             doc.document_element().child("geolocationGrid").child("geolocationGridPointList").children()) {
            if (k == s.gridRows * s.gridCols) break;
            h[k / s.gridCols][k % s.gridCols] = std::atof(p.child_value("height"));
            ++k;
        }
        return h;
    }

    static double ground_distance_m(double lat1, double lon1, double lat2, double lon2)
    {
        const Ellipsoid e;
        return norm(e.ell2xyz(lat1 * kDeg, lon1 * kDeg, 0) - e.ell2xyz(lat2 * kDeg, lon2 * kDeg, 0));
    }

    static testsupport::TempDir* tmp_;
    static std::string safe_;
    static SceneRecord* scene_;
};

testsupport::TempDir* RealProduct::tmp_ = nullptr;
std::string RealProduct::safe_;
SceneRecord* RealProduct::scene_ = nullptr;

TEST_F(RealProduct, ReadsTheVvFilesAndTheProductFacts)
{
    const SceneRecord& sc = *scene_;
    EXPECT_EQ(sc.mission, "S1A");
    EXPECT_EQ(sc.polarisationMode, "DUAL");
    EXPECT_EQ(sc.relativeOrbit, 71);
    const int lines[3] = {1497, 1509, 1515};
    const int samples[3] = {21444, 25359, 24492};
    // Valid-sample range over all bursts and the valid lines of burst 0, read off the files.
    const int firstValid[3] = {464, 504, 451};
    const int lastValid[3] = {21001, 24945, 24119};
    const int firstLine0[3] = {20, 25, 28};
    const int lastLine0[3] = {1479, 1485, 1487};
    for (int i = 0; i < 3; ++i) {
        const std::string iw = "iw" + std::to_string(i + 1) + "-slc-vv-";
        EXPECT_NE(sc.measurementFiles[i].find(iw), std::string::npos);
        EXPECT_NE(sc.annotationFiles[i].find(iw), std::string::npos);
        const SubswathRecord& s = sc.subswaths[i];
        EXPECT_EQ(s.polarisation, "VV");
        EXPECT_EQ(s.referenceDay, 11);
        EXPECT_EQ(s.burstCount, 9);
        EXPECT_EQ(s.linesPerBurst, lines[i]);
        EXPECT_EQ(s.samplesPerBurst, samples[i]);
        EXPECT_EQ(s.numberOfLines, 9 * lines[i]);
        EXPECT_EQ(s.firstValidSample, firstValid[i]);
        EXPECT_EQ(s.lastValidSample, lastValid[i]);
        EXPECT_EQ(s.firstValidLine[0], firstLine0[i]);
        EXPECT_EQ(s.lastValidLine[0], lastLine0[i]);
        EXPECT_NEAR(s.firstValidRangeTime, s.nearRangeTime + firstValid[i] * s.rangePixelSpacing / kSpeedOfLight,
                    1e-15);
        for (int b = 0; b < 9; ++b) {
            EXPECT_GT(s.firstValidLine[b], 0);
            EXPECT_LT(s.lastValidLine[b], s.linesPerBurst - 1);
            EXPECT_GT(s.lastValidLine[b] - s.firstValidLine[b], s.linesPerBurst * 3 / 4);
        }
        // Bursts follow each other about 2.76 s apart during 13:51 UTC.
        EXPECT_GT(s.burstStartTime[0], 13 * 3600 + 51 * 60);
        EXPECT_NEAR(s.burstStartTime[8] - s.burstStartTime[0], 8 * 2.758, 0.05);
        EXPECT_NEAR(s.wavelength, 0.05546576, 1e-8);
        EXPECT_EQ(s.orbitCount, 17);
        EXPECT_EQ(s.gridRows * s.gridCols, 210);
    }
    EXPECT_DOUBLE_EQ(sc.subswaths[0].midSwathRangeTime, sc.subswaths[2].midSwathRangeTime);
    // IW1: first burst at 13:51:19.418775, near range 5.334431164884956e-03 s two-way.
    const SubswathRecord& iw1 = sc.subswaths[0];
    EXPECT_NEAR(iw1.burstStartTime[0], 13 * 3600 + 51 * 60 + 19.418775, 1e-6);
    EXPECT_DOUBLE_EQ(iw1.nearRangeTime, 5.334431164884956e-03 / 2);
    // Mean of the per-file terrain height lists: the product lies in high terrain.
    const double h = read_terrain_height(sc);
    EXPECT_GT(h, 1000);
    EXPECT_LT(h, 3500);
}

TEST_F(RealProduct, DopplerRateAndDerampReferenceFromTheAnnotationLists)
{
    SceneRecord sc = *scene_; // the arrays it creates are its own
    EXPECT_TRUE(compute_doppler_rate(sc));
    EXPECT_TRUE(compute_deramp_reference(sc));
    EXPECT_EQ(sc.fmLoaded, 1);
    EXPECT_EQ(sc.dcLoaded, 1);
    for (int i = 0; i < 3; ++i) {
        const SubswathRecord& s = sc.subswaths[i];
        EXPECT_EQ(s.fmRates.size(), 11u);
        EXPECT_EQ(s.dcEstimates.size(), 11u);
        if (i == 0) {
            // The product's Doppler estimates are of the data-analysis kind.
            EXPECT_EQ(s.dcEstimates[0], (TimePolynomial{13 * 3600 + 51 * 60 + 16.420707, 5.344233200033290e-03,
                                                         -1.063056e+01, -9.981340e+03, -3.388396e+06}));
            EXPECT_EQ(s.fmRates[0].c1, 4.507722724224987e+05);
        }
        ASSERT_EQ(s.dopplerRate.size(), 9u);
        for (int b = 0; b < 9; ++b) {
            ASSERT_EQ(s.dopplerRate[b].size(), static_cast<std::size_t>(s.samplesPerBurst));
            // The FM rate is -2 v_eff^2 / (lambda R): about -2.3 kHz/s at near range and
            // -1.9 kHz/s at far range, so ka R stays nearly constant over the swath.
            const double R0 = s.nearRangeTime * kSpeedOfLight;
            const double R1 = R0 + (s.samplesPerBurst - 1) * s.rangePixelSpacing;
            EXPECT_NEAR(s.fmRate[b][0] * R0 / (s.fmRate[b][s.samplesPerBurst - 1] * R1), 1.0, 0.03);
            // With the steering term of about 7.6 kHz/s the Doppler-centroid rates are
            // about 1.5..2 kHz/s.
            for (int k : {0, s.samplesPerBurst / 2, s.samplesPerBurst - 1}) {
                EXPECT_LT(s.fmRate[b][k], -1800);
                EXPECT_GT(s.fmRate[b][k], -2600);
                EXPECT_GT(s.dopplerRate[b][k], 1400);
                EXPECT_LT(s.dopplerRate[b][k], 2100);
                EXPECT_LT(std::fabs(s.dopplerCentroid[b][k]), 200);
            }
            // Half the burst duration at the first valid sample, within a few ms elsewhere.
            const double half = s.linesPerBurst * s.azimuthTimeInterval * 0.5;
            EXPECT_NEAR(s.derampReference[b][s.firstValidSample], half, 1e-12);
            EXPECT_NEAR(s.derampReference[b][s.samplesPerBurst - 1], half, 0.05);
        }
    }
}

TEST_F(RealProduct, GeolocationGridLookupReproducesTheGridPoints)
{
    const SubswathRecord& s = scene_->subswaths[1];
    for (int r : {1, 4, 8})
        for (int c : {0, 7, 19}) {
            EXPECT_DOUBLE_EQ(scene_->latitudeAt(s.gridAzimuthTime[r][c], s.gridSlantRangeTime[0][c], 2),
                             s.gridLatitude[r][c]);
            EXPECT_DOUBLE_EQ(scene_->longitudeAt(s.gridAzimuthTime[r][c], s.gridSlantRangeTime[0][c], 2),
                             s.gridLongitude[r][c]);
        }
}

TEST_F(RealProduct, BurstCentresFromTheOrbitAgreeWithTheGeolocationGrid)
{
    SceneRecord sc = *scene_;
    Orbit orbit;
    orbit.initialize(annotation_orbit(sc.subswaths[0]), kOrbitLagrange);
    ASSERT_FALSE(orbit.empty()) << orbit.failureReason();
    compute_burst_centres(sc, orbit);
    const Ellipsoid ellipsoid;
    for (int i = 0; i < 3; ++i) {
        const SubswathRecord& s = sc.subswaths[i];
        const auto heights = grid_heights(i);
        for (int b = 0; b < s.burstCount; ++b) {
            BurstParams p;
            get_burst_params(s, p, b);
            const int line = p.lines / 2 - 1;
            const int pixel = p.samples / 2 - 1;
            const double tAz = p.azimuthStart + line * p.azimuthTimeInterval;
            const double tRg = p.rangeStart + pixel * p.rangeSampleTime;
            GeoGridCell cell;
            locate_in_geolocation_grid(sc, tAz, tRg, i + 1, cell);
            ASSERT_GE(cell.row0, 0);
            auto bilinear = [&](const std::vector<std::vector<double>>& g) {
                const double fc = cell.colFraction, fr = cell.rowFraction;
                return (fc * g[cell.row0][cell.col1] + (1 - fc) * g[cell.row0][cell.col0]) * (1 - fr) +
                       (fc * g[cell.row1][cell.col1] + (1 - fc) * g[cell.row1][cell.col0]) * fr;
            };
            const double gridLat = sc.latitudeAt(tAz, tRg, i + 1);
            const double gridLon = sc.longitudeAt(tAz, tRg, i + 1);
            const double h = bilinear(heights);

            // At the grid's terrain height the orbit geometry lands on the grid's point.
            double lat = 0, lon = 0;
            lp2ell(line, pixel, ellipsoid, p, orbit, lat, lon, h);
            EXPECT_LT(ground_distance_m(lat / kDeg, lon / kDeg, gridLat, gridLon), 100.0)
                << "IW" << i + 1 << " burst " << b;

            // The stored centre is on the ellipsoid (height 0): the same range circle meets it
            // farther from the track, by h / tan(incidence) on the ground.
            std::vector<std::vector<double>> incidence(s.gridRows);
            for (int r = 0; r < s.gridRows; ++r) incidence[r] = s.gridIncidenceAngle[r];
            const double shift = h / std::tan(bilinear(incidence) * kDeg);
            const double d0 = ground_distance_m(s.burstCentreLat[b], s.burstCentreLon[b], gridLat, gridLon);
            EXPECT_NEAR(d0, shift, 100.0) << "IW" << i + 1 << " burst " << b;
        }
    }
}

} // namespace
