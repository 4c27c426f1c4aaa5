// Burst geometry on hand-made records: the grid lookup on a regular grid whose cell and
// fractions follow from the times, BurstParams of a burst with offsets, and burst matching.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/ellipsoid.h"
#include "s1/burst_geometry.h"

namespace {

// A 3 x 4 grid: column c at range time 0.010 + 0.001 c, row r at azimuth time 100 + 10 r
// (+ 0.5 c, so rows are skewed across range); latitude = 10 r + c, longitude = -r + 2 c.
SceneRecord grid_scene()
{
    SceneRecord scene;
    SubswathRecord& s = scene.subswaths[1];
    s.gridRows = 3;
    s.gridCols = 4;
    s.gridAzimuthTime = ListArray<double>::create(3, 4);
    s.gridSlantRangeTime = ListArray<double>::create(3, 4);
    s.gridLatitude = ListArray<double>::create(3, 4);
    s.gridLongitude = ListArray<double>::create(3, 4);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            s.gridAzimuthTime[r][c] = 100 + 10 * r + 0.5 * c;
            s.gridSlantRangeTime[r][c] = 0.010 + 0.001 * c;
            s.gridLatitude[r][c] = 10 * r + c;
            s.gridLongitude[r][c] = -r + 2 * c;
        }
    return scene;
}

