// Raster files: every type code round-trips through a GeoTIFF, the georeferencing
// is what GDAL itself reports, DEM extents follow from the geotransform, and every
// failure (bad window, small matrix, truncated file, wrong mode) is an error.
#include "foundation/gdal_image.h"
#include "foundation/png_image.h"

#include <gdal.h>
#include <ogr_srs_api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/small_filesystem.h"
#include "tests/test_support.h"

namespace {

// Creates an Int16 GeoTIFF with GDAL directly (GdalImage creates float types only).
void make_int16_tif(const std::string& path, int width, int height, const double* geotransform,
                    const std::vector<int16>& values = {})
{
    gdal_register_once();
    const char* options[] = {"SPARSE_OK=TRUE", nullptr};
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, 1, GDT_Int16,
                                 const_cast<char**>(options));
    ASSERT_NE(ds, nullptr);
    if (geotransform) {
        ASSERT_EQ(GDALSetGeoTransform(ds, const_cast<double*>(geotransform)), CE_None);
    }
    if (!values.empty()) {
        ASSERT_EQ(values.size(), static_cast<size_t>(width) * height);
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, width, height,
                               const_cast<int16*>(values.data()), width, height, GDT_Int16, 0, 0),
                  CE_None);
    }
    GDALClose(ds);
}

} // namespace

struct TypeCase {
    int code;
    GDALDataType type;
    bool complex;
};

class GdalImageTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(GdalImageTypes, RoundTripKeepsTypeSizeAndValues)
{
    const TypeCase tc = GetParam();
    testsupport::TempDir dir;
    const std::string path = dir / "t.tif";
    const int w = 10, h = 20;
    {
        GdalImage img;
        ASSERT_TRUE(img.create(path, tc.code, w, h));
        EXPECT_EQ(img.mode(), 2);
        if (tc.complex) {
            matrix<complr4> m(h, w);
            for (int i = 0; i < h; ++i)
                for (int j = 0; j < w; ++j) m[i][j] = complr4(i * 10.0f + j, -(i + 0.5f * j));
            EXPECT_TRUE(img.writeBlock(0, 0, w, h, m));
        } else {
            matrix<real4> m(h, w);
            for (int i = 0; i < h; ++i)
                for (int j = 0; j < w; ++j) m[i][j] = i * 10.0f + j + 0.25f;
            EXPECT_TRUE(img.writeBlock(0, 0, w, h, m));
        }
        img.close();
        img.close();  // idempotent
        EXPECT_EQ(img.mode(), 0);
    }
    // What is on disk, as GDAL itself reports it.
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(GDALGetRasterCount(ds), 1);
    EXPECT_EQ(GDALGetRasterXSize(ds), w);
    EXPECT_EQ(GDALGetRasterYSize(ds), h);
    EXPECT_EQ(GDALGetRasterDataType(GDALGetRasterBand(ds, 1)), tc.type);
    GDALClose(ds);

    GdalImage img;
    ASSERT_TRUE(img.openRead(path));
    int rw = 0, rh = 0;
    img.size(rw, rh);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    // A 3 x 4 window at pixel 2, line 5.
    if (tc.complex) {
        matrix<complr4> m(4, 3);
        ASSERT_TRUE(img.readBlock(2, 5, 3, 4, m));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(m[i][j], complr4((5 + i) * 10.0f + 2 + j, -((5 + i) + 0.5f * (2 + j))));
    } else {
        matrix<real4> m(4, 3);
        ASSERT_TRUE(img.readBlock(2, 5, 3, 4, m));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(m[i][j], (5 + i) * 10.0f + 2 + j + 0.25f);
    }
}

INSTANTIATE_TEST_SUITE_P(AllCodes, GdalImageTypes,
                         ::testing::Values(TypeCase{102, GDT_Float32, false}, TypeCase{103, GDT_CFloat32, true},
                                           TypeCase{104, GDT_Float64, false}, TypeCase{105, GDT_CFloat64, true}));

