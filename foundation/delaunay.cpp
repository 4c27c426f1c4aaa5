#include "foundation/delaunay.h"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <parallel/algorithm>
#include <tuple>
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

namespace {

// The distinct finite points, sorted by x then y, with the lowest input index of each.
struct UniquePoints {
    std::vector<Kernel::Point_2> points;
    std::vector<std::int32_t> index;
};

// The items 0 .. n - 1 for which keep(k) holds, gathered in order on all threads: the
// items are cut in parts, each part's kept items counted, then place(k, slot) called
// for each kept item with its slot among all kept ones. Returns the kept count; sized
// is called with it before any place.
template <class Keep, class Sized, class Place>
std::size_t gather_in_order(std::size_t n, Keep keep, Sized sized, Place place)
{
    const std::size_t parts = 4 * static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    const auto begin = [&](std::size_t part) { return n * part / parts; };
    std::vector<std::size_t> slot(parts + 1, 0);
#pragma omp parallel for schedule(static)
    for (long long part = 0; part < static_cast<long long>(parts); ++part) {
        std::size_t count = 0;
        for (std::size_t k = begin(part); k < begin(part + 1); ++k) count += keep(k) ? 1 : 0;
        slot[part + 1] = count;
    }
    for (std::size_t part = 0; part < parts; ++part) slot[part + 1] += slot[part];
    sized(slot[parts]);
#pragma omp parallel for schedule(static)
    for (long long part = 0; part < static_cast<long long>(parts); ++part) {
        std::size_t at = slot[part];
        for (std::size_t k = begin(part); k < begin(part + 1); ++k)
            if (keep(k)) place(k, at++);
    }
    return slot[parts];
}

UniquePoints unique_points(const std::vector<DelaunayPoint>& points)
{
    if (points.size() >= static_cast<size_t>(std::numeric_limits<std::int32_t>::max()))
        throw_proc_error("too many points to triangulate: %zu \n", points.size());

    // Merge points at the same position before inserting: CGAL keeps whichever
    // duplicate it meets first after its own spatial sort, while the callers rely
    // on the lowest index. The finite points sorted by x, y and index, with their
    // coordinates beside them (no lookup per comparison).
    struct Keyed {
        double x, y;
        std::int32_t k;
    };
    std::vector<Keyed> keyed;
    gather_in_order(
        points.size(), [&](std::size_t k) { return std::isfinite(points[k].x) && std::isfinite(points[k].y); },
        [&](std::size_t count) { keyed.resize(count); },
        [&](std::size_t k, std::size_t at) { keyed[at] = {points[k].x, points[k].y, static_cast<std::int32_t>(k)}; });
    __gnu_parallel::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        return a.k < b.k;
    });
    UniquePoints u;
    gather_in_order(
        keyed.size(),
        [&](std::size_t n) { return n == 0 || keyed[n].x != keyed[n - 1].x || keyed[n].y != keyed[n - 1].y; },
        [&](std::size_t count) {
            u.points.resize(count);
            u.index.resize(count);
        },
        [&](std::size_t n, std::size_t at) {
            u.points[at] = Kernel::Point_2(keyed[n].x, keyed[n].y);
            u.index[at] = keyed[n].k;
        });
    return u;
}

// The Delaunay triangles of points[first .. last) as positions in `points`, each
// counter-clockwise, handed to face(a, b, c) in CGAL's face order.
template <class Face>
void delaunay_faces(const std::vector<Kernel::Point_2>& points, std::size_t first, std::size_t last, Face face)
{
    if (last - first < 3) return;
    // Insertion along a Hilbert curve (split at the middle of each box, cheaper to sort
    // than at the median), each point located from the face of the point before: the
    // walk to the insertion place stays short. This is what CGAL's range insertion
    // does, with a faster sort.
    std::vector<std::size_t> along(last - first);
    std::iota(along.begin(), along.end(), first);
    using SortTraits = CGAL::Spatial_sort_traits_adapter_2<Kernel, CGAL::Pointer_property_map<Kernel::Point_2>::const_type>;
    CGAL::spatial_sort(along.begin(), along.end(), SortTraits(CGAL::make_property_map(points)),
                       CGAL::Hilbert_sort_middle_policy());
    Delaunay dt;
    Delaunay::Face_handle hint;
    for (const std::size_t k : along) {
        const Delaunay::Vertex_handle v = dt.insert(points[k], hint);
        v->info() = static_cast<std::int32_t>(k);
        hint = v->face();
    }
    if (dt.dimension() < 2) return;
    for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f)
        face(f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info());
}

