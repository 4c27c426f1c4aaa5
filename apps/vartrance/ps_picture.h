#pragma once
// The PS picture: the geocoded mean amplitude in grey with every persistent-scatterer
// candidate marked, on the grid of the geocoded mean maps (rows north to south,
// columns west to east).
//
// Cell values: the amplitude limited to 0..clip, where clip is 2.5 times the mean of
// all amplitude cells (zero cells included); a candidate takes psValue = clip / 0.9,
// one step above every amplitude, so that the picture's colour scale (black 0, white
// 0.9, magenta from 0.91 on, over 0..psValue) draws candidates magenta. Cell (0, 0) is
// always psValue, so every picture reaches the top of the scale.
#include <string>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/polygon.h"
#include "vartrance/dem_radarcode.h"

// A candidate: mean coherence strictly above the threshold (NaN never is) and, with a
// polygon of 3 or more vertices, inside it by the even-odd rule, where a point's x is
// its column and y its row (GeoPoint::lon and ::lat). Polygons of fewer vertices
// restrict nothing. Turns `amplitude` into the picture in place; both grids have the
// same size.
void mark_ps_candidates(const matrix<real4>& coherence, matrix<real4>& amplitude, float cohThreshold,
                        const std::vector<GeoPoint>& polygon);

// Reads <outputIntfListDir>/meanCOH_geocode.tif whole and the same block of
// meanAMP_geocode.tif from its top left, and returns the picture. Throws the raster
// reader's errors (a missing map among them).
matrix<real4> make_ps_picture(const std::string& outputIntfListDir, float cohThreshold,
                              const std::vector<GeoPoint>& polygon);

// The PS polygon drawn on the picture (x = column, y = row) in longitude/latitude of the
// geocoded grid: lon = x lonStep + lonMin, lat = latMax - y latStep, from the vertices
// taken as 32-bit floats and kept as 32-bit floats.
std::vector<GeoPoint> plot_polygon_to_geo(const std::vector<GeoPoint>& plotPolygon, const PsGridExtent& extent);
