// Triangle interpolation onto radar windows, checked against planes (which linear
// interpolation must reproduce exactly), hand-placed triangles and the determinism
// of overlapping (layover) triangles across thread counts.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>

#include "coreg/triangle_interp.h"
#include "foundation/delaunay.h"
#include "foundation/proc_error.h"

namespace {

constexpr float kUntouched = -999.0f;

double plane_lon(double L, double P) { return 100.0 + 0.001 * L - 0.0004 * P; }
double plane_lat(double L, double P) { return 30.0 - 0.0007 * L + 0.0002 * P; }
double plane_hgt(double L, double P) { return 250.0 + 2.0 * L + 3.0 * P; }

// Scattered samples on a jittered lattice covering radar lines 10..40, pixels 20..60.
struct Scatter {
    matrix<real4> line, pixel, lon, lat, hgt;
    matrix<real8> ground;
    explicit Scatter(unsigned seed)
        : line(31, 41)
        , pixel(31, 41)
        , lon(31, 41)
        , lat(31, 41)
        , hgt(31, 41)
        , ground(31, 41)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> jit(-0.3, 0.3);
        for (std::uint32_t r = 0; r < 31; ++r)
            for (std::uint32_t c = 0; c < 41; ++c) {
                const bool edge = r == 0 || c == 0 || r == 30 || c == 40;
                line(r, c) = static_cast<float>(10 + r + (edge ? 0 : jit(rng)));
                pixel(r, c) = static_cast<float>(20 + c + (edge ? 0 : jit(rng)));
                lon(r, c) = static_cast<float>(plane_lon(line(r, c), pixel(r, c)));
                lat(r, c) = static_cast<float>(plane_lat(line(r, c), pixel(r, c)));
                hgt(r, c) = static_cast<float>(plane_hgt(line(r, c), pixel(r, c)));
                ground(r, c) = 14.0 * pixel(r, c);
            }
    }
};

matrix<real4> filled(std::uint32_t lines, std::uint32_t pixels)
{
    matrix<real4> m(lines, pixels);
    m.fill(kUntouched);
    return m;
}

// Window lines 0..50, pixels 5..79: the hull is the rectangle 10..40 x 20..60.
void expect_planes_inside_and_untouched_outside(const matrix<real4>& lon, const matrix<real4>& lat,
                                                const matrix<real4>& hgt, int row0, int col0)
{
    int written = 0;
    for (std::uint32_t r = 0; r < lon.lines(); ++r)
        for (std::uint32_t c = 0; c < lon.pixels(); ++c) {
            const double L = row0 + static_cast<int>(r), P = col0 + static_cast<int>(c);
            const bool inside = L > 10 && L < 40 && P > 20 && P < 60;
            if (inside) {
                ASSERT_NEAR(lon(r, c), plane_lon(L, P), 2e-5) << L << " " << P;
                ASSERT_NEAR(lat(r, c), plane_lat(L, P), 2e-5) << L << " " << P;
                ASSERT_NEAR(hgt(r, c), plane_hgt(L, P), 2e-3) << L << " " << P;
                ++written;
            } else if (L < 10 || L > 40 || P < 20 || P > 60) {
                ASSERT_EQ(lon(r, c), kUntouched) << L << " " << P;
                ASSERT_EQ(lat(r, c), kUntouched);
                ASSERT_EQ(hgt(r, c), kUntouched);
            }
        }
    EXPECT_EQ(written, 29 * 39);
}

TEST(TriangleInterp, LlhReproducesPlanesInsideTheHullOnly)
{
    const Scatter s(1);
    matrix<real4> lon = filled(51, 75), lat = filled(51, 75), hgt = filled(51, 75);
    triangle_interp_llh(lon, lat, hgt, s.lon, s.lat, s.hgt, s.line, s.pixel, 0, 50, 5, 79, 4.0);
    expect_planes_inside_and_untouched_outside(lon, lat, hgt, 0, 5);
}

