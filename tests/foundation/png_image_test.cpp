// RGBA pictures through GDAL: the PNG opens in GDAL with four byte bands holding the
// given colours and transparency.
#include "foundation/png_image.h"

#include <gtest/gtest.h>

#include <gdal.h>

#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "test_support.h"

namespace {

// Pixel k gets red 10k, green 100+k and blue 255-k, so every channel differs from pixel to pixel
// and a band or pixel swap would show. Only pixel 4, which is (40, 104, 251, 0), is fully
// transparent.
TEST(RgbaPng, PixelsAndAlphaReadBackThroughGdal)
{
    testsupport::TempDir dir;
    const int w = 3, h = 2;
    std::vector<std::uint8_t> rgba(4 * w * h);
    for (int k = 0; k < w * h; ++k) {
        rgba[4 * k + 0] = static_cast<std::uint8_t>(10 * k);
        rgba[4 * k + 1] = static_cast<std::uint8_t>(100 + k);
        rgba[4 * k + 2] = static_cast<std::uint8_t>(255 - k);
        rgba[4 * k + 3] = k == 4 ? 0 : 255;
    }
    const std::string path = dir / "p.png";
    write_rgba_png(path, w, h, rgba);

    // GDAL drivers must be registered before GDALOpen can recognise the PNG.
    gdal_register_once();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(ds)), "PNG");
    ASSERT_EQ(GDALGetRasterCount(ds), 4);
    EXPECT_EQ(GDALGetRasterXSize(ds), w);
    EXPECT_EQ(GDALGetRasterYSize(ds), h);
    EXPECT_EQ(GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, 4)), GCI_AlphaBand);
    // GDAL numbers bands from 1, so band b must hold byte b-1 of each 4-byte pixel.
    for (int band = 1; band <= 4; ++band) {
        std::vector<std::uint8_t> got(w * h);
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, 0, 0, w, h, got.data(), w, h, GDT_Byte, 0, 0),
                  CE_None);
        for (int k = 0; k < w * h; ++k) EXPECT_EQ(got[k], rgba[4 * k + band - 1]) << band << " " << k;
    }
    GDALClose(ds);
}

TEST(RgbaPng, WrongBufferSizeAndUnwritablePathAreErrors)
{
    testsupport::TempDir dir;
    // A 2x2 picture needs 4*2*2 = 16 bytes, so 15 is refused. The second path's directories do not
    // exist under the temporary directory, so writing there fails.
    EXPECT_THROW(write_rgba_png(dir / "p.png", 2, 2, std::vector<std::uint8_t>(15)), ProcError);
    EXPECT_THROW(write_rgba_png(dir / "no/such/p.png", 1, 1, std::vector<std::uint8_t>(4)), ProcError);
}

} // namespace
