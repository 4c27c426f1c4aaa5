// The triangulation adapter against geometric truths (orientation, empty
// circumcircles, area of the convex hull, merged duplicates) and the grid
// interpolation against planes, whose linear interpolation is exact.
#include "foundation/delaunay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>

#include "foundation/proc_error.h"

namespace {

double signed_area(const DelaunayPoint& a, const DelaunayPoint& b, const DelaunayPoint& c)
{
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

// Andrew's monotone chain; counter-clockwise hull.
std::vector<DelaunayPoint> convex_hull(std::vector<DelaunayPoint> p)
{
    std::sort(p.begin(), p.end(), [](auto& a, auto& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<DelaunayPoint> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && signed_area(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && signed_area(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    h.resize(k - 1);
    return h;
}

double polygon_area(const std::vector<DelaunayPoint>& h)
{
    double a = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        const auto& p = h[i];
        const auto& q = h[(i + 1) % h.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return 0.5 * a;
}

// Strictly inside the circumcircle of the counter-clockwise triangle abc.
bool in_circumcircle(const DelaunayPoint& a, const DelaunayPoint& b, const DelaunayPoint& c, const DelaunayPoint& d)
{
    const double ax = a.x - d.x, ay = a.y - d.y, bx = b.x - d.x, by = b.y - d.y, cx = c.x - d.x, cy = c.y - d.y;
    const double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                       (cx * cx + cy * cy) * (ax * by - bx * ay);
    return det > 1e-9;
}

struct Scatter {
    matrix<real4> xs, ys, vs;
};

Scatter scatter(int n, unsigned seed, double lo, double hi)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    Scatter s{matrix<real4>(1, n), matrix<real4>(1, n), matrix<real4>(1, n)};
    for (int k = 0; k < n; ++k) {
        s.xs[0][k] = static_cast<float>(u(gen));
        s.ys[0][k] = static_cast<float>(u(gen));
    }
    return s;
}

} // namespace

TEST(Triangulate, DelaunayCountersClockwiseCoveringTheHull)
{
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-50, 50);
    std::vector<DelaunayPoint> pts(400);
    for (auto& p : pts) p = {u(gen), u(gen)};
    const std::vector<DelaunayTriangle> tris = triangulate(pts);
    const std::vector<DelaunayPoint> hull = convex_hull(pts);
    // Euler: a triangulation of n points with h on the hull has 2n - 2 - h triangles.
    EXPECT_EQ(tris.size(), 2 * pts.size() - 2 - hull.size());
    double area = 0;
    for (const DelaunayTriangle& t : tris) {
        const double a = signed_area(pts[t.a], pts[t.b], pts[t.c]);
        ASSERT_GT(a, 0);
        area += a;
        for (const DelaunayPoint& d : pts) ASSERT_FALSE(in_circumcircle(pts[t.a], pts[t.b], pts[t.c], d));
    }
    EXPECT_NEAR(area, polygon_area(hull), 1e-9 * polygon_area(hull));
}

TEST(Triangulate, DuplicatesKeepTheLowestIndexAndDegenerateInputGivesNothing)
{
    // A unit square given twice over, the copies at both ends of the list.
    const std::vector<DelaunayPoint> pts = {{1, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}, {0, 1}};
    const std::vector<DelaunayTriangle> tris = triangulate(pts);
    ASSERT_EQ(tris.size(), 2u);
    std::set<int> used;
    for (const auto& t : tris) {
        used.insert({t.a, t.b, t.c});
        EXPECT_GT(signed_area(pts[t.a], pts[t.b], pts[t.c]), 0);
    }
    EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3}));

    const double nan = std::nan("");
    for (const std::vector<DelaunayPoint>& none :
         {std::vector<DelaunayPoint>{}, std::vector<DelaunayPoint>{{0, 0}, {1, 1}},
          std::vector<DelaunayPoint>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-5, -5}},
          std::vector<DelaunayPoint>{{0, 0}, {0, 0}, {0, 0}, {1, 0}},
          std::vector<DelaunayPoint>{{0, 0}, {1, 0}, {nan, 1}}})
        EXPECT_TRUE(triangulate(none).empty()) << none.size();
}

// Triangles as sets of vertex triples in a fixed rotation (smallest index first).
std::set<std::array<std::int32_t, 3>> triangle_set(const std::vector<DelaunayTriangle>& tris)
{
    std::set<std::array<std::int32_t, 3>> set;
    for (DelaunayTriangle t : tris) {
        while (t.a > t.b || t.a > t.c) t = {t.b, t.c, t.a};
        set.insert({t.a, t.b, t.c});
    }
    return set;
}