// One chain of Andrew's monotone chain over the m points at(0) .. at(m - 1), sorted by
// x then y (the lower chain) or in reverse (the upper chain), with exact orientations,
// keeping collinear points.
template <class At>
std::vector<const Kernel::Point_2*> hull_chain(std::size_t m, bool reverse, At at)
{
    std::vector<const Kernel::Point_2*> h;
    for (std::size_t k = 0; k < m; ++k) {
        const Kernel::Point_2* p = at(reverse ? m - 1 - k : k);
        while (h.size() >= 2 && CGAL::orientation(*h[h.size() - 2], *h.back(), *p) == CGAL::RIGHT_TURN) h.pop_back();
        h.push_back(p);
    }
    return h;
}

// Points on the boundary of the convex hull (corners and points on its edges) of
// points sorted by x then y. A point on the boundary of the whole hull lies on the
// boundary of the hull of any run of the points holding it, so the chains of runs are
// found on all threads, and the whole set's chains from the runs' chain points.
std::size_t hull_point_count(const std::vector<Kernel::Point_2>& points)
{
    const std::size_t n = points.size();
    const std::size_t runs =
        std::max<std::size_t>(1, std::min<std::size_t>(n / 100000, static_cast<std::size_t>(omp_get_max_threads())));
    std::vector<std::vector<const Kernel::Point_2*>> kept(runs);
    OmpExceptionCapture errors;
#pragma omp parallel for schedule(static, 1)
    for (long long r = 0; r < static_cast<long long>(runs); ++r) {
        errors.run([&] {
            const std::size_t lo = n * static_cast<std::size_t>(r) / runs;
            const std::size_t hi = n * static_cast<std::size_t>(r + 1) / runs;
            const auto at = [&](std::size_t k) { return &points[lo + k]; };
            const std::vector<const Kernel::Point_2*> lower = hull_chain(hi - lo, false, at);
            std::vector<const Kernel::Point_2*> upper = hull_chain(hi - lo, true, at);
            std::reverse(upper.begin(), upper.end());
            std::set_union(lower.begin(), lower.end(), upper.begin(), upper.end(),
                           std::back_inserter(kept[static_cast<std::size_t>(r)]));
        });
    }
    errors.rethrow();
    std::vector<const Kernel::Point_2*> chainPoints;
    for (const auto& k : kept) chainPoints.insert(chainPoints.end(), k.begin(), k.end());
    const auto at = [&](std::size_t k) { return chainPoints[k]; };
    return hull_chain(chainPoints.size(), false, at).size() + hull_chain(chainPoints.size(), true, at).size() - 2;
}

// The circle through points a, b, c (centre and radius, in double precision).
struct Circle {
    double x = 0, y = 0, r = 0;
    bool finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(r); }
};

Circle circumcircle(const std::vector<Kernel::Point_2>& p, std::int32_t a, std::int32_t b, std::int32_t c)
{
    const double ax = p[a].x(), ay = p[a].y();
    const double bx = p[b].x() - ax, by = p[b].y() - ay, cx = p[c].x() - ax, cy = p[c].y() - ay;
    const double d = 2 * (bx * cy - by * cx);
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
    return {ax + ux, ay + uy, std::sqrt(ux * ux + uy * uy)};
}

// The points in a regular grid of bins (about two points per bin), for the points
// near a circle.
class PointBins {
public:
    PointBins(const std::vector<Kernel::Point_2>& p, double xMin, double xMax, double yMin, double yMax)
        : p_(p), x0_(xMin), y0_(yMin)
    {
        const double area = std::max((xMax - xMin) * (yMax - yMin), 1e-300);
        size_ = std::sqrt(2.0 * area / static_cast<double>(p.size()));
        nx_ = std::max(1, static_cast<int>(std::min((xMax - xMin) / size_, 1e5)) + 1);
        ny_ = std::max(1, static_cast<int>(std::min((yMax - yMin) / size_, 1e5)) + 1);
        start_.assign(static_cast<std::size_t>(nx_) * ny_ + 1, 0);
        for (const Kernel::Point_2& q : p) ++start_[bin(column(q.x()), row(q.y())) + 1];
        for (std::size_t b = 1; b < start_.size(); ++b) start_[b] += start_[b - 1];
        members_.resize(p.size());
        std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
        for (std::size_t k = 0; k < p.size(); ++k) members_[next[bin(column(p[k].x()), row(p[k].y()))]++] = k;
    }

