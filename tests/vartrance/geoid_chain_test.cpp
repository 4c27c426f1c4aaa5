// The chain on a stack whose DEM holds heights above the EGM96 geoid at 1 arc-second, as
// SRTM 1" does: Coregan with the geoid correction, then Tessellan and Vartrance's export
// started on their own (no geoid switch: they follow what Coregan left). Both programs'
// radar coding of the primary must agree, the StaMPS heights and positions must be those
// of the generator's ellipsoidal terrain, the geocoded rasters must lie on the user's
// DEM grid (its 1" posting, not the 3" cut's) with the subsidence bowl where the
// generator put it, and Vartrance's geocoded mean maps under the PS picture must show
// the ground where the generator put it, on the grid of the picture's extent.
#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/vartrance/vartrance_services.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "testing/sim_geometry.h"
#include "testing/sim_internal.h"
#include "tests/coregan_run.h"
#include "tests/ps_export_run.h"
#include "tests/raster_test_io.h"
#include "tests/stack_chain.h"
#include "tests/tessellan_run.h"
#include "vartrance/export_state.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMultiAz = 2, kMultiRg = 8;
constexpr double kDeg = 3.14159265358979323846 / 180;

// The ground width of a look cell across track: one-way sample times (c x time is the
// slant range) at about 35 degrees incidence.
double look_across_m(const BurstParams& m) { return kMultiRg * m.rangeSampleTime * s1sim::kLightSpeed / std::sin(35 * kDeg); }

struct GeoidRun {
    explicit GeoidRun(const s1sim::SimConfig& c) : project(c) {}
    testsupport::CoreganProject project;
    std::string resultDir, stampsDir;
    testsupport::Recorder coregan, tessellan, exporter;
    PsExportState state;
    PsGridExtent extent;
};

