// The SRTM tile grid, the box of the primary products and the stitched DEM.
#include <gdal.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "apps/wayfold/srtm.h"
#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A tile of n x n samples (plus `extra` rows and columns beyond them) whose sample at
// (row, col) is base + 10 row + col, georeferenced like a real SRTM tile.
void write_tile(const std::string& path, int n, int16 base, int extra = 0)
{
    matrix<int16> m(static_cast<std::uint32_t>(n + extra), static_cast<std::uint32_t>(n + extra));
    for (int r = 0; r < n + extra; ++r)
        for (int c = 0; c < n + extra; ++c) m[r][c] = static_cast<int16>(base + 10 * r + c);
    GeoGrid grid;
    grid.lonStep = grid.latStep = 5.0 / n;
    write_int16_geotiff(path, m, grid);
}

struct Raster {
    int width = 0, height = 0;
    double gt[6] = {};
    std::vector<int16> samples;
    int16 at(int row, int col) const { return samples[static_cast<size_t>(row) * width + col]; }
};

Raster read_raster(const std::string& path)
{
    gdal_register_once();
    Raster r;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) throw std::runtime_error("cannot open " + path);
    r.width = GDALGetRasterXSize(ds);
    r.height = GDALGetRasterYSize(ds);
    GDALGetGeoTransform(ds, r.gt);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    EXPECT_EQ(GDALGetRasterDataType(band), GDT_Int16);
    int hasNoData = 0;
    GDALGetRasterNoDataValue(band, &hasNoData);
    EXPECT_FALSE(hasNoData);
    r.samples.resize(static_cast<size_t>(r.width) * r.height);
    EXPECT_EQ(GDALRasterIO(band, GF_Read, 0, 0, r.width, r.height, r.samples.data(), r.width, r.height, GDT_Int16, 0,
                           0),
              CE_None);
    const char* wkt = GDALGetProjectionRef(ds);
    EXPECT_NE(std::string(wkt ? wkt : "").find("WGS 84"), std::string::npos);
    GDALClose(ds);
    return r;
}

} // namespace

