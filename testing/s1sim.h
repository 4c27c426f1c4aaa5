#pragma once
// Synthetic Sentinel-1 IW SLC stacks with a known truth.
//
// generate_stack() writes into a folder, for every date of a small time series:
//   primary/<SAFE>    the first date's product (masterdata_dir of a project)
//   secondary/<SAFE>  the other dates' products (processing_dir)
//   orbits/*.EOF      one precise orbit file per date, with real naming (preciseOrbitDir)
//   dem/dem.tif       Int16 GeoTIFF, WGS84, 3 arc-seconds, covering the scene with margins (dempath)
//   truth/            what the tests compare against (see StackTruth)
// Every SAFE folder holds manifest.safe, annotation/*.xml and measurement/*.tiff
// (CInt16 GeoTIFF) of IW1..IW3 VV in the layout and naming of real products.
//
// The geometry (orbits, zero-Doppler solutions, geolocation grid, DEM projection) is
// computed by this library's own code in testing/, independently of foundation/, so
// that tests of the processing code against this truth are not circular.
//
// Frames and units: Earth-fixed WGS84 Cartesian coordinates in metres, velocities in
// m/s; times of day in seconds from midnight UTC of the date; angles in degrees unless
// a name says _rad. Range times are one-way unless a name says two-way.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace s1sim {

struct SimConfig {
    // Time series: `dates` acquisitions, `interval_days` apart, the first on
    // `first_date` (yyyymmdd). The first date is the primary.
    int dates = 4;
    int interval_days = 12;
    std::string first_date = "20200511";
    // Time of day (s) of the first line of the product (IW1 starts about here).
    double first_line_time_s = 13 * 3600.0 + 51 * 60.0 + 19.418774;
    std::string mission = "S1A";

    // Geometry: a descending pass (heading about -166 degrees, looking west), or an
    // ascending one (heading about -14 degrees, looking east); the radar looks right.
    bool ascending = false;

    // Scene centre (ground point near the middle of IW2), degrees.
    double centre_lat_deg = 38.9;
    double centre_lon_deg = -116.6;

    // Burst layout of every subswath (always IW1..IW3).
    int bursts = 3;
    int lines_per_burst = 250;
    int samples_per_burst = 1200;
    // Invalid lines at the start and end of every burst (annotated as -1 in the
    // valid-sample lists, written as zeros) and invalid samples at both range ends.
    int invalid_lines = 8;
    int invalid_samples = 20;
    // IW1 and IW3 at their real incidence angles (about 30-36 and 41-46 degrees at full
    // width; the middle of each subswath at 33.7 and 43.9 degrees). Small subswaths then
    // would lie far apart: they are moved towards IW2 as far as needed to overlap it by
    // 8 % (real data never have gaps between subswaths), so that full-width subswaths
    // (use_real_burst_size) lie at their real incidence and small ones adjoin IW2 at nearly
    // its incidence, and every size in between as near to its real incidence as the
    // overlap allows. false: IW1 and IW3 adjoin IW2 (8 % overlap) at every size.
    bool real_incidence = true;
    // Burst timing as in real products: each burst starts up to `burst_jitter_s` off the
    // regular burst cycle (a different draw per date, subswath and burst), and the rows of
    // the geolocation grid lie up to `grid_row_offset_s` off the burst starts. The FM-rate
    // and Doppler-centroid records lie on their own time grid (two more records than
    // bursts, spaced a little more than a burst cycle, starting before the first burst's
    // mid time), each holding the FM rate and centroid at its own time; the data of a burst
    // are made with those at the burst's mid time.
    double burst_jitter_s = 0.00025;
    double grid_row_offset_s = 0.004;
    // The annotation's orbit state vectors differ from the precise orbit (the EOF file,
    // the true orbit) by a slowly varying offset along track, across track and radially,
    // a different one for each date, of at most this many metres (real annotation orbits
    // are off by centimetres to a metre), with the matching velocity error.
    double annotation_orbit_error_m = 0.15;