class GeoidChain : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig config;
        config.dates = 2;
        config.dem_geoid_heights = true;
        config.dem_posting_arcsec = 1;
        // A bowl of 30 rad after 12 days, whose position a fit finds to centimetres.
        config.los_velocity_m_per_year = 4.0;
        run_ = new GeoidRun(config);
        GeoidRun& r = *run_;
        r.resultDir = r.project.stack.dir / "intf";
        r.stampsDir = r.project.stack.dir / "stamps";
        fs::create_directories(r.stampsDir);
        r.project.geoidFlag = "1";
        r.project.run(0, r.coregan);
        r.project.set_tessellan_params(r.resultDir, kMultiAz, kMultiRg, 24);
        // Tessellan and Vartrance are programs of their own: Coregan's switch is not theirs.
        set_param("geoidDEMFlag", "");
        testsupport::run_tessellan(0, r.tessellan);

        testsupport::run_ps_export(r.resultDir, r.stampsDir, 0.85f, r.state, r.extent, r.exporter);
    }
    static void TearDownTestSuite()
    {
        delete run_;
        run_ = nullptr;
    }
    static const GeoidRun& run() { return *run_; }
    static const s1sim::SimConfig& config() { return run_->project.stack.config; }
    int rows() const { return run().state.primaryParams.lines / kMultiAz; }
    int cols() const { return run().state.primaryParams.samples / kMultiRg; }
    matrix<real4> grid(const std::string& path) const
    {
        matrix<real4> m(rows(), cols());
        EXPECT_TRUE(read_binary_matrix(path, m)) << path;
        return m;
    }
    // The ground point (degrees) and ellipsoidal height the primary's radar sees at the
    // centre of look cell (r, c): the middle of the lines and samples it averages.
    double truth_at(int r, int c, double& latDeg, double& lonDeg) const
    {
        const BurstParams& m = run().state.primaryParams;
        const double t = m.azimuthStart + (r * kMultiAz + 0.5 * (kMultiAz - 1)) * m.azimuthTimeInterval;
        const double range =
            s1sim::kLightSpeed * (m.rangeStart + (c * kMultiRg + 0.5 * (kMultiRg - 1)) * m.rangeSampleTime);
        static const s1sim::Scene scene = s1sim::build_scene(config());
        double la = 0, lo = 0;
        const double h = s1sim::geolocate_on_terrain(
            scene.dates[0].orbit, t, range, [&](double a, double b) { return s1sim::terrain_height_m(config(), a, b); },
            la, lo);
        latDeg = la / kDeg;
        lonDeg = lo / kDeg;
        return h;
    }

    // Where a map on the PS picture's grid shows its original in the primary's radar
    // geometry (rows x cols look cells), against the generator's geometry: every post's
    // ground point (the extent's latitude and longitude, the generator's terrain height
    // above the ellipsoid) seen by the generator's primary orbit at zero Doppler gives a
    // radar position; the original sampled bilinearly there, each look cell standing for
    // the centre of the lines and samples it averages, and shifted by (rows, cols) look
    // cells, matches the map best (least squares, searched over +-1.5 cells) at the shift
    // returned. Every third post each way; posts within two cells of the grid's edges or
    // of a cell without data are left out.
    struct MapShift {
        double rows = 0, cols = 0;
        double rmsAtZero = 0, rmsAtBest = 0, spread = 0; // of the map minus the sampled original; of the map
        int posts = 0;
    };
    MapShift map_shift(const matrix<real4>& map, const PsGridExtent& e, const matrix<real4>& original) const
    {
        const BurstParams& m = run().state.primaryParams;
        static const s1sim::Scene scene = s1sim::build_scene(config());
        const s1sim::SimOrbit& orbit = scene.dates[0].orbit;
        struct Post {
            double row, col, value;
        };
        std::vector<Post> posts;
        double t = scene.t_centre;
        for (int i = 0; i < e.rows; i += 3)
            for (int j = 0; j < e.cols; j += 3) {
                if (map[i][j] == 0) continue;
                const double lat = e.latMax - i * e.latStep, lon = e.lonMin + j * e.lonStep;
                const s1sim::Vec3 p = s1sim::geodetic_to_ecef(lat * kDeg, lon * kDeg,
                                                              s1sim::terrain_height_m(config(), lat, lon));
                t = s1sim::zero_doppler_time(orbit, p, t);
                const double line = (t - m.azimuthStart) / m.azimuthTimeInterval;
                const double sample =
                    (s1sim::norm(p - orbit.position(t)) / s1sim::kLightSpeed - m.rangeStart) / m.rangeSampleTime;
                const double row = (line - 0.5 * (kMultiAz - 1)) / kMultiAz;
                const double col = (sample - 0.5 * (kMultiRg - 1)) / kMultiRg;
                const int r0 = static_cast<int>(std::floor(row)), c0 = static_cast<int>(std::floor(col));
                if (r0 < 2 || c0 < 2 || r0 + 3 >= rows() || c0 + 3 >= cols()) continue;
                bool full = true;
                for (int r = r0 - 2; r <= r0 + 3; ++r)
                    for (int c = c0 - 2; c <= c0 + 3; ++c) full = full && original[r][c] != 0;
                if (full) posts.push_back({row, col, map[i][j]});
            }
        MapShift out;
        out.posts = static_cast<int>(posts.size());
        if (posts.empty()) return out;
        const auto rms = [&](double dr, double dc) {
            double sum = 0;
            for (const Post& p : posts) {
                const double row = p.row + dr, col = p.col + dc;
                const int r0 = static_cast<int>(std::floor(row)), c0 = static_cast<int>(std::floor(col));
                const double fr = row - r0, fc = col - c0;
                const double v = (1 - fr) * ((1 - fc) * original[r0][c0] + fc * original[r0][c0 + 1]) +
                                 fr * ((1 - fc) * original[r0 + 1][c0] + fc * original[r0 + 1][c0 + 1]);
                sum += (p.value - v) * (p.value - v);
            }
            return std::sqrt(sum / posts.size());
        };
        double best = rms(0, 0);
        out.rmsAtZero = best;
        // Steps of 1/20 cell over +-1.5 cells, then of 1/400 cell around the best.
        using Search = std::pair<double, double>; // reach and step, cells
        for (const auto& [reach, step] : {Search{1.5, 0.05}, Search{0.05, 0.0025}}) {
            const double r = out.rows, c = out.cols;
            for (int a = -static_cast<int>(std::lround(reach / step)); a * step <= reach + 1e-9; ++a)
                for (int b = -static_cast<int>(std::lround(reach / step)); b * step <= reach + 1e-9; ++b) {
                    const double v = rms(r + a * step, c + b * step);
                    if (v < best) best = v, out.rows = r + a * step, out.cols = c + b * step;
                }
        }
        out.rmsAtBest = best;
        double sum = 0, sum2 = 0;
        for (const Post& p : posts) sum += p.value, sum2 += p.value * p.value;
        out.spread = std::sqrt(std::max(0.0, sum2 / posts.size() - (sum / posts.size()) * (sum / posts.size())));
        return out;
    }

