// Plane geometry on rings and the three area-of-interest readers.
#include "foundation/polygon.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "tests/test_support.h"

namespace {

// Builds a closed ring for an axis-aligned square with side size, counter-clockwise from the
// corner (lon0, lat0), with that corner repeated at the end.
std::vector<GeoPoint> square(double lon0, double lat0, double size)
{
    return {{lon0, lat0}, {lon0 + size, lat0}, {lon0 + size, lat0 + size}, {lon0, lat0 + size}, {lon0, lat0}};
}

// The temporary stream is flushed and closed at the end of this statement, so the file is complete
// before the reader opens it.
void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

using Ring = std::vector<GeoPoint>;

} // namespace

TEST(Polygon, InTriangleEitherOrientation)
{
    const std::array<double, 3> x = {0, 1, 0}, y = {0, 0, 1};
    const std::array<double, 3> xr = {0, 0, 1}, yr = {0, 1, 0};  // same triangle, clockwise
    struct Case {
        double x, y;
        bool inside;
    };
    // The hypotenuse is x+y=1: (0.49, 0.49) sums to 0.98 and is inside, (1, 1) is beyond it, and
    // (0.5, -0.01) lies just below the base.
    for (const Case& c : {Case{0.2, 0.2, true}, Case{1, 1, false}, Case{0.49, 0.49, true}, Case{-0.1, 0.5, false},
                          Case{0.5, -0.01, false}}) {
        EXPECT_EQ(in_triangle(x, y, c.x, c.y), c.inside) << c.x << "," << c.y;
        EXPECT_EQ(in_triangle(xr, yr, c.x, c.y), c.inside) << c.x << "," << c.y;
    }
}

