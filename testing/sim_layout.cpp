// Layout of a synthetic stack: the reference orbit placed over the scene centre, each
// date's displaced orbit, burst timing, near ranges and the TOPS polynomials, and the
// Doppler quantities the processor derives from them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/proc_error.h"
#include "testing/sim_internal.h"

namespace s1sim {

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
    const double ka = burst_fm[static_cast<size_t>(b)].at(2.0 * range_time(sample));
    const double lambda = kLightSpeed / kRadarFrequency;
    const double ks = 2.0 * platform_speed * (swath_constants(swath).steering_rate_deg_s * kPi / 180.0) / lambda;
    return ka * ks / (ka - ks);
}

double SwathLayout::deramp_reference(int b, double sample) const
{
    auto ratio = [&](double s) {
        const double t2 = 2.0 * range_time(s);
        return burst_dc[static_cast<size_t>(b)].at(t2) / burst_fm[static_cast<size_t>(b)].at(t2);
    };
    const double half = lines * ati_s * 0.5;
    return ratio(first_valid_sample) + half - ratio(sample);
}

double SwathLayout::data_doppler(int b, double sample) const
{
    return burst_dc[static_cast<size_t>(b)].at(2.0 * range_time(sample));
}

double SwathLayout::ramp_phase(int b, double line, double sample) const
{
    const double d = line * ati_s - deramp_reference(b, sample);
    return kPi * d * (doppler_rate(b, sample) * d + 2.0 * data_doppler(b, sample));
}

void SimConfig::use_real_burst_size(int burst_count)
{
    bursts = burst_count;
    lines_per_burst = 1500;
    samples_per_burst = 25000;
    invalid_lines = 40;
    invalid_samples = 300;
    write_truth_rasters = false;
    real_incidence = true;
}

void SimConfig::use_realistic()
{
    real_incidence = true;
    burst_jitter_s = 0.00025;
    grid_row_offset_s = 0.004;
    annotation_orbit_error_m = 0.15;
    doppler_centroid_range_hz = 28.0;
    own_spectral_support = true;
    // Along-track: a few thousandths of a line (2 ms per line); range: the few
    // centimetres (one-way 1e-10 s = 3 cm) the atmosphere changes between dates. Entries
    // beyond the list read 0.
    timing_error_s = {0.0, 1.1e-5, -0.8e-5, 1.5e-5, -1.3e-5, 0.6e-5, -1.6e-5, 1.2e-5, -0.5e-5, 0.9e-5,
                      -1.0e-5, 1.4e-5};
    range_timing_error_s = {0.0, 1.2e-10, -0.9e-10, 1.6e-10, -1.4e-10, 0.7e-10, -1.8e-10, 1.1e-10, -0.6e-10,
                            1.0e-10, -1.2e-10, 1.5e-10};
    terrain_texture_m = 30.0;
    reflectivity_from_incidence = true;
    dem_geoid_heights = true;
    dem_error_rms_m = 4.0;
    coherence_max = 0.95;
    coherence_min = 0.6;
    temporal_decorrelation_days = 180.0;
}


