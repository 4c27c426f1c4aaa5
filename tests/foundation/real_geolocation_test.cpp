// The geometry code on a real Sentinel-1 IW SLC product: every point of each
// subswath's annotation geolocation grid (azimuth time, two-way slant-range time,
// height) is placed on the Earth with the orbit fitted to the annotation's own state
// vectors and compared with the grid's latitude and longitude; and the grid's
// latitude, longitude and height are converted back to radar times.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "foundation/range_doppler.h"
#include "tests/test_support.h"

namespace {

// Factor from degrees to radians: the annotation gives latitude and longitude in degrees, and each
// value passed to ell2xyz is multiplied by it, while the values from xyz2ell go back into ell2xyz
// unchanged.
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

// Seconds of day of an annotation UTC stamp "yyyy-mm-ddThh:mm:ss.ffffff".
double secondsOfDay(const std::string& stamp)
{
    // The date fields are read only so the pattern matches; just hours, minutes and seconds enter
    // the result. For example, "2020-05-11T13:51:19.5" gives 13 * 3600 + 51 * 60 + 19.5 = 49879.5.
    // A stamp that does not parse marks the test failed without stopping it.
    int y, mo, d, h, mi;
    double s;
    if (std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &mo, &d, &h, &mi, &s) != 6)
        ADD_FAILURE() << "bad time stamp " << stamp;
    return h * 3600.0 + mi * 60.0 + s;
}

// An absent element throws, naming the element, so a malformed annotation stops readAnnotation
// instead of yielding empty nodes and zero values.
pugi::xml_node child(pugi::xml_node node, const char* name)
{
    const pugi::xml_node e = node.child(name);
    if (!e) throw std::runtime_error(std::string("missing element ") + name);
    return e;
}

std::string text(pugi::xml_node node, const char* name) { return child(node, name).child_value(); }

// std::stod throws on text that does not begin with a number.
double number(pugi::xml_node node, const char* name) { return std::stod(text(node, name)); }

// rangeTime holds the one-way time, half of the annotation's two-way slant-range time, and the
// angles are in degrees.
struct GridPoint {
    double azimuthTime, rangeTime, lat_deg, lon_deg, height;
};

struct Annotation {
    // Parallel arrays filled in document order, with count kept equal to their length.
    OrbitStateVectors stateVectors;
    std::vector<GridPoint> grid;
};

// Reads the state vectors and every geolocation grid point of one subswath annotation, throwing if
// the file or a required element is missing.
Annotation readAnnotation(const std::string& path)
{
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str())) throw std::runtime_error("cannot load " + path);
    const pugi::xml_node product = child(doc, "product");
    Annotation a;
    const pugi::xml_node list = child(child(product, "generalAnnotation"), "orbitList");
    for (pugi::xml_node o : list.children("orbit")) {
        OrbitStateVectors& sv = a.stateVectors;
        sv.time.push_back(secondsOfDay(text(o, "time")));
        const pugi::xml_node p = child(o, "position");
        const pugi::xml_node v = child(o, "velocity");
        sv.x.push_back(number(p, "x")), sv.y.push_back(number(p, "y")), sv.z.push_back(number(p, "z"));
        sv.vx.push_back(number(v, "x")), sv.vy.push_back(number(v, "y")), sv.vz.push_back(number(v, "z"));
        ++sv.count;
    }
    const pugi::xml_node grid = child(child(product, "geolocationGrid"), "geolocationGridPointList");
    for (pugi::xml_node g : grid.children("geolocationGridPoint"))
        a.grid.push_back({secondsOfDay(text(g, "azimuthTime")), 0.5 * number(g, "slantRangeTime"),
                          number(g, "latitude"), number(g, "longitude"), number(g, "height")});
    return a;
}

// Nearest-rank percentile of a sorted copy, with k = ceil(q n) - 1. For n = 210: q = 0.5 gives k =
// 104, q = 0.95 gives ceil(199.5) - 1 = 199, and q = 1.0 gives 209, the maximum. The min keeps k
// in range; v must not be empty.
double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const size_t k = static_cast<size_t>(std::ceil(q * v.size())) - 1;
    return v[std::min(k, v.size() - 1)];
}