TEST(BurstGeometry, GridLookupBracketsAndExtrapolates)
{
    const SceneRecord scene = grid_scene();
    struct Case {
        const char* label;
        double x;  // position in columns; range time 0.010 + 0.001 x, computed as the grid's
        double az; // azimuth time
        int row0, col0;
        double rowFraction, colFraction;
    };
    // Azimuth time of row r at column position x: 100 + 10 r + 0.5 x.
    const Case cases[] = {
        {"interior", 1.25, 100 + 10 + 0.5 * 1.25 + 2.5, 1, 1, 0.25, 0.25},
        {"last column exactly", 3, 100 + 0.5 * 3 + 5, 0, 2, 0.5, 1.0},
        {"before the first column", -0.5, 100 + 0.5 * -0.5 + 5, 0, 0, 0.5, -0.5},
        {"before the first row", 1.5, 100 + 0.5 * 1.5 - 2.5, 0, 1, -0.25, 0.5},
        {"last row exactly", 2, 100 + 20 + 0.5 * 2, 1, 2, 1.0, 0.0},
        {"after the last row", 2, 100 + 20 + 0.5 * 2 + 5, 1, 2, 1.5, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GeoGridCell cell;
        const double rg = 0.010 + 0.001 * c.x;
        locate_in_geolocation_grid(scene, c.az, rg, 2, cell);
        EXPECT_EQ(cell.row0, c.row0);
        EXPECT_EQ(cell.row1, c.row0 + 1);
        EXPECT_EQ(cell.col0, c.col0);
        EXPECT_EQ(cell.col1, c.col0 + 1);
        EXPECT_NEAR(cell.rowFraction, c.rowFraction, 1e-9);
        EXPECT_NEAR(cell.colFraction, c.colFraction, 1e-9);
        // The grid values are linear in row and column, so bilinear interpolation (and its
        // extrapolation) is exact: latitude = 10 r + c at the fractional position.
        const double r = c.row0 + c.rowFraction;
        const double col = c.col0 + c.colFraction;
        EXPECT_NEAR(scene.latitudeAt(c.az, rg, 2), 10 * r + col, 1e-9);
        EXPECT_NEAR(scene.longitudeAt(c.az, rg, 2), -r + 2 * col, 1e-9);
    }
}

TEST(BurstGeometry, GridLookupWithoutBracketingRow)
{
    SceneRecord scene = grid_scene();
    // A grid of one row has no pair of rows to bracket a time.
    scene.subswaths[1].gridRows = 1;
    GeoGridCell cell;
    locate_in_geolocation_grid(scene, 95, 0.0115, 2, cell);
    EXPECT_EQ(cell.row0, -1);
    EXPECT_EQ(cell.row1, -1);
    EXPECT_EQ(cell.rowFraction, 0);
    EXPECT_TRUE(std::isnan(scene.latitudeAt(95, 0.0115, 2)));

    // A released scene has no grid to look in.
    SceneRecord released = grid_scene();
    release_scene_arrays(released);
    EXPECT_TRUE(std::isnan(released.longitudeAt(105, 0.0115, 2)));
}

SubswathRecord burst_record()
{
    SubswathRecord s;
    s.burstCount = 2;
    s.linesPerBurst = 1501;
    s.samplesPerBurst = 21001;
    s.azimuthTimeInterval = 0.002;
    s.rangeSamplingRate = 64345238.0;
    s.nearRangeTime = 0.0026;
    s.wavelength = 0.0555;
    s.rangePixelSpacing = 2.33;
    s.azimuthPixelSpacing = 13.9;
    s.rangeBandwidth = 4.2e7;
    s.azimuthBandwidth = 327;
    s.midSwathRangeTime = 0.0029;
    s.platformHeading = -166.7;
    s.burstStartTime = {50000.0, 50002.75};
    s.azimuthOffsetLines = {0.0, 2.0};
    s.rangeOffsetSamples = {0.0, -3.0};
    s.burstCentreLat = {0.0, 45.0};
    s.burstCentreLon = {0.0, 90.0};
    return s;
}

TEST(BurstGeometry, BurstParamsApplyTheOffsetsToTheStartTimesOnly)
{
    const SubswathRecord s = burst_record();
    const double dtr = 0.5 / s.rangeSamplingRate;
    BurstParams p;
    get_burst_params(s, p, 1);
    EXPECT_EQ(p.lines, 1501);
    EXPECT_EQ(p.samples, 21001);
    EXPECT_NEAR(p.azimuthStart, 50002.75 - 0.004, 1e-9); // 2 lines of 2 ms earlier
    EXPECT_NEAR(p.rangeStart, 0.0026 + 3 * dtr, 1e-15);
    EXPECT_NEAR(p.midAzimuthTime, 750 * 0.002 + 50002.75 - 0.004, 1e-9);
    EXPECT_NEAR(p.midRangeTime, 10500 * dtr + 0.0026, 1e-15); // the range offset does not move it
    EXPECT_DOUBLE_EQ(p.rangeSampleTime, dtr);
    EXPECT_DOUBLE_EQ(p.azimuthOffsetLines, 2.0);
    EXPECT_DOUBLE_EQ(p.rangeOffsetSamples, -3.0);
    EXPECT_DOUBLE_EQ(p.heading, -166.7);
    EXPECT_DOUBLE_EQ(p.midSwathRangeTime, 0.0029);
    // Centre at latitude 45, longitude 90, height 0 on WGS84: x = 0, y = N cos(lat),
    // z = N (1 - e2) sin(lat), N = a / sqrt(1 - e2 sin^2 lat).
    const double a = 6378137.0, e2 = 0.00669437999014133;
    const double N = a / std::sqrt(1 - e2 * 0.5);
    EXPECT_NEAR(p.centre.x, 0.0, 1e-6);
    EXPECT_NEAR(p.centre.y, N * std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(p.centre.z, N * (1 - e2) * std::sqrt(0.5), 1e-6);

    BurstParams u;
    get_burst_params(s, u, 1, BurstTiming::Uncorrected);
    EXPECT_DOUBLE_EQ(u.azimuthStart, 50002.75);
    EXPECT_DOUBLE_EQ(u.rangeStart, 0.0026);
}

SceneRecord candidate(std::vector<double> lat, std::vector<double> lon)
{
    SceneRecord scene;
    SubswathRecord& s = scene.subswaths[0];
    s.burstCount = static_cast<int>(lat.size());
    // Tolerances exact in binary: longitude 25000 / 5 * 2.5 / 1e5 = 0.125 degree,
    // latitude 1250 * 0.5 * 10 / 1e5 = 0.0625 degree.
    s.samplesPerBurst = 25000;
    s.rangePixelSpacing = 2.5;
    s.linesPerBurst = 1250;
    s.azimuthPixelSpacing = 10.0;
    s.burstCentreLat = lat;
    s.burstCentreLon = lon;
    return scene;
}

TEST(BurstGeometry, MatchBurstTakesTheNearestInLatitudeAndTheFirstOnATie)
{
    struct Case {
        const char* label;
        std::vector<SceneRecord> products;
        bool found;
        int product, burst;
    };
    const std::vector<Case> cases = {
        {"nearest in latitude", {candidate({40.04, 40.01, 40.03}, {10, 10.09, 10})}, true, 0, 1},
        {"tie: first in scan order",
         {candidate({40.015625, 40.5}, {10, 10}), candidate({39.984375}, {10})},
         true, 0, 0},
        {"tie across products, later product nearer",
         {candidate({40.03}, {10}), candidate({40.5, 39.99}, {10, 10})},
         true, 1, 1},
        {"longitude difference equal to the tolerance", {candidate({40}, {10.125})}, false, -1, -1},
        {"latitude difference equal to the tolerance", {candidate({40.0625}, {10})}, false, -1, -1},
        {"no product", {}, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int product = -1, burst = -1;
        EXPECT_EQ(match_burst(10.0, 40.0, c.products, 0, product, burst), c.found);
        EXPECT_EQ(product, c.product);
        EXPECT_EQ(burst, c.burst);
    }
}

} // namespace