// Tile columns count 5-degree strips from 180 W eastwards, rows from 60 N southwards; a
// position on a border belongs to the tile west or north of it.
TEST(Srtm, TileNamesCoverTheBoxNorthToSouthThenWestToEast)
{
    const struct {
        double minLat, maxLat, minLon, maxLon;
        std::vector<std::string> names;
    } cases[] = {
        // Footprints 12.3..13.1 E, 37.4..38.2 N widened by the margins.
        {37.2, 38.4, 11.8, 13.6, {"srtm_39_05.zip"}},
        // Across the border of columns 39/40 and rows 4/5.
        {39.0, 41.0, 14.0, 16.0, {"srtm_39_04.zip", "srtm_40_04.zip", "srtm_39_05.zip", "srtm_40_05.zip"}},
        // Exactly 10 E lies in column 38, exactly 40 N in row 4.
        {40.0, 40.0, 10.0, 10.0, {"srtm_38_04.zip"}},
        // Western and southern hemispheres.
        {-34.2, -33.1, -71.3, -70.2, {"srtm_22_19.zip"}},
        // North of 60 degrees: rows 0 and below, outside the grid.
        {60.5, 62.0, 15.5, 16.0, {"srtm_40_00.zip"}},
        {64.5, 66.0, 15.5, 16.0, {"srtm_40_-1.zip", "srtm_40_00.zip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front());
        EXPECT_EQ(srtm_tile_names(c.minLat, c.maxLat, c.minLon, c.maxLon), c.names);
    }
    // An empty box (nothing read yet) names no tile.
    const SrtmBox empty;
    EXPECT_TRUE(srtm_tile_names(empty.minLat, empty.maxLat, empty.minLon, empty.maxLon).empty());
}

TEST(Srtm, BoxOfThePrimaryFootprintsWithMargins)
{
    testsupport::TempDir dir;
    const auto overlay = [&](const std::string& safe, const std::string& coordinates) {
        fs::create_directories(dir / (safe + "/preview"));
        testsupport::write_bytes(dir / (safe + "/preview/map-overlay.kml"),
                                 "<?xml version=\"1.0\"?>\n<kml><Document><Folder><GroundOverlay>\n"
                                 "<gx:LatLonQuad>\n<coordinates>" +
                                     coordinates + "</coordinates>\n</gx:LatLonQuad></GroundOverlay></Folder></Document></kml>\n");
    };
    overlay("a.SAFE", "12.5,37.4 13.1,37.6 12.9,38.0 12.3,37.8");
    overlay("b.SAFE", "12.6,37.6 13.0,37.8 12.8,38.2 12.4,38.0");
    const SrtmBox box = srtm_box(dir.path(), {"a.SAFE", "b.SAFE"});
    EXPECT_NEAR(box.minLon, 11.8, 1e-12);
    EXPECT_NEAR(box.maxLon, 13.6, 1e-12);
    EXPECT_NEAR(box.minLat, 37.2, 1e-12);
    EXPECT_NEAR(box.maxLat, 38.4, 1e-12);

    // An overlay that is missing or holds no longitude, latitude pairs is a damaged folder.
    overlay("c.SAFE", "");
    for (const std::string& bad : {"c.SAFE", "missing.SAFE"})
        EXPECT_EQ(testsupport::error_text([&] { srtm_box(dir.path(), {"a.SAFE", bad}); }),
                  "Folder damaged!\nCan read xml file " + dir / bad + "/preview/map-overlay.kml \n");

    // Coordinates outside the globe, or not finite, are refused before they size the
    // box; the poles and the date line are inside it.
    const std::pair<const char*, const char*> corners[] = {
        {"12.3,38866878", "longitude 12.3, latitude 3.88669e+07"},
        {"12.3,-inf", "longitude 12.3, latitude -inf"},
        {"nan,37.4", "longitude nan, latitude 37.4"},
        {"180.5,37.4", "longitude 180.5, latitude 37.4"},
        {"-12.3,-90.01", "longitude -12.3, latitude -90.01"},
    };
    for (const auto& [corner, values] : corners) {
        SCOPED_TRACE(corner);
        overlay("d.SAFE", std::string("12.5,37.4 ") + corner + " 12.9,38.0");
        EXPECT_EQ(testsupport::error_text([&] { srtm_box(dir.path(), {"a.SAFE", "d.SAFE"}); }),
                  "Folder damaged!\nCoordinates out of range in xml file " + dir / "d.SAFE" +
                      "/preview/map-overlay.kml: " + values + " \n");
    }
    overlay("d.SAFE", "-180,-90 180,90");
    const SrtmBox globe = srtm_box(dir.path(), {"d.SAFE"});
    EXPECT_EQ(globe.minLon, -180.5);
    EXPECT_EQ(globe.maxLat, 90.2);
}

// Four tiles of 4 x 4 samples around 40 N, 15 E: each tile's top-left 4 x 4 samples at
// its place, the missing tile 0, voids kept; pixel size 5 / 4 degrees.
TEST(Srtm, StitchesTheTilesOfTheBox)
{
    testsupport::TempDir dir;
    const std::string tiles = dir / "unzip/";
    fs::create_directory(tiles);
    write_tile(tiles + "srtm_39_04.tif", 4, 100, 2);  // larger than a tile: the rest unused
    write_tile(tiles + "srtm_39_05.tif", 4, 300);
    write_tile(tiles + "srtm_40_05.tif", 4, -32768);  // its first sample is a void
    // srtm_40_04 is missing (sea).
    const std::string out = dir / "StitchedDEM.tif";
    stitch_srtm_tiles(tiles, out, 39.0, 41.0, 14.0, 16.0, 4);
    const Raster r = read_raster(out);
    ASSERT_EQ(r.width, 8);
    ASSERT_EQ(r.height, 8);
    EXPECT_DOUBLE_EQ(r.gt[0], 10.0 - 0.625);
    EXPECT_DOUBLE_EQ(r.gt[1], 1.25);
    EXPECT_DOUBLE_EQ(r.gt[2], 0.0);
    EXPECT_DOUBLE_EQ(r.gt[3], 45.0 + 0.625);
    EXPECT_DOUBLE_EQ(r.gt[4], 0.0);
    EXPECT_DOUBLE_EQ(r.gt[5], -1.25);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            EXPECT_EQ(r.at(row, col), 100 + 10 * row + col);
            EXPECT_EQ(r.at(row, col + 4), 0);
            EXPECT_EQ(r.at(row + 4, col), 300 + 10 * row + col);
            EXPECT_EQ(r.at(row + 4, col + 4), -32768 + 10 * row + col);
        }

    // At the real tile size, one tile: 6000 x 6000 samples, the origin half a pixel (of
    // 3 arc-seconds) west and north of 10 E, 40 N; the tile's samples at their place
    // (a deflated tile of zeros with one height in its first sample).
    const std::string realTiles = dir / "real/";
    fs::create_directory(realTiles);
    {
        gdal_register_once();
        char deflate[] = "COMPRESS=DEFLATE";
        char* options[] = {deflate, nullptr};
        GDALDatasetH tile = GDALCreate(GDALGetDriverByName("GTiff"), (realTiles + "srtm_39_05.tif").c_str(), 6000,
                                       6000, 1, GDT_Int16, options);
        ASSERT_NE(tile, nullptr);
        double gt[6] = {10 - 0.00041666665, 0.0008333333, 0, 40 + 0.00041666665, 0, -0.0008333333};
        GDALSetGeoTransform(tile, gt);
        int16 height = 1234;
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(tile, 1), GF_Write, 0, 0, 1, 1, &height, 1, 1, GDT_Int16, 0, 0),
                  CE_None);
        GDALClose(tile);
    }
    const std::string real = dir / "real.tif";
    stitch_srtm_tiles(realTiles, real, 37.2, 38.4, 11.8, 13.6);
    gdal_register_once();
    GDALDatasetH ds = GDALOpen(real.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    EXPECT_EQ(GDALGetRasterXSize(ds), 6000);
    EXPECT_EQ(GDALGetRasterYSize(ds), 6000);
    EXPECT_NEAR(gt[0], 10 - 0.00041666665, 1e-9);
    EXPECT_NEAR(gt[3], 40 + 0.00041666665, 1e-9);
    EXPECT_NEAR(gt[1], 0.0008333333, 1e-9);
    EXPECT_NEAR(gt[5], -0.0008333333, 1e-9);
    int16 corner[2] = {7, 7};
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 5999, 5999, 1, 1, corner, 1, 1, GDT_Int16, 0, 0),
              CE_None);
    EXPECT_EQ(corner[0], 0);
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, 1, 1, corner, 1, 1, GDT_Int16, 0, 0), CE_None);
    EXPECT_EQ(corner[0], 1234);
    GDALClose(ds);
}

