#pragma once
// The WGS84 reference ellipsoid and the conversions between geodetic coordinates
// (latitude, longitude in radians, height in metres above the ellipsoid) and the
// Earth-centred, Earth-fixed Cartesian frame (metres).
#include <cmath>
#include <string>

// A Cartesian triple: a position (m), a velocity (m/s) or an acceleration (m/s^2)
// in the Earth-centred, Earth-fixed frame.
struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    friend Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3 operator*(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
    friend Vec3 operator*(const Vec3& a, double s) { return {s * a.x, s * a.y, s * a.z}; }
    friend bool operator==(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
    friend bool operator!=(const Vec3& a, const Vec3& b) { return !(a == b); }
};

inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// WGS84. The default constructor sets the only ellipsoid the system uses.
struct Ellipsoid {
    double e2 = 0.00669437999014133;   // first eccentricity squared
    double ep2 = 0.006739496742276449; // second eccentricity squared
    double a = 6378137.0;              // semi-major axis, m
    double b = 6356752.314245179;      // semi-minor axis, m
    std::string name = "WGS84";

    // Geodetic (lat_rad, lon_rad, height_m) to Cartesian X, Y, Z in metres.
    Vec3 ell2xyz(double lat_rad, double lon_rad, double height_m) const;

    // Cartesian point to geodetic latitude and longitude (radians) by Bowring's
    // closed formula (Bowring 1976, one step from the parametric latitude). No height.
    void xyz2ell(const Vec3& P, double& lat_rad, double& lon_rad) const;
};
