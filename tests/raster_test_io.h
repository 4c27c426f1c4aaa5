#pragma once
// Whole-raster GeoTIFF writes and float reads for tests that build small rasters in memory.
#include <cstdint>
#include <string>

#include "foundation/gdal_image.h"
#include "foundation/matrix.h"

namespace testsupport {

inline void write_complex(const std::string& path, const matrix<complr4>& z)
{
    GdalImage img;
    img.create(path, kGdalCFloat32, static_cast<int>(z.pixels()), static_cast<int>(z.lines()));
    img.writeBlock(0, 0, static_cast<int>(z.pixels()), static_cast<int>(z.lines()), z);
    img.close();
}

inline void write_float(const std::string& path, const matrix<real4>& m)
{
    GdalImage img;
    img.create(path, kGdalFloat32, static_cast<int>(m.pixels()), static_cast<int>(m.lines()));
    img.writeBlock(0, 0, static_cast<int>(m.pixels()), static_cast<int>(m.lines()), m);
    img.close();
}

inline matrix<real4> read_float(const std::string& path)
{
    GdalImage img;
    img.openRead(path);
    matrix<real4> m(static_cast<std::uint32_t>(img.height()), static_cast<std::uint32_t>(img.width()));
    img.readBlock(0, 0, img.width(), img.height(), m);
    return m;
}

} // namespace testsupport
