/*
 * Test helpers for a simulated deformation stack: they configure a bowl-shaped subsidence scene,
 * unwrap each pair and run the stacking job, then compare the geocoded rate with the simulator's
 * truth. The rate comparison sorts valid pixels into interior and border groups of absolute errors
 * in millimetres, which `RateErrors` summarises by RMS and quantile. Geocoded or radar-coded
 * rasters become lists of ground values, and `fit_ground_shift` fits those values against a truth
 * field to measure how far the product is displaced on the ground, along and across the satellite
 * track. `unwrap_and_stack` must run before `compare_geocoded_rate`, because the comparison reads
 * the files the stacking writes.
 */
#include "tests/stack_chain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "apps/tessellan/stacking.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "interferogram/unwrap.h"
#include "tests/least_squares.h"
#include "tests/raster_test_io.h"
#include "tests/recording_hub.h"
#include "testing/sim_geometry.h"
#include "testing/sim_internal.h"

namespace testsupport {

s1sim::SimConfig realistic_bowl_stack(bool decorrelation)
{
    s1sim::SimConfig config;
    config.use_realistic();
    config.dates = 6;
    config.los_velocity_m_per_year = 0.2;
    config.bowl_sigma_m = 3000.0;
    // Without decorrelation, coherence is pinned to 1 and temporal decorrelation is switched off,
    // so the stack has no noise from coherence loss.
    if (!decorrelation) {
        config.coherence_min = config.coherence_max = 1.0;
        config.temporal_decorrelation_days = 0.0;
    }
    return config;
}

void unwrap_and_stack(const std::string& resultDir, const std::vector<IntfPair>& pairs)
{
    std::vector<std::string> names;
    for (const IntfPair& p : pairs) {
        names.push_back(std::to_string(p.date1) + "-" + std::to_string(p.date2));
        // Each pair is unwrapped under the name "date1-date2", which is also the work list entry
        // the stacking job receives; the first failure aborts the whole chain.
        if (!snaphu_unwrap(names.back(), 0.3, 0, nullptr))
            throw std::runtime_error("unwrapping " + names.back() + " failed");
    }
    const std::string rate = resultDir + "/Stacking_geocode.tif";
    std::error_code ec;
    // The old geocoded rate is removed first, so the existence check below proves this run wrote
    // it; `ec` makes a missing file harmless.
    std::filesystem::remove(rate, ec);
    ExternalUI hub;
    Recorder rec;
    connect_all(hub, rec);
    StackingJob job;
    job.workList = names;
    job.outputIntfDir = resultDir;
    // The recorder's collected calls become the error text if the stacking produces no rate, so a
    // failure shows what the job reported.
    run_on_worker(rec, [&] { stackingTask(job, &hub); });
    if (!std::filesystem::exists(rate)) {
        std::string log;
        for (const std::string& call : rec.calls) log += "\n" + call;
        throw std::runtime_error("the stacking wrote no " + rate + ":" + log);
    }
}

double RateErrors::rms() const
{
    double ss = 0;
    for (double e : mm) ss += e * e;
    // An empty list yields 0 instead of dividing by zero.
    return mm.empty() ? 0 : std::sqrt(ss / static_cast<double>(mm.size()));
}

double RateErrors::quantile(double q) const
{
    if (mm.empty()) return 0;
    std::vector<double> sorted = mm;
    std::sort(sorted.begin(), sorted.end());
    // The index is floor(q * n) clamped to the last element: with 10 errors, q = 0.5 picks the
    // sixth smallest and q = 1 picks the largest.
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())))];
}

RateErrors RateComparison::all() const
{
    // Interior values come first, then border values, and the coherence list is extended in the
    // same order so both lists stay paired index by index.
    RateErrors a = interior;
    a.mm.insert(a.mm.end(), border.mm.begin(), border.mm.end());
    a.coherence.insert(a.coherence.end(), border.coherence.begin(), border.coherence.end());
    return a;
}