// A measurement burst (complex int16) is never read from float samples: GDAL would
// round and clip them silently.
TEST(GdalImage, ComplexInt16IsReadOnlyFromComplexInt16Samples)
{
    testsupport::TempDir dir;
    const std::string path = dir / "c.tif";
    GdalImage out;
    out.create(path, kGdalCFloat32, 4, 2);
    matrix<complr4> m(2, 4);
    for (int k = 0; k < 8; ++k) m.data()[k] = complr4(100.0f * k - 300, 7.0f - k);
    out.writeBlock(0, 0, 4, 2, m);
    out.close();
    GdalImage in;
    in.openRead(path);
    matrix<compli16> s(2, 4);
    EXPECT_EQ(testsupport::error_text([&] { in.readBlock(0, 0, 4, 2, s); }),
              "raster " + path + " holds CFloat32 samples, CInt16 expected \n");
}

TEST(GdalImage, SecondOpenIsRefusedAndKeepsTheFirst)
{
    testsupport::TempDir dir;
    GdalImage a;
    a.create(dir / "a.tif", kGdalFloat32, 5, 6);
    a.close();
    GdalImage b;
    b.create(dir / "b.tif", kGdalFloat32, 7, 8);
    b.close();

    GdalImage img;
    ASSERT_TRUE(img.openRead(dir / "a.tif"));
    EXPECT_FALSE(img.openRead(dir / "b.tif"));
    EXPECT_FALSE(img.create(dir / "c.tif", kGdalFloat32, 2, 2));
    EXPECT_EQ(img.width(), 5);
    EXPECT_EQ(img.height(), 6);
    EXPECT_FALSE(std::filesystem::exists(dir / "c.tif"));
}

TEST(GdalImage, SetGeoWgs84WritesGeotransformAndGeographicWgs84)
{
    testsupport::TempDir dir;
    const std::string path = dir / "g.tif";
    GdalImage img;
    img.create(path, kGdalFloat32, 10, 20);
    img.setGeoWgs84(GeoGrid{100, 30, 0.001, 0.002});
    img.close();

    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
    const double expected[6] = {100, 0.001, 0, 30, 0, -0.002};
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(gt[k], expected[k]) << k;
    OGRSpatialReferenceH srs = OSRNewSpatialReference(GDALGetProjectionRef(ds));
    ASSERT_NE(srs, nullptr);
    EXPECT_TRUE(OSRIsGeographic(srs));
    EXPECT_DOUBLE_EQ(OSRGetSemiMajor(srs, nullptr), 6378137.0);
    EXPECT_NEAR(OSRGetInvFlattening(srs, nullptr), 298.257223563, 1e-9);
    OSRDestroySpatialReference(srs);
    GDALClose(ds);
}

TEST(GdalImage, MisuseAndBadRequestsAreErrors)
{
    testsupport::TempDir dir;
    const std::string path = dir / "e.tif";
    matrix<real4> m(4, 4);

    GdalImage none;
    EXPECT_FALSE(none.readBlock(0, 0, 4, 4, m));
    EXPECT_FALSE(none.writeBlock(0, 0, 4, 4, m));
    none.setGeoWgs84(GeoGrid{1, 2, 3, 4});  // no effect, no failure
    EXPECT_EQ(testsupport::error_text([&] { none.create(path, 101, 4, 4); }), "unkown data type for gdal image write \n");
    EXPECT_EQ(testsupport::error_text([&] { none.openRead(dir / "missing.tif"); }),
              "can not open image file: " + (dir / "missing.tif") + " \n");
    EXPECT_EQ(testsupport::error_text([&] { none.create(dir / "no/such/dir.tif", kGdalFloat32, 4, 4); }),
              "can not open image file: " + (dir / "no/such/dir.tif") + " \n");

    GdalImage w;
    w.create(path, kGdalFloat32, 4, 4);
    EXPECT_EQ(testsupport::error_text([&] { w.readBlock(0, 0, 4, 4, m); }), "must be read image process \n");
    EXPECT_TRUE(w.writeBlock(0, 0, 4, 4, m));
    w.close();

    GdalImage r;
    r.openRead(path);
    EXPECT_EQ(testsupport::error_text([&] { r.writeBlock(0, 0, 4, 4, m); }), "must be write image process \n");
    EXPECT_EQ(testsupport::error_text([&] { r.setGeoWgs84(GeoGrid{}); }), "must be write image process \n");
    matrix<real4> small(3, 4);
    EXPECT_THROW(r.readBlock(0, 0, 4, 4, small), ProcError);  // 12 elements for 16 samples
    EXPECT_THROW(r.readBlock(1, 0, 4, 4, m), ProcError);      // beyond the right edge
    EXPECT_THROW(r.readBlock(0, -1, 4, 1, m), ProcError);
    EXPECT_THROW(r.readBlock(0, 0, 0, 1, m), ProcError);
    r.close();
    EXPECT_FALSE(r.readBlock(0, 0, 4, 4, m));
}