    // Orbit of each date relative to the primary's: perpendicular and parallel
    // baseline (m), and an along-track time shift of the acquisition (s, the burst
    // start times move with it; a real stack's bursts are synchronised to a few ms).
    // Missing entries are taken from the defaults below; entry 0 must be 0.
    std::vector<double> bperp_m = {0.0, 62.0, -108.0, 147.0};
    std::vector<double> bpar_m = {0.0, 21.0, -17.0, 33.0};
    std::vector<double> burst_sync_s = {0.0, 0.0031, -0.0047, 0.0019};
    // Data Doppler centroid of each date (Hz) at the middle of IW2's range; missing
    // entries follow a fixed pattern of a few tens of Hz. Around it the centroid varies
    // by `doppler_centroid_range_hz` across each subswath (near to far range, with a
    // little curvature), by a few Hz between subswaths and from burst to burst, as the
    // data centroids of real IW products do. The data carry exactly this centroid (their
    // azimuth spectrum deramped with the quadratic sweep alone is centred on it), and the
    // annotation writes it as dataDcPolynomial with a range origin t0 before the near
    // range; the geometry Doppler (geometryDcPolynomial) is a separate, small one.
    std::vector<double> doppler_centroid_hz = {-32.0, -40.0, -27.0, -46.0};
    double doppler_centroid_range_hz = 28.0;
    // Along-track timing error per date (s): the data are made with the true
    // timing, the annotated burst times (and the geolocation grid placed with them)
    // are late by this amount; the orbits are true. Enhanced spectral diversity finds
    // it as an azimuth misregistration.
    std::vector<double> timing_error_s = {};
    // Drift of the along-track timing error along the track, per date (s of error per s of
    // azimuth time; missing entries 0): a burst whose data start at t is annotated
    // timing_error_s + timing_error_drift * (t - t_c) late (whole microseconds, as every
    // burst start), t_c the time the scene centre is at zero Doppler. All lines of a burst
    // share its error, so consecutive burst overlaps carry different misregistrations, as
    // the enhanced-spectral-diversity estimates of real data vary along a track.
    // SubswathTruth::burst_timing_error_s lists the error of every burst.
    std::vector<double> timing_error_drift = {};
    // Range timing error per date (one-way s): the annotated slant-range time of the first
    // sample (and the geolocation grid's range times) are late by this amount; the data
    // are made with the true one, as a range delay the annotation does not know of. On the
    // primary, this and the along-track timing error move the DEM against the data as the
    // processor sees them: StackTruth's DEM-to-SAR shift includes them.
    std::vector<double> range_timing_error_s = {};

    // Deformation: line-of-sight velocity (m/year, positive = range increase, i.e.
    // subsidence) of a Gaussian bowl centred at the scene centre with `bowl_sigma_m`,
    // constant in time (the displacement grows linearly). The default peaks below 1 rad
    // over the default stack; a bowl that needs unwrapping takes a larger velocity: at
    // 4 pi v t / lambda, 0.5 m/year gives 7.4 rad (1.2 cycles) after 24 days and
    // 4 m/year 29 rad after 12 days (with a sigma of 700 m the phase still changes by
    // less than 0.4 rad from line to line).
    double los_velocity_m_per_year = 0.04;
    double bowl_sigma_m = 1500.0;

    // Elevation model: smooth relief (m) of known shape; voids (-32768) optional.
    double relief_m = 600.0;
    double base_height_m = 1200.0;
    bool dem_voids = false;
    // Texture of the terrain below the relief's scale (a few crossing undulations 650 m to
    // 2.2 km long, about this many metres high), as real terrain has at every scale;
    // 0: the smooth relief alone.
    double terrain_texture_m = 0.0;