TEST(TriangleInterp, LlhOnAGivenTriangulationReusedForOtherValues)
{
    const Scatter s(2);
    const std::vector<DelaunayTriangle> tris = triangulate(llh_triangulation_points(s.line, s.pixel, 4.0));
    for (int pass = 0; pass < 2; ++pass) {
        matrix<real4> lon = filled(51, 75), lat = filled(51, 75), hgt = filled(51, 75);
        triangle_interp_llh(lon, lat, hgt, s.lon, s.lat, s.hgt, s.line, s.pixel, 0, 5, tris);
        expect_planes_inside_and_untouched_outside(lon, lat, hgt, 0, 5);
    }
    matrix<real4> lon = filled(51, 75), lat = filled(51, 75), hgt = filled(51, 75);
    const std::vector<DelaunayTriangle> outside = {{0, 1, static_cast<std::int32_t>(s.line.size())}};
    EXPECT_THROW(triangle_interp_llh(lon, lat, hgt, s.lon, s.lat, s.hgt, s.line, s.pixel, 0, 5, outside), ProcError);
}

TEST(TriangleInterp, LatticeOfAnUnfoldedGridTilesItsHullAndFoldsFallBack)
{
    // The jittered lattice keeps every cell's orientation: two counter-clockwise
    // triangles per cell that tile the hull, so planes come back exactly as with the
    // Delaunay triangles, in either sense of the pixel axis.
    const Scatter s(3);
    for (double scale : {4.0, -4.0}) {
        const std::vector<DelaunayTriangle> tris = lattice_triangles(s.line, s.pixel, scale);
        ASSERT_EQ(tris.size(), 2u * 30 * 40) << scale;
        const std::vector<DelaunayPoint> p = llh_triangulation_points(s.line, s.pixel, scale);
        for (const DelaunayTriangle& t : tris) {
            const double o = (p[t.b].x - p[t.a].x) * (p[t.c].y - p[t.a].y) - (p[t.b].y - p[t.a].y) * (p[t.c].x - p[t.a].x);
            ASSERT_GT(o, 0) << scale;
        }
    }
    matrix<real4> lon = filled(51, 75), lat = filled(51, 75), hgt = filled(51, 75);
    triangle_interp_llh(lon, lat, hgt, s.lon, s.lat, s.hgt, s.line, s.pixel, 0, 5, grid_triangles(s.line, s.pixel, 4.0));
    expect_planes_inside_and_untouched_outside(lon, lat, hgt, 0, 5);

    // Layover: a node pushed past its neighbour down the lines folds the lattice; so does
    // a NaN node. No lattice then, and grid_triangles is the Delaunay triangulation.
    for (int k = 0; k < 2; ++k) {
        Scatter f(3);
        f.line(15, 20) = k == 0 ? f.line(17, 20) + 0.5f : NAN;
        EXPECT_TRUE(lattice_triangles(f.line, f.pixel, 4.0).empty()) << k;
        EXPECT_EQ(grid_triangles(f.line, f.pixel, 4.0), triangulate(llh_triangulation_points(f.line, f.pixel, 4.0)));
    }
}

TEST(TriangleInterp, SpecialReproducesPlanesInEveryStackedLayer)
{
    const Scatter s(2);
    matrix<real4> values(3 * 31, 41);
    std::memcpy(values[0], s.lon.data(), sizeof(float) * s.lon.size());
    std::memcpy(values[31], s.lat.data(), sizeof(float) * s.lat.size());
    std::memcpy(values[62], s.hgt.data(), sizeof(float) * s.hgt.size());
    matrix<real4> out = filled(3 * 51, 75);
    ASSERT_TRUE(triangle_interp_special(out, s.line, s.pixel, s.ground, values, 3.0f, 0, 50, 5, 79));
    matrix<real4> lon(51, 75), lat(51, 75), hgt(51, 75);
    std::memcpy(lon.data(), out[0], sizeof(float) * lon.size());
    std::memcpy(lat.data(), out[51], sizeof(float) * lat.size());
    std::memcpy(hgt.data(), out[102], sizeof(float) * hgt.size());
    expect_planes_inside_and_untouched_outside(lon, lat, hgt, 0, 5);
}

