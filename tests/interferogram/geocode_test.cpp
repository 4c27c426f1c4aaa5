// Geocoding against an analytic circular orbit whose zero-Doppler time is known in
// closed form (tests/foundation/circular_orbit.h): each output cell's ground point (its
// grid position and DEM height) is placed in the radar image independently of the
// range-Doppler code, and the cell must hold the input's value there. The overlay's
// picture, colour table and KML text are checked against their definitions. On a
// generated scene, the deformation bowl multilooked from the generator's own geolocation
// is geocoded, and the bowl's centre must land where the generator put it.
#include "interferogram/geocode.h"

#include <gtest/gtest.h>

#include <gdal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "interferogram/mosaic_geometry.h"
#include "s1/product_loader.h"
#include "test_support.h"
#include "testing/sim_internal.h"
#include "tests/foundation/circular_orbit.h"
#include "tests/generated_stack.h"
#include "tests/least_squares.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMa = 10, kMr = 100;
constexpr double kDemStep = 0.004; // degrees

// Input value at full-resolution radar position (line, pixel): a plane, so that
// bilinear interpolation of the multilooked cells reproduces it exactly.
double plane(double line, double pixel) { return 1.0 + 1e-3 * line + 2e-4 * pixel; }

// Full-resolution position of the centre of cell k of `looks` lines or samples.
double centre(int k, int looks) { return k * looks + 0.5 * (looks - 1); }

double terrain(int row, int col) { return 80.0 + 60.0 * std::sin(0.05 * row) * std::cos(0.07 * col); }

struct Scene {
    geomtest::CircularOrbit truth;
    Ellipsoid ell;
    BurstParams mosaic = geomtest::burstAlong(truth, ell);
    Orbit orbit = truth.orbit(-12);
    testsupport::TempDir dir;
    double demNorth = 0, demWest = 0;

    Scene()
    {
        // A DEM reaching well beyond the scene on every side.
        RadarWindow w;
        w.lastLine = mosaic.lines - 1;
        w.lastPixel = mosaic.samples - 1;
        double latMin, latMax, lonMin, lonMax;
        w.latLonExtent(ell, orbit, mosaic, 0.0, 0.0, latMin, latMax, lonMin, lonMax);
        demNorth = std::ceil(latMax / kDemStep) * kDemStep + 0.1;
        demWest = std::floor(lonMin / kDemStep) * kDemStep - 0.1;
        const int width = static_cast<int>((lonMax - lonMin + 0.2) / kDemStep) + 3;
        const int height = static_cast<int>((latMax - latMin + 0.2) / kDemStep) + 3;
        gdal_register_once();
        GDALDatasetH ds =
            GDALCreate(GDALGetDriverByName("GTiff"), (dir / "dem.tif").c_str(), width, height, 1, GDT_Int16, nullptr);
        double gt[6] = {demWest, kDemStep, 0, demNorth, 0, -kDemStep};
        GDALSetGeoTransform(ds, gt);
        std::vector<std::int16_t> row(static_cast<std::size_t>(width));
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) row[c] = static_cast<std::int16_t>(std::lround(terrain(r, c)));
            EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, r, width, 1, row.data(), width, 1, GDT_Int16,
                                   0, 0),
                      CE_None);
        }
        GDALClose(ds);

        const int rows = mosaic.lines / kMa, cols = mosaic.samples / kMr;
        matrix<real4> in(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) in[r][c] = static_cast<float>(plane(centre(r, kMa), centre(c, kMr)));
        GdalImage img;
        img.create(dir / "in.tif", kGdalFloat32, cols, rows);
        img.writeBlock(0, 0, cols, rows, in);
        img.close();
    }

    // Radar position of a ground point from the closed-form zero-Doppler time.
    void radar_position(double lat_deg, double lon_deg, double h, double& line, double& pixel) const
    {
        const Vec3 P = ell.ell2xyz(lat_deg * kPi / 180, lon_deg * kPi / 180, h);
        const double t = truth.zeroDopplerTime(P);
        line = (t - mosaic.azimuthStart) / mosaic.azimuthTimeInterval;
        pixel = (norm(truth.pos(t) - P) / kSpeedOfLight - mosaic.rangeStart) / mosaic.rangeSampleTime;
    }
};