    // Reflectivity that follows the terrain: every pixel's brightness is scaled by the
    // backscatter of its ground point as the primary sees it, amplitude
    // sqrt(cos^2(local incidence) / sin(local incidence)) (a cosine-squared law over the
    // ground patch a range cell covers on the slope), so the multilooked amplitude shows
    // the relief as real data do. All dates see the same scaling at the same ground point.
    bool reflectivity_from_incidence = false;
    // Bright bands across the track, as fields or roads crossing it: the backscatter of
    // every ground point is scaled by amplitude_band_scale() (below) of the time the
    // primary sees the point at zero Doppler, so every date shows the bands on the same
    // ground, and a product that puts one date's share a few lines off along track moves
    // them. Period 0: no bands.
    double amplitude_band_period_s = 0.0;
    double amplitude_band_contrast = 0.5;
    // DEM written displaced against the terrain the data are made from: the DEM sample at
    // (row, col) holds the terrain of (row - dem_shift_rows, col - dem_shift_cols), so
    // features appear dem_shift_rows posts further south and dem_shift_cols further east
    // (edges repeated). StackTruth records the displacement in radar lines and samples.
    int dem_shift_rows = 0;
    int dem_shift_cols = 0;
    // The DEM file holds heights above the EGM96 geoid, as SRTM and most elevation models
    // do (the terrain the data are made from minus the undulation of PROJ's egm96_15.gtx,
    // read through GDAL and interpolated bilinearly), rounded to whole metres; false:
    // heights above the WGS84 ellipsoid, exactly the terrain of the data.
    bool dem_geoid_heights = false;
    // Posting of the DEM file in arc-seconds: 3 (SRTM 3") or 1 (SRTM 1", which the DEM
    // cut-out thins to 3"). The terrain the data are made from is that grid.
    int dem_posting_arcsec = 3;
    // Errors of the DEM file against the terrain the data are made from: a smooth field
    // (wavelengths of 0.6 to 3 km) of this rms (m); see dem_error_m() below.
    double dem_error_rms_m = 0.0;

    // Coherence between any two dates: `coherence_max` at the scene centre falling to
    // `coherence_min` away from it (Gaussian, 6 km wide); both 1: no noise.
    double coherence_max = 1.0;
    double coherence_min = 1.0;
    // Temporal decorrelation: the scene of each date has changed since the one before by
    // a fresh part, so that two dates dt days apart keep exp(-dt / tau) of their
    // correlation (tau = temporal_decorrelation_days; 0: the scene does not change). It
    // multiplies the coherence above and that of the spectral supports below.
    double temporal_decorrelation_days = 0.0;

    // Each date sees the scene through its own spectral support: its range spectrum is
    // shifted against the primary's by the baseline (the flat-ground fringe frequency)
    // and its azimuth spectrum by its own Doppler centroid and burst timing, so a pair
    // loses the coherence of the non-overlapping parts of the two spectra, as on real
    // data (about 0.97 at 150 m). false: every date sees the primary's spectrum.
    bool own_spectral_support = true;

    // Interpolation kernel of the generator (taps of its windowed sinc).
    int kernel_taps = 16;
    std::uint32_t seed = 1;
    // Also write <SAFE>.zip archives (SAFE folder at the archive root) beside the folders.
    bool write_zip = false;
    // Also write the VH annotation and measurement files of a dual-polarisation product
    // (the VH measurement holds the VV samples).
    bool write_vh = false;
    // Write the measurement rasters (false: empty placeholders; geometry and metadata
    // only, much faster).
    bool write_slc = true;
    // Write the truth rasters (truth.txt is always written).
    bool write_truth_rasters = true;