    // False when a point with x outside [lo, hi) lies strictly inside the circle
    // through a, b, c (counter-clockwise), of centre (cx, cy) and radius r, by CGAL's
    // exact predicate; `slack` widens the search for the circle's rounding.
    bool emptyOutside(std::size_t a, std::size_t b, std::size_t c, double cx, double cy, double r, double slack,
                      double lo, double hi) const
    {
        const double R = r + slack;
        const int c0 = column(cx - R), c1 = column(cx + R);
        for (int i = c0; i <= c1; ++i) {
            const double left = x0_ + i * size_, right = left + size_;
            if (left >= lo && right <= hi) continue; // all of the column is in the strip
            const double dx = cx < left ? left - cx : (cx > right ? cx - right : 0.0);
            if (dx > R) continue;
            const double half = std::sqrt(R * R - dx * dx);
            // The column's bins follow one another: their members are one run.
            for (std::size_t m = start_[bin(i, row(cy - half))], end = start_[bin(i, row(cy + half)) + 1]; m < end;
                 ++m) {
                const Kernel::Point_2& q = p_[members_[m]];
                if (q.x() >= lo && q.x() < hi) continue;
                if (CGAL::side_of_oriented_circle(p_[a], p_[b], p_[c], q) == CGAL::ON_POSITIVE_SIDE) return false;
            }
        }
        return true;
    }

private:
    int column(double x) const { return clampIndex((x - x0_) / size_, nx_); }
    int row(double y) const { return clampIndex((y - y0_) / size_, ny_); }
    static int clampIndex(double v, int n)
    {
        if (!(v > 0)) return 0;
        return v >= n - 1 ? n - 1 : static_cast<int>(v);
    }
    std::size_t bin(int i, int j) const { return static_cast<std::size_t>(i) * ny_ + j; }

    const std::vector<Kernel::Point_2>& p_;
    double x0_, y0_, size_ = 1;
    int nx_ = 1, ny_ = 1;
    std::vector<std::size_t> start_, members_;
};

// Completes `taken` (Delaunay triangles of p, counter-clockwise, as positions in p)
// with the ones the strips missed. Those fill the holes of the area `taken` covers, and
// each of their vertices lies on a hole's edge (an edge of one taken triangle only) or
// has no taken triangle; being Delaunay in the whole set, they are Delaunay in the set
// of those vertices: each triangle of that set found empty in the whole set, and not
// taken yet, is added.
// Triangles [begin, end) of a list, whose vertices all lie in [first, last).
struct TriangleBlock {
    std::size_t begin, end, first, last;
};