private:
    static GeoidRun* run_;
};
GeoidRun* GeoidChain::run_ = nullptr;

} // namespace

TEST_F(GeoidChain, BothProgramsRadarCodeTheGeoidCorrectedHeights)
{
    // The runs say which DEM they used.
    const std::string corrected = run().project.outputDir + "/dem90_geoid.tif";
    EXPECT_NE(testsupport::file_bytes(run().project.outputDir + "/mosaic_log.txt")
                  .find("DEM of the radar coding: " + corrected),
              std::string::npos);
    EXPECT_EQ(run().state.demPath, corrected);

    long same = 0, differ = 0;
    for (const char* name : {"outlat.dat", "outlon.dat", "outdem.dat"}) {
        const matrix<real4> tessellan = grid(run().resultDir + "/" + name), vartrance = grid(run().stampsDir + "/" + name);
        for (std::uint32_t k = 0; k < tessellan.size(); ++k) {
            if (tessellan.data()[k] == 0 || vartrance.data()[k] == 0) continue;
            (tessellan.data()[k] == vartrance.data()[k] ? same : differ) += 1;
        }
    }
    EXPECT_GT(same, 3L * rows() * cols() / 2);
    EXPECT_EQ(differ, 0);
}

TEST_F(GeoidChain, StampsHeightsAndPositionsAreThoseOfTheEllipsoidalTerrain)
{
    std::vector<std::pair<int, int>> ij;
    for (const std::string& line : read_text_lines(run().stampsDir + "/pscands.1.ij")) {
        int n = 0, r = 0, c = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d", &n, &r, &c), 3) << line;
        ij.emplace_back(r, c);
    }
    ASSERT_GT(ij.size(), 1000u);
    const std::vector<float> ll = testsupport::read_raw_floats(run().stampsDir + "/pscands.1.ll");
    const std::vector<float> hgt = testsupport::read_raw_floats(run().stampsDir + "/pscands.1.hgt");
    ASSERT_EQ(ll.size(), 2 * ij.size());
    ASSERT_EQ(hgt.size(), ij.size());
    // A quarter of a look cell on the ground: 2 lines along track, 8 samples across.
    const BurstParams& m = run().state.primaryParams;
    double worstNorth = 0, worstEast = 0, worstH = 0, centreDist = 1e30, centreErr = 0;
    for (std::size_t k = 0; k < ij.size(); k += 7) {
        const auto [r, c] = ij[k];
        double la = 0, lo = 0;
        const double h = truth_at(r, c, la, lo);
        const double north = (ll[2 * k + 1] - la) * kDeg * 6371e3;
        const double east = (ll[2 * k] - lo) * kDeg * 6371e3 * std::cos(la * kDeg);
        worstNorth = std::max(worstNorth, std::fabs(north));
        worstEast = std::max(worstEast, std::fabs(east));
        worstH = std::max(worstH, std::fabs(hgt[k] - h));
        // The candidate nearest the bowl centre.
        const double d = std::hypot((la - config().centre_lat_deg) * 111e3,
                                    (lo - config().centre_lon_deg) * 111e3 * std::cos(la * kDeg));
        if (d < centreDist) centreDist = d, centreErr = std::hypot(north, east);
    }
    const double lookAlong = kMultiAz * m.azimuthTimeInterval * 7000.0; // ground speed about 7 km/s
    const double lookAcross = look_across_m(m);
    std::printf("StaMPS candidates against the generator: north within %.2f m, east within %.2f m (a quarter look "
                "cell: %.1f m along track, %.1f m across), height within %.2f m; the candidate %.0f m from the bowl "
                "centre %.2f m off\n",
                worstNorth, worstEast, lookAlong / 4, lookAcross / 4, worstH, centreDist, centreErr);
    // Within the DEM's own error: the 1" file's rounding, its thinning to 3" and the two
    // geoid models' difference.
    EXPECT_LT(worstH, 2.0);
    EXPECT_LT(centreErr, std::min(lookAlong, lookAcross) / 4);
    EXPECT_LT(std::hypot(worstNorth, worstEast), std::min(lookAlong, lookAcross) / 4);
}