class RealGeolocation : public ::testing::Test {
protected:
    // Runs once for the suite: it unpacks the real product into a temporary folder that lives in
    // dir_ until TearDownTestSuite. It then loads the VV annotation of IW1, IW2 and IW3 into slots
    // 0 to 2, chosen by file name prefix. A slot with no matching file keeps an empty Annotation,
    // which the test's count assertion rejects.
    static void SetUpTestSuite()
    {
        dir_ = new testsupport::TempDir();
        const std::string safe = testsupport::unpack_real_product(dir_->path());
        for (const auto& entry : std::filesystem::directory_iterator(safe + "/annotation")) {
            const std::string name = entry.path().filename().string();
            for (int sw = 1; sw <= 3; ++sw)
                if (name.rfind("s1a-iw" + std::to_string(sw) + "-slc-vv-", 0) == 0)
                    annotations_[sw - 1] = readAnnotation(entry.path().string());
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static testsupport::TempDir* dir_;
    static Annotation annotations_[3];
};
testsupport::TempDir* RealGeolocation::dir_ = nullptr;
Annotation RealGeolocation::annotations_[3];

TEST_F(RealGeolocation, GridPointsFromTheAnnotationOrbit)
{
    const Ellipsoid ell;
    // Every subswath is checked with both orbit codes, so each fitting method has to meet the same
    // bounds.
    for (int code : {kOrbitAutoPolynomial, kOrbitLagrange}) {
        for (int sw = 0; sw < 3; ++sw) {
            const Annotation& a = annotations_[sw];
            // The counts this product's annotations hold: 17 state vectors and 210 grid points per
            // subswath.
            ASSERT_EQ(a.stateVectors.count, 17);
            ASSERT_EQ(a.grid.size(), 210u);
            Orbit orbit;
            orbit.initialize(a.stateVectors, code);
            // An empty orbit means initialize failed; failureReason carries the cause into the
            // assertion message.
            ASSERT_FALSE(orbit.empty()) << orbit.failureReason();

            // Start the iteration from the middle of the grid on the ellipsoid.
            BurstParams burst;
            // The start point is the plain mean of the grid's latitudes and longitudes in degrees,
            // placed at height 0.
            double latSum = 0, lonSum = 0;
            for (const GridPoint& g : a.grid) latSum += g.lat_deg, lonSum += g.lon_deg;
            burst.centre = ell.ell2xyz(latSum / a.grid.size() * kDeg, lonSum / a.grid.size() * kDeg, 0.0);
            // The middle of the grid's azimuth span, halfway between its first and last points.
            burst.midAzimuthTime = 0.5 * (a.grid.front().azimuthTime + a.grid.back().azimuthTime);

            std::vector<double> horizontal, azimuthM, rangeM;
            for (const GridPoint& g : a.grid) {
                Vec3 P;
                // Places the grid point's radar times on the Earth at the grid's own height, so
                // only the horizontal position can differ.
                times2xyz(g.azimuthTime, g.rangeTime, ell, burst, orbit, P, g.height, 10, 1e-6);
                double lat = 0, lon = 0;
                ell.xyz2ell(P, lat, lon);
                // Both positions at the grid's height: their distance is horizontal.
                const Vec3 mine = ell.ell2xyz(lat, lon, g.height);
                const Vec3 theirs = ell.ell2xyz(g.lat_deg * kDeg, g.lon_deg * kDeg, g.height);
                horizontal.push_back(norm(mine - theirs));

                double tAz = 0, tRg = 0;
                // Inverse check: the grid's own latitude, longitude and height go back to radar
                // times.
                xyz2times(tAz, tRg, burst, orbit, theirs, 10, 1e-10);
                // The azimuth time error becomes metres through the orbit speed at the found time.
                // The one-way range time error becomes slant metres through the speed of light, so
                // 1e-10 s is about 3 cm.
                azimuthM.push_back(std::fabs(tAz - g.azimuthTime) * norm(orbit.velocity(tAz)));
                rangeM.push_back(std::fabs(tRg - g.rangeTime) * kSpeedOfLight);
            }
            const double p50 = percentile(horizontal, 0.5), p95 = percentile(horizontal, 0.95);
            const double pmax = percentile(horizontal, 1.0);
            std::cout << "orbit code " << code << ", IW" << sw + 1 << ": horizontal difference median " << p50
                      << " m, p95 " << p95 << " m, max " << pmax << " m; back to radar times: p95 azimuth "
                      << percentile(azimuthM, 0.95) << " m, p95 range " << percentile(rangeM, 0.95) << " m\n";
            // Bounds: 95% of points within 5 cm horizontally and the worst within 0.5 m; both
            // radar-time errors within 5 cm at the 95th percentile.
            EXPECT_LT(p95, 0.05) << "IW" << sw + 1;
            EXPECT_LT(pmax, 0.5) << "IW" << sw + 1;
            EXPECT_LT(percentile(azimuthM, 0.95), 0.05) << "IW" << sw + 1;
            EXPECT_LT(percentile(rangeM, 0.95), 0.05) << "IW" << sw + 1;
        }
    }
}

} // namespace
