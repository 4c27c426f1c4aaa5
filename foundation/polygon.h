#pragma once
// Plane geometry on longitude/latitude (degrees, no projection, no wrap at 180)
// and the three area-of-interest readers (KML polygon, text list of pairs, raster
// extent). A ring is a vector of GeoPoint whose last point repeats the first.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

struct GeoPoint {
    double lon = 0;
    double lat = 0;
    friend bool operator==(const GeoPoint& a, const GeoPoint& b) { return a.lon == b.lon && a.lat == b.lat; }
    friend bool operator!=(const GeoPoint& a, const GeoPoint& b) { return !(a == b); }
};

// True when (x, y) lies inside the triangle of vertices (xs[k], ys[k]), whichever
// the orientation; points on an edge may go either way. Inline, so that the
// triangulation code (and the programs that use only it) does not link this file's
// raster and XML dependencies.
inline bool in_triangle(const std::array<double, 3>& xs, const std::array<double, 3>& ys, double x, double y)
{
    const bool t1 = (xs[2] - xs[0]) * (y - ys[0]) > (ys[2] - ys[0]) * (x - xs[0]);
    const bool t2 = (xs[0] - xs[1]) * (y - ys[1]) > (ys[0] - ys[1]) * (x - xs[1]);
    const bool t3 = (xs[1] - xs[2]) * (y - ys[2]) > (ys[1] - ys[2]) * (x - xs[2]);
    return (t1 && t2 && t3) || (!t1 && !t2 && !t3);
}

// True when some edge of ring2 meets some edge of ring1. Touching edges count, and
// so do edges on one straight line (overlapping or not). False when either ring is
// not closed or has fewer than two points.
bool polygon_edges_cross(const std::vector<GeoPoint>& ring1, const std::vector<GeoPoint>& ring2);

// True when (x, y) lies inside the polygon by the even-odd rule: a ray from the point
// crosses its edges an odd number of times. The polygon is closed implicitly (a last
// vertex repeating the first changes nothing); x pairs with lon, y with lat, so plane
// coordinates of any kind can be tested. Fewer than 3 vertices contain nothing.
bool point_in_polygon(const std::vector<GeoPoint>& polygon, double x, double y);

// False when the rings' edges cross; otherwise true when the bounding box of one
// ring lies strictly inside that of the other (a bounding-box test).
bool polygons_nested(const std::vector<GeoPoint>& ring1, const std::vector<GeoPoint>& ring2);

// Reads Document/Placemark/Polygon/outerBoundaryIs/LinearRing/coordinates below the
// root of a KML file ("lon,lat[,h]" tuples separated by white space) and appends
// the closed ring to `ring`: a last tuple equal to the first is dropped, then the
// first point is appended once more. False when the file cannot be parsed, an
// element is missing or a tuple has no latitude.
bool read_kml_polygon(const std::string& path, std::vector<GeoPoint>& ring);

// Reads white-space separated "lon lat" pairs to the end of the file and appends
// them; with at least 3 points and a first point differing from the last, the first
// is appended once more. Returns true when more than 3 points were read (before
// closing), false when the file cannot be opened or holds 3 points or fewer.
// Throws ProcError when the file holds text that is not a number or an odd count
// of numbers. With maxPoints above 0, throws "read Regoin fault, the file is
// something wrong.\n<path>" as soon as more than maxPoints points were read.
bool read_txt_polygon(const std::string& path, std::vector<GeoPoint>& ring, std::size_t maxPoints = 0);

// Appends the closed extent ring (west, north), (east, north), (east, south),
// (west, south), (west, north) of a raster, taken as DemRaster does. Throws
// "can not open DEM: <path> !\n" when GDAL cannot open the file. Returns true.
bool dem_extent_polygon(const std::string& path, std::vector<GeoPoint>& ring);
