#pragma once
// Delaunay triangulation of scattered plane points and linear interpolation of
// values given at such points onto a regular grid.
//
// triangulate() is the one entry to the triangulation library (CGAL's
// Delaunay_triangulation_2 with exact predicates); every caller that needs
// triangles of scattered points goes through it.
#include <cstdint>
#include <vector>

#include "foundation/matrix.h"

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
