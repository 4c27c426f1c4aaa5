#pragma once
// Delaunay triangulation of scattered plane points and linear interpolation of
// values given at such points onto a regular grid.
//
// triangulate() is the one entry to the triangulation library (CGAL's
// Delaunay_triangulation_2 with exact predicates); every caller that needs
// triangles of scattered points goes through it.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/proc_error.h"

struct DelaunayPoint {
    double x = 0;
    double y = 0;
};

// One triangle as three indices into the point list handed to triangulate().
struct DelaunayTriangle {
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    friend bool operator==(const DelaunayTriangle& l, const DelaunayTriangle& r)
    {
        return l.a == r.a && l.b == r.b && l.c == r.c;
    }
};

// Triangles of the Delaunay triangulation of `points`, each counter-clockwise
// (positive area in a right-handed x/y plane). Points at the same position are
// merged: the triangles refer to the lowest index among them. Points with a
// non-finite coordinate are left out. Fewer than three distinct points, or points
// that all lie on one line, give no triangles. The order of the triangles is
// unspecified. Throws ProcError when there are 2^31 points or more.
std::vector<DelaunayTriangle> triangulate(const std::vector<DelaunayPoint>& points);

// The same with `strips` strips: at 1 one triangulation of all points; above, the
// strips (each widened by about 8 point spacings on both sides) are triangulated in
// parallel, and each keeps the triangles whose circumcircle holds no point of the whole
// set (by exact predicates), which are the whole set's. The triangles that reach
// beyond every strip (long edges along a hull or across sparse parts) are completed
// from the triangulation of the points around the holes they leave. Should the count
// still fall short of the whole set's (2n - 2 - hull points), or the strips be too
// narrow for their margins, the points are triangulated as one. Where four or more
// points lie on one circle the choice of diagonals may differ from the single
// triangulation's, and the order of the triangles differs from it.
std::vector<DelaunayTriangle> triangulate(const std::vector<DelaunayPoint>& points, int strips);

// Strips for triangulating `points` points on all OpenMP threads: two per thread (half
// of them triangulated at a time hold less memory than one triangulation of all
// points), at most one per 200000 points.
int parallel_strips(std::size_t points);

namespace delaunay_detail {
// The strips' part of triangulate(points, strips) alone: false (triangles empty) where
// it would triangulate the points as one.
bool triangulate_in_strips(const std::vector<DelaunayPoint>& points, int strips,
                           std::vector<DelaunayTriangle>& triangles);
} // namespace delaunay_detail

// Linear interpolation of scattered values onto the grid `grid` (lines x pixels,
// allocated and filled beforehand by the caller).
//
// Point k lies at X = xs[k] (the grid's line direction) and Y = ys[k] (pixel
// direction) with the value values[k]; the three matrices hold the same number of
// elements. Grid node (i, j) lies at X = i + xOffset, Y = j + yOffset. The points
// are triangulated at (X, yScale * Y); yScale only changes the triangles, the
// interpolation itself runs in unscaled coordinates. Every node inside a triangle
// (by in_triangle) gets the value of the plane through its three vertices; nodes
// outside every triangle keep their value. Triangles with a vertex coordinate equal
// to -32768 (no data) and triangles of zero area are skipped. xEnd and yEnd are
// accepted for the callers' convenience and not used.
// Throws ProcError when the three point matrices differ in element count.
void griddatalinear(const matrix<real4>& xs, const matrix<real4>& ys, const matrix<real4>& values,
                    int xOffset, int xEnd, int yOffset, int yEnd, double yScale, matrix<real4>& grid);

// The triangulation griddatalinear makes: triangulate() of the points
// (xs[k], yScale * ys[k]), in `strips` strips. Throws ProcError when xs and ys differ in
// element count.
std::vector<DelaunayTriangle> triangulate_scaled(const matrix<real4>& xs, const matrix<real4>& ys, double yScale,
                                                int strips = 1);

// Every triangle of triangulate_scaled(xs, ys, yScale, strips) that holds a node of the
// grid rows firstRow .. lastRow and columns firstCol .. lastCol (node (i, j) at X = i,
// Y = j), and possibly others: gridding them onto that grid gives each node the values
// of the same triangles (in another order where triangles share a node). Only the
// points within about 8 point spacings of the grid are triangulated when that is shown
// to change none of those triangles: the grid's corners lie in the kept points'
// triangles, and the circumcircle of every kept triangle near the grid lies inside the
// kept area (so that no point left out can be in it). Otherwise all points are
// triangulated. Throws ProcError when xs and ys differ in element count.
std::vector<DelaunayTriangle> triangulate_scaled_for_grid(const matrix<real4>& xs, const matrix<real4>& ys,
                                                         double yScale, int strips, int firstRow, int lastRow,
                                                         int firstCol, int lastCol);