TEST(Triangulate, StripsInParallelGiveTheSingleTriangulation)
{
    // A lattice bent as radar geometry bends the DEM's posts (rows stretched and
    // sheared along the columns, float coordinates), every 97th point given twice:
    // triangulated in strips. With a hole wider than the strips' margins across their
    // cuts, or as a thin crescent (circles of the hull's triangles wider than any
    // margin), the triangles the strips can vouch for are not all of them: the rest
    // are completed.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    const auto lattice = [&](int rows, int cols, auto keep) {
        std::vector<DelaunayPoint> pts;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                const double x = i + 0.002 * i * j / 10.0 + jitter(gen), y = 1.7 * j + 0.3 * i + jitter(gen);
                if (!keep(x, y)) continue;
                pts.push_back({static_cast<float>(x), static_cast<float>(y)});
                if (pts.size() % 97 == 0) pts.push_back(pts.back());
            }
        return pts;
    };
    const struct {
        const char* name;
        std::vector<DelaunayPoint> points;
    } cases[] = {
        {"bent lattice", lattice(600, 400, [](double, double) { return true; })},
        {"hole", lattice(600, 400, [](double x, double y) { return std::hypot(x - 300, y - 400) > 120; })},
        {"crescent", lattice(600, 400, [](double x, double y) {
             return std::hypot(x - 300, y - 2000) < 1800 && std::hypot(x - 300, y - 2030) > 1800;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DelaunayTriangle> single = triangulate(c.points, 1);
        std::vector<DelaunayTriangle> strips;
        ASSERT_TRUE(delaunay_detail::triangulate_in_strips(c.points, 6, strips));
        ASSERT_GT(single.size(), 1000u);
        EXPECT_EQ(strips.size(), single.size());
        EXPECT_TRUE(triangle_set(strips) == triangle_set(single));
    }
}

TEST(GridDataLinear, SingleTriangleFillsItsNodesOnly)
{
    matrix<real4> xs(1, 3), ys(1, 3), vs(1, 3);
    const float X[3] = {0, 10, 0}, Y[3] = {0, 0, 10};
    for (int k = 0; k < 3; ++k) {
        xs[0][k] = X[k];
        ys[0][k] = Y[k];
        vs[0][k] = 1;
    }
    matrix<real4> grid(14, 13);
    grid.fill(-7);
    griddatalinear(xs, ys, vs, 0, 13, 0, 12, 1.0, grid);
    for (int i = 0; i < 14; ++i)
        for (int j = 0; j < 13; ++j) EXPECT_EQ(grid[i][j], i + j <= 10 ? 1.0f : -7.0f) << i << "," << j;
}

TEST(GridDataLinear, RandomPointsOnAPlaneReproduceIt)
{
    // v = 2 X + 3 Y - 5 on 200 random points; grid nodes at X = i + 20, Y = j - 10.
    Scatter s = scatter(200, 21, 20, 80);
    for (int k = 0; k < 200; ++k) s.ys[0][k] -= 30;  // Y in [-10, 50]
    for (int k = 0; k < 200; ++k) s.vs[0][k] = 2 * s.xs[0][k] + 3 * s.ys[0][k] - 5;
    std::vector<DelaunayPoint> pts(200);
    for (int k = 0; k < 200; ++k) pts[k] = {s.xs[0][k], s.ys[0][k]};
    const std::vector<DelaunayPoint> hull = convex_hull(pts);
    const auto inside_hull = [&](double x, double y, double margin) {
        for (size_t e = 0; e < hull.size(); ++e) {
            const auto& p = hull[e];
            const auto& q = hull[(e + 1) % hull.size()];
            const double len = std::hypot(q.x - p.x, q.y - p.y);
            if (((q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x)) / len < margin) return false;
        }
        return true;
    };
    for (double yScale : {1.0, 4.0}) {
        const float untouched = -1e6f;
        matrix<real4> grid(70, 70);
        grid.fill(untouched);
        griddatalinear(s.xs, s.ys, s.vs, 20, 89, -10, 59, yScale, grid);
        int written = 0;
        for (int i = 0; i < 70; ++i)
            for (int j = 0; j < 70; ++j) {
                const double x = i + 20, y = j - 10;
                if (grid[i][j] != untouched) {
                    ++written;
                    EXPECT_NEAR(grid[i][j], 2 * x + 3 * y - 5, 1e-4) << i << "," << j;
                    EXPECT_TRUE(inside_hull(x, y, -1e-6)) << i << "," << j;
                } else {
                    EXPECT_FALSE(inside_hull(x, y, 1e-6)) << "missed node " << i << "," << j;
                }
            }
        EXPECT_GT(written, 2000);
    }
}

TEST(GridDataLinear, NoDataVerticesAndDegenerateInputLeaveNodesAlone)
{
    // Valid points on a lattice over [0, 9] x [0, 9] with v = X - Y, plus repeated
    // no-data points. Triangles fanning out to the no-data points cover nodes with
    // X < 0 or Y < 0; those must stay as they were.
    std::vector<float> X, Y;
    for (int a = 0; a <= 9; a += 3)
        for (int b = 0; b <= 9; b += 3) {
            X.push_back(a);
            Y.push_back(b);
        }
    for (int r = 0; r < 3; ++r) {
        X.push_back(-32768);
        Y.push_back(-32768);
    }
    X.push_back(-32768);
    Y.push_back(20);
    const int n = static_cast<int>(X.size());
    matrix<real4> xs(1, n), ys(1, n), vs(1, n);
    for (int k = 0; k < n; ++k) {
        xs[0][k] = X[k];
        ys[0][k] = Y[k];
        vs[0][k] = X[k] - Y[k];
    }
    matrix<real4> grid(20, 20);
    grid.fill(99);
    griddatalinear(xs, ys, vs, -5, 14, -5, 14, 1.0, grid);
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
            const int x = i - 5, y = j - 5;
            if (x >= 0 && x <= 9 && y >= 0 && y <= 9)
                EXPECT_NEAR(grid[i][j], x - y, 1e-5) << x << "," << y;
            else
                EXPECT_EQ(grid[i][j], 99.0f) << x << "," << y;
        }

    // Points on one line: nothing is written, nothing fails. Scaling Y by 0.1 or
    // 3.7 rounds the scaled points off the line, so the triangulation holds
    // slivers that are flat again in the unscaled coordinates; they have no plane.
    matrix<real4> lx(1, 5), ly(1, 5), lv(1, 5);
    for (int k = 0; k < 5; ++k) {
        lx[0][k] = k;
        ly[0][k] = 2 * k;
        lv[0][k] = 1;
    }
    matrix<real4> g2(10, 10);
    for (double yScale : {1.0, 0.1, 3.7}) {
        g2.fill(3);
        griddatalinear(lx, ly, lv, 0, 9, 0, 9, yScale, g2);
        for (real4 v : g2) EXPECT_EQ(v, 3.0f) << "yScale " << yScale;
    }

    matrix<real4> shorter(1, 4);
    EXPECT_THROW(griddatalinear(lx, shorter, lv, 0, 9, 0, 9, 1.0, g2), ProcError);
}

TEST(GridDataLinear, OneTriangulationServesSeveralValueSets)
{
    // Two planes at the same scattered points, gridded in one pass on the shared
    // triangles: each layer reproduces its own plane, and matches the one-call form
    // node for node.
    Scatter s = scatter(150, 7, 0, 40);
    matrix<real4> second(1, 150);
    for (int k = 0; k < 150; ++k) {
        s.vs[0][k] = 0.5f * s.xs[0][k] - s.ys[0][k];
        second[0][k] = 4.0f - 2.0f * s.xs[0][k] + 0.25f * s.ys[0][k];
    }
    const std::vector<DelaunayTriangle> tris = triangulate_scaled(s.xs, s.ys, 3.0);
    ASSERT_FALSE(tris.empty());
    matrix<real4> a(40, 40), b(40, 40), direct(40, 40);
    a.fill(-1e6f);
    b.fill(-1e6f);
    direct.fill(-1e6f);
    griddatalinear(tris, s.xs, s.ys, {{&s.vs, &a}, {&second, &b}}, 0, 0);
    griddatalinear(s.xs, s.ys, s.vs, 0, 39, 0, 39, 3.0, direct);
    int written = 0;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) {
            EXPECT_EQ(a[i][j], direct[i][j]) << i << "," << j;
            EXPECT_EQ(a[i][j] == -1e6f, b[i][j] == -1e6f) << i << "," << j;
            if (a[i][j] == -1e6f) continue;
            ++written;
            EXPECT_NEAR(a[i][j], 0.5 * i - j, 1e-4);
            EXPECT_NEAR(b[i][j], 4.0 - 2.0 * i + 0.25 * j, 1e-4);
        }
    EXPECT_GT(written, 800);

    std::vector<DelaunayTriangle> bad = tris;
    bad.back().c = 150;
    EXPECT_THROW(griddatalinear(bad, s.xs, s.ys, s.vs, 0, 0, a), ProcError);
    matrix<real4> narrower(40, 39);
    EXPECT_THROW(griddatalinear(tris, s.xs, s.ys, {{&s.vs, &a}, {&second, &narrower}}, 0, 0), ProcError);
}

