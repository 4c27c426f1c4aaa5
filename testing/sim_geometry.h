#pragma once
// The generator's own geometry: WGS84 conversions, an analytic orbit, the zero-Doppler
// solver and the range-Doppler geolocation. Written independently of foundation/ (whose
// conversions are what the synthetic data test).
//
// Frame: Earth-fixed WGS84 Cartesian (m, m/s). Times: seconds of the day (UTC).
#include <cmath>
#include <functional>

namespace s1sim {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 unit(Vec3 a) { return (1.0 / norm(a)) * a; }

constexpr double kLightSpeed = 299792458.0;
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr double kWgsA = 6378137.0;
constexpr double kWgsF = 1.0 / 298.257223563;
constexpr double kWgsE2 = kWgsF * (2.0 - kWgsF);
constexpr double kEarthRate = 7.2921150e-5;  // rad/s
constexpr double kEarthGm = 3.986004418e14;  // m^3/s^2

Vec3 geodetic_to_ecef(double lat_rad, double lon_rad, double h_m);
// Iterative inverse (converges to well below a millimetre at orbit and ground heights).
void ecef_to_geodetic(Vec3 p, double& lat_rad, double& lon_rad, double& h_m);

// A circular orbit fixed in inertial space, seen from the rotating Earth, optionally
// displaced by a constant radial and cross-track offset (the baseline of a repeat pass).
// At time `t_ref_s` the inertial frame coincides with the Earth-fixed frame.
class SimOrbit {
public:
    SimOrbit() = default;
    SimOrbit(double radius_m, double inclination_rad, double node_lon_rad, double u_ref_rad, double t_ref_s);

    // Returns a copy displaced by `radial_m` (up) and `cross_m` (along the orbit normal).
    SimOrbit displaced(double radial_m, double cross_m) const;

    void state(double t_s, Vec3& pos, Vec3& vel) const;
    Vec3 position(double t_s) const;
    Vec3 velocity(double t_s) const;
    // Unit vectors of the orbit's local frame at t, in Earth-fixed coordinates:
    // radial (up), orbit normal (cross-track).
    Vec3 radial_unit(double t_s) const;
    Vec3 normal_unit(double t_s) const;
    double radius_m() const { return radius_; }

private:
    double radius_ = 7.07e6, incl_ = 98.18 * kDeg, node_ = 0, u_ref_ = 0, t_ref_ = 0;
    double rate_ = 0;  // mean motion (rad/s)
    double radial_off_ = 0, cross_off_ = 0;
};

// Zero-Doppler time of ground point p (the time at which (p - S(t)) . V(t) = 0),
// starting from t_guess. Throws ProcError when it does not converge.
double zero_doppler_time(const SimOrbit& orbit, Vec3 p, double t_guess_s);

// Ground point at azimuth time t, slant range r and ellipsoidal height h, on the right
// of the track (the side a Sentinel-1 radar looks to), at zero Doppler. Throws ProcError
// when it does not converge.
Vec3 geolocate(const SimOrbit& orbit, double t_s, double range_m, double h_m, double& lat_rad,
               double& lon_rad);

// The same point on a terrain surface: height_at(lat_deg, lon_deg) gives the terrain
// height; the height is iterated to the fixed point. Returns the height found.
double geolocate_on_terrain(const SimOrbit& orbit, double t_s, double range_m,
                            const std::function<double(double, double)>& height_at, double& lat_rad,
                            double& lon_rad);

} // namespace s1sim
