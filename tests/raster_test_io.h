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

// The whole raster as samples of type T (real4 or complr4).
template <class T>
matrix<T> read_raster(const std::string& path)
{
    GdalImage img;
    img.openRead(path);
    matrix<T> m(static_cast<std::uint32_t>(img.height()), static_cast<std::uint32_t>(img.width()));
    img.readBlock(0, 0, img.width(), img.height(), m);
    return m;
}

inline matrix<real4> read_float(const std::string& path) { return read_raster<real4>(path); }
inline matrix<complr4> read_complex(const std::string& path) { return read_raster<complr4>(path); }

} // namespace testsupport
