// generate_stack: the geometry between each date and the primary, the synthesis of the
// bursts and all the files of a stack (its layout is built in sim_layout.cpp).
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
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gdal_priv.h>
#include <memory>
#include <string>
#include <vector>

#include "foundation/proc_error.h"
#include "testing/sim_burst_geometry.h"
#include "testing/sim_internal.h"

namespace s1sim {

namespace fs = std::filesystem;

namespace {
// The VH file of a VV annotation or measurement path (same folder, "-slc-vh-").
std::string vh_name(const std::string& vvPath)
{
    std::string p = vvPath;
    const size_t at = p.rfind("-slc-vv-");
    if (at != std::string::npos) p.replace(at, 8, "-slc-vh-");
    return p;
}
} // namespace

namespace {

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
    g.grid_rows = static_cast<int>(sw.grid_row_time_s.size());
    g.grid_cols = static_cast<int>(pix.size());
    const size_t n = static_cast<size_t>(g.grid_rows) * g.grid_cols;
    for (auto* v : {&g.grid_time_s, &g.grid_range_time_s, &g.grid_lat_deg, &g.grid_lon_deg, &g.grid_height_m,
                    &g.grid_incidence_deg, &g.grid_elevation_deg})
        v->assign(n, 0.0);
    auto height = [&](double la, double lo) { return dem.height(la, lo); };
    OmpExceptionCapture cap;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = 0; r < g.grid_rows; ++r) cap.run([&] {
        const double t = sw.grid_row_time_s[r];
        for (int c = 0; c < g.grid_cols; ++c) {
            const size_t i = static_cast<size_t>(r) * g.grid_cols + c;
            // The annotated range time of the pixel (the grid is where the annotation puts it).
            const double tau = sw.near_range_annot_s + pix[c] * sw.range_step_s;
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

// The list of what a run writes, relative to the stack folder, one path a line. The
// next run into the same folder removes exactly these (the reader lists every product
// folder it finds, so a product of an earlier layout would join the stack); anything
// else in the folder, such as products a user put there, is left alone.
const char* const kOutputList = "truth/outputs.txt";

void remove_earlier_outputs(const std::string& folder)
{
    std::ifstream in(folder + "/" + kOutputList);
    std::string line;
    std::error_code ec;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const fs::path rel(line);
        // Only plain relative paths below the folder; a damaged list removes nothing else.
        bool plain = !line.empty() && rel.is_relative();
        for (const fs::path& part : rel) plain = plain && part != ".." && part != ".";
        if (!plain) continue;
        fs::remove_all(fs::path(folder) / rel, ec);
        if (ec) throw ProcError("synthetic stack: can not remove " + folder + "/" + line + ": " + ec.message());
    }
}

void record_outputs(const SimConfig& cfg, const StackTruth& t)
{
    const std::string base = t.folder + "/";
    auto rel = [&](const std::string& path) { return path.substr(base.size()); };
    std::string list = "dem/dem.tif\ntruth/truth.txt\n";
    for (const DateTruth& d : t.dates) {
        list += rel(d.safe_path) + "\n" + rel(d.orbit_path) + "\n";
        if (cfg.write_zip) list += rel(d.safe_path.substr(0, d.safe_path.size() - 5)) + ".zip\n";
    }
    if (cfg.write_truth_rasters)
        for (int k = 1; k <= 3; ++k) {
            const std::string iw = "_iw" + std::to_string(k) + ".tif\n";
            for (const char* name : {"coherence", "velocity", "height"}) list += std::string("truth/") + name + iw;
            for (size_t d = 1; d < t.dates.size(); ++d)
                list += "truth/los_" + t.dates[d].date + iw + "truth/phase_" + t.dates[d].date + iw;
        }
    write_text_file(base + kOutputList, list);
}

// Where date d's own spectral support lies in the primary's deramped frame, as
// frequencies (cycles per primary line and per primary sample) in the middle of the
// burst. The date's sample g that sees ground point x holds F_d(x) times exp(i Theta),
//   Theta = ramp_P(x) - ramp_d(g) - 4 pi (R_d(g) - R_P(x)) / lambda
// after its own deramp; it is a base-band signal (as real data are) when F_d's band is
// centred on minus the frequency of Theta, mapped from the date's grid to the primary's.
// Along azimuth only the ramps count (Doppler centroid difference and burst timing):
// the terrain's fringes along azimuth change across the burst, and taken at the
// burst's middle they would give each burst its own shift (several Hz apart over
// relief), a difference no real pair has, which puts a phase proportional to any
// azimuth misregistration between the bursts' interferograms where they overlap.
void own_band_centre(const SwathLayout& psw, const SwathLayout& sw, const BurstGeometry& g, int b, double lambda,
                     double& az, double& rg)
{
    const int lc = sw.lines / 2, scn = sw.samples / 2;
    auto ramps = [&](const PixelGeo& pg, int l, int s) {
        return psw.ramp_phase(b, pg.line_p, pg.pixel_p) - sw.ramp_phase(b, l, s);
    };
    auto theta = [&](const PixelGeo& pg, int l, int s) {
        return ramps(pg, l, s) - 4 * kPi * (kLightSpeed * sw.range_time(s) - pg.range_p) / lambda;
    };
    const PixelGeo l0 = g.at(lc - 1, scn), l1 = g.at(lc + 1, scn), s0 = g.at(lc, scn - 1), s1 = g.at(lc, scn + 1);
    // Phase derivatives along the date's line and sample (cycles), and the Jacobian of
    // the primary position against the date's.
    const double tl = (ramps(l1, lc + 1, scn) - ramps(l0, lc - 1, scn)) / (4 * kPi);
    const double ts = (theta(s1, lc, scn + 1) - theta(s0, lc, scn - 1)) / (4 * kPi);
    const double a = (l1.line_p - l0.line_p) / 2, c = (l1.pixel_p - l0.pixel_p) / 2;   // d(line_p, pixel_p)/dl
    const double bq = (s1.line_p - s0.line_p) / 2, e = (s1.pixel_p - s0.pixel_p) / 2;  // d(line_p, pixel_p)/ds
    // F_d centred at (az, rg) oscillates along the date's line at a az + c rg and along
    // its sample at bq az + e rg; both must cancel tl and ts.
    const double det = a * e - c * bq;
    az = (-tl * e + ts * c) / det;
    rg = (-ts * a + tl * bq) / det;
}

// The white spectra that make up the scene of burst b of subswath k on date `date`. The
// primary's is one seed; with temporal decorrelation each later date keeps rho =
// temporal_coherence(interval) of the date before and adds a fresh part of weight
// sqrt(1 - rho^2), so that dates i < j share exactly the product of the rhos between
// them: temporal_coherence(t_j - t_i).
std::vector<SeedWeight> scene_seeds(const SimConfig& cfg, const Scene& sc, int k, int b, int date)
{
    std::vector<SeedWeight> seeds{{mix_seed(cfg.seed, 1000 + k, b, 0), 1.0}};
    for (int d = 1; d <= date && cfg.temporal_decorrelation_days > 0; ++d) {
        const double rho = temporal_coherence(cfg, sc.dates[d].days_from_primary - sc.dates[d - 1].days_from_primary);
        for (SeedWeight& s : seeds) s.weight *= rho;
        seeds.push_back({mix_seed(cfg.seed, 3000 + k, b, d), std::sqrt(1.0 - rho * rho)});
    }
    return seeds;
}

void write_float_raster(const std::string& path, const std::vector<matrix<real4>>& bursts, int width, int lines)
{
    RasterOut out(path, width, lines * static_cast<int>(bursts.size()), GDT_Float32, true);
    for (size_t b = 0; b < bursts.size(); ++b) out.write_rows(static_cast<int>(b) * lines, bursts[b], GDT_Float32);
    out.close();
}

} // namespace

SimDem scene_dem(const SimConfig& cfg, const Scene& sc)
{
    // Over the footprint of every date with the margins a DEM cut-out needs (0.2 degree
    // north and south, 0.5 degree east and west, plus a little).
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
    return SimDem(cfg, lat_min - 0.25, lat_max + 0.25, lon_min - 0.55, lon_max + 0.55);
}

double los_phase_rad(const SimConfig& cfg, double lat_deg, double lon_deg, double days_from_primary)
{
    return 4 * kPi * los_velocity_m_per_year(cfg, lat_deg, lon_deg) * (days_from_primary / 365.25) /
           (kLightSpeed / kRadarFrequency);
}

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
    remove_earlier_outputs(folder);

    const SimDem dem = scene_dem(cfg, sc);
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
        dt.timing_error_drift = d.timing_error_drift;
        dt.range_timing_error_s = d.range_timing_error_s;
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
        if (ec) throw ProcError("synthetic stack: can not remove " + f.safe_dir + ": " + ec.message());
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
            st.near_range_time_s = sw.near_range_annot_s;
            st.range_pixel_spacing_m = kLightSpeed * sw.range_step_s;
            st.azimuth_time_interval_s = sw.ati_s;
            st.wavelength_m = lambda;
            st.steering_rate_deg_s = swath_constants(sw.swath).steering_rate_deg_s;
            st.burst_start_s = sw.burst_start_annot_s;
            for (int b = 0; b < sw.bursts; ++b)
                st.burst_timing_error_s.push_back(sw.burst_start_annot_s[b] - sw.burst_start_true_s[b]);
            fill_grid(d, sw, dem, st);
            dt.subswaths.push_back(std::move(st));
        }
        dt.orbit_path = truth.orbit_dir + "/" + orbit_file_name(cfg, d);
        truth.dates.push_back(std::move(dt));
    }
    record_outputs(cfg, truth);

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
        fs::create_directories(f.safe_dir + "/preview");
        write_text_file(f.safe_dir + "/preview/map-overlay.kml", map_overlay_kml(footprint));
        if (cfg.write_vh)
            for (const SubswathTruth& st : dt.subswaths) {
                const std::string vv = st.annotation_path;
                const size_t k = static_cast<size_t>(&st - dt.subswaths.data());
                char num[16];
                std::snprintf(num, sizeof num, "%03d", 4 + static_cast<int>(k));
                std::string text = annotation_xml(cfg, d, d.swaths[k], st, num);
                const size_t pol = text.find("<polarisation>VV</polarisation>");
                if (pol != std::string::npos) text.replace(pol + 14, 2, "VH");
                write_text_file(vh_name(vv), text);
            }
        write_orbit_file(cfg, d, dt.orbit_path);
    });
    meta_cap.rethrow();

    // Bursts: per subswath and burst one field, shared by all dates.
    const SimKernel kernel(cfg.kernel_taps);
    const bool noisy = cfg.coherence_min < 1.0;
    const bool temporal = cfg.temporal_decorrelation_days > 0;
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
            for (const DateLayout& d : sc.dates) {
                const SwathLayout& sw = d.swaths[k];
                const BurstGeometry& g = *geo[d.index];
                // The scene as this date sees it: one white spectrum per burst for all
                // dates, each through its own band.
                double az_shift = 0, rg_shift = 0;
                if (cfg.own_spectral_support && d.index > 0) own_band_centre(psw, sw, g, b, lambda, az_shift, rg_shift);
                if (b == 0) {
                    DateTruth& dt = truth.dates[d.index];
                    dt.azimuth_band_shift_hz[k] = az_shift / psw.ati_s;
                    dt.range_band_shift_hz[k] = rg_shift * kRangeSamplingRate;
                    dt.spectral_coherence[k] = band_overlap(az_shift, az_frac, kc.azimuth_window_coef) *
                                               band_overlap(rg_shift, rg_frac, kc.range_window_coef);
                }
                if (cfg.write_slc && (d.index == 0 || cfg.own_spectral_support || temporal))
                    field = band_limited_field(static_cast<std::uint32_t>(f_lines), static_cast<std::uint32_t>(f_samples),
                                               az_frac, kc.azimuth_window_coef, rg_frac, kc.range_window_coef,
                                               scene_seeds(cfg, sc, k, b, d.index), az_shift, rg_shift);
                matrix<complr4> noise;
                if (noisy && cfg.write_slc)
                    noise = band_limited_field(static_cast<std::uint32_t>(sw.lines), static_cast<std::uint32_t>(sw.samples),
                                               az_frac, kc.azimuth_window_coef, rg_frac, kc.range_window_coef,
                                               mix_seed(cfg.seed, 2000 + k, b, 1 + d.index));
                matrix<compli16> out(static_cast<std::uint32_t>(sw.lines), static_cast<std::uint32_t>(sw.samples));
                matrix<real4> coh_b, vel_b, hgt_b;
                const bool keep_truth = d.index == 0 && cfg.write_truth_rasters;
                if (keep_truth) {
                    coh_b.resize(sw.lines, sw.samples);
                    vel_b.resize(sw.lines, sw.samples);
                    hgt_b.resize(sw.lines, sw.samples);
                }
                OmpExceptionCapture cap;
#pragma omp parallel for schedule(dynamic, 4)
                for (int l = 0; l < sw.lines; ++l) {
                    if (!cfg.write_slc && (d.index > 0 || !cfg.write_truth_rasters)) continue;
                    cap.run([&] {
                        const bool line_valid = l >= sw.first_valid_line && l <= sw.last_valid_line;
                        for (int s = 0; s < sw.samples; ++s) {
                            const bool valid = line_valid && s >= sw.first_valid_sample && s <= sw.last_valid_sample;
                            // The pixel's ground point (the costliest step) only where it is used:
                            // the primary's samples are the field itself.
                            const bool need_geo =
                                keep_truth || (cfg.write_slc && valid &&
                                               (d.index > 0 || noisy || cfg.reflectivity_from_incidence));
                            const PixelGeo pg = need_geo ? g.at(l, s) : PixelGeo{};
                            if (keep_truth) {
                                // Truth on the primary grid.
                                const double v = los_velocity_m_per_year(cfg, pg.lat, pg.lon);
                                coh_b[l][s] = static_cast<float>(coherence_at(cfg, pg.lat, pg.lon));
                                vel_b[l][s] = static_cast<float>(v);
                                hgt_b[l][s] = static_cast<float>(pg.h);
                            }
                            if (!cfg.write_slc || !valid) continue;
                            complr8 value;
                            if (d.index == 0) {
                                value = complr8(field[l - f_l0][s - f_s0]) * std::polar(1.0, sw.ramp_phase(b, l, s));
                            } else {
                                const double ph = psw.ramp_phase(b, pg.line_p, pg.pixel_p) -
                                                  4 * kPi * (kLightSpeed * sw.range_time(s) - pg.range_p) / lambda -
                                                  los_phase_rad(cfg, pg.lat, pg.lon, d.days_from_primary);
                                value = interpolate(field, kernel, pg.line_p - f_l0, pg.pixel_p - f_s0) * std::polar(1.0, ph);
                            }
                            if (noisy) {
                                const double gamma = coherence_at(cfg, pg.lat, pg.lon);
                                value = std::sqrt(gamma) * value + std::sqrt(1.0 - gamma) * complr8(noise[l][s]) *
                                                                       std::polar(1.0, sw.ramp_phase(b, l, s));
                            }
                            value *= amplitude;
                            if (cfg.reflectivity_from_incidence)
                                value *= incidence_reflectivity(
                                    cfg, pg.lat, pg.lon, pg.h,
                                    primary.orbit.position(psw.burst_start_true_s[b] + pg.line_p * psw.ati_s));
                            // The primary sees its own pixel at the pixel's time.
                            if (cfg.amplitude_band_period_s > 0)
                                value *= amplitude_band_scale(
                                    cfg, psw.burst_start_true_s[b] + (d.index == 0 ? l : pg.line_p) * psw.ati_s);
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

    // Radar displacement of the DEM shift: the ground point under the middle of each
    // subswath's first primary burst, and the point the shifted DEM shows its terrain at.
    // The primary's annotated times are late by its timing errors, so the processor puts
    // every DEM point that much earlier in line and sample than the data show it.
    for (int k = 0; k < 3; ++k) {
        const SwathLayout& sw = primary.swaths[k];
        truth.dem_shift_lines[k] = -primary.timing_error_at(sw.burst_start_true_s[0]) / sw.ati_s;
        truth.dem_shift_samples[k] = -primary.range_timing_error_s / sw.range_step_s;
    }
    if (cfg.dem_shift_rows != 0 || cfg.dem_shift_cols != 0)
        for (int k = 0; k < 3; ++k) {
            const SwathLayout& sw = primary.swaths[k];
            const double t = sw.burst_start_true_s[0] + (sw.lines / 2) * sw.ati_s;
            double la, lo;
            const double h = geolocate_on_terrain(primary.orbit, t, kLightSpeed * sw.range_time(sw.samples / 2),
                                                  [&](double a, double o) { return dem.height(a, o); }, la, lo);
            const double step = 1.0 / 1200.0;  // the DEM's post spacing, degrees
            const Vec3 moved = geodetic_to_ecef(la - cfg.dem_shift_rows * step * kDeg,
                                                lo + cfg.dem_shift_cols * step * kDeg, h);
            const double tm = zero_doppler_time(primary.orbit, moved, t);
            const double rm = norm(moved - primary.orbit.position(tm)) / kLightSpeed;
            truth.dem_shift_lines[k] += (tm - t) / sw.ati_s;
            truth.dem_shift_samples[k] += (rm - sw.range_time(sw.samples / 2)) / sw.range_step_s;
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
        line("temporal_decorrelation_days = %.6f\n", cfg.temporal_decorrelation_days);
        line("annotation_orbit_error_m = %.6f\n", cfg.annotation_orbit_error_m);
        line("dem_heights = %s\ndem_error_rms_m = %.3f\n", cfg.dem_geoid_heights ? "egm96" : "wgs84", cfg.dem_error_rms_m);
        line("seed = %u\n", cfg.seed);
        line("amplitude_band_period_s = %.6f\namplitude_band_contrast = %.3f\n", cfg.amplitude_band_period_s,
             cfg.amplitude_band_contrast);
        line("# date days_from_primary bperp_m bpar_m burst_sync_s timing_error_s range_timing_error_s "
             "timing_error_drift\n");
        for (const DateTruth& d : truth.dates)
            line("date = %s %.1f %.3f %.3f %.6f %.6f %.12f %.9f\n", d.date.c_str(), d.days_from_primary, d.bperp_m,
                 d.bpar_m, d.burst_sync_s, d.timing_error_s, d.range_timing_error_s, d.timing_error_drift);
        line("# date, then per subswath IW1..IW3: azimuth and range band centre (Hz) against the primary's, "
             "coherence of the spectral overlap\n");
        for (const DateTruth& d : truth.dates) {
            line("spectral_support = %s", d.date.c_str());
            for (int k = 0; k < 3; ++k)
                line(" %.3f %.1f %.6f", d.azimuth_band_shift_hz[k], d.range_band_shift_hz[k], d.spectral_coherence[k]);
            line("\n");
        }
        line("# DEM shift (rows south, columns east), then per subswath IW1..IW3 its radar displacement (lines, samples)\n");
        line("dem_shift = %d %d", cfg.dem_shift_rows, cfg.dem_shift_cols);
        for (int k = 0; k < 3; ++k) line(" %.4f %.4f", truth.dem_shift_lines[k], truth.dem_shift_samples[k]);
        line("\n");
        write_text_file(truth.truth_dir + "/truth.txt", t);
    }

    if (cfg.write_vh)
        for (const DateTruth& d : truth.dates)
            for (const SubswathTruth& st : d.subswaths) {
                std::error_code ec;
                fs::copy_file(st.measurement_path, vh_name(st.measurement_path), fs::copy_options::overwrite_existing, ec);
                if (ec) throw ProcError("synthetic stack: can not write " + vh_name(st.measurement_path));
            }
    if (cfg.write_zip)
        for (DateTruth& d : truth.dates) {
            d.zip_path = d.safe_path.substr(0, d.safe_path.size() - 5) + ".zip";
            write_zip_of_folder(d.safe_path, d.zip_path);
        }
    return truth;
}

} // namespace s1sim