struct Output {
    matrix<real4> values;
    double gt[6];
};

Output read_output(const std::string& path)
{
    Output o;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    EXPECT_NE(ds, nullptr);
    GDALGetGeoTransform(ds, o.gt);
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    o.values = matrix<real4>(h, w);
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, o.values.data(), w, h, GDT_Float32, 0, 0),
              CE_None);
    const char* wkt = GDALGetProjectionRef(ds);
    EXPECT_NE(std::string(wkt).find("WGS 84"), std::string::npos);
    GDALClose(ds);
    return o;
}

TEST(Geocode, EveryCellHoldsTheRadarValueOfItsGroundPoint)
{
    Scene s;
    geocode_raster(s.mosaic, s.orbit, kMa, kMr, false, (s.dir / "dem.tif").c_str(), (s.dir / "in.tif").c_str(),
                   (s.dir / "out_geocode.tif").c_str(), false, false);
    const Output o = read_output(s.dir / "out_geocode.tif");
    EXPECT_DOUBLE_EQ(o.gt[1], kDemStep);
    EXPECT_DOUBLE_EQ(o.gt[5], -kDemStep);
    // The grid is made of DEM samples.
    const double colOffset = (o.gt[0] - s.demWest) / kDemStep, rowOffset = (s.demNorth - o.gt[3]) / kDemStep;
    ASSERT_NEAR(colOffset, std::round(colOffset), 1e-6);
    ASSERT_NEAR(rowOffset, std::round(rowOffset), 1e-6);
    const int r0 = static_cast<int>(std::round(rowOffset)), c0 = static_cast<int>(std::round(colOffset));

    const int rows = s.mosaic.lines / kMa, cols = s.mosaic.samples / kMr;
    int inside = 0, outside = 0;
    bool edge[4] = {false, false, false, false};
    for (std::uint32_t i = 0; i < o.values.lines(); ++i)
        for (std::uint32_t j = 0; j < o.values.pixels(); ++j) {
            double line, pixel;
            const double h = std::lround(terrain(r0 + static_cast<int>(i), c0 + static_cast<int>(j)));
            s.radar_position(o.gt[3] - i * kDemStep, o.gt[0] + j * kDemStep, h, line, pixel);
            const float got = o.values[i][j];
            const bool in = line >= 0 && line <= s.mosaic.lines - 1 && pixel >= 0 && pixel <= s.mosaic.samples - 1;
            const double margin = 1e-3;
            if (in && line > margin && line < s.mosaic.lines - 1 - margin && pixel > margin &&
                pixel < s.mosaic.samples - 1 - margin) {
                ++inside;
                // Each cell holds the plane at its centre; before the first and beyond
                // the last cell centre the value of that row or column stands.
                const double y = std::clamp(line, centre(0, kMa), centre(rows - 1, kMa));
                const double x = std::clamp(pixel, centre(0, kMr), centre(cols - 1, kMr));
                ASSERT_NEAR(got, plane(y, x), 2e-4) << i << "," << j;
                edge[0] |= line < 5;
                edge[1] |= line > s.mosaic.lines - 6;
                edge[2] |= pixel < 50;
                edge[3] |= pixel > s.mosaic.samples - 51;
            } else if (!in && (line < -margin || line > s.mosaic.lines - 1 + margin || pixel < -margin ||
                               pixel > s.mosaic.samples - 1 + margin)) {
                ++outside;
                ASSERT_EQ(got, 0.0f) << i << "," << j;
            }
        }
    EXPECT_GT(inside, 2000);
    EXPECT_GT(outside, 200);
    for (bool e : edge) EXPECT_TRUE(e);
}

