#include "foundation/gdal_image.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_spatialref.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "foundation/pending_files.h"
#include "foundation/proc_error.h"

namespace {

// GDAL's block cache, unless GDAL_CACHEMAX says otherwise: enough for the banded writers
// and block readers, bounded whatever the machine's memory.
constexpr GIntBig kGdalCacheBytes = 512ll << 20;
// Largest block GDAL may have to hold to serve a read of band 1 (all bands of a block when
// they are interleaved by pixel); the rasters of the suite use lines or small tiles.
constexpr long long kMaxBlockBytes = 64ll << 20;
// Largest ratio of declared samples to file size of a compressed raster (DEFLATE and LZW
// stay near 1000); an uncompressed raster must hold all its samples.
constexpr long long kMaxCompressionRatio = 1100;
// Whole-raster conversions go through blocks of lines of at most this many bytes.
constexpr long long kConversionBlockBytes = 16ll << 20;

// GDAL reports errors through a handler that prints to stderr; the library reports
// them by throwing, so it keeps GDAL quiet and takes the text of the last error.
struct QuietGdal {
    CPLErrorHandlerPusher pusher{CPLQuietErrorHandler};
    QuietGdal() { CPLErrorReset(); }
};

std::string last_gdal_error()
{
    const char* msg = CPLGetLastErrorMsg();
    return (msg && *msg) ? std::string(msg) : std::string("unknown GDAL error");
}

GDALDatasetH open_readonly(const std::string& path)
{
    gdal_register_once();
    return GDALOpen(path.c_str(), GA_ReadOnly);
}

void check_window(const std::string& path, int width, int height, int x0, int y0, int w, int h)
{
    if (w <= 0 || h <= 0 || x0 < 0 || y0 < 0 || x0 > width - w || y0 > height - h)
        throw_proc_error("block of %d x %d at pixel %d, line %d lies outside the %d x %d raster %s \n", w, h, x0,
                         y0, width, height, path.c_str());
}

template <class T>
void check_matrix(const std::string& path, const matrix<T>& m, int w, int h)
{
    if (static_cast<std::uint64_t>(m.size()) < static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h))
        throw_proc_error("matrix of %u x %u is too small for a block of %d x %d of %s \n", m.lines(), m.pixels(), w,
                         h, path.c_str());
}

// What a reader needs of a raster before it reads: band 1's blocks (all bands' when pixel
// interleaved) of bounded size and, when `checkCapacity`, no more samples than the file can
// hold. `bands` > 0 requires that band count. Closes the dataset and throws otherwise.
void check_structure(GDALDatasetH ds, const std::string& path, int bands, bool checkCapacity)
{
    auto refuse = [&](const std::string& why) {
        GDALClose(ds);
        throw ProcError(strfmt("raster %s %s \n", path.c_str(), why.c_str()));
    };
    const int count = GDALGetRasterCount(ds);
    if (bands > 0 && count != bands) refuse(strfmt("holds %d bands, %d expected", count, bands));
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    const GDALDataType type = GDALGetRasterDataType(band);
    const long long sampleBytes = GDALGetDataTypeSizeBytes(type);
    if (sampleBytes <= 0) refuse("has samples of an unknown type");
    int blockX = 0, blockY = 0;
    GDALGetBlockSize(band, &blockX, &blockY);
    const char* interleave = GDALGetMetadataItem(ds, "INTERLEAVE", "IMAGE_STRUCTURE");
    const long long interleaved = interleave && EQUAL(interleave, "PIXEL") ? count : 1;
    const long long blockBytes = static_cast<long long>(blockX) * blockY * sampleBytes * interleaved;
    if (blockX <= 0 || blockY <= 0 || blockBytes > kMaxBlockBytes)
        refuse(strfmt("declares blocks of %d x %d samples of %lld bands, more than %lld MB a block", blockX, blockY,
                      interleaved, kMaxBlockBytes >> 20));
    if (!checkCapacity) return;
    GDALDriverH driver = GDALGetDatasetDriver(ds);
    if (!driver || !EQUAL(GDALGetDriverShortName(driver), "GTiff")) return;
    VSIStatBufL stat;
    if (VSIStatL(path.c_str(), &stat) != 0) refuse("cannot be measured");
    const char* compression = GDALGetMetadataItem(ds, "COMPRESSION", "IMAGE_STRUCTURE");
    const long long ratio = compression && !EQUAL(compression, "NONE") ? kMaxCompressionRatio : 1;
    const double declared = static_cast<double>(GDALGetRasterXSize(ds)) * GDALGetRasterYSize(ds) * count *
                            static_cast<double>(sampleBytes);
    if (declared > static_cast<double>(stat.st_size) * static_cast<double>(ratio))
        refuse(strfmt("declares %d x %d samples of %d bands, more than its %lld bytes can hold",
                      GDALGetRasterXSize(ds), GDALGetRasterYSize(ds), count, static_cast<long long>(stat.st_size)));
}

