#include "foundation/delaunay.h"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "foundation/polygon.h"
#include "foundation/proc_error.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<std::int32_t, Kernel>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, Tds>;

constexpr double kNoData = -32768.0;

} // namespace

std::vector<DelaunayTriangle> triangulate(const std::vector<DelaunayPoint>& points)
{
    if (points.size() >= static_cast<size_t>(std::numeric_limits<std::int32_t>::max()))
        throw_proc_error("too many points to triangulate: %zu \n", points.size());

    // Merge points at the same position before inserting: CGAL keeps whichever
    // duplicate it meets first after its own spatial sort, while the callers rely
    // on the lowest index.
    std::vector<std::int32_t> order;
    order.reserve(points.size());
    for (size_t k = 0; k < points.size(); ++k)
        if (std::isfinite(points[k].x) && std::isfinite(points[k].y)) order.push_back(static_cast<std::int32_t>(k));
    std::sort(order.begin(), order.end(), [&](std::int32_t l, std::int32_t r) {
        const DelaunayPoint& a = points[l];
        const DelaunayPoint& b = points[r];
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        return l < r;
    });
    std::vector<std::pair<Kernel::Point_2, std::int32_t>> unique;
    unique.reserve(order.size());
    for (size_t n = 0; n < order.size(); ++n) {
        const DelaunayPoint& p = points[order[n]];
        if (n > 0) {
            const DelaunayPoint& q = points[order[n - 1]];
            if (p.x == q.x && p.y == q.y) continue;
        }
        unique.emplace_back(Kernel::Point_2(p.x, p.y), order[n]);
    }
    std::vector<std::int32_t>().swap(order);

    std::vector<DelaunayTriangle> triangles;
    if (unique.size() < 3) return triangles;
    Delaunay dt;
    dt.insert(unique.begin(), unique.end());
    if (dt.dimension() < 2) return triangles;
    triangles.reserve(dt.number_of_faces());
    for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f)
        triangles.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
    return triangles;
}

void griddatalinear(const matrix<real4>& xs, const matrix<real4>& ys, const matrix<real4>& values, int xOffset,
                    int /*xEnd*/, int yOffset, int /*yEnd*/, double yScale, matrix<real4>& grid)
{
    if (xs.size() != ys.size() || xs.size() != values.size())
        throw_proc_error("griddatalinear: %u x coordinates, %u y coordinates and %u values do not match \n",
                         xs.size(), ys.size(), values.size());
    if (grid.empty() || xs.size() < 3) return;

    const std::uint32_t n = xs.size();
    std::vector<DelaunayPoint> points(n);
    for (std::uint32_t k = 0; k < n; ++k)
        points[k] = {static_cast<double>(xs.data()[k]), yScale * static_cast<double>(ys.data()[k])};
    const std::vector<DelaunayTriangle> triangles = triangulate(points);
    std::vector<DelaunayPoint>().swap(points);

    const double lastLine = static_cast<double>(grid.lines()) - 1;
    const double lastPixel = static_cast<double>(grid.pixels()) - 1;
    const real4* X = xs.data();
    const real4* Y = ys.data();
    const real4* V = values.data();

    for (const DelaunayTriangle& t : triangles) {
        const std::array<double, 3> tx = {X[t.a], X[t.b], X[t.c]};
        const std::array<double, 3> ty = {Y[t.a], Y[t.b], Y[t.c]};
        if (tx[0] == kNoData || tx[1] == kNoData || tx[2] == kNoData || ty[0] == kNoData || ty[1] == kNoData ||
            ty[2] == kNoData)
            continue;

        double i0 = std::floor(std::min({tx[0], tx[1], tx[2]}) - xOffset + 0.5);
        double i1 = std::floor(std::max({tx[0], tx[1], tx[2]}) - xOffset + 0.5);
        double j0 = std::floor(std::min({ty[0], ty[1], ty[2]}) - yOffset + 0.5);
        double j1 = std::floor(std::max({ty[0], ty[1], ty[2]}) - yOffset + 0.5);
        if (i1 < 0 || j1 < 0 || i0 > lastLine || j0 > lastPixel) continue;
        i0 = std::max(i0, 0.0);
        j0 = std::max(j0, 0.0);
        i1 = std::min(i1, lastLine);
        j1 = std::min(j1, lastPixel);

        // Plane v = s X + t Y + k through the three vertices. A zero-area triangle
        // (possible after the Y scaling is undone in float coordinates) has none.
        const double va = V[t.a], vb = V[t.b], vc = V[t.c];
        const double det = (ty[2] - ty[0]) * (tx[1] - tx[0]) - (tx[2] - tx[0]) * (ty[1] - ty[0]);
        if (det == 0 || !std::isfinite(det)) continue;
        const double q = -1.0 / det;
        const double tc = ((vb - va) * (tx[2] - tx[0]) - (vc - va) * (tx[1] - tx[0])) * q;
        const double sc = ((vc - va) * (ty[1] - ty[0]) - (vb - va) * (ty[2] - ty[0])) * q;
        const double kc = vb - sc * tx[1] - tc * ty[1];

        for (int i = static_cast<int>(i0); i <= static_cast<int>(i1); ++i) {
            const double x = static_cast<double>(i) + xOffset;
            real4* row = grid[static_cast<std::uint32_t>(i)];
            for (int j = static_cast<int>(j0); j <= static_cast<int>(j1); ++j) {
                const double y = static_cast<double>(j) + yOffset;
                if (in_triangle(tx, ty, x, y)) row[j] = static_cast<real4>(sc * x + tc * y + kc);
            }
        }
    }
}
