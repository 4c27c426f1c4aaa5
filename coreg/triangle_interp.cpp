#include "coreg/triangle_interp.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/delaunay.h"
#include "foundation/proc_error.h"

namespace {

constexpr double kNoData = -32768.0;
// Output lines per band of the parallel rasterisation.
constexpr int kBandLines = 16;

// One triangle in radar coordinates (line l, pixel p) with the node box it may cover
// (output-relative indices, clamped to the window).
struct RadarTriangle {
    std::int32_t v[3];
    double l[3], p[3];
    int r0, r1, c0, c1;
};

// The radar coordinates of a triangle's vertices; false when a coordinate is not
// finite or the vertices are collinear (zero determinant: no node is inside).
bool radar_vertices(const DelaunayTriangle& t, const matrix<real4>& line, const matrix<real4>& pixel, RadarTriangle& rt)
{
    rt.v[0] = t.a;
    rt.v[1] = t.b;
    rt.v[2] = t.c;
    for (int k = 0; k < 3; ++k) {
        rt.l[k] = line.data()[rt.v[k]];
        rt.p[k] = pixel.data()[rt.v[k]];
        if (!std::isfinite(rt.l[k]) || !std::isfinite(rt.p[k])) return false;
    }
    const double d = (rt.l[2] - rt.l[0]) * (rt.p[1] - rt.p[0]) - (rt.l[1] - rt.l[0]) * (rt.p[2] - rt.p[0]);
    return d != 0;
}

// Clamps [lo, hi] (absolute coordinates, already rounded to integers) to the window
// origin .. origin + count - 1 and makes them relative; false when empty.
bool clamp_range(double lo, double hi, int origin, int count, int& first, int& last)
{
    lo = std::max(lo - origin, 0.0);
    hi = std::min(hi - origin, static_cast<double>(count) - 1);
    if (!(lo <= hi)) return false;
    first = static_cast<int>(lo);
    last = static_cast<int>(hi);
    return true;
}

// Strictly inside: the node is on the interior side of all three edges; nodes on an
// edge or a vertex are outside.
inline bool strictly_inside(const RadarTriangle& t, double L, double P)
{
    const double e0 = (t.l[1] - t.l[0]) * (P - t.p[0]) - (t.p[1] - t.p[0]) * (L - t.l[0]);
    const double e1 = (t.l[2] - t.l[1]) * (P - t.p[1]) - (t.p[2] - t.p[1]) * (L - t.l[1]);
    const double e2 = (t.l[0] - t.l[2]) * (P - t.p[2]) - (t.p[0] - t.p[2]) * (L - t.l[2]);
    return (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
}

// Plane through the vertex values u: value(L, P) = u1 + a (L - l1) + b (P - p1).
struct Plane {
    double a = 0, b = 0, u1 = 0, l1 = 0, p1 = 0;
    Plane() = default;
    Plane(const RadarTriangle& t, double u0, double u1v, double u2)
    {
        const double dl1 = t.l[1] - t.l[0], dl2 = t.l[2] - t.l[0];
        const double dp1 = t.p[1] - t.p[0], dp2 = t.p[2] - t.p[0];
        const double d = dl2 * dp1 - dl1 * dp2;
        a = ((u2 - u0) * dp1 - (u1v - u0) * dp2) / d;
        b = ((u1v - u0) * dl2 - (u2 - u0) * dl1) / d;
        u1 = u1v;
        l1 = t.l[1];
        p1 = t.p[1];
    }
    float at(double L, double P) const { return static_cast<float>(u1 + a * (L - l1) + b * (P - p1)); }
};

// Writes every node strictly inside a triangle of `tris`. geometry(t, rt) gives the
// radar triangle with its clamped node box, or false to skip t; fill(state, r, c, L,
// P) writes the layers of output node (r, c) at radar coordinates (L, P);
// prepare(rt, state) sets up the thread's State for a triangle before its nodes.
// Bands of kBandLines lines, triangles in list order (rasterise_triangles): where
// triangles overlap the last one in the list wins, whatever the thread count. The
// radar geometry is recomputed per band rather than stored (millions of triangles).
template <class State, class Geometry, class Prepare, class Fill>
void rasterise(const std::vector<DelaunayTriangle>& tris, int row0, int col0, int lines, Geometry geometry,
    Prepare prepare, Fill fill)
{
    rasterise_triangles<State>(
        tris, lines, kBandLines,
        [&](const DelaunayTriangle& tri, int& first, int& last) {
            RadarTriangle rt;
            if (!geometry(tri, rt)) return false;
            first = rt.r0;
            last = rt.r1;
            return true;
        },
        [&](const DelaunayTriangle& tri, int bandFirst, int bandLast, State& state) {
            RadarTriangle t;
            geometry(tri, t);
            prepare(t, state);
            const int r0 = std::max(t.r0, bandFirst), r1 = std::min(t.r1, bandLast);
            for (int r = r0; r <= r1; ++r) {
                const double L = static_cast<double>(row0) + r;
                for (int c = t.c0; c <= t.c1; ++c) {
                    const double P = static_cast<double>(col0) + c;
                    if (strictly_inside(t, L, P)) fill(state, r, c, L, P);
                }
            }
        });
}

} // namespace

bool triangle_interp_special(matrix<real4>& out, const matrix<real4>& line, const matrix<real4>& pixel,
    const matrix<real8>& groundRange, const matrix<real4>& values, float scale, int row0, int row1, int col0, int col1)
{
    static const char* kSizeError = "not consistent size between input and output data";
    const std::uint32_t m = line.lines();
    const bool inputsAgree = pixel.lines() == m && groundRange.lines() == m && line.pixels() == pixel.pixels()
        && groundRange.pixels() == line.pixels() && (values.empty() || values.pixels() == line.pixels());
    const long winLines = static_cast<long>(row1) - row0 + 1;
    const long winPixels = static_cast<long>(col1) - col0 + 1;
    const long layers = m > 0 ? values.lines() / m : 0;
    if (!inputsAgree || winLines < 0 || winPixels < 0 || static_cast<long>(out.lines()) != layers * winLines
        || (out.lines() > 0 && static_cast<long>(out.pixels()) != winPixels))
        throw ProcError(kSizeError);
    if (out.empty() || line.empty()) return true;

    const std::uint32_t n = line.size();
    std::vector<DelaunayPoint> points(n);
    for (std::uint32_t i = 0; i < n; ++i)
        points[i] = { static_cast<double>(scale * line.data()[i]), groundRange.data()[i] };

    const std::vector<DelaunayTriangle> tris = triangulate(points);
    points = std::vector<DelaunayPoint>();
    // Node box from ceilf(min) to floorf(max) of the vertex coordinates.
    auto geometry = [&](const DelaunayTriangle& t, RadarTriangle& rt) {
        if (!radar_vertices(t, line, pixel, rt)) return false;
        const float lmin = static_cast<float>(std::min({ rt.l[0], rt.l[1], rt.l[2] }));
        const float lmax = static_cast<float>(std::max({ rt.l[0], rt.l[1], rt.l[2] }));
        const float pmin = static_cast<float>(std::min({ rt.p[0], rt.p[1], rt.p[2] }));
        const float pmax = static_cast<float>(std::max({ rt.p[0], rt.p[1], rt.p[2] }));
        return clamp_range(std::ceil(lmin), std::floor(lmax), row0, static_cast<int>(winLines), rt.r0, rt.r1)
            && clamp_range(std::ceil(pmin), std::floor(pmax), col0, static_cast<int>(winPixels), rt.c0, rt.c1);
    };

    const std::uint32_t layerLines = static_cast<std::uint32_t>(winLines);
    rasterise<std::vector<Plane>>(
        tris, row0, col0, static_cast<int>(winLines), geometry,
        [&](const RadarTriangle& t, std::vector<Plane>& planes) {
            planes.clear();
            for (long k = 0; k < layers; ++k) {
                const real4* layer = values.data() + static_cast<size_t>(k) * n;
                planes.emplace_back(t, layer[t.v[0]], layer[t.v[1]], layer[t.v[2]]);
            }
        },
        [&](const std::vector<Plane>& planes, int r, int c, double L, double P) {
            for (size_t k = 0; k < planes.size(); ++k)
                out(static_cast<std::uint32_t>(k) * layerLines + r, c) = planes[k].at(L, P);
        });
    return true;
}

namespace {

void check_llh_shapes(const matrix<real4>& lonOut, const matrix<real4>& latOut, const matrix<real4>& hgtOut,
    const matrix<real4>& lon, const matrix<real4>& lat, const matrix<real4>& hgt, const matrix<real4>& line,
    const matrix<real4>& pixel)
{
    auto same = [](const auto& x, const auto& y) { return x.lines() == y.lines() && x.pixels() == y.pixels(); };
    if (!same(lonOut, latOut) || !same(lonOut, hgtOut))
        throw ProcError("triangle_interp_llh: the three outputs differ in size");
    if (!same(line, pixel) || !same(line, lon) || !same(line, lat) || !same(line, hgt))
        throw ProcError("triangle_interp_llh: the coordinate and value grids differ in size");
}

} // namespace

std::vector<DelaunayPoint> llh_triangulation_points(const matrix<real4>& line, const matrix<real4>& pixel,
    double scale)
{
    if (line.lines() != pixel.lines() || line.pixels() != pixel.pixels())
        throw ProcError("triangle_interp_llh: the coordinate and value grids differ in size");
    const std::uint32_t n = line.size();
    std::vector<DelaunayPoint> points(n);
    for (std::uint32_t i = 0; i < n; ++i) points[i] = { static_cast<double>(line.data()[i]), pixel.data()[i] * scale };
    return points;
}

namespace {

// Twice the signed area of (a, b, c): positive when counter-clockwise.
inline double orientation(const DelaunayPoint& a, const DelaunayPoint& b, const DelaunayPoint& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Positive when d lies inside the circle through the counter-clockwise a, b, c.
inline double in_circle(const DelaunayPoint& a, const DelaunayPoint& b, const DelaunayPoint& c, const DelaunayPoint& d)
{
    const double ax = a.x - d.x, ay = a.y - d.y, bx = b.x - d.x, by = b.y - d.y, cx = c.x - d.x, cy = c.y - d.y;
    return (ax * ax + ay * ay) * (bx * cy - by * cx) - (bx * bx + by * by) * (ax * cy - ay * cx)
        + (cx * cx + cy * cy) * (ax * by - ay * bx);
}

} // namespace

std::vector<DelaunayTriangle> lattice_triangles(const matrix<real4>& line, const matrix<real4>& pixel, double scale)
{
    const std::vector<DelaunayPoint> points = llh_triangulation_points(line, pixel, scale);
    const int rows = static_cast<int>(line.lines()), cols = static_cast<int>(line.pixels());
    if (rows < 2 || cols < 2) return {};
    // The orientation of the lattice as projected: that of its first cell's first
    // triangle; every chosen triangle must share it.
    const double sense = orientation(points[0], points[1], points[cols]);
    if (!(sense != 0)) return {};
    const bool flip = sense < 0;
    const size_t cells = static_cast<size_t>(rows - 1) * (cols - 1);
    std::vector<DelaunayTriangle> tris(2 * cells);
    int folded = 0;
#pragma omp parallel for schedule(static) reduction(| : folded)
    for (int r = 0; r < rows - 1; ++r) {
        for (int c = 0; c < cols - 1 && !folded; ++c) {
            const std::int32_t a = r * cols + c, b = a + 1, cc = a + cols, d = cc + 1;
            // Mapped in the lattice's own sense (counter-clockwise once flipped).
            auto oriented = [&](std::int32_t p, std::int32_t q, std::int32_t t) {
                const double o = orientation(points[p], points[q], points[t]);
                return flip ? -o : o;
            };
            // Split along b-cc: (a, b, cc), (b, d, cc); along a-d: (a, b, d), (a, d, cc).
            const bool splitBc = oriented(a, b, cc) > 0 && oriented(b, d, cc) > 0;
            const bool splitAd = oriented(a, b, d) > 0 && oriented(a, d, cc) > 0;
            bool useBc = splitBc;
            if (splitBc && splitAd) {
                // Both valid (a convex cell): the empty-circle choice, as Delaunay makes it.
                const DelaunayPoint& A = points[a];
                const DelaunayPoint& B = points[flip ? cc : b];
                const DelaunayPoint& C = points[flip ? b : cc];
                useBc = !(in_circle(A, B, C, points[d]) > 0);
            } else if (!splitBc && !splitAd) {
                folded = 1;
                continue;
            }
            const size_t k = 2 * (static_cast<size_t>(r) * (cols - 1) + c);
            auto put = [&](size_t at, std::int32_t p, std::int32_t q, std::int32_t t) {
                tris[at] = flip ? DelaunayTriangle { p, t, q } : DelaunayTriangle { p, q, t };
            };
            if (useBc) {
                put(k, a, b, cc);
                put(k + 1, b, d, cc);
            } else {
                put(k, a, b, d);
                put(k + 1, a, d, cc);
            }
        }
    }
    if (folded) return {};
    return tris;
}

std::vector<DelaunayTriangle> grid_triangles(const matrix<real4>& line, const matrix<real4>& pixel, double scale)
{
    std::vector<DelaunayTriangle> tris = lattice_triangles(line, pixel, scale);
    if (tris.empty()) tris = triangulate(llh_triangulation_points(line, pixel, scale));
    return tris;
}

void triangle_interp_llh(matrix<real4>& lonOut, matrix<real4>& latOut, matrix<real4>& hgtOut, const matrix<real4>& lon,
    const matrix<real4>& lat, const matrix<real4>& hgt, const matrix<real4>& line, const matrix<real4>& pixel, int row0,
    int col0, const std::vector<DelaunayTriangle>& tris)
{
    check_llh_shapes(lonOut, latOut, hgtOut, lon, lat, hgt, line, pixel);
    if (lonOut.empty() || line.empty()) return;
    const auto n = static_cast<std::int64_t>(line.size());
    for (const DelaunayTriangle& t : tris)
        if (t.a < 0 || t.b < 0 || t.c < 0 || t.a >= n || t.b >= n || t.c >= n)
            throw ProcError("triangle_interp_llh: a triangle refers to a point outside the grids");

    const int lines = static_cast<int>(lonOut.lines()), pixels = static_cast<int>(lonOut.pixels());
    auto geometry = [&](const DelaunayTriangle& t, RadarTriangle& rt) {
        if (!radar_vertices(t, line, pixel, rt)) return false;
        for (int k = 0; k < 3; ++k)
            if (rt.l[k] == kNoData || rt.p[k] == kNoData) return false;
        // Rounded node range relative to the window, round(t) = floor(t + 0.5).
        const double rlo = std::floor(std::min({ rt.l[0], rt.l[1], rt.l[2] }) - row0 + 0.5);
        const double rhi = std::floor(std::max({ rt.l[0], rt.l[1], rt.l[2] }) - row0 + 0.5);
        const double clo = std::floor(std::min({ rt.p[0], rt.p[1], rt.p[2] }) - col0 + 0.5);
        const double chi = std::floor(std::max({ rt.p[0], rt.p[1], rt.p[2] }) - col0 + 0.5);
        return clamp_range(rlo, rhi, 0, lines, rt.r0, rt.r1) && clamp_range(clo, chi, 0, pixels, rt.c0, rt.c1);
    };

    struct Planes {
        Plane lon, lat, hgt;
    };
    rasterise<Planes>(
        tris, row0, col0, lines, geometry,
        [&](const RadarTriangle& t, Planes& pl) {
            auto plane = [&](const matrix<real4>& u) {
                return Plane(t, u.data()[t.v[0]], u.data()[t.v[1]], u.data()[t.v[2]]);
            };
            pl = Planes { plane(lon), plane(lat), plane(hgt) };
        },
        [&](const Planes& pl, int r, int c, double L, double P) {
            lonOut(r, c) = pl.lon.at(L, P);
            latOut(r, c) = pl.lat.at(L, P);
            hgtOut(r, c) = pl.hgt.at(L, P);
        });
}

void triangle_interp_llh(matrix<real4>& lonOut, matrix<real4>& latOut, matrix<real4>& hgtOut, const matrix<real4>& lon,
    const matrix<real4>& lat, const matrix<real4>& hgt, const matrix<real4>& line, const matrix<real4>& pixel, int row0,
    int /*row1*/, int col0, int /*col1*/, double scale)
{
    check_llh_shapes(lonOut, latOut, hgtOut, lon, lat, hgt, line, pixel);
    if (lonOut.empty() || line.empty()) return;
    const std::vector<DelaunayTriangle> tris = triangulate(llh_triangulation_points(line, pixel, scale));
    triangle_interp_llh(lonOut, latOut, hgtOut, lon, lat, hgt, line, pixel, row0, col0, tris);
}