void close_handle(GDALDatasetH& ds, const std::string& path)
{
    if (!ds) return;
    QuietGdal quiet;
    GDALDatasetH h = ds;
    ds = nullptr;
    GDALClose(h);
    if (CPLGetLastErrorType() >= CE_Failure)
        throw_proc_error("closing raster %s failed: %s \n", path.c_str(), last_gdal_error().c_str());
}

// How long the close of a file whose writes failed is waited for.
constexpr auto kFailedCloseWait = std::chrono::seconds(5);

// Closes a created dataset whose writes failed and removes its file, in bounded time.
// The file is emptied first: its space is free again for what the close still writes,
// and a full disk is not kept full by a file that is going away. GDAL's TIFF close has
// been seen to loop for ever rewriting the directory of such a file, so the close runs
// on a thread of its own that owns the handle, and is waited for a few seconds at most.
void abandon_failed_file(GDALDatasetH ds, const std::string& path)
{
    CPL_IGNORE_RET_VAL(truncate(path.c_str(), 0));
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread([ds, closed] {
        {
            QuietGdal quiet;
            GDALClose(ds);
        }
        closed->set_value();
    }).detach();
    done.wait_for(kFailedCloseWait);
    std::remove(path.c_str());
}

} // namespace

void gdal_register_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr)) GDALSetCacheMax64(kGdalCacheBytes);
    });
}

// ---------------------------------------------------------------- GdalImage

GdalImage::~GdalImage()
{
    try {
        close();
    } catch (...) {
        // A destructor cannot report; callers that care call close() themselves.
    }
}

GdalImage::GdalImage(GdalImage&& other) noexcept
    : dataset_(other.dataset_), width_(other.width_), height_(other.height_), mode_(other.mode_),
      writeFailed_(other.writeFailed_), path_(std::move(other.path_))
{
    other.dataset_ = nullptr;
    other.width_ = other.height_ = other.mode_ = 0;
    other.writeFailed_ = false;
}

GdalImage& GdalImage::operator=(GdalImage&& other) noexcept
{
    if (this != &other) {
        try {
            close();
        } catch (...) {
        }
        dataset_ = other.dataset_;
        width_ = other.width_;
        height_ = other.height_;
        mode_ = other.mode_;
        writeFailed_ = other.writeFailed_;
        path_ = std::move(other.path_);
        other.dataset_ = nullptr;
        other.width_ = other.height_ = other.mode_ = 0;
        other.writeFailed_ = false;
    }
    return *this;
}

GdalDirectReads::GdalDirectReads()
{
    const char* value = CPLGetThreadLocalConfigOption("GTIFF_DIRECT_IO", nullptr);
    previous_ = value ? value : "";
    CPLSetThreadLocalConfigOption("GTIFF_DIRECT_IO", "YES");
}

GdalDirectReads::~GdalDirectReads()
{
    CPLSetThreadLocalConfigOption("GTIFF_DIRECT_IO", previous_.empty() ? nullptr : previous_.c_str());
}

bool GdalImage::openRead(const std::string& path)
{
    if (dataset_) return false;
    QuietGdal quiet;
    GDALDatasetH ds = open_readonly(path);
    if (!ds) throw_proc_error("can not open image file: %s \n", path.c_str());
    if (GDALGetRasterCount(ds) < 1) {
        GDALClose(ds);
        throw_proc_error("can not open image file: %s \n", path.c_str());
    }
    // The suite reads one-band rasters: the measurements and what it writes itself.
    check_structure(ds, path, 1, true);
    dataset_ = ds;
    width_ = GDALGetRasterXSize(ds);
    height_ = GDALGetRasterYSize(ds);
    mode_ = 1;
    path_ = path;
    return true;
}

