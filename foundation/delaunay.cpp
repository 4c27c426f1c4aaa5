#include "foundation/delaunay.h"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>

#include <algorithm>
#include <array>
#include <parallel/algorithm>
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
    __gnu_parallel::sort(order.begin(), order.end(), [&](std::int32_t l, std::int32_t r) {
        const DelaunayPoint& a = points[l];
        const DelaunayPoint& b = points[r];
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        return l < r;
    });
    std::vector<Kernel::Point_2> unique;
    std::vector<std::int32_t> index;
    unique.reserve(order.size());
    index.reserve(order.size());
    for (size_t n = 0; n < order.size(); ++n) {
        const DelaunayPoint& p = points[order[n]];
        if (n > 0) {
            const DelaunayPoint& q = points[order[n - 1]];
            if (p.x == q.x && p.y == q.y) continue;
        }
        unique.emplace_back(p.x, p.y);
        index.push_back(order[n]);
    }
    std::vector<std::int32_t>().swap(order);

    std::vector<DelaunayTriangle> triangles;
    if (unique.size() < 3) return triangles;
    // Insertion along a Hilbert curve (split at the middle of each box, cheaper to sort
    // than at the median), each point located from the face of the point before: the
    // walk to the insertion place stays short. This is what CGAL's range insertion
    // does, with a faster sort.
    std::vector<std::size_t> along(unique.size());
    std::iota(along.begin(), along.end(), std::size_t{0});
    using SortTraits = CGAL::Spatial_sort_traits_adapter_2<Kernel, CGAL::Pointer_property_map<Kernel::Point_2>::type>;
    CGAL::spatial_sort(along.begin(), along.end(), SortTraits(CGAL::make_property_map(unique)),
                       CGAL::Hilbert_sort_middle_policy());
    Delaunay dt;
    Delaunay::Face_handle hint;
    for (const std::size_t k : along) {
        const Delaunay::Vertex_handle v = dt.insert(unique[k], hint);
        v->info() = index[k];
        hint = v->face();
    }
    if (dt.dimension() < 2) return triangles;
    triangles.reserve(dt.number_of_faces());
    for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f)
        triangles.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
    return triangles;
}

namespace {

// One triangle ready for interpolation: its vertices in unscaled coordinates, the
// clamped node ranges of its bounding box and the plane through its vertices.
struct PlaneTriangle {
    std::array<double, 3> tx, ty;
    int i0, i1, j0, j1;
    double s, t, k;  // v = s X + t Y + k
};

// False when the triangle has a no-data vertex, misses the grid or has zero area.
bool plane_triangle(const DelaunayTriangle& tri, const real4* X, const real4* Y, const real4* V, int xOffset,
                    int yOffset, double lastLine, double lastPixel, PlaneTriangle& p)
{
    p.tx = {X[tri.a], X[tri.b], X[tri.c]};
    p.ty = {Y[tri.a], Y[tri.b], Y[tri.c]};
    const auto& tx = p.tx;
    const auto& ty = p.ty;
    if (tx[0] == kNoData || tx[1] == kNoData || tx[2] == kNoData || ty[0] == kNoData || ty[1] == kNoData ||
        ty[2] == kNoData)
        return false;

    // Node ranges: round(t) = floor(t + 0.5), clamped to the grid.
    double i0 = std::floor(std::min({tx[0], tx[1], tx[2]}) - xOffset + 0.5);
    double i1 = std::floor(std::max({tx[0], tx[1], tx[2]}) - xOffset + 0.5);
    double j0 = std::floor(std::min({ty[0], ty[1], ty[2]}) - yOffset + 0.5);
    double j1 = std::floor(std::max({ty[0], ty[1], ty[2]}) - yOffset + 0.5);
    if (i1 < 0 || j1 < 0 || i0 > lastLine || j0 > lastPixel) return false;
    p.i0 = static_cast<int>(std::max(i0, 0.0));
    p.j0 = static_cast<int>(std::max(j0, 0.0));
    p.i1 = static_cast<int>(std::min(i1, lastLine));
    p.j1 = static_cast<int>(std::min(j1, lastPixel));

    // A zero-area triangle (possible once the Y scaling is undone in float
    // coordinates) has no plane.
    const double va = V[tri.a], vb = V[tri.b], vc = V[tri.c];
    const double det = (ty[2] - ty[0]) * (tx[1] - tx[0]) - (tx[2] - tx[0]) * (ty[1] - ty[0]);
    if (det == 0 || !std::isfinite(det)) return false;
    const double q = -1.0 / det;
    p.t = ((vb - va) * (tx[2] - tx[0]) - (vc - va) * (tx[1] - tx[0])) * q;
    p.s = ((vc - va) * (ty[1] - ty[0]) - (vb - va) * (ty[2] - ty[0])) * q;
    p.k = vb - p.s * tx[1] - p.t * ty[1];
    return true;
}

} // namespace