TEST(Polygon, PointInPolygonByEvenOddRule)
{
    // A pentagram drawn in one stroke: its centre pentagon is crossed twice by a ray, so
    // the even-odd rule leaves it outside, while the five tips are inside.
    Ring star;
    // Stepping 144 degrees visits every second vertex of a regular pentagon on the unit circle, so
    // five edges trace the star in one stroke. (0, 0.8) lies in the top tip under the vertex (0,
    // 1), and (0, 1.2) lies above the star.
    for (int k = 0; k < 5; ++k) {
        const double a = (90.0 + 144.0 * k) * M_PI / 180.0;
        star.push_back({std::cos(a), std::sin(a)});
    }
    // An L shape (concave), open and closed.
    const Ring ell = {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}};
    // The cases give ell and ellClosed the same answers, so a repeated first vertex must not
    // change the result.
    Ring ellClosed = ell;
    ellClosed.push_back(ell.front());
    const struct {
        const Ring* polygon;
        double x, y;
        bool inside;
    } cases[] = {
        {&star, 0.0, 0.0, false}, {&star, 0.0, 0.8, true},   {&star, 0.0, 1.2, false},
        {&ell, 0.5, 3.5, true},   {&ell, 3.5, 0.5, true},    {&ell, 2.0, 2.0, false},
        {&ell, -0.5, 0.5, false}, {&ellClosed, 0.5, 3.5, true}, {&ellClosed, 2.0, 2.0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(point_in_polygon(*c.polygon, c.x, c.y), c.inside) << c.x << ", " << c.y;
    // Fewer than three vertices bound no area.
    EXPECT_FALSE(point_in_polygon({{0, 0}, {2, 2}}, 1, 1));
    // An empty ring is outside for any point rather than an error.
    EXPECT_FALSE(point_in_polygon({}, 0, 0));
}

TEST(Polygon, CrossAndNestTable)
{
    const Ring unit = square(0, 0, 1);
    // Its vertex (0.2, 0.9) is inside the unit square, but 0.2+0.9 = 1.1 puts it beyond the
    // triangle's hypotenuse, so its edges cross the triangle.
    const Ring ring_inside_box_not_ring = {{0.1, 0.8}, {0.2, 0.8}, {0.2, 0.9}, {0.1, 0.8}};
    const Ring triangle = {{0, 0}, {1, 0}, {0, 1}, {0, 0}};
    struct Case {
        const char* what;
        Ring a, b;
        bool cross, nested;
    };
    // Nesting is expected from bounding boxes, not shapes. The ring at 0.6 to 0.7 has 0.6+0.6 =
    // 1.2 > 1, so it is outside the triangle, yet it counts as nested in it. Edges on one line
    // also count as crossing despite the gap between x 0..1 and 2..3.
    const Case cases[] = {
        {"shared edge", unit, square(1, 0, 1), true, false},
        {"apart", unit, square(2, 2, 1), false, false},
        {"lower edges on one line", unit, square(2, 0, 1), true, false},
        {"overlapping corners", unit, square(0.5, 0.5, 1), true, false},
        {"small in big", square(0, 0, 3), square(1, 1, 1), false, true},
        {"big around small", square(1, 1, 1), square(0, 0, 3), false, true},
        {"inside the box only", triangle, {{0.6, 0.6}, {0.7, 0.6}, {0.7, 0.7}, {0.6, 0.6}}, false, true},
        {"triangle holds small ring", triangle, ring_inside_box_not_ring, true, false},
        {"not closed: no crossing, boxes still compared", {{0, 0}, {3, 0}, {3, 3}, {0, 3}}, square(1, 1, 1), false, true},
        {"single point", {{5, 5}}, unit, false, false},
    };
    // Crossing is checked in both orders because each expectation holds either way round. Nesting
    // is checked as given, and the small-in-big pair covers both orders.
    for (const Case& c : cases) {
        EXPECT_EQ(polygon_edges_cross(c.a, c.b), c.cross) << c.what;
        EXPECT_EQ(polygon_edges_cross(c.b, c.a), c.cross) << c.what;
        EXPECT_EQ(polygons_nested(c.a, c.b), c.nested) << c.what;
    }
}

TEST(Polygon, KmlRingWithNewlinesAndTabs)
{
    testsupport::TempDir dir;
    // Wraps the coordinate text in a minimal document with one Placemark whose outer LinearRing
    // holds it.
    const auto kml = [](const std::string& coordinates) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">"
               "<Document><name>aoi</name><Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>" +
               coordinates + "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark></Document></kml>";
    };
    struct Case {
        const char* what;
        std::string coordinates;
        Ring expected;
    };
    // Every good case must yield this closed four-point ring: heights are dropped, any whitespace
    // separates tuples, and an open ring is closed by repeating its first point.
    const Ring tri = {{10, 45}, {11, 45}, {11, 46}, {10, 45}};
    const Case cases[] = {
        {"closed ring", "10,45,0 11,45,0 11,46,0 10,45,0", tri},
        {"newlines and tabs", "\n\t\t10,45,0\n\t\t11,45,0\t11,46,0\r\n\t10,45,0\n\t", tri},
        {"no heights", "10,45 11,45 11,46 10,45", tri},
        {"open ring is closed", "10,45,0 11,45,0 11,46,0", tri},
        {"negative and fractional", "-0.5,-45.25,1 1.5,-45.25 1.5,-44 -0.5,-45.25",
         {{-0.5, -45.25}, {1.5, -45.25}, {1.5, -44}, {-0.5, -45.25}}},
    };
    for (const Case& c : cases) {
        write_file(dir / "a.kml", kml(c.coordinates));
        Ring ring;
        ASSERT_TRUE(read_kml_polygon(dir / "a.kml", ring)) << c.what;
        EXPECT_EQ(ring, c.expected) << c.what;
    }
    // Semicolon separators, a non-numeric longitude, a truncated document and a Placemark without
    // a polygon each make the reader return false rather than throw, as a missing file does.
    for (const std::string& bad : {kml("10;45 11;45"), kml("abc,45 11,45 11,46"), std::string("<kml><Document>"),
                                  std::string("<kml><Document><Placemark></Placemark></Document></kml>")}) {
        write_file(dir / "b.kml", bad);
        Ring ring;
        EXPECT_FALSE(read_kml_polygon(dir / "b.kml", ring)) << bad;
    }
    Ring ring;
    EXPECT_FALSE(read_kml_polygon(dir / "missing.kml", ring));
}