bool GdalImage::create(const std::string& path, int typeCode, int width, int height)
{
    if (dataset_) return false;
    GDALDataType type;
    switch (typeCode) {
    case kGdalFloat32: type = GDT_Float32; break;
    case kGdalCFloat32: type = GDT_CFloat32; break;
    case kGdalFloat64: type = GDT_Float64; break;
    case kGdalCFloat64: type = GDT_CFloat64; break;
    default: throw ProcError("unkown data type for gdal image write \n");
    }
    if (width <= 0 || height <= 0) throw_proc_error("can not open image file: %s \n", path.c_str());
    gdal_register_once();
    QuietGdal quiet;
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (!driver) throw ProcError("get driver by name failed\n");
    GDALDatasetH ds = GDALCreate(driver, path.c_str(), width, height, 1, type, nullptr);
    if (!ds) throw_proc_error("can not open image file: %s \n", path.c_str());
    dataset_ = ds;
    width_ = width;
    height_ = height;
    mode_ = 2;
    path_ = path;
    return true;
}

namespace {

template <class T>
bool block_io(GDALDatasetH ds, const std::string& path, int width, int height, GDALRWFlag flag, int x0, int y0,
              int w, int h, const matrix<T>& m, T* data, GDALDataType type)
{
    check_window(path, width, height, x0, y0, w, h);
    check_matrix(path, m, w, h);
    QuietGdal quiet;
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    if (!band) throw_proc_error("raster %s has no band 1 \n", path.c_str());
    const CPLErr err = GDALRasterIO(band, flag, x0, y0, w, h, data, w, h, type, 0, 0);
    if (err != CE_None)
        throw_proc_error("%s of a %d x %d block at pixel %d, line %d of %s failed: %s \n",
                         flag == GF_Read ? "reading" : "writing", w, h, x0, y0, path.c_str(),
                         last_gdal_error().c_str());
    return true;
}

} // namespace

namespace {

// Mode checks shared by the block readers and writers: false when nothing is open,
// a ProcError when the image was opened the other way.
bool readable(GDALDatasetH ds, int mode)
{
    if (mode == 0 || !ds) return false;
    if (mode != 1) throw ProcError("must be read image process \n");
    return true;
}

bool writable(GDALDatasetH ds, int mode)
{
    if (mode == 0 || !ds) return false;
    if (mode != 2) throw ProcError("must be write image process \n");
    return true;
}

} // namespace

namespace {

// The raster's samples must be of the kind the reader's matrix holds: a complex matrix
// takes complex samples, a real one real samples; GDAL converts between the types of one
// kind. With `exact` only the wanted type itself is taken: a measurement's complex int16
// burst is never read from float samples, which GDAL would round and clip silently.
void check_sample_type(GDALDatasetH ds, const std::string& path, GDALDataType wanted, bool exact = false)
{
    const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(ds, 1));
    const bool complex = GDALDataTypeIsComplex(wanted) != 0;
    if ((GDALDataTypeIsComplex(type) != 0) != complex)
        throw_proc_error("raster %s holds %s samples, %s expected \n", path.c_str(), GDALGetDataTypeName(type),
                         complex ? "complex" : "real");
    if (exact && type != wanted)
        throw_proc_error("raster %s holds %s samples, %s expected \n", path.c_str(), GDALGetDataTypeName(type),
                         GDALGetDataTypeName(wanted));
}

} // namespace

bool GdalImage::readBlock(int x0, int y0, int w, int h, matrix<real4>& m)
{
    if (!readable(dataset_, mode_)) return false;
    check_sample_type(dataset_, path_, GDT_Float32);
    return block_io(dataset_, path_, width_, height_, GF_Read, x0, y0, w, h, m, m.data(), GDT_Float32);
}

bool GdalImage::readBlock(int x0, int y0, int w, int h, matrix<compli16>& m)
{
    if (!readable(dataset_, mode_)) return false;
    check_sample_type(dataset_, path_, GDT_CInt16, true);
    return block_io(dataset_, path_, width_, height_, GF_Read, x0, y0, w, h, m, m.data(), GDT_CInt16);
}

bool GdalImage::readBlock(int x0, int y0, int w, int h, matrix<complr4>& m)
{
    if (!readable(dataset_, mode_)) return false;
    check_sample_type(dataset_, path_, GDT_CFloat32);
    return block_io(dataset_, path_, width_, height_, GF_Read, x0, y0, w, h, m, m.data(), GDT_CFloat32);
}

