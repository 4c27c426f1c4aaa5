// Rasters whose headers declare more than their files hold, huge blocks, tens of thousands
// of bands or another sample type than the reader expects: each is refused with a message
// naming the file, in a child process whose address space may grow by at most 200 MB and
// within 1 s of processor time.
#include <gtest/gtest.h>

#include <cpl_string.h>
#include <gdal.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "tests/bounded_run.h"
#include "tests/test_support.h"

namespace {

constexpr unsigned long long kMemoryBound = 200ull << 20;
constexpr double kTimeBound = 1.0;

// Creates a GeoTIFF of the given layout without writing a sample (sparse: the file holds
// the header only).
void make_sparse_tif(const std::string& path, int width, int height, int bands, GDALDataType type,
                     const std::vector<std::string>& options)
{
    gdal_register_once();
    char** opts = nullptr;
    opts = CSLAddString(opts, "SPARSE_OK=TRUE");
    for (const std::string& o : options) opts = CSLAddString(opts, o.c_str());
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, bands, type, opts);
    CSLDestroy(opts);
    if (!ds) throw std::runtime_error("cannot create " + path);
    GDALClose(ds);
}

struct RasterCase {
    const char* label;
    // Writes the raster into the scratch folder and returns the read to run on it.
    std::function<std::function<void()>(const std::string& dir)> prepare;
    std::string expected; // a part of the message
};

class HostileRaster : public ::testing::TestWithParam<RasterCase> {};

TEST_P(HostileRaster, IsRefusedWithinBoundedTimeAndMemory)
{
    const RasterCase& c = GetParam();
    testsupport::TempDir tmp;
    const std::function<void()> read = c.prepare(tmp.path());
    const testsupport::BoundedOutcome out = testsupport::run_bounded(read, kMemoryBound, kTimeBound);
    ASSERT_TRUE(out.exited) << "the read was killed or crashed";
    EXPECT_LE(out.cpuSeconds, kTimeBound);
    ASSERT_TRUE(out.threw);
    EXPECT_NE(out.message.find(c.expected), std::string::npos) << out.message;
    EXPECT_NE(out.message.find(tmp.path()), std::string::npos) << out.message;
}

// A 64 x 64 block read of the raster, as the burst and product readers do.
template <class T>
std::function<void()> block_read(const std::string& path)
{
    return [path] {
        GdalImage image;
        image.openRead(path);
        matrix<T> m(64, 64);
        image.readBlock(0, 0, 64, 64, m);
    };
}

std::function<void()> dem_read(const std::string& path)
{
    return [path] {
        DemRaster dem;
        dem.open(path);
        dem.readBlock(0, 0, 64, 64);
    };
}

const std::vector<RasterCase> kCases = {
    {"HugeDeclaredSizeToRaw",
     [](const std::string& dir) {
         make_sparse_tif(dir + "/big.tif", 40000, 40000, 1, GDT_Float32, {});
         return std::function<void()>([dir] { gtiff_to_raw(dir + "/big.tif", dir + "/big.raw"); });
     },
     "declares 40000 x 40000 samples of 1 bands, more than its"},
    {"HugeDeclaredSizeCompressed",
     [](const std::string& dir) {
         make_sparse_tif(dir + "/big.tif", 40000, 40000, 1, GDT_Float32, {"COMPRESS=DEFLATE"});
         return block_read<real4>(dir + "/big.tif");
     },
     "more than its"},
    {"HugeBlocks",
     [](const std::string& dir) {
         make_sparse_tif(dir + "/blocks.tif", 32768, 32768, 1, GDT_CInt16,
                         {"COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=32768", "BLOCKYSIZE=32768"});
         return block_read<compli16>(dir + "/blocks.tif");
     },
     "declares blocks of 32768 x 32768 samples"},
    {"HugeBlocksOfADem",
     [](const std::string& dir) {
         make_sparse_tif(dir + "/dem.tif", 32768, 32768, 1, GDT_Int16,
                         {"COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=32768", "BLOCKYSIZE=32768"});
         return dem_read(dir + "/dem.tif");
     },
     "declares blocks of 32768 x 32768 samples"},
    {"TensOfThousandsOfBands",
     [](const std::string& dir) {
         make_sparse_tif(dir + "/bands.tif", 64, 64, 20000, GDT_Byte,
                         {"COMPRESS=DEFLATE", "INTERLEAVE=PIXEL", "TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"});
         return block_read<real4>(dir + "/bands.tif");
     },
     "holds 20000 bands, 1 expected"},
    {"TensOfThousandsOfInterleavedBandsInADem",
     [](const std::string& dir) {
         make_sparse_tif(dir + "/bands.tif", 64, 64, 20000, GDT_Byte,
                         {"COMPRESS=DEFLATE", "INTERLEAVE=PIXEL", "TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"});
         return dem_read(dir + "/bands.tif");
     },
     "declares blocks of 64 x 64 samples of 20000 bands"},
    {"MeasurementOfRealSamples",
     [](const std::string& dir) {
         GdalImage image;
         image.create(dir + "/float.tif", kGdalFloat32, 64, 64);
         image.close();
         return block_read<compli16>(dir + "/float.tif");
     },
     "holds Float32 samples, complex expected"},
    {"ComplexRasterReadAsReal",
     [](const std::string& dir) {
         GdalImage image;
         image.create(dir + "/complex.tif", kGdalCFloat32, 64, 64);
         image.close();
         return block_read<real4>(dir + "/complex.tif");
     },
     "holds CFloat32 samples, real expected"},
    {"HugeDeclaredRaw",
     [](const std::string& dir) {
         std::ofstream(dir + "/small.raw") << std::string(1024, '\0');
         return std::function<void()>(
             [dir] { raw_to_gtiff(dir + "/small.raw", dir + "/out.tif", 40000, 40000); });
     },
     "holds 256 float32 samples, 40000 x 40000 expected"},
};

INSTANTIATE_TEST_SUITE_P(Table, HostileRaster, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RasterCase>& info) { return std::string(info.param.label); });

} // namespace