void add_missing_triangles(const std::vector<Kernel::Point_2>& p, const PointBins& bins,
                           const std::vector<TriangleBlock>& blocks, std::vector<DelaunayTriangle>& taken)
{
    const std::size_t n = p.size();
    // The vertices are cut in parts, each handled on its own thread from the blocks of
    // `taken` whose vertices reach into it: corner(v, next, previous) for each corner of
    // a triangle at a vertex v of the part, with the triangle's next and previous
    // vertices (edges v -> next and previous -> v).
    const std::size_t parts = 2 * static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    const auto eachCornerIn = [&](std::size_t part, auto corner) {
        const std::size_t lo = n * part / parts, hi = n * (part + 1) / parts;
        const auto mine = [&](std::int32_t v) { return static_cast<std::size_t>(v) >= lo && static_cast<std::size_t>(v) < hi; };
        for (const TriangleBlock& block : blocks) {
            if (block.last <= lo || block.first >= hi) continue;
            for (std::size_t k = block.begin; k < block.end; ++k) {
                const DelaunayTriangle& t = taken[k];
                if (mine(t.a)) corner(t.a, t.b, t.c);
                if (mine(t.b)) corner(t.b, t.c, t.a);
                if (mine(t.c)) corner(t.c, t.a, t.b);
            }
        }
    };
    // A vertex is on a hole when it has no triangle, or when its triangles do not close
    // around it: then the vertices its edges go to are not those its edges come from,
    // and a sum of their hashes (to minus from) is not zero. (A zero by chance only
    // leaves a hole open, which the caller's triangle count catches.)
    const auto hash = [](std::int32_t v) {
        std::uint64_t z = static_cast<std::uint64_t>(v) + 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    std::vector<std::uint64_t> fan(n, 0);
    std::vector<char> onHole(n, 1);
#pragma omp parallel for schedule(dynamic, 1)
    for (long long part = 0; part < static_cast<long long>(parts); ++part)
        eachCornerIn(static_cast<std::size_t>(part), [&](std::int32_t v, std::int32_t next, std::int32_t previous) {
            fan[static_cast<std::size_t>(v)] += hash(next) - hash(previous);
            onHole[static_cast<std::size_t>(v)] = 0;
        });
    const long long vertices = static_cast<long long>(n);
#pragma omp parallel for schedule(static)
    for (long long v = 0; v < vertices; ++v)
        if (fan[v] != 0) onHole[v] = 1;
    std::vector<std::uint64_t>().swap(fan);
    // The hole vertices' edges, for telling the triangles already taken.
    std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> partEdges(parts);
#pragma omp parallel for schedule(dynamic, 1)
    for (long long part = 0; part < static_cast<long long>(parts); ++part)
        eachCornerIn(static_cast<std::size_t>(part), [&](std::int32_t v, std::int32_t next, std::int32_t) {
            if (onHole[static_cast<std::size_t>(v)]) partEdges[static_cast<std::size_t>(part)].emplace_back(v, next);
        });
    std::vector<std::pair<std::int32_t, std::int32_t>> holeEdges;
    for (const auto& e : partEdges) holeEdges.insert(holeEdges.end(), e.begin(), e.end());
    std::sort(holeEdges.begin(), holeEdges.end());
    const auto hasEdge = [&](std::int32_t a, std::int32_t b) {
        return std::binary_search(holeEdges.begin(), holeEdges.end(), std::make_pair(a, b));
    };
    std::vector<Kernel::Point_2> sub;
    std::vector<std::int32_t> of;
    gather_in_order(
        n, [&](std::size_t k) { return onHole[k] != 0; },
        [&](std::size_t count) {
            sub.resize(count);
            of.resize(count);
        },
        [&](std::size_t k, std::size_t at) {
            sub[at] = p[k];
            of[at] = static_cast<std::int32_t>(k);
        });
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<DelaunayTriangle> candidates;
    std::vector<Circle> circles;
    delaunay_faces(sub, 0, sub.size(), [&](std::int32_t i, std::int32_t j, std::int32_t l) {
        const std::int32_t a = of[i], b = of[j], c = of[l];
        if (hasEdge(a, b)) return; // taken already (the one triangle left of a -> b)
        const Circle o = circumcircle(p, a, b, c);
        if (!o.finite()) return;
        candidates.push_back({a, b, c});
        circles.push_back(o);
    });
    // The circles across holes and along the hull are wide: their emptiness is checked
    // on all threads, the triangles added in the order found.
    std::vector<char> empty(candidates.size(), 0);
    const long long count = static_cast<long long>(candidates.size());
    OmpExceptionCapture errors;
#pragma omp parallel for schedule(dynamic, 16)
    for (long long k = 0; k < count; ++k) {
        errors.run([&] {
            const DelaunayTriangle& t = candidates[k];
            const Circle& o = circles[k];
            const double slack = 1e-6 * (std::fabs(o.x) + std::fabs(o.y) + o.r);
            empty[k] = bins.emptyOutside(t.a, t.b, t.c, o.x, o.y, o.r, slack, inf, -inf);
        });
    }
    errors.rethrow();
    for (std::size_t k = 0; k < candidates.size(); ++k)
        if (empty[k]) taken.push_back(candidates[k]);
}

// The Delaunay triangulation cut in `strips` strips of x, triangulated in parallel,
// each widened by a margin of points on both sides. A triangle of a strip belongs to
// the whole triangulation when no point of the whole set lies inside its circumcircle:
// the strip's own points do not (it is one of the strip's Delaunay triangles), and
// points outside the strip can only where the circle reaches beyond it, where they
// are looked up. Each triangle is taken from the strip that holds its circumcentre,
// and every triangle of the whole set is one of that strip's unless it reaches
// beyond it (an edge longer than the margin, along a hull or across a hole): those
// are completed by add_missing_triangles. False when the triangles are still fewer
// than the whole set's (2n - 2 - hull points), or the strips too narrow.
bool triangulate_in_strips(const UniquePoints& u, int strips, std::vector<DelaunayTriangle>& triangles)
{
    const std::vector<Kernel::Point_2>& p = u.points;
    const std::size_t n = p.size();
    double yMin = p.front().y(), yMax = yMin;
    for (const Kernel::Point_2& q : p) {
        yMin = std::min(yMin, q.y());
        yMax = std::max(yMax, q.y());
    }
    const double xMin = p.front().x(), xMax = p.back().x();
    const double width = xMax - xMin, height = yMax - yMin;
    // About 8 point spacings on each side: the triangles reaching further are
    // completed afterwards.
    const double margin = 8.0 * std::sqrt(width * height / static_cast<double>(n));
    if (!(margin > 0) || !std::isfinite(margin)) return false;
    strips = std::min(strips, static_cast<int>(width / (4 * margin)));
    if (strips < 2) return false;
    // The bins are built beside the strips' insertions: a strip needs them only once
    // its triangles are out.
    std::optional<PointBins> bins;
    // (Built by the first strip to need them when no thread can be started.)
    const std::shared_future<void> binsBuilt =
        std::async(std::launch::async | std::launch::deferred, [&] { bins.emplace(p, xMin, xMax, yMin, yMax); })
            .share();

    // Strip k owns x in [cut[k], cut[k + 1]) and triangulates [lo[k], hi[k]).
    std::vector<double> cut(static_cast<std::size_t>(strips) + 1);
    cut.front() = -std::numeric_limits<double>::infinity();
    cut.back() = std::numeric_limits<double>::infinity();
    for (int k = 1; k < strips; ++k) cut[k] = p[n * static_cast<std::size_t>(k) / static_cast<std::size_t>(strips)].x();
    const auto firstAt = [&](double x) {
        return static_cast<std::size_t>(
            std::lower_bound(p.begin(), p.end(), x, [](const Kernel::Point_2& q, double v) { return q.x() < v; }) -
            p.begin());
    };

    std::vector<std::vector<DelaunayTriangle>> found(static_cast<std::size_t>(strips));
    std::vector<TriangleBlock> blocks(static_cast<std::size_t>(strips));
    OmpExceptionCapture errors;
    // The two outer strips first: their hull triangles make them the slowest.
#pragma omp parallel for schedule(dynamic, 1)
    for (int s = 0; s < strips; ++s) {
        const int k = s == 0 ? 0 : (s == 1 ? strips - 1 : s - 1);
        errors.run([&] {
            const std::size_t first = k == 0 ? 0 : firstAt(cut[k] - margin);
            const std::size_t last = k == strips - 1 ? n : firstAt(cut[k + 1] + margin);
            // Exactly the points of the whole set with x in [lo, hi).
            const double lo = k == 0 ? -std::numeric_limits<double>::infinity() : p[first].x();
            const double hi = last == n ? std::numeric_limits<double>::infinity() : p[last].x();
            std::vector<DelaunayTriangle>& mine = found[static_cast<std::size_t>(k)];
            blocks[static_cast<std::size_t>(k)].first = first;
            blocks[static_cast<std::size_t>(k)].last = last;
            bool binsSeen = false;
            delaunay_faces(p, first, last, [&](std::int32_t a, std::int32_t b, std::int32_t c) {
                if (!binsSeen) {
                    binsBuilt.get();
                    binsSeen = true;
                }
                // The same triangle from two strips: the same vertex order, the same
                // rounding of its circle.
                while (a > b || a > c) std::tie(a, b, c) = std::make_tuple(b, c, a);
                const Circle o = circumcircle(p, a, b, c);
                if (!o.finite() || o.x < cut[k] || o.x >= cut[k + 1]) return;
                // Rounding of the circle: far below a point spacing.
                const double slack = 1e-6 * (std::fabs(o.x) + std::fabs(o.y) + o.r + margin);
                if (o.x - o.r - slack <= lo || o.x + o.r + slack >= hi)
                    if (!bins->emptyOutside(a, b, c, o.x, o.y, o.r, slack, lo, hi)) return;
                mine.push_back({a, b, c});
            });
        });
    }
    errors.rethrow();
    binsBuilt.get();

    // The strips' triangles one after the other, copied on all threads.
    std::vector<DelaunayTriangle> taken;
    {
        std::size_t total = 0;
        for (std::size_t k = 0; k < found.size(); ++k) {
            blocks[k].begin = total;
            total += found[k].size();
            blocks[k].end = total;
        }
        taken.resize(total);
#pragma omp parallel for schedule(dynamic, 1)
        for (long long k = 0; k < static_cast<long long>(found.size()); ++k) {
            std::copy(found[k].begin(), found[k].end(), taken.begin() + static_cast<std::ptrdiff_t>(blocks[k].begin));
            std::vector<DelaunayTriangle>().swap(found[k]);
        }
    }
    const std::size_t expected = 2 * n - 2 - hull_point_count(p);
    if (taken.size() < expected) add_missing_triangles(p, *bins, blocks, taken);
    if (taken.size() != expected) return false;
    const long long count = static_cast<long long>(taken.size());
#pragma omp parallel for schedule(static)
    for (long long k = 0; k < count; ++k) {
        DelaunayTriangle& t = taken[k];
        t = {u.index[t.a], u.index[t.b], u.index[t.c]};
    }
    triangles = std::move(taken);
    return true;
}

// Points per strip below which a strip is not worth its margins.
constexpr std::size_t kPointsPerStrip = 200000;

} // namespace

