/*
 * Plane tests on longitude/latitude rings, and readers that append an area of interest to a
 * caller's ring. Edge crossing is a pairwise segment test, nesting adds a bounding-box test, and
 * containment counts ray crossings. The KML and text readers share one strict number parser and
 * close the ring they append.
 */
#include "foundation/polygon.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"

namespace {

double cross(double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; }

bool closed_ring(const std::vector<GeoPoint>& ring) { return ring.size() >= 2 && ring.front() == ring.back(); }

// Bounding box over all points but the closing one.
struct Box {
    double minLon, maxLon, minLat, maxLat;
};

// Needs a non-empty ring; the last point is skipped as a repeat of the first, so a 5-point closed
// square uses points 0 to 3.
Box ring_box(const std::vector<GeoPoint>& ring)
{
    Box b{ring[0].lon, ring[0].lon, ring[0].lat, ring[0].lat};
    for (size_t k = 1; k + 1 < ring.size(); ++k) {
        b.minLon = std::min(b.minLon, ring[k].lon);
        b.maxLon = std::max(b.maxLon, ring[k].lon);
        b.minLat = std::min(b.minLat, ring[k].lat);
        b.maxLat = std::max(b.maxLat, ring[k].lat);
    }
    return b;
}

bool strictly_inside(const Box& in, const Box& out)
{
    return in.maxLat < out.maxLat && in.minLat > out.minLat && in.maxLon < out.maxLon && in.minLon > out.minLon;
}

} // namespace

bool polygon_edges_cross(const std::vector<GeoPoint>& ring1, const std::vector<GeoPoint>& ring2)
{
    if (!closed_ring(ring1) || !closed_ring(ring2)) return false;
    for (size_t m = 0; m + 1 < ring2.size(); ++m) {
        const GeoPoint& P = ring2[m];
        const GeoPoint& Q = ring2[m + 1];
        for (size_t n = 0; n + 1 < ring1.size(); ++n) {
            const GeoPoint& A = ring1[n];
            const GeoPoint& B = ring1[n + 1];
            // P and Q on either side of (or on) the line AB, and A and B on either
            // side of (or on) the line PQ.
            const double c1 = cross(Q.lon - A.lon, Q.lat - A.lat, B.lon - A.lon, B.lat - A.lat) *
                              cross(P.lon - A.lon, P.lat - A.lat, B.lon - A.lon, B.lat - A.lat);
            // Each product is negative when its two points lie on opposite sides of the other
            // segment's line; for A(0,0), B(2,0), P(1,-1), Q(1,1) both products are -4, so the
            // edges cross. Collinear edges give 0 for both and also pass, as does anything within
            // the absolute 1e-8 tolerance.
            const double c2 = cross(P.lon - B.lon, P.lat - B.lat, P.lon - Q.lon, P.lat - Q.lat) *
                              cross(P.lon - A.lon, P.lat - A.lat, P.lon - Q.lon, P.lat - Q.lat);
            if (c1 <= 1e-8 && c2 <= 1e-8) return true;
        }
    }
    return false;
}

bool polygons_nested(const std::vector<GeoPoint>& ring1, const std::vector<GeoPoint>& ring2)
{
    if (ring1.size() < 2 || ring2.size() < 2) return false;
    if (polygon_edges_cross(ring1, ring2)) return false;
    const Box b1 = ring_box(ring1);
    const Box b2 = ring_box(ring2);
    // Either ring may be the outer one.
    return strictly_inside(b2, b1) || strictly_inside(b1, b2);
}

bool point_in_polygon(const std::vector<GeoPoint>& polygon, double x, double y)
{
    const std::size_t n = polygon.size();
    if (n < 3) return false;
    // For the square (0,0), (2,0), (2,2), (0,2) and the point (1,1), only the edge at lon 2 is
    // crossed to the right of x = 1, so inside flips once to true.
    bool inside = false;
    // j trails i and starts at the last vertex, so the edge back to the first vertex is tested
    // too; a repeated closing vertex only adds a zero-length edge, which never straddles, and
    // straddling also keeps the division from meeting equal latitudes.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const GeoPoint& a = polygon[i];
        const GeoPoint& b = polygon[j];
        // Edges that straddle the horizontal line through the point, crossed to its right.
        if ((a.lat > y) != (b.lat > y) && x < (b.lon - a.lon) * (y - a.lat) / (b.lat - a.lat) + a.lon)
            inside = !inside;
    }
    return inside;
}