TEST(GdalImage, ReadFloatBandWholeOrTopLeftBlock)
{
    testsupport::TempDir dir;
    const std::string path = dir / "f.tif";
    matrix<real4> values(3, 5);
    for (std::uint32_t k = 0; k < 15; ++k) values[k / 5][k % 5] = 0.5f * k;
    GdalImage w;
    w.create(path, kGdalFloat32, 5, 3);
    w.writeBlock(0, 0, 5, 3, values);
    w.close();

    const matrix<real4> whole = read_float_band(path);
    ASSERT_EQ(whole.lines(), 3u);
    ASSERT_EQ(whole.pixels(), 5u);
    EXPECT_EQ(whole[2][4], 7.0f);
    const matrix<real4> block = read_float_band(path, 2, 2);
    ASSERT_EQ(block.lines(), 2u);
    ASSERT_EQ(block.pixels(), 2u);
    EXPECT_EQ(block[1][1], 3.0f);  // line 1, sample 1 of the raster
    EXPECT_THROW(read_float_band(path, 6, 3), ProcError);
    EXPECT_THROW(read_float_band(path, 0, 3), ProcError);
    EXPECT_EQ(testsupport::error_text([&] { read_float_band(dir / "missing.tif"); }),
              "can not open image file: " + (dir / "missing.tif") + " \n");
}

TEST(GdalImage, TruncatedTiffIsAnErrorNotZeros)
{
    testsupport::TempDir dir;
    const std::string path = dir / "big.tif";
    const int n = 256;
    {
        GdalImage img;
        img.create(path, kGdalFloat32, n, n);
        matrix<real4> m(n, n);
        m.fill(3.0f);
        img.writeBlock(0, 0, n, n, m);
        img.close();
    }
    // Cut the file in half: the sample data of the lower part is gone.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    matrix<real4> m(n, n);
    EXPECT_THROW(
        {
            GdalImage img;
            img.openRead(path);
            img.readBlock(0, 0, n, n, m);
        },
        ProcError);
}

TEST(DemRaster, ExtentFromGeotransform)
{
    testsupport::TempDir dir;
    const std::string path = dir / "dem.tif";
    const double step = 1.0 / 3600;
    const double gt[6] = {100, step, 0, 30, 0, -step};
    make_int16_tif(path, 3601, 3601, gt);
    DemRaster dem;
    dem.open(path);
    EXPECT_EQ(dem.width, 3601);
    EXPECT_EQ(dem.height, 3601);
    EXPECT_DOUBLE_EQ(dem.west, 100);
    EXPECT_DOUBLE_EQ(dem.north, 30);
    EXPECT_DOUBLE_EQ(dem.lonStep, step);
    EXPECT_DOUBLE_EQ(dem.latStep, step);
    EXPECT_NEAR(dem.east, 101, 1e-9);
    EXPECT_NEAR(dem.south, 29, 1e-9);
    dem.close();
    dem.close();
}