TEST(Geocode, CellsWithoutDataTakeNoPartInTheInterpolation)
{
    // The plane with blocks of cells without data (0): a node beside such a block holds a
    // value of its neighbours with data (the plane is 1 and more everywhere), never one
    // pulled towards 0; a node among cells without data holds 0.
    Scene s;
    const int rows = s.mosaic.lines / kMa, cols = s.mosaic.samples / kMr;
    matrix<real4> in(rows, cols);
    double top = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double v = plane(centre(r, kMa), centre(c, kMr));
            top = std::max(top, v);
            in[r][c] = (r / 3 + c / 2) % 2 ? static_cast<float>(v) : 0.0f;
        }
    const Orbit& orbit = s.orbit;
    const GeocodedGrid g = geocode_grid(s.mosaic, orbit, kMa, kMr, false, (s.dir / "dem.tif").c_str(), in);
    int withData = 0, without = 0;
    for (const real4& v : g.values) {
        if (v == 0.0f) {
            ++without;
            continue;
        }
        ++withData;
        ASSERT_GE(v, 1.0f);
        ASSERT_LE(v, top + 1e-4);
    }
    EXPECT_GT(withData, 1000);
    EXPECT_GT(without, 1000);
}

TEST(Geocode, PhaseIsInterpolatedAsAnAngleAcrossTheWrap)
{
    // Input cells alternating between +3.1 and -3.1 rad (0.08 rad apart on the circle):
    // the angular interpolation stays near +-pi, never near 0.
    Scene s;
    const int rows = s.mosaic.lines / kMa, cols = s.mosaic.samples / kMr;
    matrix<real4> in(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) in[r][c] = ((r + c) % 2) ? 3.1f : -3.1f;
    GdalImage img;
    img.create(s.dir / "pha.tif", kGdalFloat32, cols, rows);
    img.writeBlock(0, 0, cols, rows, in);
    img.close();
    geocode_raster(s.mosaic, s.orbit, kMa, kMr, true, (s.dir / "dem.tif").c_str(), (s.dir / "pha.tif").c_str(),
                   (s.dir / "pha_geocode.tif").c_str(), true, true);
    const Output o = read_output(s.dir / "pha_geocode.tif");
    int covered = 0;
    for (const real4& v : o.values) {
        if (v == 0.0f) continue;
        ++covered;
        ASSERT_GT(std::fabs(v), 3.09f);
    }
    EXPECT_GT(covered, 2000);
    for (const char* ext : {".png", ".kml"}) EXPECT_TRUE(file_exists(s.dir / (std::string("pha_geocode") + ext)));
}

