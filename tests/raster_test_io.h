#pragma once
// Whole-raster GeoTIFF writes and float reads for tests that build small rasters in memory,
// and block reads of the rasters a test's processing wrote; raw float32 files whole.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// The block of h lines x w samples at sample x0, line y0 of a one-band raster, as
// samples of type T (real4, complr4, or compli16 of a complex int16 raster).
template <class T>
matrix<T> read_block(const std::string& path, int x0, int y0, int w, int h)
{
    matrix<T> m(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w));
    GdalImage img;
    img.openRead(path);
    img.readBlock(x0, y0, w, h, m);
    img.close();
    return m;
}

// The whole raster.
template <class T>
matrix<T> read_raster(const std::string& path)
{
    GdalImage img;
    img.openRead(path);
    return read_block<T>(path, 0, 0, img.width(), img.height());
}

inline matrix<real4> read_float(const std::string& path) { return read_raster<real4>(path); }
inline matrix<complr4> read_complex(const std::string& path) { return read_raster<complr4>(path); }

// Every float32 (machine order) of a raw file; empty when it cannot be read.
inline std::vector<float> read_raw_floats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

} // namespace testsupport