namespace {

// The whole string must be one finite number: "12.5" passes, while "12.5x", "inf", "nan" and
// out-of-range values fail.
bool parse_double(const std::string& text, double& value)
{
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtod(begin, &end);
    return end != begin && *end == '\0' && errno != ERANGE && std::isfinite(value);
}

// First child element of `parent` named `name`; null when there is none.
pugi::xml_node first_child_element(pugi::xml_node parent, const char* name)
{
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && std::strcmp(c.name(), name) == 0) return c;
    return pugi::xml_node();
}

} // namespace

bool read_kml_polygon(const std::string& path, std::vector<GeoPoint>& ring)
{
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str())) return false;
    pugi::xml_node e = doc.document_element();
    // Each name is looked up among the children of the previous match, so only the first element
    // of each name is followed; a missing one leaves a null node, caught by the next round or by
    // the type test below.
    for (const char* name : {"Document", "Placemark", "Polygon", "outerBoundaryIs", "LinearRing", "coordinates"}) {
        if (!e) return false;
        e = first_child_element(e, name);
    }
    // The coordinates are the element's leading text.
    const pugi::xml_node text = e.first_child();
    if (text.type() != pugi::node_pcdata && text.type() != pugi::node_cdata) return false;

    std::vector<GeoPoint> points;
    std::istringstream tuples(text.value());
    std::string tuple;
    while (tuples >> tuple) {
        const size_t c1 = tuple.find(',');
        if (c1 == std::string::npos) return false;
        const size_t c2 = tuple.find(',', c1 + 1);
        GeoPoint p;
        // The latitude runs to the second comma or to the end, so "10.5,47.25,300" gives lon 10.5
        // and lat 47.25 and drops the height.
        if (!parse_double(tuple.substr(0, c1), p.lon) ||
            !parse_double(tuple.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1), p.lat))
            return false;
        points.push_back(p);
    }
    if (points.empty()) return false;
    // The caller's ring is touched only after every tuple parsed, and gets exactly one closing
    // point whether or not the file repeated the first.
    if (points.size() > 1 && points.back() == points.front()) points.pop_back();
    ring.insert(ring.end(), points.begin(), points.end());
    ring.push_back(points.front());
    return true;
}

bool read_txt_polygon(const std::string& path, std::vector<GeoPoint>& ring, std::size_t maxPoints)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<double> numbers;
    std::string word;
    while (in >> word) {
        double v;
        if (!parse_double(word, v))
            throw_proc_error("area of interest file %s holds \"%s\", which is not a number \n", path.c_str(),
                             word.c_str());
        numbers.push_back(v);
        // Counts whole pairs, so with maxPoints 3 the eighth number throws.
        if (maxPoints > 0 && numbers.size() / 2 > maxPoints)
            throw_proc_error("read Regoin fault, the file is something wrong.\n%s", path.c_str());
    }
    if (numbers.size() % 2 != 0)
        throw_proc_error("area of interest file %s holds %zu numbers, not longitude/latitude pairs \n", path.c_str(),
                         numbers.size());
    std::vector<GeoPoint> points;
    for (size_t k = 0; k < numbers.size(); k += 2) points.push_back({numbers[k], numbers[k + 1]});
    const size_t count = points.size();
    if (count >= 3 && points.front() != points.back()) points.push_back(points.front());
    ring.insert(ring.end(), points.begin(), points.end());
    // count is taken before closing; the points are appended even when false is returned, and an
    // empty file appends nothing.
    return count > 3;
}

bool dem_extent_polygon(const std::string& path, std::vector<GeoPoint>& ring)
{
    DemRaster dem;
    dem.open(path);
    ring.push_back({dem.west, dem.north});
    ring.push_back({dem.east, dem.north});
    ring.push_back({dem.east, dem.south});
    ring.push_back({dem.west, dem.south});
    ring.push_back({dem.west, dem.north});
    dem.close();
    return true;
}