TEST(DemRaster, BlocksAndHeightRangeIgnoreNoData)
{
    testsupport::TempDir dir;
    const std::string path = dir / "h.tif";
    const double gt[6] = {10, 0.5, 0, 50, 0, -0.5};
    // 6 x 4: left half heights 200..900, right half no data except one -12.
    const std::vector<int16> v = {200, 300, 900, -32768, -32768, -32768,  //
                                  250, 400, 800, -32768, -32768, -32768,  //
                                  600, 700, 500, -32768, -12,    -32768,  //
                                  201, 202, 203, -32768, -32768, -32768};
    make_int16_tif(path, 6, 4, gt, v);
    DemRaster dem;
    dem.open(path);
    const matrix<int16> b = dem.readBlock(1, 2, 4, 2);
    ASSERT_EQ(b.lines(), 2u);
    ASSERT_EQ(b.pixels(), 4u);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(b[i][j], v[(2 + i) * 6 + 1 + j]);

    struct Case {
        int x0, y0, w, lines;
        double lo, hi;
    };
    for (const Case& c : {Case{0, 0, 3, 4, 0, 900}, Case{3, 0, 3, 2, 0, 0}, Case{3, 0, 3, 4, -12, 0},
                          Case{1, 1, 5, 3, -12, 800}}) {
        double lo = 99, hi = -99;
        dem.heightRange(c.x0, c.y0, c.w, c.lines, lo, hi);
        EXPECT_EQ(lo, c.lo) << c.x0 << "," << c.y0;
        EXPECT_EQ(hi, c.hi) << c.x0 << "," << c.y0;
    }
    EXPECT_THROW(dem.readBlock(5, 0, 2, 1), ProcError);
}

TEST(DemRaster, OpenFailures)
{
    testsupport::TempDir dir;
    DemRaster dem;
    EXPECT_EQ(testsupport::error_text([&] { dem.open(dir / "none.tif"); }), "can not open DEM: " + (dir / "none.tif") + " !\n");
    make_int16_tif(dir / "nogeo.tif", 4, 4, nullptr);
    EXPECT_THROW(dem.open(dir / "nogeo.tif"), ProcError);
    EXPECT_THROW(dem.readBlock(0, 0, 1, 1), ProcError);
}

TEST(RawConverters, RoundTripAndShortRawFile)
{
    testsupport::TempDir dir;
    const int w = 7, h = 5;
    matrix<real4> m(h, w);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) m[i][j] = 0.5f * i - 3.25f * j;
    {
        GdalImage img;
        img.create(dir / "in.tif", kGdalFloat32, w, h);
        img.writeBlock(0, 0, w, h, m);
        img.close();
    }
    gtiff_to_raw(dir / "in.tif", dir / "x.raw");
    // The raw file is the samples, line after line, and nothing else.
    ASSERT_EQ(std::filesystem::file_size(dir / "x.raw"), sizeof(float) * w * h);
    std::vector<float> raw(w * h);
    std::FILE* f = std::fopen((dir / "x.raw").c_str(), "rb");
    ASSERT_EQ(std::fread(raw.data(), sizeof(float), raw.size(), f), raw.size());
    std::fclose(f);
    for (int k = 0; k < w * h; ++k) EXPECT_EQ(raw[k], m.data()[k]);

    raw_to_gtiff(dir / "x.raw", dir / "out.tif", w, h);
    GdalImage back;
    back.openRead(dir / "out.tif");
    EXPECT_EQ(back.width(), w);
    EXPECT_EQ(back.height(), h);
    matrix<real4> r(h, w);
    back.readBlock(0, 0, w, h, r);
    for (int k = 0; k < w * h; ++k) EXPECT_EQ(r.data()[k], m.data()[k]);

    // One line more than the file holds.
    EXPECT_THROW(raw_to_gtiff(dir / "x.raw", dir / "short.tif", w, h + 1), ProcError);
    EXPECT_EQ(testsupport::error_text([&] { raw_to_gtiff(dir / "none.raw", dir / "n.tif", w, h); }),
              "binary file create  error !");
    EXPECT_EQ(testsupport::error_text([&] { gtiff_to_raw(dir / "in.tif", dir / "no/dir/x.raw"); }),
              "binary file create  error !");
    EXPECT_EQ(testsupport::error_text([&] { gtiff_to_raw(dir / "none.tif", dir / "y.raw"); }),
              "can not open image file: " + (dir / "none.tif") + " \n");
}