// GDAL's RasterIO takes a non-const buffer for both directions; it only reads it
// when writing.
// A failed write marks the file as not to be kept (see close()).
bool GdalImage::writeBlock(int x0, int y0, int w, int h, const matrix<real4>& m)
{
    if (!writable(dataset_, mode_)) return false;
    check_window(path_, width_, height_, x0, y0, w, h);
    check_matrix(path_, m, w, h);
    writeFailed_ = true;
    block_io(dataset_, path_, width_, height_, GF_Write, x0, y0, w, h, m, const_cast<real4*>(m.data()), GDT_Float32);
    writeFailed_ = false;
    return true;
}

bool GdalImage::writeBlock(int x0, int y0, int w, int h, const matrix<complr4>& m)
{
    if (!writable(dataset_, mode_)) return false;
    check_window(path_, width_, height_, x0, y0, w, h);
    check_matrix(path_, m, w, h);
    writeFailed_ = true;
    block_io(dataset_, path_, width_, height_, GF_Write, x0, y0, w, h, m, const_cast<complr4*>(m.data()),
             GDT_CFloat32);
    writeFailed_ = false;
    return true;
}

void GdalImage::flush()
{
    if (!writable(dataset_, mode_)) return;
    QuietGdal quiet;
    GDALFlushCache(dataset_);
    if (CPLGetLastErrorType() >= CE_Failure) {
        writeFailed_ = true;
        throw_proc_error("flushing raster %s failed: %s \n", path_.c_str(), last_gdal_error().c_str());
    }
}

namespace {

void set_geo_wgs84(GDALDatasetH ds, const std::string& path, const GeoGrid& grid)
{
    QuietGdal quiet;
    double transform[6] = {grid.west, grid.lonStep, 0.0, grid.north, 0.0, -grid.latStep};
    if (GDALSetGeoTransform(ds, transform) != CE_None)
        throw_proc_error("setting the geotransform of %s failed: %s \n", path.c_str(), last_gdal_error().c_str());
    OGRSpatialReference srs;
    if (srs.SetWellKnownGeogCS("WGS84") != OGRERR_NONE)
        throw_proc_error("can not build the WGS84 coordinate system for %s \n", path.c_str());
    char* wkt = nullptr;
    if (srs.exportToWkt(&wkt) != OGRERR_NONE || !wkt) {
        CPLFree(wkt);
        throw_proc_error("can not build the WGS84 coordinate system for %s \n", path.c_str());
    }
    std::unique_ptr<char, void (*)(void*)> owned(wkt, CPLFree);
    if (GDALSetProjection(ds, owned.get()) != CE_None)
        throw_proc_error("setting the coordinate system of %s failed: %s \n", path.c_str(),
                         last_gdal_error().c_str());
}

} // namespace

void GdalImage::setGeoWgs84(const GeoGrid& grid)
{
    if (!writable(dataset_, mode_)) return;
    set_geo_wgs84(dataset_, path_, grid);
}

void GdalImage::close()
{
    const bool created = mode_ == 2;
    width_ = height_ = mode_ = 0;
    if (!dataset_) return;
    if (created && !writeFailed_) {
        // What is still cached is written first, so that a failure (a full disk) is known
        // before GDAL's close has to deal with it.
        QuietGdal quiet;
        GDALFlushCache(dataset_);
        writeFailed_ = CPLGetLastErrorType() >= CE_Failure;
    }
    if (!writeFailed_) {
        try {
            close_handle(dataset_, path_);
        } catch (const ProcError&) {
            // Half a file is no product.
            if (created) std::remove(path_.c_str());
            throw;
        }
        return;
    }
    writeFailed_ = false;
    GDALDatasetH ds = dataset_;
    dataset_ = nullptr;
    abandon_failed_file(ds, path_);
    throw_proc_error("raster %s could not be written completely, it is removed \n", path_.c_str());
}

// ---------------------------------------------------------------- DemRaster

DemRaster::~DemRaster()
{
    if (dataset_) GDALClose(dataset_);
}