namespace {

// ---------------------------------------------------------------------------------------
// Layout

double pick(const std::vector<double>& v, int i, double fallback) { return i < static_cast<int>(v.size()) ? v[i] : fallback; }

// A value as the annotation writes it (%.6e), so that the data are made with exactly
// the polynomial a reader gets back.
double as_written(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6e", v);
    return std::strtod(buf, nullptr);
}

// The data Doppler centroid of a subswath as a quadratic in two-way range time with
// origin t0: `centre` Hz at mid range, `across` Hz from near to far range and a
// curvature of `bend` Hz (the centroid at both range ends rises by it against the
// straight line through them), over the samples' two-way times [x_near, x_near + width]
// counted from t0.
void fit_centroid(RangePoly& p, double centre, double across, double bend, double x_near, double width)
{
    // f(v) = centre + across v + 4 bend (v^2 - 1/12), v = (x - xc) / width in [-1/2, 1/2].
    const double xc = x_near + 0.5 * width;
    const double c2 = 4.0 * bend / (width * width);
    p.c2 = as_written(c2);
    p.c1 = as_written(across / width - 2.0 * c2 * xc);
    p.c0 = as_written(centre - bend / 3.0 - across * xc / width + c2 * xc * xc);
}

// Position of a point at a given ground distance and azimuth from another (sphere).
void destination(double lat, double lon, double az, double dist, double radius, double& lat2, double& lon2)
{
    const double d = dist / radius;
    lat2 = std::asin(std::sin(lat) * std::cos(d) + std::cos(lat) * std::sin(d) * std::cos(az));
    lon2 = lon + std::atan2(std::sin(az) * std::sin(d) * std::cos(lat), std::cos(d) - std::sin(lat) * std::sin(lat2));
}

// A deterministic number in [-1, 1] of a stream number and three indexes (jitters and
// offsets; independent of the speckle seed, so that a seed changes the speckle alone).
double signed_unit(std::uint32_t stream, int a, int b, int c)
{
    // splitmix64's finaliser of the packed indexes.
    std::uint64_t z = (static_cast<std::uint64_t>(stream) << 48) ^ (static_cast<std::uint64_t>(a & 0xFFFF) << 32) ^
                      (static_cast<std::uint64_t>(b & 0xFFFF) << 16) ^ static_cast<std::uint64_t>(c & 0xFFFF);
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

constexpr double kOrbitRadius = 7071000.0;
constexpr double kInclination = 98.18 * kDeg;

// Argument of latitude at geocentric latitude lat_c on the descending (90..270 degrees)
// or the ascending part of the orbit.
double argument_of_latitude(double lat_c, bool ascending)
{
    const double a = std::asin(std::clamp(std::sin(lat_c) / std::sin(kInclination), -1.0, 1.0));
    return ascending ? a : kPi - a;
}

// A circular orbit, descending or ascending, whose sub-satellite direction at t_ref has
// geocentric latitude lat_c and longitude lon.
SimOrbit orbit_over(double lat_c, double lon, double t_ref, bool ascending)
{
    const double u = argument_of_latitude(lat_c, ascending);
    const double node = lon - std::atan2(std::cos(kInclination) * std::sin(u), std::cos(u));
    return SimOrbit(kOrbitRadius, kInclination, node, u, t_ref);
}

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

} // namespace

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
    if (!(c.burst_jitter_s >= 0 && c.burst_jitter_s <= 0.002)) bad("burst_jitter_s must be 0..2 ms");
    if (!(c.grid_row_offset_s >= 0 && c.grid_row_offset_s <= 0.05)) bad("grid_row_offset_s must be 0..50 ms");
    if (!(c.annotation_orbit_error_m >= 0 && c.annotation_orbit_error_m <= 100))
        bad("annotation_orbit_error_m must be 0..100 m");
    for (double e : c.range_timing_error_s)
        if (!(std::fabs(e) <= 1e-6)) bad("range_timing_error_s must be within 1 us (150 m)");
    for (double e : c.timing_error_drift)
        if (!(std::fabs(e) <= 1e-3)) bad("timing_error_drift must be within 1 ms per s");
    if (!(c.amplitude_band_period_s >= 0)) bad("amplitude_band_period_s must be 0 or positive");
    if (!(c.amplitude_band_contrast >= 0 && c.amplitude_band_contrast < 1))
        bad("amplitude_band_contrast must be at least 0 and below 1");
    if (!(c.dem_error_rms_m >= 0 && c.dem_error_rms_m <= 100)) bad("dem_error_rms_m must be 0..100 m");
    if (c.dem_posting_arcsec != 1 && c.dem_posting_arcsec != 3) bad("dem_posting_arcsec must be 1 or 3");
    if (!(c.temporal_decorrelation_days >= 0)) bad("temporal_decorrelation_days must be 0 or positive");
    if (c.kernel_taps < 4 || c.kernel_taps > 64 || c.kernel_taps % 2 != 0) bad("kernel_taps must be even, 4..64");
    if (c.first_line_time_s < 400 || c.first_line_time_s > 86000) bad("first line time must keep the product inside its day");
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
        const SimOrbit o = orbit_over(slat, slon, sc.t_centre, cfg.ascending);
        const double hd = ground_heading_deg(o, sc.t_centre) * kDeg;
        destination(sc.target_lat, sc.target_lon, hd - kPi / 2, alpha * re, re, slat, slon);
    }
    // Newton on the sub-satellite point: zero-Doppler time and range of the target.
    auto residual = [&](double la, double lo, double& f1, double& f2) {
        const SimOrbit o = orbit_over(la, lo, sc.t_centre, cfg.ascending);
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
    sc.ref = orbit_over(slat, slon, sc.t_centre, cfg.ascending);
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
    double nears[3] = {near2 - (1 - overlap) * cfg.samples_per_burst * step_m, near2,
                       near2 + (1 - overlap) * cfg.samples_per_burst * step_m};
    if (cfg.real_incidence) {
        // IW1 and IW3 centred where real IW products see them (about 33.7 and 43.9 degrees
        // in the middle of the subswath), by their slant-range difference to IW2's centre
        // on a sphere of the scene's radius.
        auto slant = [&](double inc_deg) {
            const double look_k = std::asin(re / kOrbitRadius * std::sin(inc_deg * kDeg));
            return std::sqrt(re * re + kOrbitRadius * kOrbitRadius -
                             2 * re * kOrbitRadius * std::cos(inc_deg * kDeg - look_k));
        };
        // Never further than an overlap of 8 % with IW2: no gap between subswaths.
        nears[0] = std::max(nears[0], near2 + slant(33.7) - want_range);
        nears[2] = std::min(nears[2], near2 + slant(43.9) - want_range);
    }
    const CivilDate first_day = parse_yyyymmdd(cfg.first_date);
    // Time of the ascending node before the scene: argument of latitude 0.
    const double rate = std::sqrt(kEarthGm / (kOrbitRadius * kOrbitRadius * kOrbitRadius));
    double u_centre;
    {
        // The reference orbit's argument of latitude at t_centre.
        const Vec3 p = sc.ref.position(sc.t_centre);
        u_centre = argument_of_latitude(std::asin(p.z / norm(p)), cfg.ascending);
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
        dl.timing_error_drift = pick(cfg.timing_error_drift, d, 0.0);
        dl.timing_error_origin_s = sc.t_centre;
        dl.range_timing_error_s = pick(cfg.range_timing_error_s, d, 0.0);
        const double dc_date = pick(cfg.doppler_centroid_hz, d, -36.0 + 9.0 * std::sin(1.7 * d));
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
            sw.near_range_annot_s = sw.near_range_s + dl.range_timing_error_s;
            sw.range_step_s = range_step;
            for (int b = 0; b < cfg.bursts; ++b) {
                // Whole microseconds, as annotated, so that the data and the annotation
                // agree exactly when there is no timing error. The burst cycle jitters a
                // little from burst to burst (and from date to date).
                auto us = [](double x) { return std::round(x * 1e6) / 1e6; };
                const double jitter = cfg.burst_jitter_s * signed_unit(1, d, k, b);
                const double t = us(t0 + stagger[k] * cycle + b * cycle + dl.burst_sync_s + jitter);
                sw.burst_start_true_s.push_back(t);
                sw.burst_start_annot_s.push_back(us(t + dl.timing_error_at(t)));
            }
            sw.first_valid_line = cfg.invalid_lines;
            sw.last_valid_line = cfg.lines_per_burst - 1 - cfg.invalid_lines;
            sw.first_valid_sample = cfg.invalid_samples;
            sw.last_valid_sample = cfg.samples_per_burst - 1 - cfg.invalid_samples;
            // The centroid polynomials share one range origin for the three subswaths a
            // little before IW1's near range, as in real products (the origin lies
            // before every subswath's first sample).
            const double t2_near = 2.0 * sw.near_range_s;
            const double t0_dc = 2.0 * nears[0] / kLightSpeed - 2.1e-6;
            const double swath_dc[3] = {9.0, 0.0, -7.0};
            const double half = 0.5 * lines * ati;
            // FM rate (quadratic through near, mid and far range) and data centroid at an
            // annotated time of day: the true geometry and the centroid, which drifts by
            // 1.3 Hz per burst cycle along the track.
            auto fm_at = [&](double t_annot) {
                RangePoly fm;
                fm.az_time_s = t_annot;
                fm.t0_two_way_s = t2_near;
                double x[3], y[3];
                for (int q = 0; q < 3; ++q) {
                    const double smp = 0.5 * q * (sw.samples - 1);
                    x[q] = 2.0 * sw.range_time(smp) - t2_near;
                    y[q] = fm_rate(dl.orbit, t_annot - dl.timing_error_at(t_annot), kLightSpeed * sw.range_time(smp),
                                   cfg.base_height_m);
                }
                const double d1 = (y[1] - y[0]) / (x[1] - x[0]), d2 = (y[2] - y[1]) / (x[2] - x[1]);
                fm.c2 = (d2 - d1) / (x[2] - x[0]);
                fm.c1 = d1 - fm.c2 * (x[0] + x[1]);
                fm.c0 = y[0] - fm.c1 * x[0] - fm.c2 * x[0] * x[0];
                return fm;
            };
            auto dc_at = [&](double t_annot) {
                RangePoly dc;
                dc.az_time_s = t_annot;
                dc.t0_two_way_s = t0_dc;
                const double drift = 1.3 * (t_annot - dl.timing_error_at(t_annot) - sc.t_centre) / cycle;
                fit_centroid(dc, dc_date + swath_dc[k] + drift, cfg.doppler_centroid_range_hz, 3.5, t2_near - t0_dc,
                             2.0 * sw.range_step_s * (sw.samples - 1));
                return dc;
            };
            for (int b = 0; b < cfg.bursts; ++b) {
                const double tm = sw.burst_start_annot_s[b] + half;
                sw.burst_fm.push_back(fm_at(tm));
                sw.burst_dc.push_back(dc_at(tm));
            }
            // Records: two more than bursts, spaced a little more than a burst cycle and
            // starting before the first burst's mid time by a part of a cycle that differs
            // between subswaths.
            const double lead[3] = {0.62, 0.35, 0.81};
            for (int j = 0; j < cfg.bursts + 2; ++j) {
                const double tm = sw.burst_start_annot_s[0] + half + (j - lead[k]) * cycle * 1.0037;
                sw.fm_rates.push_back(fm_at(tm));
                sw.dc_estimates.push_back(dc_at(tm));
                RangePoly geo;
                geo.az_time_s = tm;
                geo.t0_two_way_s = t0_dc;
                geo.c0 = 1.2 - 0.3 * j / std::max(1, cfg.bursts);
                geo.c1 = -320.0;
                geo.c2 = 7.8e4;
                sw.geometry_dc.push_back(geo);
            }
            // Geolocation grid: a row at the first line of every burst and one at the last
            // line of the raster, at times a few milliseconds off the burst starts, as the
            // rows of real grids are (they come from the product's own azimuth time grid).
            for (int r = 0; r <= cfg.bursts; ++r) {
                const double offset = cfg.grid_row_offset_s * signed_unit(2, d, k, r);
                const double base = r < cfg.bursts ? sw.burst_start_annot_s[r]
                                                   : sw.burst_start_annot_s.back() + (sw.lines - 1) * ati;
                sw.grid_row_time_s.push_back(std::round((base + offset) * 1e6) / 1e6);
                sw.grid_row_line.push_back(r < cfg.bursts ? r * sw.lines : cfg.bursts * sw.lines - 1);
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
        sc.dates.push_back(std::move(dl));
    }
    return sc;
}

} // namespace s1sim