TEST_F(GeoidChain, GeocodedRastersLieOnTheUsersDemGrid)
{
    GDALAllRegister();
    double demGt[6] = {};
    {
        GDALDatasetH dem = GDALOpen(run().project.stack.truth.dem_path.c_str(), GA_ReadOnly);
        ASSERT_NE(dem, nullptr);
        GDALGetGeoTransform(dem, demGt);
        GDALClose(dem);
    }
    ASSERT_NEAR(demGt[1], 1.0 / 3600, 1e-12);
    const std::string pair = run().state.pairNames.at(0);
    for (const std::string& name : {pair + "/dint_geocode.tif", pair + "/coh_geocode.tif",
                                    std::string("meanAMP_geocode.tif")}) {
        SCOPED_TRACE(name);
        GDALDatasetH ds = GDALOpen((run().resultDir + "/" + name).c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        double gt[6] = {};
        GDALGetGeoTransform(ds, gt);
        const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
        GDALClose(ds);
        EXPECT_DOUBLE_EQ(gt[1], demGt[1]);
        EXPECT_DOUBLE_EQ(gt[5], demGt[5]);
        // On the DEM's posts.
        const double col = (gt[0] - demGt[0]) / demGt[1], row = (gt[3] - demGt[3]) / demGt[5];
        EXPECT_NEAR(col, std::round(col), 1e-6);
        EXPECT_NEAR(row, std::round(row), 1e-6);
        // The raster holds the scene's footprint: the generator's ground points of the
        // mosaic's corners lie inside it.
        for (const auto& [r, c] : std::vector<std::pair<int, int>>{{0, 0}, {0, cols() - 1}, {rows() - 1, 0},
                                                                     {rows() - 1, cols() - 1}}) {
            double la = 0, lo = 0;
            truth_at(r, c, la, lo);
            EXPECT_GT(lo, gt[0]);
            EXPECT_LT(lo, gt[0] + (w - 1) * gt[1]);
            EXPECT_LT(la, gt[3]);
            EXPECT_GT(la, gt[3] + (h - 1) * gt[5]);
        }
    }

    // The bowl in the geocoded phase against the generator's field (the pair primary x
    // conj(secondary) carries 4 pi v t / lambda): within a quarter of a look cell. Heights
    // above the geoid would move it some 30 m across track.
    const s1sim::StackTruth& t = run().project.stack.truth;
    const double lambda = t.dates[0].subswaths[0].wavelength_m, days = t.dates[1].days_from_primary;
    const auto phase = [&](double lat, double lon) {
        return 4 * M_PI * s1sim::los_velocity_m_per_year(config(), lat, lon) * days / 365.25 / lambda;
    };
    const testsupport::GroundShift g = testsupport::fit_ground_shift(
        config(), testsupport::geocoded_values(run().resultDir + "/" + pair + "/dint_geocode.tif"), phase, true,
        1.5 * config().bowl_sigma_m, 1500.0);
    const double lookAcross = look_across_m(run().state.primaryParams);
    std::printf("geocoded bowl: along track %+.2f m (a quarter look cell: %.1f m), across %+.2f m (%.1f m), %d posts\n",
                g.along_m, kMultiAz * g.line_m / 4, g.across_m, lookAcross / 4, g.values);
    EXPECT_GT(g.values, 1000);
    EXPECT_LT(std::fabs(g.along_m), kMultiAz * g.line_m / 4);
    EXPECT_LT(std::fabs(g.across_m), lookAcross / 4);
}

// The PS picture: Vartrance's geocoded mean maps on the picture's extent (psExtent). The
// extent is the grid of Tessellan's geocoded rasters (which lie on the user's DEM with the
// bowl where the generator put it), whether the PS display makes the maps or finds them
// made; each map shows at every post what its radar-geometry original holds where the
// generator's orbit sees that post's ground point, within a quarter look cell. Heights
// above the geoid would move the maps some 30 m across track, nine tenths of a look cell.
TEST_F(GeoidChain, PsPictureMapsShowTheGroundWhereTheGeneratorPutIt)
{
    GDALAllRegister();
    double gt[6] = {};
    int w = 0, h = 0;
    {
        const std::string path = run().resultDir + "/" + run().state.pairNames.at(0) + "/dint_geocode.tif";
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr) << path;
        GDALGetGeoTransform(ds, gt);
        w = GDALGetRasterXSize(ds);
        h = GDALGetRasterYSize(ds);
        GDALClose(ds);
    }
    PsGridExtent found;
    default_vartrance_services().ps_grid_extent(run().state, found);
    for (const auto& [name, e] : {std::pair<const char*, PsGridExtent>{"made with the maps", run().extent},
                                  std::pair<const char*, PsGridExtent>{"of maps found made", found}}) {
        SCOPED_TRACE(name);
        EXPECT_DOUBLE_EQ(e.latMax, gt[3]);
        EXPECT_DOUBLE_EQ(e.lonMin, gt[0]);
        EXPECT_DOUBLE_EQ(e.latStep, -gt[5]);
        EXPECT_DOUBLE_EQ(e.lonStep, gt[1]);
        EXPECT_EQ(e.rows, h);
        EXPECT_EQ(e.cols, w);
    }

    const BurstParams& m = run().state.primaryParams;
    const double lookAlong = kMultiAz * m.azimuthTimeInterval * 7000.0, lookAcross = look_across_m(m);
    for (const char* name : {"meanAMP", "meanCOH"}) {
        SCOPED_TRACE(name);
        const std::string base = run().resultDir + "/" + name;
        const matrix<real4> map = testsupport::read_float(base + "_geocode.tif");
        ASSERT_EQ(map.lines(), static_cast<std::uint32_t>(run().extent.rows));
        ASSERT_EQ(map.pixels(), static_cast<std::uint32_t>(run().extent.cols));
        const matrix<real4> original = testsupport::read_block<real4>(base + "_multi.tif", 0, 0, cols(), rows());
        const MapShift s = map_shift(map, run().extent, original);
        std::printf("%s_geocode.tif against the generator: %.3f look cells along track (%+.2f m), %.3f across "
                    "(%+.2f m), rms %.4f at no shift and %.4f at the best, values spread %.4f, %d posts\n",
                    name, s.rows, s.rows * lookAlong, s.cols, s.cols * lookAcross, s.rmsAtZero, s.rmsAtBest,
                    s.spread, s.posts);
        EXPECT_GT(s.posts, 5000);
        EXPECT_LT(std::fabs(s.rows), 0.25);
        EXPECT_LT(std::fabs(s.cols), 0.25);
    }
}