// One triangle (0,0), (4,0), (0,4): only the three nodes strictly inside are
// written; nodes on its edges and vertices keep their value.
TEST(TriangleInterp, NodesOnEdgesAreNotInside)
{
    matrix<real4> line(1, 3), pixel(1, 3), v(1, 3);
    const float L[3] = { 0, 4, 0 }, P[3] = { 0, 0, 4 };
    for (int k = 0; k < 3; ++k) {
        line(0, k) = L[k];
        pixel(0, k) = P[k];
        v(0, k) = static_cast<float>(plane_hgt(L[k], P[k]));
    }
    matrix<real4> lon = filled(5, 5), lat = filled(5, 5), hgt = filled(5, 5);
    triangle_interp_llh(lon, lat, hgt, v, v, v, line, pixel, 0, 4, 0, 4, 1.0);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            if (r > 0 && c > 0 && r + c < 4)
                EXPECT_NEAR(hgt(r, c), plane_hgt(r, c), 1e-4) << r << " " << c;
            else
                EXPECT_EQ(hgt(r, c), kUntouched) << r << " " << c;
        }
}

// A sample with line or pixel -32768 (no data): every triangle using it is skipped.
// The sample is moved far away, so its triangles would cover the window's lines
// (or pixels) before the hull; these stay untouched while the hull is still filled.
TEST(TriangleInterp, LlhSkipsTrianglesWithANoDataVertex)
{
    for (const bool inLine : { true, false }) {
        Scatter s(3);
        (inLine ? s.line : s.pixel)(15, 20) = -32768.0f;
        matrix<real4> lon = filled(61, 91), lat = filled(61, 91), hgt = filled(61, 91);
        triangle_interp_llh(lon, lat, hgt, s.lon, s.lat, s.hgt, s.line, s.pixel, -10, 50, -10, 80, 4.0);
        int written = 0;
        for (int r = 0; r < 61; ++r)
            for (int c = 0; c < 91; ++c) {
                const int L = r - 10, P = c - 10;
                if (L < 10 || P < 20) {
                    ASSERT_EQ(hgt(r, c), kUntouched) << L << " " << P;
                }
                if (L > 10 && L < 40 && P > 20 && P < 60) {
                    ASSERT_NE(hgt(r, c), kUntouched) << L << " " << P;
                    ++written;
                }
            }
        EXPECT_EQ(written, 29 * 39);
    }
}

// Samples collinear in radar coordinates although they form a proper triangle in the
// triangulation plane: the triangle contains no node and writes nothing.
TEST(TriangleInterp, CollinearRadarTriangleWritesNothing)
{
    matrix<real4> line(1, 3), pixel(1, 3), values(1, 3);
    matrix<real8> ground(1, 3);
    for (int k = 0; k < 3; ++k) {
        line(0, k) = static_cast<float>(2 * k);
        pixel(0, k) = static_cast<float>(2 * k);
        values(0, k) = 1.0f;
    }
    ground(0, 0) = 0;
    ground(0, 1) = 50;
    ground(0, 2) = 0;
    matrix<real4> out = filled(6, 6);
    ASSERT_TRUE(triangle_interp_special(out, line, pixel, ground, values, 10.0f, 0, 5, 0, 5));
    for (const float v : out) ASSERT_EQ(v, kUntouched);
}

TEST(TriangleInterp, SpecialRefusesAnOutputOfTheWrongSize)
{
    const Scatter s(4);
    matrix<real4> values(3 * 31, 41);
    for (const auto& shape : { std::pair<int, int> { 2 * 51, 75 }, { 3 * 51, 74 }, { 3 * 50, 75 } }) {
        matrix<real4> out(shape.first, shape.second);
        try {
            triangle_interp_special(out, s.line, s.pixel, s.ground, values, 1.0f, 0, 50, 5, 79);
            FAIL() << shape.first << " x " << shape.second;
        } catch (const ProcError& e) {
            EXPECT_STREQ(e.what(), "not consistent size between input and output data");
        }
    }
}