void DemRaster::open(const DemSource& source, OpenMessage message)
{
    close();
    correction_.reset();
    const std::string& path = source.path;
    QuietGdal quiet;
    GDALDatasetH ds = open_readonly(path);
    if (!ds || GDALGetRasterCount(ds) < 1) {
        if (ds) GDALClose(ds);
        if (message == OpenMessage::Image) throw_proc_error("can not open image file: %s \n", path.c_str());
        if (message == OpenMessage::Missing) throw_proc_error("can not find image file: %s \n", path.c_str());
        throw ProcError("can not open DEM: " + path + " !\n");
    }
    // DEMs come compressed and in many layouts: only the block size is bounded.
    check_structure(ds, path, 0, false);
    double gt[6];
    if (GDALGetGeoTransform(ds, gt) != CE_None) {
        GDALClose(ds);
        throw ProcError("DEM has no geotransform: " + path + " !\n");
    }
    // NaN compares false in every coverage test, and an infinite origin or step makes no
    // place: either would pass the checks below and reach the cut-out's conversions.
    if (!std::all_of(gt, gt + 6, [](double v) { return std::isfinite(v); })) {
        GDALClose(ds);
        throw ProcError("DEM has a geotransform that is not finite (" +
                        strfmt("%g, %g, %g, %g, %g, %g", gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]) +
                        "), such rasters can not be used: " + path + " !\n");
    }
    // Every user of a DEM places sample (r, c) at (north - r * latStep, west + c * lonStep).
    if (gt[2] != 0.0 || gt[4] != 0.0) {
        GDALClose(ds);
        throw ProcError("DEM has a rotated geotransform, only north-up rasters can be used: " + path + " !\n");
    }
    if (!(gt[5] < 0.0) || !(gt[1] > 0.0)) {
        GDALClose(ds);
        throw ProcError("DEM is not north-up with columns going east (pixel size " + strfmt("%g, %g", gt[1], gt[5]) +
                        "), such rasters can not be used: " + path + " !\n");
    }
    int hasNoDataFlag = 0;
    const double noDataValue = GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &hasNoDataFlag);
    dataset_ = ds;
    path_ = path;
    latStep = std::abs(gt[5]);
    lonStep = std::abs(gt[1]);
    west = gt[0];
    north = gt[3];
    width = GDALGetRasterXSize(ds);
    height = GDALGetRasterYSize(ds);
    south = north - (height - 1) * latStep;
    east = west + (width - 1) * lonStep;
    hasNoData = hasNoDataFlag != 0;
    noData = hasNoData ? noDataValue : 0.0;
    correction_ = source.correction;
}

namespace {

constexpr int16 kVoid = -32768;

// A source sample as an Int16 height: voids (the declared no-data value, NaN) become
// -32768, everything else is rounded and limited to the Int16 heights.
int16 to_height(double v, bool hasNoData, double noData)
{
    if (std::isnan(v) || (hasNoData && v == noData)) return kVoid;
    if (v <= -32767.0) return -32767;
    if (v >= 32767.0) return 32767;
    return static_cast<int16>(std::lround(v));
}

} // namespace

matrix<int16> DemRaster::readBlock(int x0, int y0, int w, int h)
{
    if (!dataset_) throw ProcError("DEM is not open \n");
    matrix<int16> block(static_cast<std::uint32_t>(std::max(h, 0)), static_cast<std::uint32_t>(std::max(w, 0)));
    const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(dataset_, 1));
    if (type == GDT_Int16 || type == GDT_Byte) {
        // Stored heights are taken as they are; only a no-data value other than -32768
        // needs mapping.
        block_io<int16>(dataset_, path_, width, height, GF_Read, x0, y0, w, h, block, block.data(), GDT_Int16);
        if (hasNoData && noData != kVoid && noData == std::floor(noData) && noData >= -32768 && noData <= 32767) {
            const int16 nd = static_cast<int16>(noData);
            for (int16& v : block)
                if (v == nd) v = kVoid;
        }
    } else {
        // Other sample types (UInt16, Int32, floating point) are read as doubles, so that
        // NaN, the no-data value and out-of-range values are recognised before narrowing.
        matrix<real8> raw(block.lines(), block.pixels());
        block_io<real8>(dataset_, path_, width, height, GF_Read, x0, y0, w, h, raw, raw.data(), GDT_Float64);
        for (std::uint32_t k = 0; k < raw.size(); ++k) block.data()[k] = to_height(raw.data()[k], hasNoData, noData);
    }
    if (correction_ && !block.empty()) correction_->apply(*this, x0, y0, block);
    return block;
}