int parallel_strips(std::size_t points)
{
    // Two strips per thread: half of them are triangulated at a time, which holds less
    // memory than one triangulation of all points.
    const std::size_t strips = 2 * static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    return static_cast<int>(std::min(strips, points / kPointsPerStrip + 1));
}

std::vector<DelaunayTriangle> triangulate(const std::vector<DelaunayPoint>& points) { return triangulate(points, 1); }

bool delaunay_detail::triangulate_in_strips(const std::vector<DelaunayPoint>& points, int strips,
                                            std::vector<DelaunayTriangle>& triangles)
{
    triangles.clear();
    const UniquePoints u = unique_points(points);
    return u.points.size() >= 3 && strips > 1 && triangulate_in_strips(u, strips, triangles);
}

std::vector<DelaunayTriangle> triangulate(const std::vector<DelaunayPoint>& points, int strips)
{
    const UniquePoints u = unique_points(points);
    std::vector<DelaunayTriangle> triangles;
    if (u.points.size() < 3) return triangles;
    if (strips > 1 && triangulate_in_strips(u, strips, triangles)) return triangles;
    triangles.clear();
    delaunay_faces(u.points, 0, u.points.size(), [&](std::int32_t a, std::int32_t b, std::int32_t c) {
        triangles.push_back({u.index[a], u.index[b], u.index[c]});
    });
    return triangles;
}