    // Full-size bursts (1500 x 25000), `burst_count` per subswath, at the real incidence
    // angles, for benchmarks and real-size checks; no truth rasters (they would take
    // gigabytes): TruthModel gives the truth of any pixel instead.
    void use_real_burst_size(int burst_count = 1);
    // Every realism option at the value real Sentinel-1 data over arid terrain and an
    // SRTM-like elevation model give: real incidence angles, timing errors of a few
    // thousandths of a line between dates and a few centimetres in range, terrain
    // texture and the reflectivity it shapes, DEM heights above the geoid with a smooth
    // error of 4 m, coherence 0.6 to 0.95 with temporal decorrelation (180 days), each
    // date's own spectral support, and the burst jitter, geolocation-grid offsets and
    // annotation orbit errors of real products. DEM voids and DEM shifts stay off (void-
    // filled elevation models, registered within a post). Size, dates and the
    // deformation are left as they are.
    void use_realistic();
};

// One subswath of one date as written (the values a test compares against).
struct SubswathTruth {
    std::string annotation_path;
    std::string measurement_path;
    int lines_per_burst = 0;
    int samples_per_burst = 0;
    double near_range_time_s = 0;      // one-way
    double range_pixel_spacing_m = 0;
    double azimuth_time_interval_s = 0;
    double wavelength_m = 0;
    double steering_rate_deg_s = 0;
    std::vector<double> burst_start_s;  // annotated first-line time of day of each burst
    // How late each burst's annotated start is against its data (s): the date's timing
    // error and its drift at the burst.
    std::vector<double> burst_timing_error_s;
    // Geolocation grid as written (rows x cols, row-major): time of day, one-way range
    // time, latitude, longitude, height.
    int grid_rows = 0;
    int grid_cols = 0;
    std::vector<double> grid_time_s, grid_range_time_s, grid_lat_deg, grid_lon_deg, grid_height_m;
    std::vector<double> grid_incidence_deg, grid_elevation_deg;
};

struct DateTruth {
    std::string date;          // yyyymmdd
    std::string safe_path;     // SAFE folder
    std::string zip_path;      // empty unless write_zip
    std::string orbit_path;    // EOF file
    double days_from_primary = 0;
    double bperp_m = 0;        // perpendicular baseline against the primary at the scene centre
    double bpar_m = 0;
    double timing_error_s = 0;
    double timing_error_drift = 0;
    double range_timing_error_s = 0;
    double burst_sync_s = 0;
    // Centre of this date's spectral support in the primary's deramped frame, in the
    // middle of burst 0 of each subswath (Hz of azimuth frequency, Hz of range
    // frequency; the primary's is at 0), and the coherence the non-overlap of the two
    // supports leaves (1 for the primary, or without own supports).
    double azimuth_band_shift_hz[3] = {0, 0, 0};
    double range_band_shift_hz[3] = {0, 0, 0};
    double spectral_coherence[3] = {1, 1, 1};
    std::vector<SubswathTruth> subswaths;  // IW1..IW3
};

// truth/ holds, per date and subswath, float32 GeoTIFFs in the primary's radar geometry
// (bursts stacked as in the measurement raster):
//   los_<date>_iw<k>.tif       line-of-sight displacement (m, range increase) against the primary
//   phase_<date>_iw<k>.tif     expected interferometric phase (rad, unwrapped) of the pair
//                              primary x conj(date) after the terrain phase is removed
//                              (= 4 pi los / wavelength); the pair (d1, d2) of two other
//                              dates has phase_<d2> - phase_<d1>
//   coherence_iw<k>.tif        coherence of any two dates (times temporal_coherence of
//                              their time span, and the spectral overlap of their supports)
//   velocity_iw<k>.tif         the line-of-sight velocity (m/year)
//   height_iw<k>.tif           terrain height under each primary pixel (m, from the DEM)
// and the text file truth.txt (key = value lines: baselines, dates, constants).
// The DEM holds ellipsoidal (WGS84) heights unless dem_geoid_heights is set (then process
// with the geoid correction); the truth heights are always ellipsoidal.
// Without timing errors every date sees exactly the reflectivity the primary sees at the
// same ground point, so a perfect processor's flattened pair phase is the truth phase.
struct StackTruth {
    std::string folder;
    std::string primary_dir;    // masterdata_dir
    std::string secondary_dir;  // processing_dir
    std::string orbit_dir;      // preciseOrbitDir
    std::string dem_path;       // dempath
    std::string truth_dir;
    std::vector<DateTruth> dates;  // dates[0] is the primary
    double los_velocity_m_per_year = 0;
    // Where the written DEM puts a terrain feature in the primary's radar geometry as
    // annotated, minus where the data show it (lines, samples; per subswath IW1..IW3, at
    // the middle of its first burst): the DEM shift and the primary's timing errors; 0
    // without them. A processor corrects it with offsets of the opposite sign.
    double dem_shift_lines[3] = {0, 0, 0};
    double dem_shift_samples[3] = {0, 0, 0};
};

