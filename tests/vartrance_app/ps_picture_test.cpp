// The PS picture: which cells are candidates, the clip level, and reading the two
// geocoded mean maps.
#include "apps/vartrance/ps_picture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "foundation/gdal_image.h"
#include "test_support.h"

namespace {

matrix<real4> grid(std::initializer_list<std::initializer_list<float>> rows)
{
    matrix<real4> m(rows.size(), rows.begin()->size());
    std::uint32_t i = 0;
    for (const auto& row : rows) {
        std::uint32_t j = 0;
        for (float v : row) m[i][j++] = v;
        ++i;
    }
    return m;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Amplitudes summing to 32 over 8 cells: mean 4, so clip 10 and candidates 10 / 0.9.
matrix<real4> amplitude() { return grid({{0, 2, 20, -4}, {6, 8, 0, 0}}); }
matrix<real4> coherence() { return grid({{0.1f, 0.5f, 0.2f, kNaN}, {0.9f, 0.49f, 1.0f, 0.50001f}}); }

const float kPs = 10.0f / 0.9f;

void write_map(const std::string& path, const matrix<real4>& m)
{
    GdalImage image;
    image.create(path, 102, int(m.pixels()), int(m.lines()));
    image.writeBlock(0, 0, int(m.pixels()), int(m.lines()), m);
    image.close();
}

} // namespace

TEST(PsPicture, CandidatesAboveTheThresholdInsideThePolygon)
{
    // Rows 1 only (columns -0.5 .. 1.5): a rectangle as (column, row) vertices.
    const std::vector<GeoPoint> box = {{-0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {-0.5, 1.5}};
    const struct {
        const char* name;
        std::vector<GeoPoint> polygon;
        matrix<real4> expected;
    } cases[] = {
        // (0,0) is always a candidate; equal to the threshold is not, NaN never; amplitudes
        // above the clip level are clipped and negative ones become 0.
        {"no polygon", {}, grid({{kPs, 2, 10, 0}, {kPs, 8, kPs, kPs}})},
        {"two vertices restrict nothing", {{0, 0}, {3, 1}}, grid({{kPs, 2, 10, 0}, {kPs, 8, kPs, kPs}})},
        {"rectangle", box, grid({{kPs, 2, 10, 0}, {kPs, 8, 0, 0}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        matrix<real4> picture = amplitude();
        mark_ps_candidates(coherence(), picture, 0.5f, c.polygon);
        for (std::uint32_t i = 0; i < 2; ++i)
            for (std::uint32_t j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(picture[i][j], c.expected[i][j]) << i << "," << j;
    }

    // A threshold of 1 or more leaves only the corner cell.
    matrix<real4> picture = amplitude();
    mark_ps_candidates(coherence(), picture, 1.0f, {});
    EXPECT_FLOAT_EQ(picture[0][0], kPs);
    EXPECT_FLOAT_EQ(picture[1][2], 0.0f);
    EXPECT_FLOAT_EQ(picture[1][0], 6.0f);
}

TEST(PsPicture, ReadsTheGeocodedMeanMaps)
{
    testsupport::TempDir dir;
    write_map(dir / "meanCOH_geocode.tif", coherence());
    // A larger amplitude map: its top left block is read.
    matrix<real4> amp(3, 5);
    const matrix<real4> a = amplitude();
    for (std::uint32_t i = 0; i < 2; ++i)
        for (std::uint32_t j = 0; j < 4; ++j) amp[i][j] = a[i][j];
    write_map(dir / "meanAMP_geocode.tif", amp);

    const matrix<real4> picture = make_ps_picture(dir.path(), 0.5f, {});
    ASSERT_EQ(picture.lines(), 2u);
    ASSERT_EQ(picture.pixels(), 4u);
    EXPECT_FLOAT_EQ(picture[1][3], kPs);
    EXPECT_FLOAT_EQ(picture[0][2], 10.0f);

    std::remove((dir / "meanAMP_geocode.tif").c_str());
    EXPECT_NE(testsupport::error_text([&] { make_ps_picture(dir.path(), 0.5f, {}); }).find("meanAMP_geocode.tif"),
              std::string::npos);
}