TEST(Geocode, OverlayPictureAndKmlOpenAndPlaceTheGrid)
{
    Scene s;
    geocode_raster(s.mosaic, s.orbit, kMa, kMr, false, (s.dir / "dem.tif").c_str(), (s.dir / "in.tif").c_str(),
                   (s.dir / "meanAMP_geocode.tif").c_str(), true, false);
    const Output o = read_output(s.dir / "meanAMP_geocode.tif");
    const int W = static_cast<int>(o.values.pixels()), H = static_cast<int>(o.values.lines());

    GDALDatasetH png = GDALOpen((s.dir / "meanAMP_geocode.png").c_str(), GA_ReadOnly);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(GDALGetRasterCount(png), 4);
    EXPECT_EQ(GDALGetRasterXSize(png), W);
    EXPECT_EQ(GDALGetRasterYSize(png), H);
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(W) * H);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(png, 4), GF_Read, 0, 0, W, H, alpha.data(), W, H, GDT_Byte, 0, 0),
              CE_None);
    GDALClose(png);
    for (int k = 0; k < W * H; ++k) ASSERT_EQ(alpha[k], o.values.data()[k] == 0.0f ? 0 : 255) << k;

    // The KML: 26 lines, the picture's file name, the outermost cell coordinates.
    std::ifstream f(s.dir / "meanAMP_geocode.kml", std::ios::binary);
    const std::string kml((std::istreambuf_iterator<char>(f)), {});
    const double north = o.gt[3], west = o.gt[0], south = north - (H - 1) * kDemStep, east = west + (W - 1) * kDemStep;
    EXPECT_EQ(kml, overlay_kml("meanAMP_geocode.png", north, south, east, west));
    GDALDatasetH k = GDALOpenEx((s.dir / "meanAMP_geocode.kml").c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    EXPECT_NE(k, nullptr);
    if (k) GDALClose(k);

    // A KML that cannot be written is an error, and nothing of the set is left.
    make_dirs(s.dir / "blocked_geocode.kml");
    EXPECT_THROW(geocode_raster(s.mosaic, s.orbit, kMa, kMr, false, (s.dir / "dem.tif").c_str(),
                                (s.dir / "in.tif").c_str(), (s.dir / "blocked_geocode.tif").c_str(), true, true),
                 ProcError);
    EXPECT_FALSE(file_exists(s.dir / "blocked_geocode.tif"));
    EXPECT_FALSE(file_exists(s.dir / "blocked_geocode.png"));
}

// The picture, the KML and the renaming finished on a thread beside the caller: the
// same files once waited for; a failure there comes from wait(), with nothing of the
// set left.
TEST(Geocode, FinishedBesideTheCallerGivesTheSameFiles)
{
    Scene s;
    const std::string dem = s.dir / "dem.tif", in = s.dir / "in.tif";
    geocode_raster(s.mosaic, s.orbit, kMa, kMr, false, dem.c_str(), in.c_str(), (s.dir / "at_once_geocode.tif").c_str(),
                   true, true);
    {
        GeocodeFinishing finishing;
        geocode_raster(s.mosaic, s.orbit, kMa, kMr, false, dem.c_str(), in.c_str(),
                       (s.dir / "beside_geocode.tif").c_str(), true, true, &finishing);
        finishing.wait();
    }
    const auto bytes = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    };
    for (const char* ext : {".tif", ".png"}) {
        const std::string once = bytes(s.dir / (std::string("at_once_geocode") + ext));
        EXPECT_GT(once.size(), 1000u) << ext;
        EXPECT_EQ(bytes(s.dir / (std::string("beside_geocode") + ext)), once) << ext;
    }
    EXPECT_TRUE(file_exists(s.dir / "beside_geocode.kml"));

    make_dirs(s.dir / "blocked_geocode.kml");
    GeocodeFinishing finishing;
    geocode_raster(s.mosaic, s.orbit, kMa, kMr, false, dem.c_str(), in.c_str(), (s.dir / "blocked_geocode.tif").c_str(),
                   true, true, &finishing);
    EXPECT_THROW(finishing.wait(), ProcError);
    for (const char* ext : {".tif", ".png"}) {
        EXPECT_FALSE(file_exists(s.dir / (std::string("blocked_geocode") + ext))) << ext;
        EXPECT_FALSE(file_exists(s.dir / (std::string("blocked_geocode") + ext + ".part"))) << ext;
    }
}

