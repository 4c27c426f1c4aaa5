#pragma once
// Geocoding of a raster on the multilooked mosaic grid onto the WGS84 latitude/longitude
// grid of the project's DEM, clipped to the scene, with an optional picture (RGBA PNG)
// and a KML GroundOverlay that places the picture on a map.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/burst_params.h"
#include "foundation/matrix.h"

class Orbit;

// Resamples band 1 of inPath (at least lines / Ma rows x samples / Mr columns of the
// multilooked mosaic) onto the DEM's grid over the scene (its footprint widened by the
// ground shift of the scene centre between height 0 and 1.5 x the highest terrain, and
// by one DEM step) and writes a georeferenced float32 GeoTIFF outPath. Each output cell
// takes its radar position at its DEM height (voids and cells beyond the DEM at 0 m)
// and interpolates the four surrounding input cells bilinearly, or as angles (circular
// mean) when `phase` is set; cells whose position lies outside the radar image hold 0.
// With `overlay`, also writes outPath with its last four characters replaced by ".png"
// (jet colours stretched between the minimum and maximum when `colour`, else grey over
// the mean +- 2 standard deviations; cells of value 0 transparent) and by ".kml". The
// files are written under temporary names and renamed together at the end. Throws the
// raster errors, "get driver by name failed" without GDAL's MEM or PNG driver, and
// ProcError when the KML cannot be written.
void geocode_raster(const BurstParams& mosaic, const Orbit& orbit, int multiAz, int multiRg, bool phase,
                    const char* demPath, const char* inPath, const char* outPath, bool overlay, bool colour);

// Entry k (0..63) of the jet colour table as R, G, B.
std::array<std::uint8_t, 3> jet_colour(int k);

// The W x H RGBA picture of a geocoded raster (see geocode_raster), row after row.
std::vector<std::uint8_t> render_overlay(const matrix<real4>& values, bool colour);

// The KML GroundOverlay text for the picture pngName (a file name without folder) over
// the box north..south, west..east (degrees).
std::string overlay_kml(const std::string& pngName, double north, double south, double east, double west);