matrix<int16> DemRaster::readBlockClipped(int x0, int y0, int w, int h)
{
    if (!dataset_) throw ProcError("DEM is not open \n");
    if (w <= 0 || h <= 0) throw_proc_error("block of %d x %d of DEM %s is empty \n", w, h, path_.c_str());
    matrix<int16> block(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w));
    for (int16& v : block) v = kVoid;
    // Intersection with the raster, in 64 bits: a window far outside must not overflow.
    const long long ix0 = std::max<long long>(x0, 0), iy0 = std::max<long long>(y0, 0);
    const long long ix1 = std::min<long long>(static_cast<long long>(x0) + w, width);
    const long long iy1 = std::min<long long>(static_cast<long long>(y0) + h, height);
    if (ix1 <= ix0 || iy1 <= iy0) return block;
    const matrix<int16> inner = readBlock(static_cast<int>(ix0), static_cast<int>(iy0), static_cast<int>(ix1 - ix0),
                                          static_cast<int>(iy1 - iy0));
    for (std::uint32_t i = 0; i < inner.lines(); ++i)
        std::copy(inner[i], inner[i] + inner.pixels(), block[static_cast<std::uint32_t>(iy0 - y0 + i)] + (ix0 - x0));
    return block;
}

void DemRaster::heightRange(int x0, int y0, int w, int lines, double& minHeight, double& maxHeight)
{
    minHeight = 0;
    maxHeight = 0;
    if (!dataset_) throw ProcError("DEM is not open \n");
    // Only the part inside the raster is read, in bands of lines to bound the memory.
    const long long ix0 = std::max<long long>(x0, 0), iy0 = std::max<long long>(y0, 0);
    const long long ix1 = std::min<long long>(static_cast<long long>(x0) + w, width);
    const long long iy1 = std::min<long long>(static_cast<long long>(y0) + lines, height);
    if (ix1 <= ix0 || iy1 <= iy0) return;
    constexpr long long kBand = 256;
    for (long long y = iy0; y < iy1; y += kBand) {
        const long long n = std::min(kBand, iy1 - y);
        const matrix<int16> band =
            readBlock(static_cast<int>(ix0), static_cast<int>(y), static_cast<int>(ix1 - ix0), static_cast<int>(n));
        for (int16 v : band) {
            if (v == kVoid) continue;
            if (v < minHeight) minHeight = v;
            if (v > maxHeight) maxHeight = v;
        }
    }
}

void DemRaster::close()
{
    close_handle(dataset_, path_);
}

std::string raster_tag(const std::string& path, const std::string& key)
{
    QuietGdal quiet;
    GDALDatasetH ds = open_readonly(path);
    if (!ds) return {};
    const char* value = GDALGetMetadataItem(ds, key.c_str(), nullptr);
    std::string out = value ? value : "";
    GDALClose(ds);
    return out;
}