namespace {

// A one-band GeoTIFF of any sample type with a geotransform and an optional no-data value.
void make_tif(const std::string& path, GDALDataType type, int width, int height, const double* gt,
              const std::vector<double>& values, const double* noData = nullptr)
{
    gdal_register_once();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, 1, type, nullptr);
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(GDALSetGeoTransform(ds, const_cast<double*>(gt)), CE_None);
    if (noData) {
        ASSERT_EQ(GDALSetRasterNoDataValue(GDALGetRasterBand(ds, 1), *noData), CE_None);
    }
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, width, height, const_cast<double*>(values.data()),
                           width, height, GDT_Float64, 0, 0),
              CE_None);
    GDALClose(ds);
}

} // namespace

// A source's own no-data value (Int16 -9999, Float32 NaN or -1e30) reads as the void
// -32768; floating heights are rounded; the value is reported.
TEST(DemRaster, SourceNoDataReadsAsVoid)
{
    testsupport::TempDir dir;
    const double gt[6] = {10, 0.5, 0, 50, 0, -0.5};
    const double nd16 = -9999, ndf = -1e30;
    make_tif(dir / "i16.tif", GDT_Int16, 3, 1, gt, {-9999, 12, -32768}, &nd16);
    make_tif(dir / "f32.tif", GDT_Float32, 4, 1, gt, {ndf, 12.6, std::nan(""), -3.5}, &ndf);
    make_tif(dir / "plain.tif", GDT_Float32, 2, 1, gt, {40000.0, -0.4});
    DemRaster dem;
    dem.open(dir / "i16.tif");
    EXPECT_TRUE(dem.hasNoData);
    EXPECT_EQ(dem.noData, -9999);
    matrix<int16> b = dem.readBlock(0, 0, 3, 1);
    EXPECT_EQ(b[0][0], -32768);
    EXPECT_EQ(b[0][1], 12);
    EXPECT_EQ(b[0][2], -32768);
    double lo, hi;
    dem.heightRange(0, 0, 3, 1, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 12);

    dem.open(dir / "f32.tif");
    EXPECT_TRUE(dem.hasNoData);
    b = dem.readBlock(0, 0, 4, 1);
    EXPECT_EQ(b[0][0], -32768);
    EXPECT_EQ(b[0][1], 13);
    EXPECT_EQ(b[0][2], -32768);
    EXPECT_EQ(b[0][3], -4); // halves away from zero

    dem.open(dir / "plain.tif");
    EXPECT_FALSE(dem.hasNoData);
    b = dem.readBlock(0, 0, 2, 1);
    EXPECT_EQ(b[0][0], 32767);
    EXPECT_EQ(b[0][1], 0);
}