RateComparison compare_geocoded_rate(const s1sim::SimConfig& config, const s1sim::StackTruth& truth,
                                     const std::string& resultDir, double minCoherence)
{
    RateComparison out;
    // The reference: the ground point of the radar mosaic's centre cell.
    const matrix<real4> radarRate = read_float(resultDir + "/Stacking.tif");
    const unsigned rows = radarRate.lines(), cols = radarRate.pixels();
    matrix<real4> outLat(rows, cols), outLon(rows, cols);
    if (!read_binary_matrix(resultDir + "/outlat.dat", outLat) || !read_binary_matrix(resultDir + "/outlon.dat", outLon))
        throw std::runtime_error("outlat.dat or outlon.dat of " + resultDir + " cannot be read");
    // Truth is compared relative to the velocity at the radar mosaic's centre cell, so a constant
    // offset in the stacked rate does not count as error.
    const double refVelocity =
        s1sim::los_velocity_m_per_year(config, outLat[rows / 2][cols / 2], outLon[rows / 2][cols / 2]);
    out.wavelength = truth.dates[0].subswaths[0].wavelength_m;
    // The scale converts the simulator's velocity into the units the stacking writes, using the
    // ratio of the stacking's assumed wavelength and day count to the true wavelength and a
    // 365.25-day year.
    out.bias = (kStackingWavelengthM / out.wavelength) * (kStackingDaysPerYear / 365.25);

    const std::string geoPath = resultDir + "/Stacking_geocode.tif";
    DemRaster grid;
    grid.open(geoPath);
    const matrix<real4> rate = read_float(geoPath);
    const matrix<real4> coherence = read_float(resultDir + "/meanCOH_geocode.tif");
    if (coherence.lines() != rate.lines() || coherence.pixels() != rate.pixels())
        throw std::runtime_error("meanCOH_geocode.tif and Stacking_geocode.tif differ in size");
    const int H = static_cast<int>(rate.lines()), W = static_cast<int>(rate.pixels());
    // A pixel counts as border if any cell of its 5 x 5 neighbourhood is outside the raster or
    // holds a zero rate, where zero marks no data.
    const auto nearNoData = [&](int r, int c) {
        for (int i = r - 2; i <= r + 2; ++i)
            for (int j = c - 2; j <= c + 2; ++j)
                if (i < 0 || j < 0 || i >= H || j >= W || rate[i][j] == 0) return true;
        return false;
    };
    out.signedMm = matrix<real4>(rate.lines(), rate.pixels());
    out.signedMm.fill(std::numeric_limits<real4>::quiet_NaN());
    // These start as sentinels; if no pixel passes the filters they stay at 1e9 and -1e9.
    out.truthLo = 1e9;
    out.truthHi = -1e9;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            // The negated comparison also skips pixels whose coherence is NaN.
            if (rate[r][c] == 0 || !(coherence[r][c] >= minCoherence)) continue;
            const double lat = grid.north - r * grid.latStep, lon = grid.west + c * grid.lonStep;
            const double t = (s1sim::los_velocity_m_per_year(config, lat, lon) - refVelocity) * out.bias;
            out.truthLo = std::min(out.truthLo, t);
            out.truthHi = std::max(out.truthHi, t);
            RateErrors& group = nearNoData(r, c) ? out.border : out.interior;
            // The signed error keeps its sign for maps, while the group lists get the absolute
            // error; pixels left out stay NaN in `signedMm`.
            out.signedMm[r][c] = static_cast<real4>((rate[r][c] - t) * 1000);
            group.mm.push_back(std::fabs(rate[r][c] - t) * 1000);
            group.coherence.push_back(coherence[r][c]);
        }
    return out;
}

std::vector<GroundValue> geocoded_values(const std::string& path)
{
    DemRaster grid;
    grid.open(path);
    const matrix<real4> v = read_float(path);
    std::vector<GroundValue> out;
    for (unsigned r = 0; r < v.lines(); ++r)
        for (unsigned c = 0; c < v.pixels(); ++c)
            if (v[r][c] != 0) out.push_back({grid.north - r * grid.latStep, grid.west + c * grid.lonStep, v[r][c]});
    return out;
}

std::vector<GroundValue> radar_coded_phases(const std::string& resultDir, const std::string& path)
{
    const matrix<complr4> z = read_complex(path);
    matrix<real4> lat(z.lines(), z.pixels()), lon(z.lines(), z.pixels());
    if (!read_binary_matrix(resultDir + "/outlat.dat", lat) || !read_binary_matrix(resultDir + "/outlon.dat", lon))
        throw std::runtime_error("outlat.dat or outlon.dat of " + resultDir + " cannot be read");
    std::vector<GroundValue> out;
    for (unsigned r = 0; r < z.lines(); ++r)
        for (unsigned c = 0; c < z.pixels(); ++c)
            if (std::abs(z[r][c]) > 0 && (lat[r][c] != 0 || lon[r][c] != 0))
                out.push_back({lat[r][c], lon[r][c], std::arg(std::complex<double>(z[r][c]))});
    return out;
}