namespace {

// One triangle ready for interpolation: its vertices in unscaled coordinates, the
// clamped node ranges of its bounding box and the determinant its planes divide by.
struct PlaneTriangle {
    std::array<double, 3> tx, ty;
    int i0, i1, j0, j1;
    double det;
};

// v = s X + t Y + k
struct Plane {
    double s, t, k;
};

// False when the triangle has a no-data vertex, misses the grid or has zero area.
bool plane_triangle(const DelaunayTriangle& tri, const real4* X, const real4* Y, int xOffset, int yOffset,
                    double lastLine, double lastPixel, PlaneTriangle& p)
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
    p.det = (ty[2] - ty[0]) * (tx[1] - tx[0]) - (tx[2] - tx[0]) * (ty[1] - ty[0]);
    return p.det != 0 && std::isfinite(p.det);
}

// The plane through the triangle's vertices with the values V.
Plane triangle_plane(const DelaunayTriangle& tri, const PlaneTriangle& p, const real4* V)
{
    const auto& tx = p.tx;
    const auto& ty = p.ty;
    const double va = V[tri.a], vb = V[tri.b], vc = V[tri.c];
    const double q = -1.0 / p.det;
    Plane plane;
    plane.t = ((vb - va) * (tx[2] - tx[0]) - (vc - va) * (tx[1] - tx[0])) * q;
    plane.s = ((vc - va) * (ty[1] - ty[0]) - (vb - va) * (ty[2] - ty[0])) * q;
    plane.k = vb - plane.s * tx[1] - plane.t * ty[1];
    return plane;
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

namespace {

void require_point_counts(const matrix<real4>& xs, const matrix<real4>& ys)
{
    if (xs.size() != ys.size())
        throw_proc_error("triangulate: %u x coordinates and %u y coordinates do not match \n", xs.size(), ys.size());
}

// The points (xs[k], yScale * ys[k]). Throws ProcError when xs and ys differ in count.
std::vector<DelaunayPoint> scaled_points(const matrix<real4>& xs, const matrix<real4>& ys, double yScale)
{
    require_point_counts(xs, ys);
    const long long n = xs.size();
    std::vector<DelaunayPoint> points(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(static)
    for (long long k = 0; k < n; ++k)
        points[k] = {static_cast<double>(xs.data()[k]), yScale * static_cast<double>(ys.data()[k])};
    return points;
}

} // namespace

std::vector<DelaunayTriangle> triangulate_scaled(const matrix<real4>& xs, const matrix<real4>& ys, double yScale,
                                                int strips)
{
    return triangulate(scaled_points(xs, ys, yScale), strips);
}

std::vector<DelaunayTriangle> triangulate_scaled_for_grid(const matrix<real4>& xs, const matrix<real4>& ys,
                                                         double yScale, int strips, int firstRow, int lastRow,
                                                         int firstCol, int lastCol)
{
    // The points are formed where they are read: the whole set is formed only should
    // it be triangulated.
    require_point_counts(xs, ys);
    const std::size_t n = xs.size();
    const auto point = [&](std::size_t k) {
        return DelaunayPoint{static_cast<double>(xs.data()[k]), yScale * static_cast<double>(ys.data()[k])};
    };
    double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
    long long finite = 0;
#pragma omp parallel for schedule(static) reduction(min : x0, y0) reduction(max : x1, y1) reduction(+ : finite)
    for (long long k = 0; k < static_cast<long long>(n); ++k) {
        const DelaunayPoint q = point(static_cast<std::size_t>(k));
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
        ++finite;
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    const auto all = [&] { return triangulate(scaled_points(xs, ys, yScale), strips); };
    // (Indices beyond 32 bits: the whole set's triangulation says so.)
    if (finite < 3 || !(yScale > 0) || firstRow > lastRow || firstCol > lastCol ||
        n >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return all();

    // The kept area: the grid's nodes widened by one node (a node's rounding) and by a
    // margin of about 8 point spacings, in the triangulation's plane.
    const double margin = 8.0 * std::sqrt((x1 - x0) * (y1 - y0) / static_cast<double>(finite));
    if (!(margin > 0) || !std::isfinite(margin)) return all();
    const double gx0 = firstRow - 1.0, gx1 = lastRow + 1.0, gy0 = yScale * (firstCol - 1.0),
                 gy1 = yScale * (lastCol + 1.0);
    const double kx0 = gx0 - margin, kx1 = gx1 + margin, ky0 = gy0 - margin, ky1 = gy1 + margin;
    const auto kept = [&](const DelaunayPoint& q) { return q.x > kx0 && q.x < kx1 && q.y > ky0 && q.y < ky1; };
    std::vector<DelaunayPoint> sub;
    std::vector<std::int32_t> of;
    gather_in_order(
        n, [&](std::size_t k) { return kept(point(k)); },
        [&](std::size_t count) {
            sub.resize(count);
            of.resize(count);
        },
        [&](std::size_t k, std::size_t at) {
            sub[at] = point(k);
            of[at] = static_cast<std::int32_t>(k);
        });
    if (static_cast<long long>(sub.size()) == finite || sub.size() < 3) return all();

    std::vector<DelaunayTriangle> tris = triangulate(sub, std::min(strips, parallel_strips(sub.size())));
    // Each kept triangle reaching the grid must be one of all points' triangles: its
    // circle inside the kept area, so that no point left out lies in it. The grid's
    // corners must lie in such triangles: then the kept points' hull, being convex,
    // holds the whole grid, and each node has around it the same triangles as with all
    // points.
    const std::array<Kernel::Point_2, 4> corners = {Kernel::Point_2(gx0, gy0), Kernel::Point_2(gx0, gy1),
                                                    Kernel::Point_2(gx1, gy0), Kernel::Point_2(gx1, gy1)};
    bool sound = true;
    std::array<int, 4> cornerFound = {0, 0, 0, 0};
    const long long count = static_cast<long long>(tris.size());
#pragma omp parallel for schedule(static) reduction(&& : sound)
    for (long long k = 0; k < count; ++k) {
        const DelaunayTriangle t = tris[k];
        const DelaunayPoint &a = sub[t.a], &b = sub[t.b], &c = sub[t.c];
        if (std::max({a.x, b.x, c.x}) < gx0 || std::min({a.x, b.x, c.x}) > gx1 ||
            std::max({a.y, b.y, c.y}) < gy0 || std::min({a.y, b.y, c.y}) > gy1)
            continue;
        const Kernel::Point_2 pa(a.x, a.y), pb(b.x, b.y), pc(c.x, c.y);
        const double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
        const double d = 2 * (bx * cy - by * cx);
        const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
        const double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
        const double ox = a.x + ux, oy = a.y + uy, r = std::sqrt(ux * ux + uy * uy);
        const double slack = 1e-6 * (std::fabs(ox) + std::fabs(oy) + r + margin);
        if (!(ox - r - slack > kx0 && ox + r + slack < kx1 && oy - r - slack > ky0 && oy + r + slack < ky1))
            sound = false;
        for (std::size_t m = 0; m < corners.size(); ++m)
            if (CGAL::orientation(pa, pb, corners[m]) != CGAL::RIGHT_TURN &&
                CGAL::orientation(pb, pc, corners[m]) != CGAL::RIGHT_TURN &&
                CGAL::orientation(pc, pa, corners[m]) != CGAL::RIGHT_TURN) {
#pragma omp atomic write
                cornerFound[m] = 1;
            }
    }
    if (!sound || std::find(cornerFound.begin(), cornerFound.end(), 0) != cornerFound.end()) return all();
#pragma omp parallel for schedule(static)
    for (long long k = 0; k < count; ++k) {
        DelaunayTriangle& t = tris[k];
        t = {of[t.a], of[t.b], of[t.c]};
    }
    return tris;
}

void griddatalinear(const std::vector<DelaunayTriangle>& triangles, const matrix<real4>& xs, const matrix<real4>& ys,
                    const matrix<real4>& values, int xOffset, int yOffset, matrix<real4>& grid)
{
    griddatalinear(triangles, xs, ys, {{&values, &grid}}, xOffset, yOffset);
}

void griddatalinear(const std::vector<DelaunayTriangle>& triangles, const matrix<real4>& xs, const matrix<real4>& ys,
                    const std::vector<GridLayer>& layers, int xOffset, int yOffset)
{
    for (const GridLayer& l : layers) {
        if (xs.size() != ys.size() || xs.size() != l.values->size())
            throw_proc_error("griddatalinear: %u x coordinates, %u y coordinates and %u values do not match \n",
                             xs.size(), ys.size(), l.values->size());
        if (l.grid->lines() != layers.front().grid->lines() || l.grid->pixels() != layers.front().grid->pixels())
            throw_proc_error("griddatalinear: grids of %u x %u and %u x %u nodes in one pass \n",
                             layers.front().grid->lines(), layers.front().grid->pixels(), l.grid->lines(),
                             l.grid->pixels());
    }
    for (const DelaunayTriangle& t : triangles)
        if (t.a < 0 || t.b < 0 || t.c < 0 || static_cast<std::uint32_t>(t.a) >= xs.size() ||
            static_cast<std::uint32_t>(t.b) >= xs.size() || static_cast<std::uint32_t>(t.c) >= xs.size())
            throw_proc_error("griddatalinear: a triangle refers to a point beyond the %u given \n", xs.size());
    if (layers.empty() || layers.front().grid->empty() || triangles.empty()) return;

    const matrix<real4>& first = *layers.front().grid;
    const double lastLine = static_cast<double>(first.lines()) - 1;
    const double lastPixel = static_cast<double>(first.pixels()) - 1;
    const real4* X = xs.data();
    const real4* Y = ys.data();

    // Bands of lines, triangles in triangulation order (rasterise_triangles): a node
    // is written by the same triangles in the same order as in a single pass. Which
    // nodes a triangle covers does not depend on the values: each triangle is looked
    // up once and writes every layer's plane at its nodes.
    constexpr int kBand = 16;
    struct Planes {
        std::vector<Plane> planes;
    };
    rasterise_triangles<Planes>(
        triangles, static_cast<int>(first.lines()), kBand,
        [&](const DelaunayTriangle& tri, int& firstRow, int& lastRow) {
            PlaneTriangle p;
            if (!plane_triangle(tri, X, Y, xOffset, yOffset, lastLine, lastPixel, p)) return false;
            firstRow = p.i0;
            lastRow = p.i1;
            return true;
        },
        [&](const DelaunayTriangle& tri, int bandFirst, int bandLast, Planes& state) {
            PlaneTriangle p;
            if (!plane_triangle(tri, X, Y, xOffset, yOffset, lastLine, lastPixel, p)) return;
            state.planes.resize(layers.size());
            for (std::size_t l = 0; l < layers.size(); ++l)
                state.planes[l] = triangle_plane(tri, p, layers[l].values->data());
            for (int i = std::max(p.i0, bandFirst); i <= std::min(p.i1, bandLast); ++i) {
                const double x = static_cast<double>(i) + xOffset;
                const auto row = static_cast<std::uint32_t>(i);
                for (int j = p.j0; j <= p.j1; ++j) {
                    const double y = static_cast<double>(j) + yOffset;
                    if (!in_triangle(p.tx, p.ty, x, y)) continue;
                    for (std::size_t l = 0; l < layers.size(); ++l) {
                        const Plane& v = state.planes[l];
                        (*layers[l].grid)[row][j] = static_cast<real4>(v.s * x + v.t * y + v.k);
                    }
                }
            }
        });
}
