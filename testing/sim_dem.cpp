// Known terrain, deformation and coherence of the synthetic scene, the DEM raster, and
// the calendar helpers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gdal_priv.h>
#include <ogr_srs_api.h>
#include <string>
#include <memory>
#include <vector>

#include "foundation/proc_error.h"
#include "testing/sim_internal.h"

namespace s1sim {

namespace {

// East and north distances (m) of a point from the scene centre (local flat approximation,
// which is all a smooth synthetic relief needs).
void local_xy(const SimConfig& cfg, double lat_deg, double lon_deg, double& x, double& y)
{
    // r is metres per degree of arc on a sphere of radius 6371 km; east distances shrink with the
    // cosine of the centre latitude.
    const double r = 6371000.0 * kDeg;
    x = (lon_deg - cfg.centre_lon_deg) * r * std::cos(cfg.centre_lat_deg * kDeg);
    y = (lat_deg - cfg.centre_lat_deg) * r;
}

// Counts days from a fixed epoch, taking March as the first month so that the leap day ends the
// year, and splitting years into 400-year eras of 146097 days. civil_from_days inverts it exactly,
// so add_days shifts a date across months and years by plain integer addition.
long days_from_civil(int y, int m, int d)
{
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// Inverse of days_from_civil. It recovers the era, the year within it and the March-based day of
// year, then maps months counted from March back to 1..12, adding one to the year for January and
// February.
CivilDate civil_from_days(long z)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

} // namespace

double terrain_height_m(const SimConfig& cfg, double lat_deg, double lon_deg)
{
    double x, y;
    local_xy(cfg, lat_deg, lon_deg, x, y);
    // The relief is the sum of three dimensionless shapes scaled by relief_m. The first is a
    // product of waves 9 km and 11 km long, the second a Gaussian hill 2.5 km east and 1.8 km
    // south of the centre, and the third a tanh step along x.
    const double a = 0.45 * std::sin(2 * kPi * x / 9000.0 + 0.3) * std::cos(2 * kPi * y / 11000.0 - 0.4);
    const double b = 0.35 * std::exp(-((x - 2500) * (x - 2500) + (y + 1800) * (y + 1800)) / (2 * 3000.0 * 3000.0));
    const double c = 0.2 * std::tanh(x / 15000.0);
    double texture = 0.0;
    // The optional texture is six plane waves, each of amplitude 0.4, with wavelengths from 650 m
    // to 2150 m, scaled by terrain_texture_m. When terrain_texture_m is zero the tables are not
    // used.
    if (cfg.terrain_texture_m != 0.0) {
        static const double wavelength[6] = {650, 830, 1100, 1370, 1720, 2150};
        static const double direction[6] = {0.3, 1.2, 2.1, 2.7, 0.8, 1.7};
        static const double phase[6] = {0.1, 1.9, 3.3, 4.4, 5.2, 0.7};
        for (int k = 0; k < 6; ++k)
            texture += 0.4 * std::sin(2 * kPi * (x * std::cos(direction[k]) + y * std::sin(direction[k])) / wavelength[k] +
                                      phase[k]);
    }
    return cfg.base_height_m + cfg.relief_m * (a + b + c) + cfg.terrain_texture_m * texture;
}

// Returns a brightness factor from the local incidence angle between the terrain normal and the
// direction to the satellite, or zero where the terrain faces away.
double incidence_reflectivity(const SimConfig& cfg, double lat_deg, double lon_deg, double h_m, Vec3 satellite)
{
    // Slope of the analytic terrain by central differences over 45 m east and north.
    const double d = 45.0, r = 6371000.0 * kDeg;
    const double dLat = d / r, dLon = d / (r * std::cos(lat_deg * kDeg));
    const double gE = (terrain_height_m(cfg, lat_deg, lon_deg + dLon) - terrain_height_m(cfg, lat_deg, lon_deg - dLon)) / (2 * d);
    const double gN = (terrain_height_m(cfg, lat_deg + dLat, lon_deg) - terrain_height_m(cfg, lat_deg - dLat, lon_deg)) / (2 * d);
    const double la = lat_deg * kDeg, lo = lon_deg * kDeg;
    const Vec3 east{-std::sin(lo), std::cos(lo), 0.0};
    const Vec3 north{-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
    const Vec3 up{std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
    // Tilting up against the east and north slopes gives the surface normal: with gE = 0.1 and gN
    // = 0 the normal leans about 5.7 degrees to the west.
    const Vec3 normal = unit(up - gE * east - gN * north);
    const double cosLoc = dot(normal, unit(satellite - geodetic_to_ecef(la, lo, h_m)));
    if (cosLoc <= 0.0) return 0.0;  // radar shadow
    // The sine is held at 0.1 or more so the factor stays finite near normal incidence. For
    // example, cosLoc 0.8 gives sinLoc 0.6 and a factor of sqrt(0.64 / 0.6), about 1.03.
    const double sinLoc = std::max(std::sqrt(1.0 - cosLoc * cosLoc), 0.1);
    return std::sqrt(cosLoc * cosLoc / sinLoc);
}

// The line-of-sight velocity forms a Gaussian bowl centred on the scene, with
// los_velocity_m_per_year at the centre and bowl_sigma_m as its sigma.
double los_velocity_m_per_year(const SimConfig& cfg, double lat_deg, double lon_deg)
{
    double x, y;
    local_xy(cfg, lat_deg, lon_deg, x, y);
    const double s = cfg.bowl_sigma_m;
    return cfg.los_velocity_m_per_year * std::exp(-(x * x + y * y) / (2 * s * s));
}

double amplitude_band_scale(const SimConfig& cfg, double primary_time_s)
{
    // A zero or negative period turns the azimuth banding off and gives a scale of 1; otherwise
    // the scale swings by amplitude_band_contrast about 1.
    if (cfg.amplitude_band_period_s <= 0) return 1.0;
    return 1.0 + cfg.amplitude_band_contrast * std::cos(2 * kPi * primary_time_s / cfg.amplitude_band_period_s);
}

double dem_error_m(const SimConfig& cfg, double lat_deg, double lon_deg)
{
    if (cfg.dem_error_rms_m == 0) return 0.0;
    double x, y;
    local_xy(cfg, lat_deg, lon_deg, x, y);
    // Eight plane waves of fixed directions, wavelengths and phases: rms = dem_error_rms_m.
    double sum = 0;
    for (int i = 0; i < 8; ++i) {
        // Directions step by 2.3 rad. The fractional parts of successive multiples of a fixed
        // factor spread the wavelengths between 600 m and 3000 m.
        const double dir = 0.41 + 2.3 * i, wavelength = 600.0 + 2400.0 * std::fmod(0.618034 * (i + 1), 1.0);
        const double k = 2 * kPi / wavelength;
        sum += std::cos(k * (x * std::cos(dir) + y * std::sin(dir)) + 1.7 * i * i);
    }
    // A unit cosine has mean square 1/2, so eight waves whose cross terms average out have mean
    // square 4, and the factor sqrt(2/8) = 0.5 brings the sum to mean square 1.
    return cfg.dem_error_rms_m * std::sqrt(2.0 / 8.0) * sum;
}

namespace {

// PROJ's 15-minute EGM96 grid, read once through GDAL.
struct GtxGrid {
    // Grid values in row-major order, w columns by h rows.
    std::vector<float> v;
    int w = 0, h = 0;
    // GDAL geotransform: gt[0] and gt[3] are the longitude and latitude of the top-left corner,
    // gt[1] and gt[5] the cell sizes, with gt[5] negative.
    double gt[6] = {0, 1, 0, 0, 0, -1};
    // Set when loading failed; it is kept so that every later call throws the same message.
    std::string error;
};

const GtxGrid& egm96_grid()
{
    // C++ runs this initialiser only once, even when several OpenMP threads make the first call
    // together, so the grid is read once per process.
    static const GtxGrid grid = [] {
        GtxGrid g;
        GDALAllRegister();
        std::string path;
        char** dirs = OSRGetPROJSearchPaths();
        // The first PROJ search directory holding the file wins. fopen only checks that the file
        // can be opened.
        for (char** d = dirs; d && *d && path.empty(); ++d) {
            const std::string candidate = std::string(*d) + "/egm96_15.gtx";
            if (FILE* f = std::fopen(candidate.c_str(), "rb")) {
                std::fclose(f);
                path = candidate;
            }
        }
        CSLDestroy(dirs);
        // Fallback path when no search directory has the file. A failure to open it is recorded
        // rather than thrown, so the cached grid carries the error.
        if (path.empty()) path = "/usr/share/proj/egm96_15.gtx";
        GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        if (!ds) {
            g.error = "synthetic stack: the EGM96 grid " + path + " can not be read (package proj-data)";
            return g;
        }
        g.w = ds->GetRasterXSize();
        g.h = ds->GetRasterYSize();
        g.v.resize(static_cast<size_t>(g.w) * g.h);
        if (ds->GetGeoTransform(g.gt) != CE_None ||
            ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, g.w, g.h, g.v.data(), g.w, g.h, GDT_Float32, 0, 0) != CE_None)
            g.error = "synthetic stack: reading the EGM96 grid " + path + " failed";
        return g;
    }();
    // The static is never rebuilt, so after a failed load each call throws again.
    if (!grid.error.empty()) throw ProcError(grid.error);
    return grid;
}

} // namespace

double egm96_grid_undulation_m(double lat_deg, double lon_deg)
{
    const GtxGrid& g = egm96_grid();
    // Sample (i, j) is the cell centred at (gt[3] + (i + 0.5) gt[5], gt[0] + (j + 0.5) gt[1]);
    // longitudes wrap around the globe.
    const double fi = (lat_deg - g.gt[3]) / g.gt[5] - 0.5;
    const double fj = (lon_deg - g.gt[0]) / g.gt[1] - 0.5;
    // Rows are clamped so that i0 + 1 stays inside the grid; beyond the first or last row centre
    // the value is extrapolated from the edge cells.
    const int i0 = std::clamp(static_cast<int>(std::floor(fi)), 0, g.h - 2);
    const int j0 = static_cast<int>(std::floor(fj));
    const double a = fi - i0, b = fj - j0;
    // The double modulo wraps any column, negative ones included, into 0..w-1: j = -1 maps to w -
    // 1.
    auto at = [&](int i, int j) { return static_cast<double>(g.v[static_cast<size_t>(i) * g.w + ((j % g.w) + g.w) % g.w]); };
    return (1 - a) * ((1 - b) * at(i0, j0) + b * at(i0, j0 + 1)) + a * ((1 - b) * at(i0 + 1, j0) + b * at(i0 + 1, j0 + 1));
}

double temporal_coherence(const SimConfig& cfg, double days_apart)
{
    // Coherence decays exponentially with the time between dates: 24 days apart with a 48-day
    // constant gives exp(-0.5), about 0.61. A constant of zero or less means no temporal loss.
    return cfg.temporal_decorrelation_days > 0 ? std::exp(-std::fabs(days_apart) / cfg.temporal_decorrelation_days) : 1.0;
}

double coherence_at(const SimConfig& cfg, double lat_deg, double lon_deg)
{
    double x, y;
    local_xy(cfg, lat_deg, lon_deg, x, y);
    const double s = 6000.0;
    // Coherence is coherence_max at the centre and falls towards coherence_min with a Gaussian
    // sigma of 6 km.
    return cfg.coherence_min + (cfg.coherence_max - cfg.coherence_min) * std::exp(-(x * x + y * y) / (2 * s * s));
}

// ---- calendar ----
CivilDate parse_yyyymmdd(const std::string& text)
{
    int y = 0, m = 0, d = 0;
    // The checks cover the length, three numeric fields, month 1..12 and day 1..31.
    if (text.size() != 8 || std::sscanf(text.c_str(), "%4d%2d%2d", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 ||
        d > 31)
        throw ProcError("synthetic stack: bad date \"" + text + "\" (expected yyyymmdd)");
    return {y, m, d};
}

CivilDate add_days(CivilDate d, int days) { return civil_from_days(days_from_civil(d.year, d.month, d.day) + days); }

std::string yyyymmdd(CivilDate d)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
    return buf;
}

namespace {
void split_time(CivilDate day, double t_s, int decimals, CivilDate& out_day, int& h, int& mi, int& s, long& frac)
{
    // scale is 10^decimals, the number of integer units in one second.
    long scale = 1;
    for (int k = 0; k < decimals; ++k) scale *= 10;
    // Work in integer units of the last decimal so that rounding carries into the date.
    const long long units = std::llround(t_s * static_cast<double>(scale));
    const long long per_day = 86400LL * scale;
    // Floor division, negative times included: t_s = -1 with no decimals gives day_off = -1 and
    // rem = 86399, which is 23:59:59 on the previous day.
    long long day_off = units >= 0 ? units / per_day : -((-units + per_day - 1) / per_day);
    long long rem = units - day_off * per_day;
    // For example, 86399.6 s with no decimals rounds to 86400 units and lands on 00:00:00 of the
    // next day.
    out_day = add_days(day, static_cast<int>(day_off));
    long long sec = rem / scale;
    frac = static_cast<long>(rem % scale);
    h = static_cast<int>(sec / 3600);
    mi = static_cast<int>((sec / 60) % 60);
    s = static_cast<int>(sec % 60);
}
} // namespace

std::string utc_stamp(CivilDate day, double t_s, int decimals)
{
    CivilDate d;
    int h, mi, s;
    long frac;
    split_time(day, t_s, decimals, d, h, mi, s, frac);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, h, mi, s);
    std::string out = buf;
    if (decimals > 0) {
        // The fraction is zero-padded to the requested width: with 3 decimals, a frac of 45 is
        // written as .045.
        std::string digits = std::to_string(frac);
        out += '.';
        out.append(static_cast<size_t>(std::max(0, decimals - static_cast<int>(digits.size()))), '0');
        out += digits;
    }
    return out;
}

std::string compact_stamp(CivilDate day, double t_s)
{
    CivilDate d;
    int h, mi, s;
    long frac;
    // Flooring first truncates the seconds, so the stamp never rounds up into the next second.
    split_time(day, std::floor(t_s), 0, d, h, mi, s, frac);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", d.year, d.month, d.day, h, mi, s);
    return buf;
}

void gdal_close_checked(GDALDataset* ds, const std::string& path)
{
    // Clearing the error state first means only errors raised by GDALClose itself are reported.
    CPLErrorReset();
    GDALClose(ds);
    if (CPLGetLastErrorType() >= CE_Failure)
        throw ProcError("synthetic stack: closing " + path + " failed: " + CPLGetLastErrorMsg());
}

// ---- DEM ----
SimDem::SimDem(const SimConfig& cfg, double lat_min, double lat_max, double lon_min, double lon_max)
    : cfg_(cfg), step_(cfg.dem_posting_arcsec / 3600.0)
{
    // Snap the corners to whole multiples of the step.
    north_ = std::ceil(lat_max / step_) * step_;
    west_ = std::floor(lon_min / step_) * step_;
    // With a step of 0.5 and latitudes 10.2 to 11.3, north_ is 11.5 and rows_ = ceil(2.6) + 1 = 4,
    // so the posts run from 11.5 down to 10.0 and cover the span.
    rows_ = static_cast<int>(std::ceil((north_ - lat_min) / step_)) + 1;
    cols_ = static_cast<int>(std::ceil((lon_max - west_) / step_)) + 1;
    // Bilinear lookup needs at least two posts each way. The cap of 4e8 posts keeps the int16
    // buffer at or below about 800 MB.
    if (rows_ <= 1 || cols_ <= 1 || static_cast<double>(rows_) * cols_ > 4e8)
        throw ProcError("synthetic stack: DEM extent out of range");
    h_.resize(static_cast<size_t>(rows_) * cols_);
    // Each row keeps its own minimum and maximum, so parallel rows never write a shared value; the
    // reduction happens after the loop.
    std::vector<double> row_min(rows_, 1e30), row_max(rows_, -1e30);
#pragma omp parallel for schedule(static)
    for (int r = 0; r < rows_; ++r) {
        const double lat = north_ - r * step_;
        for (int c = 0; c < cols_; ++c) {
            // Heights are rounded to whole metres and kept within plus or minus 32000, so -32768
            // stays free to mark voids.
            const double v = std::clamp(std::round(terrain_height_m(cfg, lat, west_ + c * step_)), -32000.0, 32000.0);
            h_[static_cast<size_t>(r) * cols_ + c] = static_cast<std::int16_t>(v);
            row_min[r] = std::min(row_min[r], v);
            row_max[r] = std::max(row_max[r], v);
        }
    }
    min_h_ = *std::min_element(row_min.begin(), row_min.end());
    max_h_ = *std::max_element(row_max.begin(), row_max.end());
    if (cfg.dem_voids) {
        // Two small holes near the scene centre, where the processor must cope with them.
        int r0 = static_cast<int>((north_ - cfg.centre_lat_deg) / step_);
        int c0 = static_cast<int>((cfg.centre_lon_deg - west_) / step_);
        for (int k = 0; k < 2; ++k)
            for (int r = r0 - 3 + 9 * k; r < r0 + 3 + 9 * k; ++r)
                for (int c = c0 - 4 - 11 * k; c < c0 + 4 - 11 * k; ++c)
                    if (r >= 0 && r < rows_ && c >= 0 && c < cols_) h_[static_cast<size_t>(r) * cols_ + c] = -32768;
    }
}

double SimDem::height(double lat_deg, double lon_deg) const
{
    const double fr = (north_ - lat_deg) / step_, fc = (lon_deg - west_) / step_;
    int r = static_cast<int>(std::floor(fr)), c = static_cast<int>(std::floor(fc));
    // Outside the grid, or on the last row or column where the neighbouring posts would be out of
    // range, the analytic terrain is used.
    if (r < 0 || c < 0 || r >= rows_ - 1 || c >= cols_ - 1) return terrain_height_m(cfg_, lat_deg, lon_deg);
    const double a = fr - r, b = fc - c;
    const std::int16_t* p = &h_[static_cast<size_t>(r) * cols_ + c];
    const std::int16_t q[4] = {p[0], p[1], p[cols_], p[cols_ + 1]};
    // A void at any of the four corners also falls back to the analytic terrain, so callers never
    // see the marker value.
    if (q[0] == -32768 || q[1] == -32768 || q[2] == -32768 || q[3] == -32768)
        return terrain_height_m(cfg_, lat_deg, lon_deg);
    return (1 - a) * ((1 - b) * q[0] + b * q[1]) + a * ((1 - b) * q[2] + b * q[3]);
}

void SimDem::write(const std::string& path) const
{
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!drv) throw ProcError("synthetic stack: GDAL GTiff driver missing");
    GDALDatasetUniquePtr ds(drv->Create(path.c_str(), cols_, rows_, 1, GDT_Int16, nullptr));
    if (!ds) throw ProcError("synthetic stack: can not create " + path);
    double gt[6] = {west_, step_, 0.0, north_, 0.0, -step_};
    if (ds->SetGeoTransform(gt) != CE_None) throw ProcError("synthetic stack: SetGeoTransform failed on " + path);
    OGRSpatialReference srs;
    if (srs.importFromEPSG(4326) != OGRERR_NONE) throw ProcError("synthetic stack: WGS84 definition unavailable");
    // Traditional GIS order puts longitude first, which matches a geotransform whose x axis is
    // longitude.
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (ds->SetSpatialRef(&srs) != CE_None) throw ProcError("synthetic stack: SetSpatialRef failed on " + path);
    GDALRasterBand* band = ds->GetRasterBand(1);
    if (cfg_.dem_voids && band->SetNoDataValue(-32768) != CE_None)
        throw ProcError("synthetic stack: SetNoDataValue failed on " + path);
    // The file: the terrain (displaced by the DEM shift), plus the DEM errors, minus the
    // geoid undulation at the file's own posts (voids stay).
    std::vector<std::int16_t> out = h_;
    if (cfg_.dem_shift_rows != 0 || cfg_.dem_shift_cols != 0) {
        for (int r = 0; r < rows_; ++r) {
            // Each output post copies the post dem_shift_rows and dem_shift_cols back, clamped at
            // the edges, so border posts repeat. A shift of one row moves every feature one row
            // south.
            const int rs = std::clamp(r - cfg_.dem_shift_rows, 0, rows_ - 1);
            for (int c = 0; c < cols_; ++c) {
                const int cs = std::clamp(c - cfg_.dem_shift_cols, 0, cols_ - 1);
                out[static_cast<size_t>(r) * cols_ + c] = h_[static_cast<size_t>(rs) * cols_ + cs];
            }
        }
    }
    if (cfg_.dem_geoid_heights || cfg_.dem_error_rms_m != 0) {
        if (cfg_.dem_geoid_heights) egm96_grid();  // a missing grid throws here, not in the loop
#pragma omp parallel for schedule(static)
        for (int r = 0; r < rows_; ++r) {
            const double lat = north_ - r * step_;
            for (int c = 0; c < cols_; ++c) {
                std::int16_t& v = out[static_cast<size_t>(r) * cols_ + c];
                // Voids keep the marker; neither the error nor the undulation is applied to them.
                if (v == -32768) continue;
                const double lon = west_ + c * step_;
                const double n = cfg_.dem_geoid_heights ? egm96_grid_undulation_m(lat, lon) : 0.0;
                v = static_cast<std::int16_t>(std::clamp(std::round(v + dem_error_m(cfg_, lat, lon) - n), -32000.0, 32000.0));
            }
        }
    }
    if (band->RasterIO(GF_Write, 0, 0, cols_, rows_, out.data(), cols_, rows_, GDT_Int16, 0, 0) != CE_None)
        throw ProcError("synthetic stack: writing " + path + " failed");
    // Releasing hands ownership to gdal_close_checked, so the dataset is closed only once and any
    // close error becomes a ProcError.
    gdal_close_checked(ds.release(), path);
}

} // namespace s1sim