TEST(Polygon, TextAoiFiles)
{
    testsupport::TempDir dir;
    const Ring tri = {{10, 45}, {11, 45}, {11, 46}, {10, 45}};
    struct Case {
        const char* what;
        std::string text;
        Ring expected;
        bool result;
    };
    // The ring is filled even when the result is false. Three points are closed into tri but
    // reported false, two points stay unclosed, and "1 2 3 4" on one line shows that any
    // whitespace separates the numbers.
    const Case cases[] = {
        {"closed, no final line end", "10 45\n11 45\n11 46\n10 45", tri, true},
        {"closed, trailing line end", "10 45\r\n11 45\r\n11 46\r\n10 45\r\n\r\n", tri, true},
        {"three points", "10 45\n11 45\n11 46", tri, false},
        {"open square", "0 0\n1 0\n1 1\n0 1\n", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, true},
        {"two points", "1 2 3 4", {{1, 2}, {3, 4}}, false},
    };
    for (const Case& c : cases) {
        write_file(dir / "aoi.txt", c.text);
        Ring ring;
        EXPECT_EQ(read_txt_polygon(dir / "aoi.txt", ring), c.result) << c.what;
        EXPECT_EQ(ring, c.expected) << c.what;
    }
    // A non-numeric token, an odd count of numbers, or commas throw ProcError, unlike a missing
    // file, which only returns false.
    for (const char* bad : {"10 45\n11 x45\n11 46\n10 45\n", "10 45\n11 45\n11 46\n10\n", "10,45\n11,45\n"}) {
        write_file(dir / "bad.txt", bad);
        Ring ring;
        EXPECT_THROW(read_txt_polygon(dir / "bad.txt", ring), ProcError) << bad;
    }
    Ring ring;
    EXPECT_FALSE(read_txt_polygon(dir / "missing.txt", ring));

    // A point limit: exactly the limit is read, one point more is refused with the path.
    std::string five;
    // The points are (0,0), (1,1), (2,1), (3,0), (4,1). The ring is open, so closing appends
    // (0,0), giving 6 entries. The limit counts only the points read, so 5 passes and 4 fails.
    for (int k = 0; k < 5; ++k) five += std::to_string(k) + " " + std::to_string(k * k % 3) + "\n";
    write_file(dir / "five.txt", five);
    Ring limited;
    EXPECT_TRUE(read_txt_polygon(dir / "five.txt", limited, 5));
    EXPECT_EQ(limited.size(), 6u);
    // The expected message, spelling included, is followed by a newline and the file's path.
    EXPECT_EQ(testsupport::error_text([&] { read_txt_polygon(dir / "five.txt", limited, 4); }),
              "read Regoin fault, the file is something wrong.\n" + (dir / "five.txt"));
}

TEST(Polygon, RasterExtentRing)
{
    testsupport::TempDir dir;
    GdalImage img;
    // Corners are (n-1) spacings apart: 10+100*0.01 = 11 east and 46-50*0.01 = 45.5 south. The
    // ring therefore runs through the first and last sample positions, clockwise from the
    // north-west corner, and ends closed.
    img.create(dir / "r.tif", kGdalFloat32, 101, 51);
    img.setGeoWgs84(GeoGrid{10, 46, 0.01, 0.01});
    img.close();
    Ring ring;
    ASSERT_TRUE(dem_extent_polygon(dir / "r.tif", ring));
    const Ring expected = {{10, 46}, {11, 46}, {11, 45.5}, {10, 45.5}, {10, 46}};
    ASSERT_EQ(ring.size(), expected.size());
    for (size_t k = 0; k < ring.size(); ++k) {
        EXPECT_NEAR(ring[k].lon, expected[k].lon, 1e-9) << k;
        EXPECT_NEAR(ring[k].lat, expected[k].lat, 1e-9) << k;
    }
    // An unreadable raster throws, whereas the KML and text readers return false for a missing
    // file.
    EXPECT_THROW(dem_extent_polygon(dir / "none.tif", ring), ProcError);
}
