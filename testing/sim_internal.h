#pragma once
// Internals of the synthetic stack generator shared by its source files.
#include <algorithm>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/matrix.h"
#include "testing/s1sim.h"
#include "testing/sim_geometry.h"

class GDALDataset;

namespace s1sim {

// Closes a GDAL dataset and throws when GDAL reports a failure while flushing it.
void gdal_close_checked(GDALDataset* ds, const std::string& path);
double coherence_at(const SimConfig& cfg, double lat_deg, double lon_deg);

// ---- calendar ---------------------------------------------------------------------
struct CivilDate {
    int year = 2000, month = 1, day = 1;
};
CivilDate parse_yyyymmdd(const std::string& text);
CivilDate add_days(CivilDate d, int days);
std::string yyyymmdd(CivilDate d);
// "YYYY-MM-DDThh:mm:ss.ffffff" of a time of day (s, may be negative or beyond a day)
// counted from midnight of `day`.
std::string utc_stamp(CivilDate day, double t_s, int decimals = 6);
// "YYYYMMDDThhmmss" (seconds truncated).
std::string compact_stamp(CivilDate day, double t_s);

// ---- per-subswath constants of Sentinel-1 IW ------------------------------------------
struct SwathConstants {
    double prf_hz;
    double steering_rate_deg_s;
    double azimuth_bandwidth_hz;
    double range_bandwidth_hz;
    double azimuth_window_coef;
    double range_window_coef;
};
const SwathConstants& swath_constants(int swath);  // 0..2

constexpr double kRadarFrequency = 5.405000454334350e+09;
constexpr double kRangeSamplingRate = 6.434523812571428e+07;
constexpr double kAzimuthTimeInterval = 2.055556299999998e-03;

// A quadratic in two-way range time: c0 + c1 (T - t0) + c2 (T - t0)^2.
struct RangePoly {
    double az_time_s = 0;
    double t0_two_way_s = 0;
    double c0 = 0, c1 = 0, c2 = 0;
    double at(double two_way_s) const
    {
        const double x = two_way_s - t0_two_way_s;
        return c0 + c1 * x + c2 * x * x;
    }
};

// One subswath of one date: what is annotated and what is true.
struct SwathLayout {
    int swath = 0;  // 0..2
    int lines = 0, samples = 0, bursts = 0;
    double near_range_s = 0;  // one-way, true (the data are made with it)
    double near_range_annot_s = 0;  // as annotated (true + the date's range timing error)
    double range_step_s = 0;  // one-way time per sample
    double ati_s = kAzimuthTimeInterval;
    std::vector<double> burst_start_true_s;   // time of day of each burst's first line (data)
    std::vector<double> burst_start_annot_s;  // as annotated (true + timing error)
    // What the data of each burst are made with: the azimuth FM rate and the data
    // Doppler centroid at the burst's (true) mid time.
    std::vector<RangePoly> burst_fm, burst_dc;
    // The annotated records, on their own time grid (more records than bursts, not at
    // the burst mid times), with the FM rate and centroids at the record times.
    std::vector<RangePoly> fm_rates;
    std::vector<RangePoly> dc_estimates;     // data Doppler centroid
    std::vector<RangePoly> geometry_dc;      // geometry Doppler, annotated beside it
    // Geolocation-grid rows: times of day (annotated timing) of rows 0..bursts, and the
    // raster line each row is annotated at.
    std::vector<double> grid_row_time_s;
    std::vector<int> grid_row_line;
    double platform_speed = 0;                // |v| at the annotated mid time
    double heading_deg = 0;
    double azimuth_pixel_spacing_m = 0;
    double incidence_mid_deg = 0;
    int first_valid_sample = 0, last_valid_sample = 0;
    int first_valid_line = 0, last_valid_line = 0;  // within a burst

