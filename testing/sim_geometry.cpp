/*
 * Provides conversions between WGS84 geodetic and Earth-fixed coordinates, a circular orbit
 * expressed in the rotating Earth frame, and the radar geometry built on both. SimOrbit::state is
 * the core: position and velocity follow from the orbital rate, node, inclination and optional
 * radial and cross-track offsets, and are then rotated by the Earth's rotation since t_ref.
 * zero_doppler_time and geolocate run Newton iterations over state and the WGS84 conversions.
 * geolocate_on_terrain repeats geolocate at the height the caller's function returns until that
 * height settles. Each of these throws ProcError if it fails to converge.
 */
#include "testing/sim_geometry.h"

#include <string>

#include "foundation/proc_error.h"

namespace s1sim {

Vec3 geodetic_to_ecef(double lat_rad, double lon_rad, double h_m)
{
    const double s = std::sin(lat_rad), c = std::cos(lat_rad);
    // n is the prime-vertical radius of curvature at this latitude.
    const double n = kWgsA / std::sqrt(1.0 - kWgsE2 * s * s);
    return {(n + h_m) * c * std::cos(lon_rad), (n + h_m) * c * std::sin(lon_rad),
            (n * (1.0 - kWgsE2) + h_m) * s};
}

void ecef_to_geodetic(Vec3 p, double& lat_rad, double& lon_rad, double& h_m)
{
    lon_rad = std::atan2(p.y, p.x);
    const double rho = std::hypot(p.x, p.y);
    // The first latitude assumes a point on the ellipsoid. Each pass refines it with the current
    // height until it changes by less than 1e-14 rad, or for at most ten passes.
    double lat = std::atan2(p.z, rho * (1.0 - kWgsE2));
    double h = 0;
    for (int it = 0; it < 10; ++it) {
        const double s = std::sin(lat);
        const double n = kWgsA / std::sqrt(1.0 - kWgsE2 * s * s);
        h = rho / std::cos(lat) - n;
        const double next = std::atan2(p.z, rho * (1.0 - kWgsE2 * n / (n + h)));
        if (std::fabs(next - lat) < 1e-14) {
            lat = next;
            break;
        }
        lat = next;
    }
    const double s = std::sin(lat);
    const double n = kWgsA / std::sqrt(1.0 - kWgsE2 * s * s);
    // This form of the height stays accurate near the poles as well.
    h = rho * std::cos(lat) + p.z * s - n * (1.0 - kWgsE2 * s * s);
    lat_rad = lat;
    h_m = h;
}

SimOrbit::SimOrbit(double radius_m, double inclination_rad, double node_lon_rad, double u_ref_rad,
                   double t_ref_s)
    : radius_(radius_m), incl_(inclination_rad), node_(node_lon_rad), u_ref_(u_ref_rad), t_ref_(t_ref_s)
{
    // The angular rate of a circular orbit, sqrt(GM / r^3), comes from the nominal radius, so
    // displaced copies keep the same period.
    rate_ = std::sqrt(kEarthGm / (radius_m * radius_m * radius_m));
}

SimOrbit SimOrbit::displaced(double radial_m, double cross_m) const
{
    SimOrbit o = *this;
    // Offsets accumulate over repeated calls; the node, inclination and timing stay the same.
    o.radial_off_ += radial_m;
    o.cross_off_ += cross_m;
    return o;
}

// Inertial frame: x towards the node at t_ref, z the Earth's axis. The orbit plane is
// spanned by the node direction n1 and n2 = (cos i * perpendicular in the equator, sin i).
void SimOrbit::state(double t_s, Vec3& pos, Vec3& vel) const
{
    const double dt = t_s - t_ref_;
    const double u = u_ref_ + rate_ * dt;
    const Vec3 n1{std::cos(node_), std::sin(node_), 0.0};
    const Vec3 n2{-std::sin(node_) * std::cos(incl_), std::cos(node_) * std::cos(incl_), std::sin(incl_)};
    const Vec3 nn = cross(n1, n2);
    const Vec3 r_hat = std::cos(u) * n1 + std::sin(u) * n2;
    const Vec3 t_hat = (-std::sin(u)) * n1 + std::cos(u) * n2;
    const double r = radius_ + radial_off_;
    // The cross-track offset moves the position along the orbit normal, while the velocity keeps
    // the nominal speed r * rate along the track.
    const Vec3 p_in = r * r_hat + cross_off_ * nn;
    const Vec3 v_in = (r * rate_) * t_hat;
    // Earth-fixed = rotation by -omega * dt about z; velocity adds -omega x r.
    const double th = kEarthRate * dt;
    const double c = std::cos(th), s = std::sin(th);
    pos = {c * p_in.x + s * p_in.y, -s * p_in.x + c * p_in.y, p_in.z};
    const Vec3 v_rot{c * v_in.x + s * v_in.y, -s * v_in.x + c * v_in.y, v_in.z};
    vel = {v_rot.x + kEarthRate * pos.y, v_rot.y - kEarthRate * pos.x, v_rot.z};
}

Vec3 SimOrbit::position(double t_s) const
{
    Vec3 p, v;
    state(t_s, p, v);
    return p;
}

Vec3 SimOrbit::velocity(double t_s) const
{
    Vec3 p, v;
    state(t_s, p, v);
    return v;
}

Vec3 SimOrbit::radial_unit(double t_s) const
{
    // Works on a copy with both offsets removed, so the direction is that of the nominal orbit.
    SimOrbit plain = *this;
    plain.radial_off_ = plain.cross_off_ = 0;
    return unit(plain.position(t_s));
}

Vec3 SimOrbit::normal_unit(double t_s) const
{
    const Vec3 n1{std::cos(node_), std::sin(node_), 0.0};
    const Vec3 n2{-std::sin(node_) * std::cos(incl_), std::cos(node_) * std::cos(incl_), std::sin(incl_)};
    const Vec3 nn = cross(n1, n2);
    const double th = kEarthRate * (t_s - t_ref_);
    const double c = std::cos(th), s = std::sin(th);
    // The orbit normal, rotated by the same Earth rotation that state() applies; the offsets do
    // not affect it.
    return {c * nn.x + s * nn.y, -s * nn.x + c * nn.y, nn.z};
}

double zero_doppler_time(const SimOrbit& orbit, Vec3 p, double t_guess_s)
{
    double t = t_guess_s;
    for (int it = 0; it < 30; ++it) {
        Vec3 s, v;
        orbit.state(t, s, v);
        const double h = 1e-3;
        // Acceleration comes from a central difference of velocity over plus or minus 1 ms. It is
        // needed for the derivative of f(t) = (p - s) · v, which is -|v|² + (p - s) · a.
        const Vec3 a = (1.0 / (2 * h)) * (orbit.velocity(t + h) - orbit.velocity(t - h));
        const Vec3 d = p - s;
        const double f = dot(d, v);
        const double df = -dot(v, v) + dot(d, a);
        const double step = f / df;
        t -= step;
        // Converged once the Newton step drops below 1e-10 s; after 30 steps without that, it
        // throws.
        if (std::fabs(step) < 1e-10) return t;
    }
    throw ProcError("synthetic geometry: zero-Doppler time did not converge");
}

Vec3 geolocate(const SimOrbit& orbit, double t_s, double range_m, double h_m, double& lat_rad, double& lon_rad)
{
    Vec3 s, v;
    orbit.state(t_s, s, v);
    const Vec3 vhat = unit(v);
    // Start on a sphere through the local ellipsoid point, on the right of the track.
    double slat, slon, sh;
    ecef_to_geodetic(s, slat, slon, sh);
    const double rho = norm(geodetic_to_ecef(slat, slon, h_m));
    const double rs = norm(s);
    // The law of cosines in the triangle of Earth centre, satellite and ground point gives the
    // Earth-centre angle. A cosine outside plus or minus 1 means the slant range cannot meet the
    // sphere of radius rho.
    double cos_a = (rs * rs + rho * rho - range_m * range_m) / (2 * rs * rho);
    if (cos_a > 1.0 || cos_a < -1.0)
        throw ProcError("synthetic geometry: slant range does not reach the surface");
    const Vec3 up = unit(s);
    // vhat × up points to the right of the track, so the starting guess lies on the right-looking
    // side.
    const Vec3 right = unit(cross(vhat, up));
    const Vec3 guess = rho * (cos_a * up + std::sqrt(1 - cos_a * cos_a) * right);
    double lat, lon, hh;
    ecef_to_geodetic(guess, lat, lon, hh);
    // Newton in (lat, lon): |P - S| = r and (P - S) . v = 0.
    for (int it = 0; it < 40; ++it) {
        const Vec3 p = geodetic_to_ecef(lat, lon, h_m);
        const double f1 = norm(p - s) - range_m;
        const double f2 = dot(p - s, vhat);
        if (std::fabs(f1) < 1e-7 && std::fabs(f2) < 1e-7) {
            lat_rad = lat;
            lon_rad = lon;
            return p;
        }
        const double e = 1e-7;
        const Vec3 pa = geodetic_to_ecef(lat + e, lon, h_m);
        const Vec3 pb = geodetic_to_ecef(lat, lon + e, h_m);
        // The Jacobian comes from forward differences of 1e-7 rad in latitude and longitude, and
        // the 2x2 system is solved by Cramer's rule.
        const double j11 = (norm(pa - s) - range_m - f1) / e, j12 = (norm(pb - s) - range_m - f1) / e;
        const double j21 = (dot(pa - s, vhat) - f2) / e, j22 = (dot(pb - s, vhat) - f2) / e;
        const double det = j11 * j22 - j12 * j21;
        lat -= (j22 * f1 - j12 * f2) / det;
        lon -= (-j21 * f1 + j11 * f2) / det;
    }
    throw ProcError("synthetic geometry: geolocation did not converge");
}

double geolocate_on_terrain(const SimOrbit& orbit, double t_s, double range_m,
                            const std::function<double(double, double)>& height_at, double& lat_rad,
                            double& lon_rad)
{
    // Fixed-point iteration from height zero: geolocate at h, read the terrain there, and repeat
    // until the height changes by less than 1e-5 m. It returns that height, with lat_rad and
    // lon_rad left from the last geolocation.
    double h = 0;
    for (int it = 0; it < 60; ++it) {
        geolocate(orbit, t_s, range_m, h, lat_rad, lon_rad);
        const double hn = height_at(lat_rad / kDeg, lon_rad / kDeg);
        if (std::fabs(hn - h) < 1e-5) return hn;
        h = hn;
    }
    throw ProcError("synthetic geometry: terrain intersection did not converge");
}

} // namespace s1sim
