// generate_stack: the layout of the stack (orbits, bursts, TOPS parameters), the
// geometry between each date and the primary, the synthesis of the bursts and all
// the files.
//
// Signal model. Each burst b of subswath k has one band-limited complex Gaussian field
// F (the scene's reflectivity as the primary sees it after deramping), defined on the
// primary burst's grid with margins. For a pixel g of date d that sees ground point x:
//   S_d(g) = F(line_P(x), pixel_P(x)) * exp(i ramp_P(x)) * exp(-i 4 pi (R_d(g) - R_P(x)) / lambda)
//            * exp(-i 4 pi D_d(x) / lambda)
// where (line_P, pixel_P) is x's position in the primary burst, ramp_P the primary's TOPS
// azimuth phase there, R the slant ranges and D_d the line-of-sight displacement (range
// increase) of date d against the primary. So every date sees the same reflectivity at
// the same ground point (a focused target carries its own phase at its peak whatever
// the burst timing). Deramped with date d's own TOPS phase (what the processor does),
// S_d is again a band-limited field, shifted in Doppler by the small burst
// desynchronisation, so a processor that deramps, interpolates and reramps with the
// annotated polynomials reproduces the primary's pixel up to the known phases.
// Noise (for a coherence below 1) is an independent band-limited field per date in
// the date's own deramped geometry.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gdal_priv.h>
#include <map>
#include <memory>

#include "foundation/proc_error.h"
#include "testing/sim_internal.h"