// A tile that cannot be read (not a raster, or smaller than a tile) is an error naming
// it, and no stitched DEM is left behind.
TEST(Srtm, UnreadableTileIsAnError)
{
    testsupport::TempDir dir;
    const std::string tiles = dir / "unzip/";
    fs::create_directory(tiles);
    write_tile(tiles + "srtm_39_05.tif", 4, 1);
    for (const bool small : {false, true}) {
        SCOPED_TRACE(small);
        if (small)
            write_tile(tiles + "srtm_40_05.tif", 3, 1);
        else
            testsupport::write_bytes(tiles + "srtm_40_05.tif", "not a raster");
        const std::string out = dir / "StitchedDEM.tif";
        EXPECT_EQ(testsupport::error_text([&] { stitch_srtm_tiles(tiles, out, 36.0, 38.0, 14.0, 16.0, 4); }),
                  "can not open image file: " + tiles + "srtm_40_05.tif \n");
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(out + ".part"));
    }
}

// A stitching that would give no heights fails, naming the DEM and its tiles: no tile
// file at all, or tiles of nothing but 0 and voids. A tile whose archive was downloaded
// but that is missing fails, naming it and its archive. Nothing is written; the DEM of
// an earlier stitching stays as it was.
TEST(Srtm, StitchingWithoutHeightsOrWithoutADownloadedTileFails)
{
    testsupport::TempDir dir;
    const std::string tiles = dir / "unzip/", zips = dir / "zip/", out = dir / "StitchedDEM.tif";
    auto flat_tile = [&](const std::string& name, int16 value) {
        matrix<int16> m(4, 4);
        m.fill(value);
        m[1][2] = -32768;
        GeoGrid grid;
        grid.lonStep = grid.latStep = 1.25;
        write_int16_geotiff(tiles + name, m, grid);
    };
    const std::string noHeights = "The DEM " + out + " would hold no heights: the tiles srtm_39_05.tif, " +
                                  "srtm_40_05.tif in " + tiles + " are missing or hold only 0 and voids \n";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string error;
    };
    const Case cases[] = {
        {"no tile", [] {}, noHeights},
        {"tiles of 0 and voids",
         [&] {
             flat_tile("srtm_39_05.tif", 0);
             flat_tile("srtm_40_05.tif", -32768);
         },
         noHeights},
        {"a downloaded tile missing",
         [&] {
             write_tile(tiles + "srtm_39_05.tif", 4, 100);
             testsupport::write_bytes(zips + "srtm_40_05.zip", "archive");
         },
         "The DEM tile " + tiles + "srtm_40_05.tif is missing, although its archive " + zips +
             "srtm_40_05.zip was downloaded \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : {tiles, zips}) {
            fs::remove_all(f);
            fs::create_directory(f);
        }
        testsupport::write_bytes(out, "earlier");
        c.make();
        EXPECT_EQ(testsupport::error_text([&] { stitch_srtm_tiles(tiles, out, 36.0, 38.0, 14.0, 16.0, 4, zips); }),
                  c.error);
        EXPECT_EQ(testsupport::file_bytes(out), "earlier");
        EXPECT_FALSE(fs::exists(out + ".part"));
    }
}