// griddatalinear on triangles already made (by triangulate_scaled of the same
// points), so that several sets of values at one set of points share one
// triangulation. Throws ProcError when the point matrices differ in element count or
// a triangle refers to a point beyond them.
void griddatalinear(const std::vector<DelaunayTriangle>& triangles, const matrix<real4>& xs, const matrix<real4>& ys,
                    const matrix<real4>& values, int xOffset, int yOffset, matrix<real4>& grid);

// One set of values at the points and the grid it is interpolated onto.
struct GridLayer {
    const matrix<real4>* values;
    matrix<real4>* grid;
};

// griddatalinear of several value sets at once: each triangle is looked up once and
// its nodes get every layer's plane, each layer exactly as its own pass would give
// it. Throws ProcError as the one-layer form, and when the grids differ in shape.
void griddatalinear(const std::vector<DelaunayTriangle>& triangles, const matrix<real4>& xs, const matrix<real4>& ys,
                    const std::vector<GridLayer>& layers, int xOffset, int yOffset);

// Deterministic parallel rasterisation of triangles onto the rows 0 .. lines-1 of a
// grid. rows(t, first, last) gives the (clamped) rows triangle t may cover, or false
// to skip it; visit(t, bandFirst, bandLast, state) writes the triangle's nodes in rows
// bandFirst .. bandLast. The rows are cut into bands of `bandLines`; each band is
// handled by one thread, which visits the triangles reaching it in list order, so a
// node is written by the same triangles in the same order as in one serial pass
// (where triangles overlap the last one wins), whatever the number of threads. State
// is per-thread scratch, default-constructed once per thread. An error inside the
// parallel loop is rethrown after it.
template <class State, class Rows, class Visit>
void rasterise_triangles(const std::vector<DelaunayTriangle>& tris, int lines, int bandLines, Rows rows, Visit visit)
{
    if (lines <= 0 || tris.empty() || bandLines < 1) return;
    const long long count = static_cast<long long>(tris.size());
    std::vector<std::int32_t> firstBand(tris.size()), lastBand(tris.size());
#pragma omp parallel for schedule(static)
    for (long long k = 0; k < count; ++k) {
        int first = 0, last = -1;
        if (rows(tris[k], first, last) && first <= last) {
            firstBand[k] = first / bandLines;
            lastBand[k] = last / bandLines;
        } else {
            firstBand[k] = 1;
            lastBand[k] = 0;
        }
    }
    const int bands = (lines + bandLines - 1) / bandLines;
    // Each band's triangles in list order, gathered on all threads: the list is cut in
    // runs, each run's triangles counted and then placed per band after those of the
    // runs before it.
    const auto bandCount = static_cast<std::size_t>(bands);
    const long long runs = std::max(1LL, std::min<long long>(omp_get_max_threads(), count / 4096));
    const auto runBegin = [&](long long r) { return count * r / runs; };
    std::vector<std::size_t> place(static_cast<std::size_t>(runs) * bandCount, 0);
#pragma omp parallel for schedule(static, 1)
    for (long long r = 0; r < runs; ++r) {
        std::size_t* mine = place.data() + static_cast<std::size_t>(r) * bandCount;
        for (long long k = runBegin(r); k < runBegin(r + 1); ++k)
            for (int b = firstBand[k]; b <= lastBand[k]; ++b) ++mine[b];
    }
    std::vector<std::size_t> start(bandCount + 1, 0);
    for (std::size_t b = 0, at = 0; b < bandCount; ++b) {
        start[b] = at;
        for (long long r = 0; r < runs; ++r) {
            std::size_t& p = place[static_cast<std::size_t>(r) * bandCount + b];
            const std::size_t n = p;
            p = at;
            at += n;
        }
        start[b + 1] = at;
    }
    std::vector<std::uint32_t> members(start[bandCount]);
#pragma omp parallel for schedule(static, 1)
    for (long long r = 0; r < runs; ++r) {
        std::size_t* next = place.data() + static_cast<std::size_t>(r) * bandCount;
        for (long long k = runBegin(r); k < runBegin(r + 1); ++k)
            for (int b = firstBand[k]; b <= lastBand[k]; ++b) members[next[b]++] = static_cast<std::uint32_t>(k);
    }
    std::vector<std::int32_t>().swap(firstBand);
    std::vector<std::int32_t>().swap(lastBand);

    OmpExceptionCapture errors;
#pragma omp parallel
    {
        State state{};
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < bands; ++b) {
            errors.run([&] {
                const int bandFirst = b * bandLines;
                const int bandLast = std::min(lines, bandFirst + bandLines) - 1;
                for (std::size_t m = start[b]; m < start[b + 1]; ++m)
                    visit(tris[members[m]], bandFirst, bandLast, state);
            });
        }
    }
    errors.rethrow();
}