// A raster written band by band onto a full disk (a small tmpfs): the failing write or
// flush names the file, and close() ends within seconds, says the raster could not be
// written and leaves no file behind, whatever GDAL's close does with such a file. A few
// sizes, so that the disk fills at different points. Needs the right to mount (root).
TEST(GdalImage, FullDiskLeavesNoFileAndEndsInBoundedTime)
{
    testsupport::TempDir dir;
    const int width = 1200, height = 500, band = 64; // 4.8 MB of CFloat32
    matrix<complr4> rows(band, width);
    for (complr4& v : rows) v = complr4(1.0f, 2.0f);
    for (const unsigned long long kibibytes : {40, 1000, 4000}) {
        SCOPED_TRACE(kibibytes);
        const std::string mountPoint = dir / std::to_string(kibibytes);
        const testsupport::SmallFileSystem disk(mountPoint, kibibytes);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        const std::string path = mountPoint + "/full.tif";
        const auto t0 = std::chrono::steady_clock::now();
        GdalImage image;
        image.create(path, kGdalCFloat32, width, height);
        std::string writeError;
        for (int y = 0; y < height && writeError.empty(); y += band) {
            writeError = testsupport::error_text([&] {
                image.writeBlock(0, y, width, std::min(band, height - y), rows);
                image.flush();
            });
            if (writeError == "<no exception>") writeError.clear();
        }
        EXPECT_NE(writeError.find(path), std::string::npos) << writeError;
        EXPECT_EQ(testsupport::error_text([&] { image.close(); }),
                  "raster " + path + " could not be written completely, it is removed \n");
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 30.0);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// A raster counts as whole only when all of it is in its file: a crash or a power cut
// leaves it empty or cut short, and a skip over work already done must see that.
TEST(GdalImage, RasterIsWholeOnlyWhenEveryBlockIsInItsFile)
{
    // Three files, each cut short: a GeoTIFF written top first (its last block ends the
    // file), one written bottom first (its last block lies early in the file: only the
    // places of the blocks show the cut) and a PNG (no block places: its closing chunk shows
    // the cut); and a PNG damaged inside, which only reading its rows shows.
    testsupport::TempDir dir;
    const int width = 300, height = 40;
    matrix<real4> values(height, width);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) values[r][c] = static_cast<float>(r * width + c);
    const auto geotiff = [&](const std::string& path, bool bottomFirst) {
        GdalImage image;
        image.create(path, kGdalFloat32, width, height);
        matrix<real4> half(height / 2, width);
        for (const int part : bottomFirst ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
            for (int r = 0; r < height / 2; ++r)
                for (int c = 0; c < width; ++c) half[r][c] = values[part * height / 2 + r][c];
            image.writeBlock(0, part * height / 2, width, height / 2, half);
            image.flush();
        }
        image.close();
    };
    geotiff(dir / "top_first.tif", false);
    geotiff(dir / "bottom_first.tif", true);
    std::vector<std::uint8_t> rgba(4u * width * height);
    for (std::size_t k = 0; k < rgba.size(); ++k) rgba[k] = static_cast<std::uint8_t>((k * 7919) % 251);
    write_rgba_png(dir / "picture.png", width, height, rgba);

    for (const char* name : {"top_first.tif", "bottom_first.tif", "picture.png"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        std::string why;
        for (const RasterCheck check : {RasterCheck::LastBlock, RasterCheck::Everything})
            EXPECT_TRUE(raster_is_whole(path, why, check)) << why;
        const auto bytes = std::filesystem::file_size(path);
        const std::string cut = dir / ("cut_" + std::string(name));
        // Empty, the header alone, half, and all but the last byte.
        for (const std::uintmax_t keep : {std::uintmax_t{0}, std::uintmax_t{16}, bytes / 2, bytes - 1}) {
            SCOPED_TRACE(keep);
            std::filesystem::copy_file(path, cut, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::resize_file(cut, keep);
            why.clear();
            EXPECT_FALSE(raster_is_whole(cut, why, RasterCheck::LastBlock));
            EXPECT_FALSE(why.empty());
        }
    }
    // A picture damaged inside its image data, its end whole: only reading it shows it.
    std::string bytes = testsupport::file_bytes(dir / "picture.png");
    for (std::size_t k = bytes.size() / 2; k < bytes.size() / 2 + 64; ++k) bytes[k] = '\0';
    testsupport::write_bytes(dir / "damaged.png", bytes);
    std::string why;
    EXPECT_FALSE(raster_is_whole(dir / "damaged.png", why));
    EXPECT_FALSE(why.empty());

    EXPECT_FALSE(raster_is_whole(dir / "missing.tif", why));
    EXPECT_EQ(why, "it does not exist");
}

// Every DEM user places sample (r, c) at (north - r latStep, west + c lonStep): a
// rotated, south-up or east-to-west raster is refused by name.
TEST(DemRaster, RefusesRotatedAndFlippedGeotransforms)
{
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        double gt[6];
    };
    for (const Case& c : {Case{"rotated", {10, 0.5, 0.01, 50, 0, -0.5}}, Case{"sheared", {10, 0.5, 0, 50, 0.02, -0.5}},
                          Case{"southup", {10, 0.5, 0, 48, 0, 0.5}}, Case{"westward", {12, -0.5, 0, 50, 0, -0.5}}}) {
        const std::string path = dir / (std::string(c.name) + ".tif");
        make_int16_tif(path, 4, 4, c.gt);
        DemRaster dem;
        const std::string text = testsupport::error_text([&] { dem.open(path); });
        EXPECT_NE(text.find(path), std::string::npos) << c.name << ": " << text;
        EXPECT_NE(text.find("north-up"), std::string::npos) << c.name << ": " << text;
    }
}

// A window reaching beyond the raster (or wholly outside) reads voids outside and the
// samples inside; the height range ignores the part outside.
TEST(DemRaster, ClippedReadFillsOutsideWithVoids)
{
    testsupport::TempDir dir;
    const double gt[6] = {10, 0.5, 0, 50, 0, -0.5};
    std::vector<int16> v(5 * 4);
    for (int k = 0; k < 20; ++k) v[k] = static_cast<int16>(100 + k);
    make_int16_tif(dir / "d.tif", 5, 4, gt, v);
    DemRaster dem;
    dem.open(dir / "d.tif");
    const matrix<int16> b = dem.readBlockClipped(-2, -1, 9, 7);
    ASSERT_EQ(b.lines(), 7u);
    ASSERT_EQ(b.pixels(), 9u);
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 9; ++j) {
            const int r = i - 1, c = j - 2;
            const int16 expected = (r >= 0 && r < 4 && c >= 0 && c < 5) ? v[r * 5 + c] : -32768;
            EXPECT_EQ(b[i][j], expected) << i << "," << j;
        }
    const matrix<int16> outside = dem.readBlockClipped(7, 0, 3, 2);
    for (int16 x : outside) EXPECT_EQ(x, -32768);
    double lo, hi;
    dem.heightRange(3, 2, 10, 10, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 119);
    dem.heightRange(-20, -20, 5, 5, lo, hi);
    EXPECT_EQ(hi, 0);
    EXPECT_THROW(dem.readBlockClipped(0, 0, 0, 3), ProcError);
}

