/*
 * Maps each pixel of one date's burst to its ground point and to the line, pixel and slant range
 * it has in the primary's same burst. The constructor geolocates a coarse grid of nodes at three
 * fixed heights that span the DEM, and stores latitude, longitude, primary zero-Doppler time and
 * primary range for each node and height. at() interpolates these bilinearly across nodes, solves
 * for the terrain height against the DEM and evaluates a quadratic in height. primary_extent()
 * bounds the primary positions that the grid reaches. Both read only state fixed by the
 * constructor, and the object keeps references to the layouts and the DEM, which must outlive it.
 */
#include "testing/sim_burst_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "foundation/proc_error.h"

namespace s1sim {

BurstGeometry::BurstGeometry(const DateLayout& date, const DateLayout& primary, int swath, int burst, const SimDem& dem)
    : date_(date), primary_(primary), sw_(date.swaths[swath]), psw_(primary.swaths[swath]), burst_(burst),
      dem_(dem)
{
    // Node lines step by kNodeLines and the last node is clamped to the final line, so with 20
    // lines the nodes are 0, 8, 16, 19 and the last interval is shorter.
    for (int l = 0;; l += kNodeLines) {
        lines_.push_back(std::min(l, sw_.lines - 1));
        if (l >= sw_.lines - 1) break;
    }
    for (int s = 0;; s += kNodeSamples) {
        samples_.push_back(std::min(s, sw_.samples - 1));
        if (s >= sw_.samples - 1) break;
    }
    // The outer node heights bracket the DEM range with 30 m to spare, and the middle one is their
    // midpoint. at() interpolates quadratically through all three and clamps to the outer two.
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
    // Exceptions thrown by geolocation or by the zero-Doppler search are held by cap inside the
    // parallel loop and rethrown once it ends, since they must not leave an OpenMP region.
    OmpExceptionCapture cap;
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(lines_.size()); ++i) {
        cap.run([&] {
            const double t = sw_.burst_start_true_s[burst_] + lines_[i] * sw_.ati_s;
            // The zero-Doppler guess starts at the date's own azimuth time and is carried from
            // node to node along the row; each row starts again from t.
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
                    // Latitude and longitude are stored in degrees, and node (i, j) sits at index
                    // i * samples_.size() + j in each per-height vector.
                    rp_[q][k] = norm(p - primary_.orbit.position(tp));
                }
            }
        });
    }
    cap.rethrow();
}

void BurstGeometry::primary_extent(double& lmin, double& lmax, double& smin, double& smax) const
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

PixelGeo BurstGeometry::at(int line, int sample) const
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
        // When two successive residuals are equal the secant slope is undefined, so a plain
        // fixed-point step is taken instead.
        const double hn = f == f0 ? h + f : h - f * (h - h0) / (f - f0);
        h0 = h;
        f0 = f;
        h = hn;
    }
    // The terrain lies between the node heights; keeping h there also keeps the
    // positions inside the field the caller interpolates, should the iteration stall.
    h = std::clamp(h, hq_[0], hq_[2]);
    g.h = h;
    g.lat = quad(la, h);
    g.lon = quad(lo, h);
    // tp holds times relative to the primary burst start, so dividing by the azimuth interval
    // gives the primary line directly.
    g.line_p = quad(tp, h) / psw_.ati_s;
    g.range_p = quad(rp, h);
    g.pixel_p = (g.range_p / kLightSpeed - psw_.near_range_s) / psw_.range_step_s;
    return g;
}

} // namespace s1sim
