#pragma once
// Pictures for map overlays: an 8-bit RGBA PNG written through GDAL (an in-memory
// raster of the MEM driver copied by the PNG driver).
#include <cstdint>
#include <string>
#include <vector>

// Writes width x height pixels given as interleaved R, G, B, A bytes, row after row
// (rgba holds 4 * width * height bytes), to a new PNG at `path`. Throws
// "get driver by name failed" when GDAL lacks the MEM or PNG driver, and a
// ProcError naming the file for a wrong buffer size or a failed write.
void write_rgba_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba);