// The Int16 writer: values, exact geotransform, WGS84 and no no-data value, as GDAL
// reads them back; a file that cannot be created is named.
TEST(Int16GeoTiff, WritesHeightsWithGridAndWgs84)
{
    testsupport::TempDir dir;
    matrix<int16> h(3, 4);
    for (std::uint32_t i = 0; i < 3; ++i)
        for (std::uint32_t j = 0; j < 4; ++j) h[i][j] = static_cast<int16>(i == 1 && j == 2 ? -32768 : 7 * i - 5 * j);
    GeoGrid grid;
    grid.west = 12.000138888888889;
    grid.north = 47.999861111111111;
    grid.lonStep = 1.0 / 1200;
    grid.latStep = 1.0 / 1200;
    write_int16_geotiff(dir / "o.tif", h, grid);

    GDALDatasetH ds = GDALOpen((dir / "o.tif").c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    EXPECT_EQ(GDALGetRasterDataType(band), GDT_Int16);
    int hasNoData = 1;
    GDALGetRasterNoDataValue(band, &hasNoData);
    EXPECT_EQ(hasNoData, 0);
    double gt[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
    const double expected[6] = {grid.west, grid.lonStep, 0, grid.north, 0, -grid.latStep};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(gt[k], expected[k]) << k;
    OGRSpatialReferenceH srs = OSRNewSpatialReference(GDALGetProjectionRef(ds));
    EXPECT_TRUE(OSRIsGeographic(srs));
    EXPECT_STREQ(OSRGetAttrValue(srs, "DATUM", 0), "WGS_1984");
    OSRDestroySpatialReference(srs);
    std::vector<int16> back(12);
    ASSERT_EQ(GDALRasterIO(band, GF_Read, 0, 0, 4, 3, back.data(), 4, 3, GDT_Int16, 0, 0), CE_None);
    GDALClose(ds);
    for (std::uint32_t k = 0; k < 12; ++k) EXPECT_EQ(back[k], h.data()[k]);

    EXPECT_EQ(testsupport::error_text([&] { write_int16_geotiff(dir / "no/dir/o.tif", h, grid); }),
              "can not open image file: " + (dir / "no/dir/o.tif") + " \n");
}