namespace s1sim {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Constants and TOPS functions

const SwathConstants& swath_constants(int swath)
{
    // Values of Sentinel-1 IW products (PRF of the downlink, steering rate, processing
    // bandwidths and Hamming window coefficients).
    static const SwathConstants k[3] = {
        {1.717128973878037e+03, 1.590368784000000e+00, 327.0, 5.650000000000000e+07, 0.70, 0.75},
        {1.451627112193990e+03, 9.798633249999998e-01, 313.0, 4.830000000000000e+07, 0.75, 0.75},
        {1.685817302492702e+03, 1.397440818000000e+00, 314.0, 4.278991840322842e+07, 0.75, 0.75},
    };
    if (swath < 0 || swath > 2) throw ProcError("synthetic stack: subswath index out of range");
    return k[swath];
}

double SwathLayout::doppler_rate(int b, double sample) const
{
    const RangePoly& fm = fm_rates[std::min<size_t>(static_cast<size_t>(b), fm_rates.size() - 1)];
    const double ka = fm.at(2.0 * range_time(sample));
    const double lambda = kLightSpeed / kRadarFrequency;
    const double ks = 2.0 * platform_speed * (swath_constants(swath).steering_rate_deg_s * kPi / 180.0) / lambda;
    return ka * ks / (ka - ks);
}

double SwathLayout::deramp_reference(int b, double sample) const
{
    const size_t i = std::min<size_t>(static_cast<size_t>(b), fm_rates.size() - 1);
    const size_t j = std::min<size_t>(static_cast<size_t>(b), dc_estimates.size() - 1);
    auto ratio = [&](double s) {
        const double t2 = 2.0 * range_time(s);
        return dc_estimates[j].at(t2) / fm_rates[i].at(t2);
    };
    const double half = lines * ati_s * 0.5;
    return ratio(first_valid_sample) + half - ratio(sample);
}

double SwathLayout::ramp_phase(int b, double line, double sample) const
{
    const double d = line * ati_s - deramp_reference(b, sample);
    return kPi * doppler_rate(b, sample) * d * d;
}

void SimConfig::use_real_burst_size()
{
    bursts = 1;
    lines_per_burst = 1500;
    samples_per_burst = 25000;
    invalid_lines = 40;
    invalid_samples = 300;
    write_truth_rasters = false;
}

namespace {

// ---------------------------------------------------------------------------------------
// Layout

double pick(const std::vector<double>& v, int i, double fallback) { return i < static_cast<int>(v.size()) ? v[i] : fallback; }

void validate(const SimConfig& c)
{
    auto bad = [](const std::string& what) { throw ProcError("synthetic stack: " + what); };
    if (c.dates < 1 || c.dates > 100) bad("dates must be 1..100");
    if (c.bursts < 1 || c.bursts > 20) bad("bursts must be 1..20");
    if (c.lines_per_burst < 2 * c.invalid_lines + 40 || c.invalid_lines < 0) bad("too few lines per burst");
    if (c.samples_per_burst < 2 * c.invalid_samples + 80 || c.invalid_samples < 0) bad("too few samples per burst");
    if (static_cast<double>(c.lines_per_burst) * c.bursts * c.samples_per_burst > 2e9) bad("subswath too large");
    if (c.mission != "S1A" && c.mission != "S1B") bad("mission must be S1A or S1B");
    if (c.coherence_min < 0 || c.coherence_max > 1 || c.coherence_min > c.coherence_max) bad("coherence out of [0, 1]");
    if (pick(c.bperp_m, 0, 0) != 0 || pick(c.bpar_m, 0, 0) != 0) bad("the primary's baseline must be 0");
    if (c.interval_days < 1) bad("interval_days must be positive");
    if (c.kernel_taps < 4 || c.kernel_taps > 64 || c.kernel_taps % 2 != 0) bad("kernel_taps must be even, 4..64");
    if (c.first_line_time_s < 400 || c.first_line_time_s > 86000) bad("first line time must keep the product inside its day");
}

// Position of a point at a given ground distance and azimuth from another (sphere).
void destination(double lat, double lon, double az, double dist, double radius, double& lat2, double& lon2)
{
    const double d = dist / radius;
    lat2 = std::asin(std::sin(lat) * std::cos(d) + std::cos(lat) * std::sin(d) * std::cos(az));
    lon2 = lon + std::atan2(std::sin(az) * std::sin(d) * std::cos(lat), std::cos(d) - std::sin(lat) * std::sin(lat2));
}

constexpr double kOrbitRadius = 7071000.0;
constexpr double kInclination = 98.18 * kDeg;

// A descending circular orbit whose sub-satellite direction at t_ref has geocentric
// latitude lat_c and longitude lon.
SimOrbit orbit_over(double lat_c, double lon, double t_ref)
{
    const double su = std::sin(lat_c) / std::sin(kInclination);
    const double u = kPi - std::asin(std::clamp(su, -1.0, 1.0));
    const double node = lon - std::atan2(std::cos(kInclination) * std::sin(u), std::cos(u));
    return SimOrbit(kOrbitRadius, kInclination, node, u, t_ref);
}

struct Scene {
    SimOrbit ref;
    double t_centre = 0;
    Vec3 target;
    double target_lat = 0, target_lon = 0;
    std::vector<DateLayout> dates;
};

double ground_heading_deg(const SimOrbit& o, double t)
{
    Vec3 p, v;
    o.state(t, p, v);
    double lat, lon, h;
    ecef_to_geodetic(p, lat, lon, h);
    const Vec3 east{-std::sin(lon), std::cos(lon), 0};
    const Vec3 north{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    return std::atan2(dot(v, east), dot(v, north)) / kDeg;
}

// Azimuth FM rate (Hz/s) of a target at slant range r seen at zero Doppler at time t:
// -2/lambda times the second derivative of the range history.
double fm_rate(const SimOrbit& o, double t, double range_m, double h)
{
    double lat, lon;
    const Vec3 p = geolocate(o, t, range_m, h, lat, lon);
    Vec3 s, v;
    o.state(t, s, v);
    const double e = 1e-3;
    const Vec3 a = (1.0 / (2 * e)) * (o.velocity(t + e) - o.velocity(t - e));
    const Vec3 d = p - s;
    const double rr = norm(d);
    const double r_dot = dot(d, v) / rr;  // ~0 at zero Doppler
    const double r_ddot = (dot(v, v) - dot(d, a) - r_dot * r_dot) / rr;
    return -2.0 * r_ddot * kRadarFrequency / kLightSpeed;
}

Scene build_scene(const SimConfig& cfg)
{
    Scene sc;
    const double lines = cfg.lines_per_burst, ati = kAzimuthTimeInterval;
    // Burst repeat: consecutive bursts share about 8 % of their lines inside the valid
    // parts (where enhanced spectral diversity works), as in real IW products.
    const double cycle = (lines - 2 * cfg.invalid_lines - std::round(0.08 * lines)) * ati;
    const double stagger[3] = {0.658, 0.0, 0.346};
    const double t0 = cfg.first_line_time_s - stagger[0] * cycle;  // IW2's first burst
    const double duration = stagger[0] * cycle + (cfg.bursts - 1) * cycle + lines * ati;
    sc.t_centre = t0 + duration / 2;

    // Orbit: the scene centre at zero Doppler at t_centre, seen at ~39 degrees incidence.
    sc.target_lat = cfg.centre_lat_deg * kDeg;
    sc.target_lon = cfg.centre_lon_deg * kDeg;
    const double h_target = terrain_height_m(cfg, cfg.centre_lat_deg, cfg.centre_lon_deg);
    sc.target = geodetic_to_ecef(sc.target_lat, sc.target_lon, h_target);
    const double re = norm(sc.target);
    const double inc = 39.4 * kDeg;
    const double look = std::asin(re / kOrbitRadius * std::sin(inc));
    const double alpha = inc - look;
    const double want_range = std::sqrt(re * re + kOrbitRadius * kOrbitRadius - 2 * re * kOrbitRadius * std::cos(alpha));
    // First guess: the sub-satellite point left of the track.
    double slat = sc.target_lat, slon = sc.target_lon;
    for (int it = 0; it < 3; ++it) {
        const SimOrbit o = orbit_over(slat, slon, sc.t_centre);
        const double hd = ground_heading_deg(o, sc.t_centre) * kDeg;
        destination(sc.target_lat, sc.target_lon, hd - kPi / 2, alpha * re, re, slat, slon);
    }
    // Newton on the sub-satellite point: zero-Doppler time and range of the target.
    auto residual = [&](double la, double lo, double& f1, double& f2) {
        const SimOrbit o = orbit_over(la, lo, sc.t_centre);
        const double tz = zero_doppler_time(o, sc.target, sc.t_centre);
        f1 = tz - sc.t_centre;
        f2 = norm(sc.target - o.position(tz)) - want_range;
    };
    for (int it = 0; it < 8; ++it) {
        double f1, f2;
        residual(slat, slon, f1, f2);
        if (std::fabs(f1) < 1e-7 && std::fabs(f2) < 1e-4) break;
        const double e = 1e-6;
        double a1, a2, b1, b2;
        residual(slat + e, slon, a1, a2);
        residual(slat, slon + e, b1, b2);
        const double j11 = (a1 - f1) / e, j12 = (b1 - f1) / e, j21 = (a2 - f2) / e, j22 = (b2 - f2) / e;
        const double det = j11 * j22 - j12 * j21;
        slat -= (j22 * f1 - j12 * f2) / det;
        slon -= (-j21 * f1 + j11 * f2) / det;
    }
    sc.ref = orbit_over(slat, slon, sc.t_centre);
    const double tz = zero_doppler_time(sc.ref, sc.target, sc.t_centre);
    const Vec3 s_ref = sc.ref.position(tz);
    const double range_centre = norm(sc.target - s_ref);

    // Baseline geometry at the scene centre.
    const Vec3 los = unit(sc.target - s_ref);
    const Vec3 r_hat = sc.ref.radial_unit(tz), n_hat = sc.ref.normal_unit(tz);
    const Vec3 l2 = unit(dot(los, r_hat) * r_hat + dot(los, n_hat) * n_hat);
    Vec3 p_hat = (-dot(l2, n_hat)) * r_hat + dot(l2, r_hat) * n_hat;
    if (dot(p_hat, r_hat) < 0) p_hat = (-1.0) * p_hat;

    const double range_step = 1.0 / (2.0 * kRangeSamplingRate);
    const double overlap = 0.08;
    const double step_m = kLightSpeed * range_step;
    const double near2 = range_centre - 0.5 * cfg.samples_per_burst * step_m;
    const double nears[3] = {near2 - (1 - overlap) * cfg.samples_per_burst * step_m, near2,
                             near2 + (1 - overlap) * cfg.samples_per_burst * step_m};
    const CivilDate first_day = parse_yyyymmdd(cfg.first_date);
    const double lambda = kLightSpeed / kRadarFrequency;
    // Time of the ascending node before the scene: argument of latitude 0.
    const double rate = std::sqrt(kEarthGm / (kOrbitRadius * kOrbitRadius * kOrbitRadius));
    double u_centre;
    {
        // The reference orbit's argument of latitude at t_centre (descending: 90..270 deg).
        const Vec3 p = sc.ref.position(sc.t_centre);
        const double lat_c = std::asin(p.z / norm(p));
        u_centre = kPi - std::asin(std::sin(lat_c) / std::sin(kInclination));
    }
    const double anx = sc.t_centre - u_centre / rate;

    for (int d = 0; d < cfg.dates; ++d) {
        DateLayout dl;
        dl.index = d;
        dl.day = add_days(first_day, d * cfg.interval_days);
        dl.days_from_primary = static_cast<double>(d) * cfg.interval_days;
        const double fb_perp = d == 0 ? 0.0 : 140.0 * std::sin(2.1 * d);
        const double fb_par = d == 0 ? 0.0 : 30.0 * std::cos(1.3 * d);
        const double fb_sync = d == 0 ? 0.0 : 0.004 * std::sin(0.9 * d);
        dl.bperp_m = pick(cfg.bperp_m, d, fb_perp);
        dl.bpar_m = pick(cfg.bpar_m, d, fb_par);
        dl.burst_sync_s = pick(cfg.burst_sync_s, d, fb_sync);
        dl.timing_error_s = pick(cfg.timing_error_s, d, 0.0);
        const Vec3 off = (-dl.bpar_m) * l2 + dl.bperp_m * p_hat;
        dl.orbit = sc.ref.displaced(dot(off, r_hat), dot(off, n_hat));
        dl.absolute_orbit = 32518 + 175 * (d * cfg.interval_days / 12) + (d * cfg.interval_days % 12) * 15;
        dl.anx_time_s = anx;
        for (int k = 0; k < 3; ++k) {
            SwathLayout sw;
            sw.swath = k;
            sw.lines = cfg.lines_per_burst;
            sw.samples = cfg.samples_per_burst;
            sw.bursts = cfg.bursts;
            sw.near_range_s = nears[k] / kLightSpeed;
            sw.range_step_s = range_step;
            for (int b = 0; b < cfg.bursts; ++b) {
                // Whole microseconds, as annotated, so that the data and the annotation
                // agree exactly when there is no timing error.
                auto us = [](double x) { return std::round(x * 1e6) / 1e6; };
                const double t = us(t0 + stagger[k] * cycle + b * cycle + dl.burst_sync_s);
                sw.burst_start_true_s.push_back(t);
                sw.burst_start_annot_s.push_back(us(t + dl.timing_error_s));
            }
            sw.first_valid_line = cfg.invalid_lines;
            sw.last_valid_line = cfg.lines_per_burst - 1 - cfg.invalid_lines;
            sw.first_valid_sample = cfg.invalid_samples;
            sw.last_valid_sample = cfg.samples_per_burst - 1 - cfg.invalid_samples;
            // FM-rate and Doppler-centroid entries at the burst mid times (+ one after).
            const double t2_near = 2.0 * sw.near_range_s;
            for (int j = 0; j <= cfg.bursts; ++j) {
                const double tm = sw.burst_start_annot_s[0] + j * cycle + 0.5 * lines * ati;
                RangePoly fm;
                fm.az_time_s = tm;
                fm.t0_two_way_s = t2_near;
                // Quadratic through the FM rate at near, mid and far range.
                double x[3], y[3];
                for (int q = 0; q < 3; ++q) {
                    const double s = 0.5 * q * (sw.samples - 1);
                    x[q] = 2.0 * sw.range_time(s) - t2_near;
                    y[q] = fm_rate(dl.orbit, tm - dl.timing_error_s, kLightSpeed * sw.range_time(s), cfg.base_height_m);
                }
                const double d1 = (y[1] - y[0]) / (x[1] - x[0]), d2 = (y[2] - y[1]) / (x[2] - x[1]);
                fm.c2 = (d2 - d1) / (x[2] - x[0]);
                fm.c1 = d1 - fm.c2 * (x[0] + x[1]);
                fm.c0 = y[0] - fm.c1 * x[0] - fm.c2 * x[0] * x[0];
                sw.fm_rates.push_back(fm);
                RangePoly dc;
                dc.az_time_s = tm;
                dc.t0_two_way_s = t2_near;
                dc.c0 = 1.2 - 0.3 * j / std::max(1, cfg.bursts);
                dc.c1 = -320.0;
                dc.c2 = 7.8e4;
                sw.dc_estimates.push_back(dc);
            }
            const double t_first = sw.burst_start_annot_s.front();
            const double t_last = sw.burst_start_annot_s.back() + (sw.lines - 1) * ati;
            sw.platform_speed = norm(dl.orbit.velocity(0.5 * (t_first + t_last)));
            sw.heading_deg = ground_heading_deg(dl.orbit, sc.t_centre);
            // Ground speed at mid range from two geolocated points 0.2 s apart.
            const double r_mid = kLightSpeed * sw.range_time(0.5 * sw.samples);
            double la, lo;
            const Vec3 g1 = geolocate(dl.orbit, sc.t_centre - 0.1, r_mid, cfg.base_height_m, la, lo);
            const Vec3 g2 = geolocate(dl.orbit, sc.t_centre + 0.1, r_mid, cfg.base_height_m, la, lo);
            sw.azimuth_pixel_spacing_m = norm(g2 - g1) / 0.2 * ati;
            const Vec3 gm = geolocate(dl.orbit, sc.t_centre, r_mid, cfg.base_height_m, la, lo);
            const Vec3 up{std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
            sw.incidence_mid_deg = std::acos(dot(up, unit(dl.orbit.position(sc.t_centre) - gm))) / kDeg;
            dl.swaths.push_back(std::move(sw));
        }
        // Baselines as realised, at the scene centre.
        const double td = zero_doppler_time(dl.orbit, sc.target, sc.t_centre);
        const Vec3 sd = dl.orbit.position(td);
        const Vec3 bvec = sd - s_ref;
        dl.bpar_m = norm(sc.target - sd) - range_centre;
        const double bb = dot(bvec, bvec) - dl.bpar_m * dl.bpar_m;
        dl.bperp_m = (dot(bvec, p_hat) >= 0 ? 1.0 : -1.0) * std::sqrt(std::max(0.0, bb));
        (void)lambda;
        sc.dates.push_back(std::move(dl));
    }
    return sc;
}

// ---------------------------------------------------------------------------------------
// Geometry between a date's burst and the primary's burst.
//
// Nodes every kNodeLines x kNodeSamples pixels carry, for three terrain heights, the
// ground point and its primary zero-Doppler time and range; pixels interpolate them
// bilinearly, find their terrain height by a fixed-point iteration on the DEM and
// interpolate quadratically in height.
constexpr int kNodeLines = 8;
constexpr int kNodeSamples = 32;

struct PixelGeo {
    double lat = 0, lon = 0, h = 0;
    double line_p = 0, pixel_p = 0, range_p = 0;
};

class BurstGeometry {
public:
    BurstGeometry(const DateLayout& date, const DateLayout& primary, int swath, int burst, const SimDem& dem)
        : date_(date), primary_(primary), sw_(date.swaths[swath]), psw_(primary.swaths[swath]), burst_(burst),
          dem_(dem)
    {
        for (int l = 0;; l += kNodeLines) {
            lines_.push_back(std::min(l, sw_.lines - 1));
            if (l >= sw_.lines - 1) break;
        }
        for (int s = 0;; s += kNodeSamples) {
            samples_.push_back(std::min(s, sw_.samples - 1));
            if (s >= sw_.samples - 1) break;
        }
        const double margin = 30.0;
        hq_[0] = dem.min_height() - margin;
        hq_[2] = dem.max_height() + margin;
        hq_[1] = 0.5 * (hq_[0] + hq_[2]);
        const size_t n = lines_.size() * samples_.size();
        for (int q = 0; q < 3; ++q) {
            lat_[q].resize(n);
            lon_[q].resize(n);
            tp_[q].resize(n);
            rp_[q].resize(n);
        }
        OmpExceptionCapture cap;
#pragma omp parallel for schedule(dynamic, 1)
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(lines_.size()); ++i) {
            cap.run([&] {
                const double t = sw_.burst_start_true_s[burst_] + lines_[i] * sw_.ati_s;
                double tp_guess = t;
                for (size_t j = 0; j < samples_.size(); ++j) {
                    const double r = kLightSpeed * sw_.range_time(samples_[j]);
                    const size_t k = i * samples_.size() + j;
                    for (int q = 0; q < 3; ++q) {
                        double la, lo;
                        const Vec3 p = geolocate(date_.orbit, t, r, hq_[q], la, lo);
                        const double tp = zero_doppler_time(primary_.orbit, p, tp_guess);
                        tp_guess = tp;
                        lat_[q][k] = la / kDeg;
                        lon_[q][k] = lo / kDeg;
                        tp_[q][k] = tp;
                        rp_[q][k] = norm(p - primary_.orbit.position(tp));
                    }
                }
            });
        }
        cap.rethrow();
    }

    // Extent of the primary positions over all nodes and heights.
    void primary_extent(double& lmin, double& lmax, double& smin, double& smax) const
    {
        lmin = smin = 1e30;
        lmax = smax = -1e30;
        for (int q = 0; q < 3; ++q)
            for (size_t k = 0; k < tp_[q].size(); ++k) {
                const double l = (tp_[q][k] - psw_.burst_start_true_s[burst_]) / psw_.ati_s;
                const double s = (rp_[q][k] / kLightSpeed - psw_.near_range_s) / psw_.range_step_s;
                lmin = std::min(lmin, l);
                lmax = std::max(lmax, l);
                smin = std::min(smin, s);
                smax = std::max(smax, s);
            }
    }

    PixelGeo at(int line, int sample) const
    {
        const int il = std::min(static_cast<int>(lines_.size()) - 2, line / kNodeLines);
        const int is = std::min(static_cast<int>(samples_.size()) - 2, sample / kNodeSamples);
        const double a = double(line - lines_[il]) / (lines_[il + 1] - lines_[il]);
        const double b = double(sample - samples_[is]) / (samples_[is + 1] - samples_[is]);
        const size_t ns = samples_.size();
        const size_t k00 = il * ns + is, k01 = k00 + 1, k10 = k00 + ns, k11 = k10 + 1;
        const double w00 = (1 - a) * (1 - b), w01 = (1 - a) * b, w10 = a * (1 - b), w11 = a * b;
        auto bil = [&](const std::vector<double>& v) { return w00 * v[k00] + w01 * v[k01] + w10 * v[k10] + w11 * v[k11]; };
        double la[3], lo[3], tp[3], rp[3];
        for (int q = 0; q < 3; ++q) {
            la[q] = bil(lat_[q]);
            lo[q] = bil(lon_[q]);
            // Times relative to the primary burst start keep the interpolation exact in double.
            tp[q] = w00 * (tp_[q][k00] - psw_.burst_start_true_s[burst_]) + w01 * (tp_[q][k01] - psw_.burst_start_true_s[burst_]) +
                    w10 * (tp_[q][k10] - psw_.burst_start_true_s[burst_]) + w11 * (tp_[q][k11] - psw_.burst_start_true_s[burst_]);
            rp[q] = bil(rp_[q]);
        }
        auto quad = [&](const double* v, double h) {
            const double x0 = hq_[0], x1 = hq_[1], x2 = hq_[2];
            return v[0] * (h - x1) * (h - x2) / ((x0 - x1) * (x0 - x2)) + v[1] * (h - x0) * (h - x2) / ((x1 - x0) * (x1 - x2)) +
                   v[2] * (h - x0) * (h - x1) / ((x2 - x0) * (x2 - x1));
        };
        PixelGeo g;
        // Terrain height: root of f(h) = dem(point at h) - h by the secant method, started
        // with one fixed-point step (f is smooth and its slope well below 1).
        double h0 = hq_[1];
        double f0 = dem_.height(quad(la, h0), quad(lo, h0)) - h0;
        double h = h0 + f0;
        for (int it = 0; it < 30; ++it) {
            const double f = dem_.height(quad(la, h), quad(lo, h)) - h;
            if (std::fabs(f) < 1e-5) break;
            const double hn = f == f0 ? h + f : h - f * (h - h0) / (f - f0);
            h0 = h;
            f0 = f;
            h = hn;
        }
        g.h = h;
        g.lat = quad(la, h);
        g.lon = quad(lo, h);
        g.line_p = quad(tp, h) / psw_.ati_s;
        g.range_p = quad(rp, h);
        g.pixel_p = (g.range_p / kLightSpeed - psw_.near_range_s) / psw_.range_step_s;
        return g;
    }

private:
    const DateLayout& date_;
    const DateLayout& primary_;
    const SwathLayout& sw_;
    const SwathLayout& psw_;
    int burst_;
    const SimDem& dem_;
    std::vector<int> lines_, samples_;
    double hq_[3];
    std::vector<double> lat_[3], lon_[3], tp_[3], rp_[3];
};

// ---------------------------------------------------------------------------------------
// Raster writing

class RasterOut {
public:
    RasterOut(const std::string& path, int width, int height, GDALDataType type, bool compress = false) : path_(path)
    {
        GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
        if (!drv) throw ProcError("synthetic stack: GDAL GTiff driver missing");
        // The truth rasters are smooth: a floating-point predictor and fast deflate keep
        // them small at little cost. The measurement rasters stay uncompressed, as real ones.
        const char* options[] = {"COMPRESS=DEFLATE", "PREDICTOR=3", "ZLEVEL=1", "TILED=YES", "NUM_THREADS=ALL_CPUS", nullptr};
        ds_ = drv->Create(path.c_str(), width, height, 1, type, compress ? const_cast<char**>(options) : nullptr);
        if (!ds_) throw ProcError("synthetic stack: can not create " + path);
    }
    ~RasterOut()
    {
        if (ds_) GDALClose(ds_);
    }
    RasterOut(const RasterOut&) = delete;
    RasterOut& operator=(const RasterOut&) = delete;
    template <class T>
    void write_rows(int row0, const matrix<T>& m, GDALDataType type)
    {
        if (ds_->GetRasterBand(1)->RasterIO(GF_Write, 0, row0, static_cast<int>(m.pixels()), static_cast<int>(m.lines()),
                                            const_cast<T*>(m.data()), static_cast<int>(m.pixels()),
                                            static_cast<int>(m.lines()), type, 0, 0) != CE_None)
            throw ProcError("synthetic stack: writing " + path_ + " failed");
    }
    void close()
    {
        GDALDataset* ds = ds_;
        ds_ = nullptr;
        gdal_close_checked(ds, path_);
    }

private:
    std::string path_;
    GDALDataset* ds_ = nullptr;
};

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::uint64_t mix_seed(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d)
{
    std::uint64_t h = 0x84222325CBF29CE4ULL ^ a;
    for (std::uint64_t v : {b, c, d}) {
        h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
        h *= 0x100000001B3ULL;
    }
    return h;
}

// Geolocation grid of one subswath of one date (annotated times, the date's orbit,
// points on the DEM surface).
void fill_grid(const DateLayout& date, const SwathLayout& sw, const SimDem& dem, SubswathTruth& g)
{
    std::vector<int> pix;
    const int step = (sw.samples + 19) / 20;
    for (int p = 0; p < sw.samples - 1; p += step) pix.push_back(p);
    pix.push_back(sw.samples - 1);
    g.grid_rows = sw.bursts + 1;
    g.grid_cols = static_cast<int>(pix.size());
    const size_t n = static_cast<size_t>(g.grid_rows) * g.grid_cols;
    for (auto* v : {&g.grid_time_s, &g.grid_range_time_s, &g.grid_lat_deg, &g.grid_lon_deg, &g.grid_height_m,
                    &g.grid_incidence_deg, &g.grid_elevation_deg})
        v->assign(n, 0.0);
    auto height = [&](double la, double lo) { return dem.height(la, lo); };
    OmpExceptionCapture cap;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = 0; r < g.grid_rows; ++r) cap.run([&] {
        const double t = r < sw.bursts ? sw.burst_start_annot_s[r] : sw.burst_start_annot_s.back() + (sw.lines - 1) * sw.ati_s;
        for (int c = 0; c < g.grid_cols; ++c) {
            const size_t i = static_cast<size_t>(r) * g.grid_cols + c;
            const double tau = sw.range_time(pix[c]);
            double la, lo;
            const double h = geolocate_on_terrain(date.orbit, t, kLightSpeed * tau, height, la, lo);
            const Vec3 p = geodetic_to_ecef(la, lo, h);
            const Vec3 s = date.orbit.position(t);
            const Vec3 up{std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
            g.grid_time_s[i] = t;
            g.grid_range_time_s[i] = tau;
            g.grid_lat_deg[i] = la / kDeg;
            g.grid_lon_deg[i] = lo / kDeg;
            g.grid_height_m[i] = h;
            g.grid_incidence_deg[i] = std::acos(dot(up, unit(s - p))) / kDeg;
            g.grid_elevation_deg[i] = std::acos(dot(unit((-1.0) * s), unit(p - s))) / kDeg;
        }
    });
    cap.rethrow();
}

void write_float_raster(const std::string& path, const std::vector<matrix<real4>>& bursts, int width, int lines)
{
    RasterOut out(path, width, lines * static_cast<int>(bursts.size()), GDT_Float32, true);
    for (size_t b = 0; b < bursts.size(); ++b) out.write_rows(static_cast<int>(b) * lines, bursts[b], GDT_Float32);
    out.close();
}

} // namespace

// ---------------------------------------------------------------------------------------

StackTruth generate_stack(const SimConfig& cfg, const std::string& folder)
{
    validate(cfg);
    GDALAllRegister();
    const Scene sc = build_scene(cfg);
    const DateLayout& primary = sc.dates[0];
    const double lambda = kLightSpeed / kRadarFrequency;

    StackTruth truth;
    truth.folder = folder;
    truth.primary_dir = folder + "/primary";
    truth.secondary_dir = folder + "/secondary";
    truth.orbit_dir = folder + "/orbits";
    truth.dem_path = folder + "/dem/dem.tif";
    truth.truth_dir = folder + "/truth";
    truth.los_velocity_m_per_year = cfg.los_velocity_m_per_year;
    std::error_code ec;
    for (const std::string& d : {folder, truth.primary_dir, truth.orbit_dir, truth.truth_dir, folder + "/dem"}) {
        fs::create_directories(d, ec);
        if (ec) throw ProcError("synthetic stack: can not create folder " + d + ": " + ec.message());
    }
    if (cfg.dates > 1) {
        fs::create_directories(truth.secondary_dir, ec);
        if (ec) throw ProcError("synthetic stack: can not create folder " + truth.secondary_dir);
    }

    // DEM over the footprint of every date with the margins a DEM cut-out needs
    // (0.2 degree north and south, 0.5 degree east and west, plus a little).
    double lat_min = 90, lat_max = -90, lon_min = 180, lon_max = -180;
    for (const DateLayout& d : sc.dates)
        for (const SwathLayout& sw : d.swaths)
            for (int b : {0, sw.bursts - 1})
                for (int l : {0, sw.lines - 1})
                    for (int s : {0, sw.samples - 1})
                        for (double h : {cfg.base_height_m - cfg.relief_m, cfg.base_height_m + cfg.relief_m}) {
                            double la, lo;
                            geolocate(d.orbit, sw.burst_start_true_s[b] + l * sw.ati_s,
                                      kLightSpeed * sw.range_time(s), h, la, lo);
                            lat_min = std::min(lat_min, la / kDeg);
                            lat_max = std::max(lat_max, la / kDeg);
                            lon_min = std::min(lon_min, lo / kDeg);
                            lon_max = std::max(lon_max, lo / kDeg);
                        }
    const SimDem dem(cfg, lat_min - 0.25, lat_max + 0.25, lon_min - 0.55, lon_max + 0.55);
    dem.write(truth.dem_path);

    // Names, folders and geolocation grids.
    struct DateFiles {
        std::string safe_dir;
        std::vector<std::string> ann_names, meas_names;
    };
    std::vector<DateFiles> files(sc.dates.size());
    for (const DateLayout& d : sc.dates) {
        DateTruth dt;
        dt.date = yyyymmdd(d.day);
        dt.days_from_primary = d.days_from_primary;
        dt.bperp_m = d.bperp_m;
        dt.bpar_m = d.bpar_m;
        dt.timing_error_s = d.timing_error_s;
        dt.burst_sync_s = d.burst_sync_s;
        double start = 1e30, stop = -1e30;
        for (const SwathLayout& sw : d.swaths) {
            start = std::min(start, sw.burst_start_annot_s.front());
            stop = std::max(stop, sw.burst_start_annot_s.back() + (sw.lines - 1) * sw.ati_s);
        }
        const int take_id = 0x03C421 + 0x111 * d.index;
        char take[16], crc[16], orb[16];
        std::snprintf(take, sizeof take, "%06X", take_id & 0xFFFFFF);
        std::snprintf(crc, sizeof crc, "%04X", static_cast<unsigned>(mix_seed(cfg.seed, d.index, 7, 11) & 0xFFFF));
        std::snprintf(orb, sizeof orb, "%06d", d.absolute_orbit);
        const std::string safe = cfg.mission + "_IW_SLC__1SDV_" + compact_stamp(d.day, start) + "_" +
                                 compact_stamp(d.day, stop + 1.0) + "_" + orb + "_" + take + "_" + crc + ".SAFE";
        DateFiles& f = files[d.index];
        f.safe_dir = (d.index == 0 ? truth.primary_dir : truth.secondary_dir) + "/" + safe;
        fs::remove_all(f.safe_dir, ec);
        for (const std::string& sub : {f.safe_dir + "/annotation", f.safe_dir + "/measurement"}) {
            fs::create_directories(sub, ec);
            if (ec) throw ProcError("synthetic stack: can not create folder " + sub);
        }
        dt.safe_path = f.safe_dir;
        for (const SwathLayout& sw : d.swaths) {
            const double s0 = sw.burst_start_annot_s.front();
            const double s1 = sw.burst_start_annot_s.back() + (sw.lines - 1) * sw.ati_s;
            char num[16];
            std::snprintf(num, sizeof num, "%03d", 4 + sw.swath);
            const std::string base = lower(cfg.mission) + "-iw" + std::to_string(sw.swath + 1) + "-slc-vv-" +
                                     lower(compact_stamp(d.day, s0)) + "-" + lower(compact_stamp(d.day, s1 + 1.0)) + "-" +
                                     orb + "-" + lower(take) + "-" + num;
            f.ann_names.push_back(base + ".xml");
            f.meas_names.push_back(base + ".tiff");
            SubswathTruth st;
            st.annotation_path = f.safe_dir + "/annotation/" + base + ".xml";
            st.measurement_path = f.safe_dir + "/measurement/" + base + ".tiff";
            st.lines_per_burst = sw.lines;
            st.samples_per_burst = sw.samples;
            st.near_range_time_s = sw.near_range_s;
            st.range_pixel_spacing_m = kLightSpeed * sw.range_step_s;
            st.azimuth_time_interval_s = sw.ati_s;
            st.wavelength_m = lambda;
            st.steering_rate_deg_s = swath_constants(sw.swath).steering_rate_deg_s;
            st.burst_start_s = sw.burst_start_annot_s;
            fill_grid(d, sw, dem, st);
            dt.subswaths.push_back(std::move(st));
        }
        dt.orbit_path = truth.orbit_dir + "/" + orbit_file_name(cfg, d);
        truth.dates.push_back(std::move(dt));
    }

    // Metadata files, one date per thread.
    OmpExceptionCapture meta_cap;
#pragma omp parallel for schedule(dynamic, 1)
    for (size_t di = 0; di < sc.dates.size(); ++di) meta_cap.run([&] {
        const DateLayout& d = sc.dates[di];
        DateTruth& dt = truth.dates[d.index];
        DateFiles& f = files[d.index];
        std::vector<double> footprint;
        {
            const SubswathTruth& a = dt.subswaths[0];
            const SubswathTruth& c = dt.subswaths[2];
            auto corner = [&](const SubswathTruth& s, int r, int col) {
                const size_t i = static_cast<size_t>(r) * s.grid_cols + col;
                footprint.push_back(s.grid_lat_deg[i]);
                footprint.push_back(s.grid_lon_deg[i]);
            };
            corner(a, a.grid_rows - 1, 0);
            corner(c, c.grid_rows - 1, c.grid_cols - 1);
            corner(c, 0, c.grid_cols - 1);
            corner(a, 0, 0);
        }
        for (const SwathLayout& sw : d.swaths) {
            char num[16];
            std::snprintf(num, sizeof num, "%03d", 4 + sw.swath);
            write_text_file(dt.subswaths[sw.swath].annotation_path,
                            annotation_xml(cfg, d, sw, dt.subswaths[sw.swath], num));
        }
        write_text_file(f.safe_dir + "/manifest.safe", manifest_xml(cfg, d, f.ann_names, f.meas_names, footprint));
        write_orbit_file(cfg, d, dt.orbit_path);
    });
    meta_cap.rethrow();

    // Bursts: per subswath and burst one field, shared by all dates.
    const SimKernel kernel(cfg.kernel_taps);
    const bool noisy = cfg.coherence_min < 1.0;
    const double amplitude = 90.0;  // rms of the complex samples as stored
    for (int k = 0; k < 3; ++k) {
        const SwathLayout& psw = primary.swaths[k];
        const SwathConstants& kc = swath_constants(k);
        const double az_frac = kc.azimuth_bandwidth_hz * psw.ati_s;
        const double rg_frac = kc.range_bandwidth_hz / kRangeSamplingRate;
        std::vector<std::unique_ptr<RasterOut>> slc_out;
        if (cfg.write_slc)
            for (const DateTruth& dt : truth.dates)
                slc_out.push_back(std::make_unique<RasterOut>(dt.subswaths[k].measurement_path, psw.samples,
                                                              psw.lines * psw.bursts, GDT_CInt16));
        std::vector<std::vector<matrix<real4>>> los(sc.dates.size()), phase(sc.dates.size());
        std::vector<matrix<real4>> coh, vel, hgt;
        for (int b = 0; b < psw.bursts; ++b) {
            std::vector<std::unique_ptr<BurstGeometry>> geo;
            double lmin = 0, lmax = psw.lines - 1, smin = 0, smax = psw.samples - 1;
            for (const DateLayout& d : sc.dates) {
                geo.push_back(std::make_unique<BurstGeometry>(d, primary, k, b, dem));
                double a, bb, c, e;
                geo.back()->primary_extent(a, bb, c, e);
                lmin = std::min(lmin, a);
                lmax = std::max(lmax, bb);
                smin = std::min(smin, c);
                smax = std::max(smax, e);
            }
            // The field covers every position any date needs, plus the kernel support.
            const int pad = cfg.kernel_taps + 4;
            const int f_l0 = static_cast<int>(std::floor(lmin)) - pad, f_s0 = static_cast<int>(std::floor(smin)) - pad;
            const int f_lines = static_cast<int>(std::ceil(lmax)) + pad - f_l0 + 1;
            const int f_samples = static_cast<int>(std::ceil(smax)) + pad - f_s0 + 1;
            if (f_lines > 4 * psw.lines + 1000 || f_samples > 4 * psw.samples + 4000)
                throw ProcError("synthetic stack: the dates do not overlap the primary burst (check baselines and timing)");
            matrix<complr4> field;
            if (cfg.write_slc)
                field = band_limited_field(static_cast<std::uint32_t>(f_lines), static_cast<std::uint32_t>(f_samples),
                                           az_frac, kc.azimuth_window_coef, rg_frac, kc.range_window_coef,
                                           mix_seed(cfg.seed, 1000 + k, b, 0));
            for (const DateLayout& d : sc.dates) {
                const SwathLayout& sw = d.swaths[k];
                const BurstGeometry& g = *geo[d.index];
                matrix<complr4> noise;
                if (noisy && cfg.write_slc)
                    noise = band_limited_field(static_cast<std::uint32_t>(sw.lines), static_cast<std::uint32_t>(sw.samples),
                                               az_frac, kc.azimuth_window_coef, rg_frac, kc.range_window_coef,
                                               mix_seed(cfg.seed, 2000 + k, b, 1 + d.index));
                matrix<compli16> out(static_cast<std::uint32_t>(sw.lines), static_cast<std::uint32_t>(sw.samples));
                matrix<real4> los_b, ph_b, coh_b, vel_b, hgt_b;
                if (d.index > 0) {
                    los_b.resize(sw.lines, sw.samples);
                    ph_b.resize(sw.lines, sw.samples);
                }
                const bool keep_truth = d.index == 0 && cfg.write_truth_rasters;
                if (keep_truth) {
                    coh_b.resize(sw.lines, sw.samples);
                    vel_b.resize(sw.lines, sw.samples);
                    hgt_b.resize(sw.lines, sw.samples);
                }
                const double years = d.days_from_primary / 365.25;
                OmpExceptionCapture cap;
#pragma omp parallel for schedule(dynamic, 4)
                for (int l = 0; l < sw.lines; ++l) {
                    if (!cfg.write_slc && (d.index > 0 || !cfg.write_truth_rasters)) continue;
                    cap.run([&] {
                        const bool line_valid = l >= sw.first_valid_line && l <= sw.last_valid_line;
                        for (int s = 0; s < sw.samples; ++s) {
                            const PixelGeo pg = g.at(l, s);
                            if (keep_truth) {
                                // Truth on the primary grid.
                                const double v = los_velocity_m_per_year(cfg, pg.lat, pg.lon);
                                coh_b[l][s] = static_cast<float>(coherence_at(cfg, pg.lat, pg.lon));
                                vel_b[l][s] = static_cast<float>(v);
                                hgt_b[l][s] = static_cast<float>(pg.h);
                            }
                            if (!cfg.write_slc) continue;
                            const bool valid = line_valid && s >= sw.first_valid_sample && s <= sw.last_valid_sample;
                            if (!valid) continue;
                            const double gamma = coherence_at(cfg, pg.lat, pg.lon);
                            complr8 value;
                            if (d.index == 0) {
                                value = complr8(field[l - f_l0][s - f_s0]) * std::polar(1.0, sw.ramp_phase(b, l, s));
                            } else {
                                const double ph = psw.ramp_phase(b, pg.line_p, pg.pixel_p) -
                                                  4 * kPi * (kLightSpeed * sw.range_time(s) - pg.range_p) / lambda -
                                                  4 * kPi * los_velocity_m_per_year(cfg, pg.lat, pg.lon) * years / lambda;
                                value = interpolate(field, kernel, pg.line_p - f_l0, pg.pixel_p - f_s0) * std::polar(1.0, ph);
                            }
                            if (noisy)
                                value = std::sqrt(gamma) * value + std::sqrt(1.0 - gamma) * complr8(noise[l][s]) *
                                                                       std::polar(1.0, sw.ramp_phase(b, l, s));
                            value *= amplitude;
                            auto q = [](double x) {
                                return static_cast<std::int16_t>(std::clamp(std::round(x), -32767.0, 32767.0));
                            };
                            out[l][s] = compli16{q(value.real()), q(value.imag())};
                        }
                    });
                }
                cap.rethrow();
                if (cfg.write_slc) slc_out[d.index]->write_rows(b * sw.lines, out, GDT_CInt16);
                if (keep_truth) {
                    coh.push_back(std::move(coh_b));
                    vel.push_back(std::move(vel_b));
                    hgt.push_back(std::move(hgt_b));
                }
            }
            // Displacement and expected phase in the primary geometry.
            for (const DateLayout& d : sc.dates) {
                if (d.index == 0 || !cfg.write_truth_rasters) continue;
                const double years = d.days_from_primary / 365.25;
                matrix<real4> lb(psw.lines, psw.samples), pb(psw.lines, psw.samples);
                const matrix<real4>& v = vel.back();
                for (std::uint32_t i = 0; i < v.size(); ++i) {
                    const double disp = v.data()[i] * years;
                    lb.data()[i] = static_cast<float>(disp);
                    pb.data()[i] = static_cast<float>(4 * kPi * disp / lambda);
                }
                los[d.index].push_back(std::move(lb));
                phase[d.index].push_back(std::move(pb));
            }
        }
        for (auto& o : slc_out) o->close();
        if (!cfg.write_slc)
            // Empty placeholders, as in metadata-only copies of real products: the product
            // reader locates the measurement files without opening them.
            for (const DateTruth& dt : truth.dates) write_text_file(dt.subswaths[k].measurement_path, "");
        const std::string iw = "_iw" + std::to_string(k + 1) + ".tif";
        if (!cfg.write_truth_rasters) continue;
        write_float_raster(truth.truth_dir + "/coherence" + iw, coh, psw.samples, psw.lines);
        write_float_raster(truth.truth_dir + "/velocity" + iw, vel, psw.samples, psw.lines);
        write_float_raster(truth.truth_dir + "/height" + iw, hgt, psw.samples, psw.lines);
        for (const DateLayout& d : sc.dates) {
            if (d.index == 0) continue;
            const std::string date = truth.dates[d.index].date;
            write_float_raster(truth.truth_dir + "/los_" + date + iw, los[d.index], psw.samples, psw.lines);
            write_float_raster(truth.truth_dir + "/phase_" + date + iw, phase[d.index], psw.samples, psw.lines);
        }
    }

    // truth.txt
    {
        std::string t;
        char buf[512];
        auto line = [&](const char* fmt, auto... args) {
            std::snprintf(buf, sizeof buf, fmt, args...);
            t += buf;
        };
        line("primary_date = %s\n", truth.dates[0].date.c_str());
        line("wavelength_m = %.12f\n", lambda);
        line("los_velocity_m_per_year = %.9f\n", cfg.los_velocity_m_per_year);
        line("bowl_centre_lat_deg = %.9f\nbowl_centre_lon_deg = %.9f\nbowl_sigma_m = %.3f\n", cfg.centre_lat_deg,
             cfg.centre_lon_deg, cfg.bowl_sigma_m);
        line("coherence_max = %.6f\ncoherence_min = %.6f\n", cfg.coherence_max, cfg.coherence_min);
        line("seed = %u\n", cfg.seed);
        line("# date days_from_primary bperp_m bpar_m burst_sync_s timing_error_s\n");
        for (const DateTruth& d : truth.dates)
            line("date = %s %.1f %.3f %.3f %.6f %.6f\n", d.date.c_str(), d.days_from_primary, d.bperp_m, d.bpar_m,
                 d.burst_sync_s, d.timing_error_s);
        write_text_file(truth.truth_dir + "/truth.txt", t);
    }

    if (cfg.write_zip)
        for (DateTruth& d : truth.dates) {
            d.zip_path = d.safe_path.substr(0, d.safe_path.size() - 5) + ".zip";
            write_zip_of_folder(d.safe_path, d.zip_path);
        }
    return truth;
}

} // namespace s1sim