GroundShift fit_ground_shift(const s1sim::SimConfig& config, const std::vector<GroundValue>& values,
                             const std::function<double(double lat_deg, double lon_deg)>& truth, bool wrapped,
                             double radius_m, double halfWidth_m)
{
    // Local east and north metres around the scene centre (a sphere of the mean radius:
    // the frame only has to map shifts of metres both ways alike).
    const double lat0 = config.centre_lat_deg, lon0 = config.centre_lon_deg;
    const double northPerDeg = s1sim::kDeg * 6371000.0, eastPerDeg = northPerDeg * std::cos(lat0 * s1sim::kDeg);
    const auto field = [&](double east, double north) {
        return truth(lat0 + north / northPerDeg, lon0 + east / eastPerDeg);
    };

    // The ground track at the centre: the ground points at its zero-Doppler time and one
    // line time later, at the same range, on the generator's terrain.
    const s1sim::Scene scene = s1sim::build_scene(config);
    const s1sim::SimOrbit& orbit = scene.dates[0].orbit;
    const auto terrain = [&](double la, double lo) { return s1sim::terrain_height_m(config, la, lo); };
    const s1sim::Vec3 centre =
        s1sim::geodetic_to_ecef(lat0 * s1sim::kDeg, lon0 * s1sim::kDeg, terrain(lat0, lon0));
    const double tc = s1sim::zero_doppler_time(orbit, centre, scene.t_centre);
    const double range = s1sim::norm(centre - orbit.position(tc));
    // The ground points of the centre's range at two azimuth times one line interval apart give
    // the along-track direction and the ground length of one line.
    double la0 = 0, lo0 = 0, la1 = 0, lo1 = 0;
    s1sim::geolocate_on_terrain(orbit, tc, range, terrain, la0, lo0);
    s1sim::geolocate_on_terrain(orbit, tc + s1sim::kAzimuthTimeInterval, range, terrain, la1, lo1);
    GroundShift out;
    out.centre_time_s = tc;
    const double ae = (lo1 - lo0) / s1sim::kDeg * eastPerDeg, an = (la1 - la0) / s1sim::kDeg * northPerDeg;
    out.line_m = std::hypot(ae, an);
    const double ue = ae / out.line_m, un = an / out.line_m; // along track, unit

    struct Point {
        double east, north, value;
    };
    std::vector<Point> points;
    for (const GroundValue& g : values) {
        const double e = (g.lon_deg - lon0) * eastPerDeg, n = (g.lat_deg - lat0) * northPerDeg;
        // The cross product gives the distance from the along-track line through the scene centre,
        // so points form a strip of half-width `halfWidth_m` inside a disc of radius `radius_m`.
        if (std::hypot(e, n) <= radius_m && std::fabs(ue * n - un * e) <= halfWidth_m)
            points.push_back({e, n, g.value});
    }
    out.values = static_cast<int>(points.size());
    // With fewer than 4 points the four unknowns cannot be fitted, and only the point count and
    // line geometry are returned.
    if (points.size() < 4) return out;

    // Gauss-Newton on (a, s, east, north); the truth's gradient by central differences.
    double a = 0, s = 1, pe = 0, pn = 0;
    // The model is value = a + s * truth(point - shift), so the derivative with respect to the
    // shift is -s times the gradient, taken with a 1 m central difference. Eight fixed iterations
    // run with no convergence test, and each row of `normal` carries the right-hand side in column
    // 4.
    for (int it = 0; it < 8; ++it) {
        std::array<std::array<double, 5>, 4> normal{};
        for (const Point& p : points) {
            const double e = p.east - pe, n = p.north - pn;
            const double t = field(e, n);
            const double te = (field(e + 1, n) - field(e - 1, n)) / 2, tn = (field(e, n + 1) - field(e, n - 1)) / 2;
            double r = p.value - (a + s * t);
            // For wrapped phases the residual is reduced to [-pi, pi], so whole cycles do not
            // drive the fit.
            if (wrapped) r = std::remainder(r, 2 * M_PI);
            const double j[4] = {1, t, -s * te, -s * tn};
            for (int k = 0; k < 4; ++k) {
                for (int m = 0; m < 4; ++m) normal[k][m] += j[k] * j[m];
                normal[k][4] += j[k] * r;
            }
        }
        const std::array<double, 4> d = solve_linear<4>(normal);
        a += d[0], s += d[1], pe += d[2], pn += d[3];
    }
    out.east_m = pe;
    out.north_m = pn;
    // The fitted shift is projected onto the along-track unit vector and onto its perpendicular,
    // with across = un * east - ue * north.
    out.along_m = pe * ue + pn * un;
    out.across_m = un * pe - ue * pn;
    return out;
}

} // namespace testsupport