void griddatalinear(const matrix<real4>& xs, const matrix<real4>& ys, const matrix<real4>& values, int xOffset,
                    int /*xEnd*/, int yOffset, int /*yEnd*/, double yScale, matrix<real4>& grid)
{
    if (xs.size() != ys.size() || xs.size() != values.size())
        throw_proc_error("griddatalinear: %u x coordinates, %u y coordinates and %u values do not match \n",
                         xs.size(), ys.size(), values.size());
    if (grid.empty() || xs.size() < 3) return;
    griddatalinear(triangulate_scaled(xs, ys, yScale), xs, ys, values, xOffset, yOffset, grid);
}

std::vector<DelaunayTriangle> triangulate_scaled(const matrix<real4>& xs, const matrix<real4>& ys, double yScale)
{
    if (xs.size() != ys.size())
        throw_proc_error("triangulate: %u x coordinates and %u y coordinates do not match \n", xs.size(), ys.size());
    const std::uint32_t n = xs.size();
    std::vector<DelaunayPoint> points(n);
    for (std::uint32_t k = 0; k < n; ++k)
        points[k] = {static_cast<double>(xs.data()[k]), yScale * static_cast<double>(ys.data()[k])};
    return triangulate(points);
}

void griddatalinear(const std::vector<DelaunayTriangle>& triangles, const matrix<real4>& xs, const matrix<real4>& ys,
                    const matrix<real4>& values, int xOffset, int yOffset, matrix<real4>& grid)
{
    if (xs.size() != ys.size() || xs.size() != values.size())
        throw_proc_error("griddatalinear: %u x coordinates, %u y coordinates and %u values do not match \n",
                         xs.size(), ys.size(), values.size());
    for (const DelaunayTriangle& t : triangles)
        if (t.a < 0 || t.b < 0 || t.c < 0 || static_cast<std::uint32_t>(t.a) >= xs.size() ||
            static_cast<std::uint32_t>(t.b) >= xs.size() || static_cast<std::uint32_t>(t.c) >= xs.size())
            throw_proc_error("griddatalinear: a triangle refers to a point beyond the %u given \n", xs.size());
    if (grid.empty() || triangles.empty()) return;

    const double lastLine = static_cast<double>(grid.lines()) - 1;
    const double lastPixel = static_cast<double>(grid.pixels()) - 1;
    const real4* X = xs.data();
    const real4* Y = ys.data();
    const real4* V = values.data();

    // Bands of lines, triangles in triangulation order (rasterise_triangles): a node
    // is written by the same triangles in the same order as in a single pass.
    constexpr int kBand = 8;
    struct NoState {};
    rasterise_triangles<NoState>(
        triangles, static_cast<int>(grid.lines()), kBand,
        [&](const DelaunayTriangle& tri, int& first, int& last) {
            PlaneTriangle p;
            if (!plane_triangle(tri, X, Y, V, xOffset, yOffset, lastLine, lastPixel, p)) return false;
            first = p.i0;
            last = p.i1;
            return true;
        },
        [&](const DelaunayTriangle& tri, int bandFirst, int bandLast, NoState&) {
            PlaneTriangle p;
            if (!plane_triangle(tri, X, Y, V, xOffset, yOffset, lastLine, lastPixel, p)) return;
            for (int i = std::max(p.i0, bandFirst); i <= std::min(p.i1, bandLast); ++i) {
                const double x = static_cast<double>(i) + xOffset;
                real4* row = grid[static_cast<std::uint32_t>(i)];
                for (int j = p.j0; j <= p.j1; ++j) {
                    const double y = static_cast<double>(j) + yOffset;
                    if (in_triangle(p.tx, p.ty, x, y)) row[j] = static_cast<real4>(p.s * x + p.t * y + p.k);
                }
            }
        });
}