// A skip over geocoding done before takes the set only when every file is whole: a file
// a crash emptied or cut short, or one missing, is named with the reason.
TEST(Geocode, GeocodedFilesAreWholeOnlyWhenEveryFileOfTheSetIs)
{
    Scene s;
    const std::string out = s.dir / "set_geocode.tif";
    geocode_raster(s.mosaic, s.orbit, kMa, kMr, false, (s.dir / "dem.tif").c_str(), (s.dir / "in.tif").c_str(),
                   out.c_str(), true, true);
    std::string why;
    ASSERT_TRUE(geocoded_files_are_whole(out, true, why)) << why;
    const auto bytes = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    };
    const auto halve = [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); };
    const auto empty = [](const std::string& path) { fs::resize_file(path, 0); };
    const auto dropLastByte = [](const std::string& path) { fs::resize_file(path, fs::file_size(path) - 1); };
    const auto remove = [](const std::string& path) { fs::remove(path); };
    const struct {
        const char* file;
        std::function<void(const std::string&)> damage;
        const char* why;  // the start of the reason given
    } cases[] = {
        {"set_geocode.tif", empty, "set_geocode.tif: it is empty"},
        {"set_geocode.tif", halve, "set_geocode.tif: it "},
        {"set_geocode.png", halve, "set_geocode.png: "},
        {"set_geocode.png", remove, "set_geocode.png: it does not exist"},
        {"set_geocode.kml", dropLastByte, "set_geocode.kml: it is cut short: it does not end with </kml>"},
        {"set_geocode.kml", empty, "set_geocode.kml: it is empty"},
        {"set_geocode.kml", remove, "set_geocode.kml: it does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.why);
        const std::string path = s.dir / c.file, whole = bytes(path);
        c.damage(path);
        why.clear();
        EXPECT_FALSE(geocoded_files_are_whole(out, true, why));
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        // Without the overlay only the raster counts.
        EXPECT_EQ(geocoded_files_are_whole(out, false, why), std::string(c.file) != "set_geocode.tif");
        testsupport::write_bytes(path, whole);
        EXPECT_TRUE(geocoded_files_are_whole(out, true, why)) << why;
    }
}

TEST(GeocodeOverlay, KmlTextIsByteExact)
{
    const std::string box = "\t\t\t<north>35.125000</north>\n\t\t\t<south>34.500000</south>\n"
                            "\t\t\t<east>-117.250000</east>\n\t\t\t<west>-118.000000</west>\n";
    const std::string expected = "<kml xmlns= \"http://earth.google.com/kml/2.1 \">\n<Document>\n"
                                 "\t<name>geoDint_clip</name>\n\t<GroundOverlay>\n\t\t<name>GMT Image Overlay</name>\n"
                                 "\t\t<Icon>\n\t\t\t<href>dint_geocode.png</href>\n\t\t</Icon>\n"
                                 "\t\t<altitudeMode>clampToGround</altitudeMode>\n\t\t<LatLonBox>\n" +
                                 box + "\t\t</LatLonBox>\n\t\t<Region>\n\t\t<LatLonAltBox>\n" + box +
                                 "\t\t</LatLonAltBox>\n\t\t</Region>\n\t</GroundOverlay>\n</Document>\n</kml>";
    EXPECT_EQ(overlay_kml("dint_geocode.png", 35.125, 34.5, -117.25, -118.0), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 25);
}