bool raster_is_whole(const std::string& path, std::string& why, RasterCheck check)
{
    QuietGdal quiet;
    VSIStatBufL stat;
    if (VSIStatL(path.c_str(), &stat) != 0) {
        why = "it does not exist";
        return false;
    }
    if (stat.st_size == 0) {
        why = "it is empty";
        return false;
    }
    GDALDatasetH ds = open_readonly(path);
    if (!ds) {
        why = "it cannot be read as a raster (" + last_gdal_error() + ")";
        return false;
    }
    const std::unique_ptr<void, void (*)(void*)> closer(ds, [](void* d) { GDALClose(static_cast<GDALDatasetH>(d)); });
    const int bands = GDALGetRasterCount(ds);
    if (bands < 1 || GDALGetRasterXSize(ds) < 1 || GDALGetRasterYSize(ds) < 1) {
        why = "it holds no samples";
        return false;
    }
    const long long fileBytes = static_cast<long long>(stat.st_size);
    GDALDriverH driver = GDALGetDatasetDriver(ds);
    const bool tiff = driver == GDALGetDriverByName("GTiff");
    // A PNG's rows read without its closing chunk: a file cut short there must end with it.
    if (driver == GDALGetDriverByName("PNG")) {
        static const unsigned char iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        unsigned char tail[12] = {};
        VSILFILE* f = VSIFOpenL(path.c_str(), "rb");
        const bool ended = f && fileBytes >= 12 && VSIFSeekL(f, static_cast<vsi_l_offset>(fileBytes - 12), SEEK_SET) == 0 &&
                           VSIFReadL(tail, 1, 12, f) == 12 && std::memcmp(tail, iend, 12) == 0;
        if (f) VSIFCloseL(f);
        if (!ended) {
            why = "it is cut short: it does not end with its IEND chunk";
            return false;
        }
    }
    for (int b = 1; b <= bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b);
        int bw = 0, bh = 0;
        GDALGetBlockSize(band, &bw, &bh);
        if (bw < 1 || bh < 1) {
            why = "its blocks have no size";
            return false;
        }
        const int nx = (GDALGetRasterXSize(ds) + bw - 1) / bw, ny = (GDALGetRasterYSize(ds) + bh - 1) / bh;
        const long long blockBytes =
            static_cast<long long>(bw) * bh * GDALGetDataTypeSizeBytes(GDALGetRasterDataType(band));
        if (blockBytes > kMaxBlockBytes) {
            why = "its blocks are too large";
            return false;
        }
        // A GeoTIFF says where each block lies: every one must be within the file (the
        // block that ends the file need not be the raster's last).
        for (int y = 0; tiff && y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const std::string key = strfmt("_%d_%d", x, y);
                const char* offset = GDALGetMetadataItem(band, ("BLOCK_OFFSET" + key).c_str(), "TIFF");
                const char* size = GDALGetMetadataItem(band, ("BLOCK_SIZE" + key).c_str(), "TIFF");
                if (!offset || !size) {
                    why = strfmt("block %d, %d of band %d was never written", x, y, b);
                    return false;
                }
                if (std::atoll(offset) + std::atoll(size) > fileBytes) {
                    why = strfmt("it is cut short: %lld bytes, block %d, %d of band %d ends at byte %lld", fileBytes,
                                 x, y, b, std::atoll(offset) + std::atoll(size));
                    return false;
                }
            }
        std::vector<unsigned char> buffer(static_cast<std::size_t>(blockBytes));
        for (int y = check == RasterCheck::Everything ? 0 : ny - 1; y < ny; ++y)
            for (int x = check == RasterCheck::Everything ? 0 : nx - 1; x < nx; ++x)
                if (GDALReadBlock(band, x, y, buffer.data()) != CE_None) {
                    why = strfmt("block %d, %d of band %d cannot be read (%s)", x, y, b, last_gdal_error().c_str());
                    return false;
                }
    }
    return true;
}

void write_int16_geotiff(const std::string& path, const matrix<int16>& heights, const GeoGrid& grid,
                         const RasterTags& tags)
{
    if (heights.empty()) throw_proc_error("can not open image file: %s \n", path.c_str());
    Int16GeoTiffWriter writer(path, static_cast<int>(heights.pixels()), static_cast<int>(heights.lines()), grid,
                              tags);
    writer.writeBlock(0, 0, heights);
    writer.commit();
}

Int16GeoTiffWriter::Int16GeoTiffWriter(const std::string& path, int width, int height, const GeoGrid& grid,
                                       const RasterTags& tags)
    : path_(path), width_(width), height_(height), files_(std::make_unique<PendingFiles>())
{
    if (width <= 0 || height <= 0) throw_proc_error("can not open image file: %s \n", path.c_str());
    gdal_register_once();
    QuietGdal quiet;
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (!driver) throw ProcError("get driver by name failed\n");
    // Written under a temporary name and renamed when complete: a failure or a crash
    // never leaves a file that looks like a finished product.
    const std::string tmp = files_->add(path);
    dataset_ = GDALCreate(driver, tmp.c_str(), width, height, 1, GDT_Int16, nullptr);
    if (!dataset_) throw_proc_error("can not open image file: %s \n", path.c_str());
    try {
        set_geo_wgs84(dataset_, path, grid);
        for (const auto& [key, value] : tags)
            if (GDALSetMetadataItem(dataset_, key.c_str(), value.c_str(), nullptr) != CE_None)
                throw_proc_error("setting the metadata item %s of %s failed: %s \n", key.c_str(), path.c_str(),
                                 last_gdal_error().c_str());
    } catch (...) {
        GDALClose(dataset_);
        dataset_ = nullptr;
        throw;
    }
}

Int16GeoTiffWriter::~Int16GeoTiffWriter()
{
    if (dataset_) GDALClose(dataset_);
}

