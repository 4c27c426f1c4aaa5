/*
 * Checks an RGBA buffer against its size, builds an in-memory GDAL raster of four byte bands from
 * it, and has the PNG driver copy that raster to a file. GDAL errors are silenced and reset around
 * the steps, so the message thrown is the one the failing step left.
 */
#include "foundation/png_image.h"

#include <cpl_error.h>
#include <gdal.h>

#include <memory>

#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"

namespace {

struct DatasetCloser {
    void operator()(void* ds) const
    {
        if (ds) GDALClose(ds);
    }
};
using DatasetOwner = std::unique_ptr<void, DatasetCloser>;

std::string gdal_error_text()
{
    const char* msg = CPLGetLastErrorMsg();
    return (msg && *msg) ? std::string(msg) : std::string("unknown GDAL error");
}

} // namespace

void write_rgba_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba)
{
    // Sizes are multiplied in 64 bits so that a large width times height cannot overflow int; 3 x
    // 2 pixels need exactly 24 bytes.
    if (width <= 0 || height <= 0 ||
        rgba.size() != 4u * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height))
        throw_proc_error("picture %s: %zu bytes for %d x %d RGBA pixels \n", path.c_str(), rgba.size(), width, height);
    gdal_register_once();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDriverH png = GDALGetDriverByName("PNG");
    if (!mem || !png) throw ProcError("get driver by name failed");

    // While this object lives, GDAL errors are kept as the last error instead of being printed,
    // for gdal_error_text to read.
    CPLErrorHandlerPusher quiet{CPLQuietErrorHandler};
    CPLErrorReset();
    DatasetOwner picture(GDALCreate(mem, "", width, height, 4, GDT_Byte, nullptr));
    if (!picture) throw_proc_error("can not create picture %s: %s \n", path.c_str(), gdal_error_text().c_str());
    int bands[4] = {1, 2, 3, 4};
    // Pixel-interleaved source: 4 bytes per pixel, 4 * width per line, 1 between bands.
    if (GDALDatasetRasterIO(picture.get(), GF_Write, 0, 0, width, height, const_cast<std::uint8_t*>(rgba.data()),
                            width, height, GDT_Byte, 4, bands, 4, 4 * width, 1) != CE_None)
        throw_proc_error("can not fill picture %s: %s \n", path.c_str(), gdal_error_text().c_str());
    DatasetOwner file(GDALCreateCopy(png, path.c_str(), picture.get(), FALSE, nullptr, nullptr, nullptr));
    if (!file) throw_proc_error("can not write picture %s: %s \n", path.c_str(), gdal_error_text().c_str());
    // Closing by hand, right after a reset, lets errors raised while the file is finished be
    // checked; the deleter ignores them.
    GDALDatasetH handle = file.release();
    CPLErrorReset();
    GDALClose(handle);
    if (CPLGetLastErrorType() >= CE_Failure)
        throw_proc_error("can not write picture %s: %s \n", path.c_str(), gdal_error_text().c_str());
}