    double range_time(double sample) const { return near_range_s + sample * range_step_s; }
    // TOPS Doppler-centroid rate (Hz/s) and deramp reference time (s from the burst's
    // first line) at a (fractional) sample of burst b, as derived from the annotation.
    double doppler_rate(int b, double sample) const;
    double deramp_reference(int b, double sample) const;
    // Data Doppler centroid (Hz) of burst b at a (fractional) sample.
    double data_doppler(int b, double sample) const;
    // Azimuth phase (rad) of the TOPS sweep and the data Doppler centroid at line l
    // (fractional) and sample s of burst b, with d = l * ati - deramp_reference:
    //   pi * kt * d^2 + 2 pi * fdc * d.
    // The data equal the deramped and demodulated field times exp(+i * ramp_phase).
    double ramp_phase(int b, double line, double sample) const;
};

struct DateLayout {
    int index = 0;
    CivilDate day;
    double days_from_primary = 0;
    SimOrbit orbit;
    double bperp_m = 0, bpar_m = 0, timing_error_s = 0, range_timing_error_s = 0, burst_sync_s = 0;
    double timing_error_drift = 0, timing_error_origin_s = 0;  // SimConfig::timing_error_drift and t_c
    // How late the annotation puts a burst whose data start at t_s (before rounding).
    double timing_error_at(double t_s) const
    {
        return timing_error_s + timing_error_drift * (t_s - timing_error_origin_s);
    }
    int absolute_orbit = 0;
    double anx_time_s = 0;  // ascending node crossing before the acquisition (time of day)
    std::vector<SwathLayout> swaths;
    std::string safe_name;
};

// The whole layout of a stack: the reference orbit over the scene centre and each date.
struct Scene {
    SimOrbit ref;
    double t_centre = 0;  // time of day at which the scene centre is at zero Doppler
    Vec3 target;          // the scene centre on the terrain
    double target_lat = 0, target_lon = 0;
    std::vector<DateLayout> dates;  // dates[0] is the primary
};
// Throws ProcError for configurations the generator cannot make.
void validate(const SimConfig& config);
Scene build_scene(const SimConfig& config);

// ---- elevation ------------------------------------------------------------------
class SimDem {
public:
    // Grid of int16 heights whose sample (r, c) lies at (north - r*step, west + c*step).
    SimDem(const SimConfig& cfg, double lat_min, double lat_max, double lon_min, double lon_max);
    // Height of the terrain the data are made from: bilinear in the stored grid, with the
    // analytic relief in place of voids.
    double height(double lat_deg, double lon_deg) const;
    // Writes the grid (displaced by the config's DEM shift) as an Int16 GeoTIFF.
    void write(const std::string& path) const;
    double min_height() const { return min_h_; }
    double max_height() const { return max_h_; }

private:
    const SimConfig& cfg_;
    double north_ = 0, west_ = 0, step_ = 1.0 / 1200.0; // the posting, degrees
    int rows_ = 0, cols_ = 0;
    std::vector<std::int16_t> h_;
    double min_h_ = 0, max_h_ = 0;
};

// The DEM of a stack: the terrain over every date's footprint with the margins of a DEM
// cut-out (generate_stack writes it; TruthModel rebuilds it).
SimDem scene_dem(const SimConfig& cfg, const Scene& sc);
// Phase (rad) of the line-of-sight displacement at a ground point after
// `days_from_primary` days: 4 pi v t / lambda, the phase the data carry and the truth's.
double los_phase_rad(const SimConfig& cfg, double lat_deg, double lon_deg, double days_from_primary);

// Amplitude scaling of the terrain's reflectivity at a ground point (degrees, m) seen from
// `satellite` (SimConfig::reflectivity_from_incidence), from the analytic terrain's slope.
double incidence_reflectivity(const SimConfig& cfg, double lat_deg, double lon_deg, double h_m, Vec3 satellite);

// ---- writers ----------------------------------------------------------------------
void write_text_file(const std::string& path, const std::string& text);
std::string annotation_xml(const SimConfig& cfg, const DateLayout& date, const SwathLayout& sw,
                           const SubswathTruth& grid, const std::string& image_number);
std::string manifest_xml(const SimConfig& cfg, const DateLayout& date,
                         const std::vector<std::string>& annotation_names,
                         const std::vector<std::string>& measurement_names,
                         const std::vector<double>& footprint_latlon);
// preview/map-overlay.kml of a product: the footprint's corners (lat, lon pairs) as
// the "lon,lat" tokens of one coordinates line.
std::string map_overlay_kml(const std::vector<double>& footprint_latlon);
void write_orbit_file(const SimConfig& cfg, const DateLayout& date, const std::string& path);
std::string orbit_file_name(const SimConfig& cfg, const DateLayout& date);
// A zip of every file below `folder`, named below the folder's own name (folder_at_root)
// or by their paths inside it.
void write_zip_of_folder(const std::string& folder, const std::string& zip_path, bool folder_at_root = true);

// ---- signal -------------------------------------------------------------------------
// Windowed-sinc interpolation kernel, tabulated. The weights at a fractional position
// are interpolated linearly between the two table rows around it: the position is kept
// to about 1e-7 of a sample, where rounding to the nearest row would shift every
// interpolated sample by up to half a row (2.4e-4 of a line with 2048 rows), one and
// the same shift over a burst whose offset hardly varies (a timing bias of the data).
class SimKernel {
public:
    explicit SimKernel(int taps, int positions = 2048);
    int taps() const { return taps_; }
    int half() const { return taps_ / 2 - 1; }
    // The taps() weights at fractional position frac (0 <= frac <= 1).
    void weights(double frac, double* out) const
    {
        const double x = frac * (positions_ - 1);
        const int p = std::min(static_cast<int>(x), positions_ - 2);
        const double a = x - p;
        const float* r0 = &w_[static_cast<size_t>(p) * taps_];
        const float* r1 = r0 + taps_;
        for (int k = 0; k < taps_; ++k) out[k] = (1.0 - a) * r0[k] + a * r1[k];
    }

private:
    int taps_, positions_;
    std::vector<float> w_;
};

// Band-limited complex Gaussian field (unit power) of lines x samples, with Hamming-type
// spectral weights of the given bandwidth fractions (bandwidth / sampling rate) and window
// coefficients, centred at the given frequencies (cycles per line and per sample; zero by
// default). Fields of the same size and seed share one white spectrum: with different
// centres they are the parts of one scene seen through shifted bands.
matrix<complr4> band_limited_field(std::uint32_t lines, std::uint32_t samples, double az_fraction,
                                   double az_coef, double rg_fraction, double rg_coef, std::uint64_t seed,
                                   double az_shift = 0, double rg_shift = 0);
// The same with the white spectrum a weighted sum of the white spectra of several seeds
// (the weights' squares summing to 1 keep unit power): fields that share seeds are
// correlated by the weights they share.
struct SeedWeight {
    std::uint64_t seed;
    double weight;
};
matrix<complr4> band_limited_field(std::uint32_t lines, std::uint32_t samples, double az_fraction,
                                   double az_coef, double rg_fraction, double rg_coef,
                                   const std::vector<SeedWeight>& seeds, double az_shift = 0, double rg_shift = 0);
// Coherence of two such fields whose bands are `shift` apart (same units as `fraction`):
// the overlap of their spectral weights, sum W(f) W(f - shift) / sum W(f)^2.
double band_overlap(double shift, double fraction, double coef);

// Interpolates `field` at (line, sample) with the kernel (the caller keeps the
// kernel's support inside the field).
complr8 interpolate(const matrix<complr4>& field, const SimKernel& kernel, double line, double sample);

} // namespace s1sim