TEST(Triangulate, ForAGridThePointsAroundItGiveTheWholeSetsNodes)
{
    // A bent lattice of posts (as radar geometry bends a DEM's) much wider than the
    // grid gridded onto, with a curved value (different triangles give different
    // nodes). Around the grid alone the triangles its nodes see are the whole set's.
    // Where a hole in the posts reaches the grid's edge or covers its corner, the
    // triangles across it reach beyond the points kept around the grid: then all
    // points are triangulated.
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    const auto points = [&](const std::vector<float>& x, const std::vector<float>& y) {
        Scatter s{matrix<real4>(1, static_cast<std::uint32_t>(x.size())),
                  matrix<real4>(1, static_cast<std::uint32_t>(x.size())),
                  matrix<real4>(1, static_cast<std::uint32_t>(x.size()))};
        for (std::size_t k = 0; k < x.size(); ++k) {
            s.xs[0][k] = x[k];
            s.ys[0][k] = y[k];
            s.vs[0][k] = static_cast<float>(0.01 * x[k] * x[k] - 0.02 * x[k] * y[k] + std::sin(0.1 * y[k]));
        }
        return s;
    };
    const auto lattice = [&](auto keep) {
        std::vector<float> x, y;
        for (int i = 0; i < 300; ++i)
            for (int j = 0; j < 240; ++j) {
                const double px = 1.3 * i + 0.2 * j + 0.001 * i * j + jitter(gen), py = 1.1 * j - 0.15 * i + jitter(gen);
                if (!keep(px, py)) continue;
                x.push_back(static_cast<float>(px));
                y.push_back(static_cast<float>(py));
            }
        return points(x, y);
    };
    // Grid rows 150 .. 250, columns 60 .. 160; the plane scales y by 1.7.
    const int r0 = 150, r1 = 250, c0 = 60, c1 = 160;
    const double yScale = 1.7;
    // A hexagonal lattice in the plane (no four points on one circle, no slivers
    // along its rows) with no rows between 200 and 320: only the long triangles
    // across the gap reach the grid's last rows, and the kept posts' triangles
    // around the grid all have small circles.
    const auto gap = [&] {
        std::vector<float> x, y;
        for (int i = 0; i < 460; ++i) {
            const double px = 0.866 * i;
            if (px > 200 && px < 320) continue;
            for (int j = -40; j < 360; ++j) {
                x.push_back(static_cast<float>(px));
                y.push_back(static_cast<float>((j + 0.5 * (i % 2)) / yScale));
            }
        }
        return points(x, y);
    };
    const struct {
        const char* name;
        Scatter points;
        bool aroundTheGridAlone;
    } cases[] = {
        {"lattice", lattice([](double, double) { return true; }), true},
        {"hole at the grid's edge",
         lattice([&](double x, double y) { return std::hypot(x - r0, (y - 110) * yScale) > 30; }), false},
        {"hole over a corner", lattice([&](double x, double y) { return std::hypot(x - r1, (y - c1) * yScale) > 30; }),
         false},
        {"gap beyond the kept area", gap(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DelaunayTriangle> whole = triangulate_scaled(c.points.xs, c.points.ys, yScale, 4);
        const std::vector<DelaunayTriangle> around =
            triangulate_scaled_for_grid(c.points.xs, c.points.ys, yScale, 4, r0, r1, c0, c1);
        EXPECT_EQ(around.size() < whole.size() / 2, c.aroundTheGridAlone) << around.size() << " of " << whole.size();
        matrix<real4> expected(r1 - r0 + 1, c1 - c0 + 1), got(r1 - r0 + 1, c1 - c0 + 1);
        expected.fill(-1e6f);
        got.fill(-1e6f);
        griddatalinear(whole, c.points.xs, c.points.ys, c.points.vs, r0, c0, expected);
        griddatalinear(around, c.points.xs, c.points.ys, c.points.vs, r0, c0, got);
        int written = 0, differ = 0;
        for (std::uint32_t i = 0; i < expected.lines(); ++i)
            for (std::uint32_t j = 0; j < expected.pixels(); ++j) {
                written += expected[i][j] != -1e6f;
                differ += got[i][j] != expected[i][j];
            }
        EXPECT_GT(written, 9000);
        EXPECT_EQ(differ, 0);
    }
}
