#pragma once
// Scattered samples with known radar coordinates (one per node of a DEM grid)
// resampled onto a regular window of radar lines and pixels: the samples are
// triangulated (Delaunay, foundation/delaunay.h) once per call and every radar node
// strictly inside a triangle gets, for every value layer, the plane through the
// triangle's three vertex values. The interpolation is always linear in radar
// (line, pixel) coordinates; the plane in which the triangulation is built only
// decides which samples are joined.
//
// Output node (r, c) is radar line row0 + r, radar pixel col0 + c. Nodes that no
// triangle covers keep their value. Where triangles overlap in radar coordinates
// (layover), a node keeps the value of the triangle that comes last in the
// triangulation's order, whatever the number of threads. Triangles whose vertices
// are collinear in radar coordinates, or have a NaN coordinate, write nothing.
#include <vector>

#include "foundation/delaunay.h"
#include "foundation/matrix.h"

// Amplitude-simulation member. `line`, `pixel` (float32) and `groundRange` (float64)
// hold one sample per node (same shape, m lines); `values` stacks K = values.lines / m
// layers vertically. The triangulation plane is (scale * line, groundRange). Per
// triangle the nodes from ceilf(min) to floorf(max) of its vertex coordinates (per
// axis, clamped to row0..row1, col0..col1) are tested.
// `out` must be K * (row1 - row0 + 1) lines x (col1 - col0 + 1) pixels, layer k from
// line k * (row1 - row0 + 1); else throws ProcError "not consistent size between input
// and output data" before triangulating (also when the inputs disagree in shape).
// Returns true.
bool triangle_interp_special(matrix<real4>& out, const matrix<real4>& line, const matrix<real4>& pixel,
                             const matrix<real8>& groundRange, const matrix<real4>& values, float scale,
                             int row0, int row1, int col0, int col1);

// Burst radar-coding member: three value grids (longitude, latitude, height) into
// three outputs of the shape of lonOut; the window is row0, col0 and lonOut's size
// (row1 and col1 are not used). The triangulation plane is (line, scale * pixel).
// Triangles with a vertex line or pixel of -32768 (no data) are skipped. Per triangle
// the nodes from round(min - origin) to round(max - origin), round(t) = floor(t + 0.5),
// clamped to the window, are tested. Throws ProcError when the outputs or the inputs
// differ in shape (writing would otherwise run past an array).
void triangle_interp_llh(matrix<real4>& lonOut, matrix<real4>& latOut, matrix<real4>& hgtOut,
                         const matrix<real4>& lon, const matrix<real4>& lat, const matrix<real4>& hgt,
                         const matrix<real4>& line, const matrix<real4>& pixel, int row0, int row1, int col0,
                         int col1, double scale);

// The same with the triangulation given: `triangles` must be triangulate() of the
// points (line, scale * pixel), node i being point i; a caller that interpolates
// several value sets on one point set triangulates it once. A triangle index outside
// the grids throws ProcError.
void triangle_interp_llh(matrix<real4>& lonOut, matrix<real4>& latOut, matrix<real4>& hgtOut,
                         const matrix<real4>& lon, const matrix<real4>& lat, const matrix<real4>& hgt,
                         const matrix<real4>& line, const matrix<real4>& pixel, int row0, int col0,
                         const std::vector<DelaunayTriangle>& triangles);

// The DEM lattice's own triangulation of the nodes of a grid projected to (line,
// scale * pixel), node (r, c) being point r * cols + c: two triangles per cell, split
// along the diagonal the empty-circle test prefers (where both splits are valid),
// counter-clockwise, cells row by row. Where the projection keeps every chosen triangle
// of one orientation the lattice is a triangulation of the projected nodes (not always
// the Delaunay one, but the same nodes joined as on the ground). Empty when it folds
// the lattice (layover, a cell with no valid split, a non-finite or repeated node), or
// the grid has fewer than 2 x 2 nodes: the lattice is then no triangulation.
std::vector<DelaunayTriangle> lattice_triangles(const matrix<real4>& line, const matrix<real4>& pixel, double scale);

// lattice_triangles, or where it is empty the Delaunay triangulation of
// llh_triangulation_points: the triangles for triangle_interp_llh of a projected grid.
std::vector<DelaunayTriangle> grid_triangles(const matrix<real4>& line, const matrix<real4>& pixel, double scale);

// The points (line, scale * pixel) of triangle_interp_llh's triangulation plane.
std::vector<DelaunayPoint> llh_triangulation_points(const matrix<real4>& line, const matrix<real4>& pixel,
                                                    double scale);
