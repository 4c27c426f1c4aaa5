/*
 * Converts WGS84 geodetic coordinates to Earth-centred Cartesian positions, and converts positions
 * back to latitude and longitude only.
 */
#include "foundation/ellipsoid.h"

#include <cmath>

Vec3 Ellipsoid::ell2xyz(double lat_rad, double lon_rad, double height_m) const
{
    const double sinLat = std::sin(lat_rad);
    const double cosLat = std::cos(lat_rad);
    // Prime-vertical radius of curvature.
    const double N = a / std::sqrt(1.0 - e2 * sinLat * sinLat);
    const double r = (N + height_m) * cosLat;
    // The polar coordinate uses N(1 - e2) + h, because the normal meets the axis at a different
    // point than the equatorial one.
    return {r * std::cos(lon_rad), r * std::sin(lon_rad), (N + height_m - e2 * N) * sinLat};
}

void Ellipsoid::xyz2ell(const Vec3& P, double& lat_rad, double& lon_rad) const
{
    const double r = std::sqrt(P.x * P.x + P.y * P.y);
    // Parametric latitude of the point's projection, then one closed-form step.
    const double theta = std::atan2(P.z * a, r * b);
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    // The cubed sine and cosine terms correct the parametric latitude toward the geodetic one.
    lat_rad = std::atan2(P.z + ep2 * b * s * s * s, r - e2 * a * c * c * c);
    lon_rad = std::atan2(P.y, P.x);
}