void Int16GeoTiffWriter::writeBlock(int x0, int y0, const matrix<int16>& block)
{
    if (!dataset_) throw_proc_error("raster %s is not open for writing \n", path_.c_str());
    block_io<int16>(dataset_, path_, width_, height_, GF_Write, x0, y0, static_cast<int>(block.pixels()),
                    static_cast<int>(block.lines()), block, const_cast<int16*>(block.data()), GDT_Int16);
}

void Int16GeoTiffWriter::commit()
{
    if (!dataset_) throw_proc_error("raster %s is not open for writing \n", path_.c_str());
    close_handle(dataset_, path_);
    files_->commit();
}

// ---------------------------------------------------------------- converters

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Lines of float32 samples a whole-raster conversion moves at a time.
int conversion_lines(int width, int height)
{
    const long long lines = kConversionBlockBytes / (static_cast<long long>(width) * sizeof(real4));
    return static_cast<int>(std::max<long long>(1, std::min<long long>(height, lines)));
}

} // namespace

namespace {

matrix<real4> read_float_block(GdalImage& image, int width, int height)
{
    matrix<real4> m(static_cast<std::uint32_t>(std::max(height, 0)), static_cast<std::uint32_t>(std::max(width, 0)));
    image.readBlock(0, 0, width, height, m);
    return m;
}

} // namespace

matrix<real4> read_float_band(const std::string& path)
{
    GdalImage image;
    image.openRead(path);
    return read_float_block(image, image.width(), image.height());
}

matrix<real4> read_float_band(const std::string& path, int width, int height)
{
    GdalImage image;
    image.openRead(path);
    return read_float_block(image, width, height);
}

void gtiff_to_raw(const std::string& tifPath, const std::string& rawPath)
{
    GdalImage image;
    image.openRead(tifPath);
    const int width = image.width();
    const int height = image.height();
    const int lines = conversion_lines(width, height);
    matrix<real4> data(static_cast<std::uint32_t>(lines), static_cast<std::uint32_t>(width));

    // A work copy for another program: renamed when whole, not synced.
    PendingFiles files(Durability::Scratch);
    FilePtr f(std::fopen(files.add(rawPath).c_str(), "wb"));
    if (!f) throw std::runtime_error("binary file create  error !");
    for (int y0 = 0; y0 < height; y0 += lines) {
        const int h = std::min(lines, height - y0);
        image.readBlock(0, y0, width, h, data);
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(h);
        if (std::fwrite(data.data(), sizeof(real4), n, f.get()) != n)
            throw std::runtime_error("binary file create  error !");
    }
    image.close();
    if (std::fclose(f.release()) != 0) throw std::runtime_error("binary file create  error !");
    files.commit();
}

void raw_to_gtiff(const std::string& rawPath, const std::string& tifPath, int width, int height)
{
    if (width <= 0 || height <= 0)
        throw_proc_error("raster size %d x %d for %s is not valid \n", width, height, rawPath.c_str());
    FilePtr f(std::fopen(rawPath.c_str(), "rb"));
    if (!f) throw std::runtime_error("binary file create  error !");
    // The size is checked before anything is allocated by it.
    VSIStatBufL stat;
    const long long held = VSIStatL(rawPath.c_str(), &stat) == 0 ? static_cast<long long>(stat.st_size) : 0;
    const long long samples = static_cast<long long>(width) * height;
    if (held / static_cast<long long>(sizeof(real4)) < samples)
        throw_proc_error("raw file %s holds %lld float32 samples, %d x %d expected \n", rawPath.c_str(),
                         held / static_cast<long long>(sizeof(real4)), width, height);
    const int lines = conversion_lines(width, height);
    matrix<real4> data(static_cast<std::uint32_t>(lines), static_cast<std::uint32_t>(width));

    PendingFiles files;
    GdalImage image;
    image.create(files.add(tifPath), kGdalFloat32, width, height);
    for (int y0 = 0; y0 < height; y0 += lines) {
        const int h = std::min(lines, height - y0);
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(h);
        const std::size_t got = std::fread(data.data(), sizeof(real4), n, f.get());
        if (got != n)
            throw_proc_error("raw file %s holds %lld float32 samples, %d x %d expected \n", rawPath.c_str(),
                             static_cast<long long>(y0) * width + static_cast<long long>(got), width, height);
        image.writeBlock(0, y0, width, h, data);
    }
    image.close();
    files.commit();
}