// Layover: pixels fold back along ground range, so triangles of the (line, ground
// range) triangulation overlap in radar coordinates. The outputs must be the same,
// bit for bit, for one thread and for eight.
TEST(TriangleInterp, OverlappingTrianglesGiveTheSameResultForAnyThreadCount)
{
    const std::uint32_t rows = 60, cols = 80;
    matrix<real4> line(rows, cols), pixel(rows, cols), values(2 * rows, cols), layer(rows, cols);
    matrix<real8> ground(rows, cols);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jit(-0.2, 0.2);
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < cols; ++c) {
            const double g = c + jit(rng);
            ground(r, c) = 10.0 * g;
            line(r, c) = static_cast<float>(r + jit(rng));
            // A ridge between ground columns 30 and 50 is seen folded over.
            pixel(r, c) = static_cast<float>(0.5 * g + 12.0 * std::sin(3.14159 * std::clamp((g - 30) / 20, 0.0, 1.0)));
            values(r, c) = static_cast<float>(g);
            values(rows + r, c) = static_cast<float>(r * 1000 + c);
            layer(r, c) = values(rows + r, c);
        }
    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        matrix<real4> out = filled(2 * 60, 52);
        triangle_interp_special(out, line, pixel, ground, values, 10.0f, 0, 59, 0, 51);
        matrix<real4> lon = filled(60, 52), lat = filled(60, 52), hgt = filled(60, 52);
        triangle_interp_llh(lon, lat, hgt, layer, layer, layer, line, pixel, 0, 59, 0, 51, 2.0);
        return std::make_pair(out, hgt);
    };
    const auto one = run(1);
    const auto eight = run(8);
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(std::memcmp(one.first.data(), eight.first.data(), sizeof(float) * one.first.size()), 0);
    EXPECT_EQ(std::memcmp(one.second.data(), eight.second.data(), sizeof(float) * one.second.size()), 0);

    // Brute-force reference of the layer-0 output: every triangle of the same
    // triangulation tested at every node, the last one containing the node wins.
    std::vector<DelaunayPoint> pts(line.size());
    for (std::uint32_t i = 0; i < line.size(); ++i)
        pts[i] = { static_cast<double>(10.0f * line.data()[i]), ground.data()[i] };
    const std::vector<DelaunayTriangle> tris = triangulate(pts);
    int written = 0, overlapped = 0;
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 52; ++c) {
            float want = kUntouched;
            int hits = 0;
            for (const DelaunayTriangle& t : tris) {
                const int v[3] = { t.a, t.b, t.c };
                double l[3], p[3], u[3];
                for (int k = 0; k < 3; ++k) {
                    l[k] = line.data()[v[k]];
                    p[k] = pixel.data()[v[k]];
                    u[k] = values.data()[v[k]];
                }
                double e[3];
                for (int k = 0; k < 3; ++k) {
                    const int n = (k + 1) % 3;
                    e[k] = (l[n] - l[k]) * (c - p[k]) - (p[n] - p[k]) * (r - l[k]);
                }
                if (!((e[0] > 0 && e[1] > 0 && e[2] > 0) || (e[0] < 0 && e[1] < 0 && e[2] < 0))) continue;
                // Barycentric weights of the node.
                const double d = (l[1] - l[0]) * (p[2] - p[0]) - (l[2] - l[0]) * (p[1] - p[0]);
                const double w1 = ((r - l[0]) * (p[2] - p[0]) - (l[2] - l[0]) * (c - p[0])) / d;
                const double w2 = ((l[1] - l[0]) * (c - p[0]) - (r - l[0]) * (p[1] - p[0])) / d;
                want = static_cast<float>(u[0] + w1 * (u[1] - u[0]) + w2 * (u[2] - u[0]));
                ++hits;
            }
            written += hits > 0;
            overlapped += hits > 1;
            if (want == kUntouched)
                ASSERT_EQ(one.first(r, c), kUntouched) << r << " " << c;
            else
                ASSERT_NEAR(one.first(r, c), want, 1e-3) << r << " " << c;
        }
    EXPECT_GT(written, 2000);
    EXPECT_GT(overlapped, 100) << "the fold should make triangles overlap";
}

} // namespace
