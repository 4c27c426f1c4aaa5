// libFuzzer harness of the raster readers: the input is a GeoTIFF read as a measurement
// (complex 64 x 64 block), as a product (real block) and as a DEM.
#include <algorithm>
#include <cstdint>

#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "fuzz/fuzz_support.h"

namespace {

template <class T>
void read_block(const std::string& path)
{
    try {
        GdalImage image;
        image.openRead(path);
        const int w = std::min(image.width(), 64), h = std::min(image.height(), 64);
        matrix<T> m(64, 64);
        image.readBlock(0, 0, w, h, m);
    } catch (const ProcError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::scratch() + "/raster.tif";
    fuzzsupport::write_file(path, data, size);
    read_block<compli16>(path);
    read_block<real4>(path);
    try {
        DemRaster dem;
        dem.open(path);
        dem.readBlock(0, 0, std::min(dem.width, 64), std::min(dem.height, 64));
    } catch (const ProcError&) {
    }
    return 0;
}