// Writes the whole stack into `folder` (created if missing). The files an earlier run
// recorded in truth/outputs.txt (its SAFE folders, archives, orbit files, truth rasters)
// are removed first, so that no product of another layout joins the stack; anything
// else in the folder is left alone. Deterministic for a given config. Throws ProcError on bad
// configurations and on any failed write.
StackTruth generate_stack(const SimConfig& config, const std::string& folder);

// The analytic terrain height (m) of a config at a point (before rounding to the DEM's
// int16 metres), and the LOS velocity (m/year) there.
double terrain_height_m(const SimConfig& config, double lat_deg, double lon_deg);
double los_velocity_m_per_year(const SimConfig& config, double lat_deg, double lon_deg);
// The amplitude scaling of the bright bands (SimConfig::amplitude_band_period_s) at a
// ground point the primary sees at zero Doppler at `primary_time_s` (time of day, as the
// data are made: the primary's annotated times less its timing error):
// 1 + amplitude_band_contrast * cos(2 pi primary_time_s / amplitude_band_period_s); 1
// without bands.
double amplitude_band_scale(const SimConfig& config, double primary_time_s);
// The error (m) the DEM file carries at a point (the file minus the terrain of the data,
// before rounding and apart from the geoid), and the EGM96 undulation (m) the generator
// takes from PROJ's egm96_15.gtx there.
double dem_error_m(const SimConfig& config, double lat_deg, double lon_deg);
double egm96_grid_undulation_m(double lat_deg, double lon_deg);
// The part of the coherence of two dates `days_apart` days apart that the temporal
// decorrelation leaves (1 without it).
double temporal_coherence(const SimConfig& config, double days_apart);

// The truth of a stack as functions of (date, subswath, line, sample), for stacks whose
// truth rasters would take gigabytes (real-size bursts, several per subswath). The
// layout, the orbits and the DEM of `config` are rebuilt as generate_stack builds them,
// and a pixel's ground point is found as the data were made, so every value equals that
// of the truth rasters of the same config (nothing is read or written). Positions are
// those of the truth rasters: the primary's radar geometry, subswath 0..2 (IW1..IW3),
// lines counted through the bursts as in the measurement raster (burst b's line l is
// b * lines_per_burst + l). The geometry of a burst is built on its first use (seconds
// for a real-size burst); every call may come from several threads.
class TruthModel {
public:
    explicit TruthModel(const SimConfig& config);
    ~TruthModel();
    TruthModel(const TruthModel&) = delete;
    TruthModel& operator=(const TruthModel&) = delete;

    struct Pixel {
        double lat_deg = 0, lon_deg = 0, height_m = 0;  // ground point
        double velocity_m_per_year = 0;                 // as velocity_iw<k>.tif
        double coherence = 0;                           // as coherence_iw<k>.tif
    };
    Pixel at(int swath, int line, int sample) const;
    // Line-of-sight displacement (m, range increase) of `date` against the primary and
    // the expected phase of the pair primary x conj(date) (rad), as los_/phase_ rasters.
    double los_m(int date, int swath, int line, int sample) const;
    double phase_rad(int date, int swath, int line, int sample) const;
    int dates() const;
    int lines(int swath) const;  // bursts * lines_per_burst
    int samples(int swath) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace s1sim