TEST(GeocodeOverlay, JetTableAndColourAndGreyStretching)
{
    const struct {
        int k;
        std::array<std::uint8_t, 3> rgb;
    } entries[] = {{0, {0, 0, 143}},   {7, {0, 0, 255}},    {8, {0, 16, 255}}, {23, {0, 255, 255}},
                   {24, {16, 255, 239}}, {39, {255, 255, 0}}, {55, {255, 0, 0}}, {63, {128, 0, 0}}};
    for (const auto& e : entries) EXPECT_EQ(jet_colour(e.k), e.rgb) << e.k;
    EXPECT_THROW(jet_colour(64), ProcError);

    // Colour: lo = -2 (a real cell), hi = 2; 0 cells transparent, NaN opaque entry 0.
    matrix<real4> v(1, 5);
    const float vals[5] = {-2.0f, 0.0f, 2.0f, NAN, 0.5f};
    std::copy(vals, vals + 5, v.data());
    std::vector<std::uint8_t> rgba = render_overlay(v, true);
    auto pixel = [&](int k) { return std::array<std::uint8_t, 4>{rgba[4 * k], rgba[4 * k + 1], rgba[4 * k + 2], rgba[4 * k + 3]}; };
    EXPECT_EQ(pixel(0), (std::array<std::uint8_t, 4>{0, 0, 143, 255}));
    EXPECT_EQ(pixel(1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(2), (std::array<std::uint8_t, 4>{128, 0, 0, 255}));
    EXPECT_EQ(pixel(3), (std::array<std::uint8_t, 4>{0, 0, 143, 255}));
    const auto e40 = jet_colour(40); // trunc(2.5 / 4 x 64) = 40
    EXPECT_EQ(pixel(4), (std::array<std::uint8_t, 4>{e40[0], e40[1], e40[2], 255}));

    // Grey over mean +- 2 sd of all cells, the 0 cells included: values 0, 0, 4, 4 have
    // mean 2 and sd 2, so lo = -2 and the range is 8: 4 -> trunc(6 / 8 x 255) = 191.
    matrix<real4> g(2, 2);
    g[1][0] = 4.0f;
    g[1][1] = 4.0f;
    rgba = render_overlay(g, false);
    EXPECT_EQ(pixel(0)[3], 0);
    EXPECT_EQ(pixel(2), (std::array<std::uint8_t, 4>{191, 191, 191, 255}));
}

TEST(GeocodeGeneratedScene, BowlCentreLandsWithinAQuarterOfALookCell)
{
    constexpr int ma = 2, mr = 8;
    s1sim::SimConfig config;
    config.dates = 1;
    config.write_slc = false;
    config.write_truth_rasters = false;
    testsupport::GeneratedStack stack(config, "/stack");
    const s1sim::Scene scene = s1sim::build_scene(config);
    const s1sim::SimOrbit& orbit = scene.dates[0].orbit;
    const LoadedProduct product = load_s1_product(stack.truth.dates[0].safe_path, stack.truth.orbit_dir, nullptr);
    BurstSelection all;
    for (int k = 0; k < 3; ++k) all.subswath(k).assign(product.scene.subswaths[k].burstCount, true);
    BurstParams mosaic;
    MosaicEntries entries;
    compute_mosaic_geometry(mosaic, {product.scene}, 0, 2, all, entries);
    const int rows = mosaic.lines / ma, cols = mosaic.samples / mr;

    // The generator's ground point of a full-resolution mosaic position, on its terrain.
    const auto terrain = [&](double la, double lo) { return s1sim::terrain_height_m(config, la, lo); };
    const auto ground = [&](double line, double sample, double& lat_deg, double& lon_deg) {
        const double t = mosaic.azimuthStart + line * mosaic.azimuthTimeInterval;
        const double range = s1sim::kLightSpeed * (mosaic.rangeStart + sample * mosaic.rangeSampleTime);
        double la = 0, lo = 0;
        s1sim::geolocate_on_terrain(orbit, t, range, terrain, la, lo);
        lat_deg = la / s1sim::kDeg;
        lon_deg = lo / s1sim::kDeg;
    };
    // The bowl's centre in the radar image, by the generator's zero-Doppler solution.
    const double h0 = terrain(config.centre_lat_deg, config.centre_lon_deg);
    const s1sim::Vec3 centre =
        s1sim::geodetic_to_ecef(config.centre_lat_deg * s1sim::kDeg, config.centre_lon_deg * s1sim::kDeg, h0);
    const double tc = s1sim::zero_doppler_time(orbit, centre, scene.t_centre);
    const double centreLine = (tc - mosaic.azimuthStart) / mosaic.azimuthTimeInterval;
    const double centreSample =
        (s1sim::norm(centre - orbit.position(tc)) / s1sim::kLightSpeed - mosaic.rangeStart) / mosaic.rangeSampleTime;

    // The multilooked velocity: each cell the mean of its ma x mr samples' velocities, over
    // a window of 1.3 sigma around the centre (0 beyond; geocoded nodes near its edge are
    // left out of the fit below).
    matrix<real4> velocity(rows, cols);
    const int r0 = std::max(0, static_cast<int>(centreLine / ma) - 70), r1 = std::min(rows, r0 + 141);
    const int c0 = std::max(0, static_cast<int>(centreSample / mr) - 70), c1 = std::min(cols, c0 + 141);
#pragma omp parallel for schedule(dynamic)
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            double sum = 0;
            for (int l = r * ma; l < (r + 1) * ma; ++l)
                for (int m = c * mr; m < (c + 1) * mr; ++m) {
                    double la = 0, lo = 0;
                    ground(l, m, la, lo);
                    sum += s1sim::los_velocity_m_per_year(config, la, lo);
                }
            velocity[r][c] = static_cast<float>(sum / (ma * mr));
        }
    const GeocodedGrid geo =
        geocode_grid(mosaic, product.orbit, ma, mr, false, stack.truth.dem_path.c_str(), velocity);

    // log v of a Gaussian bowl is a quadratic in local east and north metres: fit it over
    // the nodes above 0.6 of the peak (within 1 sigma) and take its vertex.
    const double lat0 = config.centre_lat_deg, lon0 = config.centre_lon_deg, R = 6371000.0;
    const double east_m = s1sim::kDeg * R * std::cos(lat0 * s1sim::kDeg), north_m = s1sim::kDeg * R;
    std::array<std::array<double, 7>, 6> normal{};
    int used = 0;
    for (std::uint32_t i = 0; i < geo.values.lines(); ++i)
        for (std::uint32_t j = 0; j < geo.values.pixels(); ++j) {
            const double v = geo.values[i][j];
            if (!(v > 0.6 * config.los_velocity_m_per_year)) continue;
            const double x = (geo.grid.west + j * geo.grid.lonStep - lon0) * east_m;
            const double y = (geo.grid.north - i * geo.grid.latStep - lat0) * north_m;
            const double f[6] = {1, x, y, x * x, y * y, x * y};
            for (int a = 0; a < 6; ++a) {
                for (int b = 0; b < 6; ++b) normal[a][b] += f[a] * f[b];
                normal[a][6] += f[a] * std::log(v);
            }
            ++used;
        }
    ASSERT_GT(used, 500);
    const std::array<double, 6> q = testsupport::solve_linear<6>(normal);
    // Vertex: gradient 0, [2 q3, q5; q5, 2 q4] (x, y) = -(q1, q2).
    const double det = 4 * q[3] * q[4] - q[5] * q[5];
    const double x = (-q[1] * 2 * q[4] + q[2] * q[5]) / det, y = (-q[2] * 2 * q[3] + q[1] * q[5]) / det;

    // The offset in look cells: against the ground vectors from the centre's cell to its
    // next row and next column (the generator's geolocation at the cells' centres).
    double la = 0, lo = 0, laA = 0, loA = 0, laR = 0, loR = 0;
    ground(centreLine, centreSample, la, lo);
    ground(centreLine + ma, centreSample, laA, loA);
    ground(centreLine, centreSample + mr, laR, loR);
    const double ax = (loA - lo) * east_m, ay = (laA - la) * north_m, rx = (loR - lo) * east_m,
                 ry = (laR - la) * north_m;
    const double d = ax * ry - ay * rx;
    const double rowsOff = (x * ry - y * rx) / d, colsOff = (ax * y - ay * x) / d;
    std::printf("bowl centre geocoded %.2f m east, %.2f m north of the truth over %d nodes: %.3f look rows, "
                "%.3f look columns (a look cell %.1f m x %.1f m on the ground)\n",
                x, y, used, rowsOff, colsOff, std::hypot(ax, ay), std::hypot(rx, ry));
    EXPECT_LT(std::fabs(rowsOff), 0.25);
    EXPECT_LT(std::fabs(colsOff), 0.25);
}

} // namespace
