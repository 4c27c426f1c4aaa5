#pragma once
// Geocoding of a raster on the multilooked mosaic grid onto the WGS84 latitude/longitude
// grid of the project's DEM, clipped to the scene, with an optional picture (RGBA PNG)
// and a KML GroundOverlay that places the picture on a map.
#include <array>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "foundation/burst_params.h"
#include "foundation/dem_source.h"
#include "foundation/dem_window.h"
#include "foundation/gdal_image.h"
#include "foundation/matrix.h"
#include "foundation/pending_files.h"

class Orbit;

// The DEM window geocoding writes onto: the mosaic's footprint at height 0, widened by the
// ground shift of its centre between height 0 and 1.5 x the highest terrain under it, and
// by one DEM step. `dem` must be open.
DemWindow geocode_dem_window(DemRaster& dem, const BurstParams& mosaic, const Orbit& orbit);
// The georeferencing of that window's first post and the DEM's posting.
GeoGrid geocode_geo_grid(const DemWindow& window, const DemRaster& dem);

// What a radar position on the last row or column of the multilooked input takes.
enum class GeocodeEdge {
    Neighbours, // the interpolation of its neighbours inside the input
    LastCell,   // the input's last cell (last row, last column), wherever on that row or column
};

// A raster on the DEM's latitude/longitude grid.
struct GeocodedGrid {
    matrix<real4> values; // window rows x columns
    GeoGrid grid;         // first post and posting
};

// Resamples `in` (lines / Ma rows x samples / Mr columns of the multilooked mosaic) onto
// the window of geocode_dem_window of `dem` (its heights as the source gives them, the
// window measured on them too): each node takes its radar position at its DEM height
// (voids and nodes beyond the DEM at 0 m) and interpolates the four surrounding input
// cells (each at its centre, look_cell.h; cells of 0 hold no data and take no part)
// bilinearly, or as angles (circular mean) when `phase` is set, with `edge` deciding
// on the last row and column; nodes whose position lies outside the radar image hold 0.
// Throws ProcError for look factors below 1, an input of another size, and the DEM and
// range-Doppler errors.
GeocodedGrid geocode_grid(const BurstParams& mosaic, const Orbit& orbit, int multiAz, int multiRg, bool phase,
                          const DemSource& dem, const matrix<real4>& in, GeocodeEdge edge = GeocodeEdge::Neighbours);

// Resamples band 1 of inPath (at least lines / Ma rows x samples / Mr columns of the
// multilooked mosaic) by geocode_grid (edge rule Neighbours) and writes a georeferenced
// float32 GeoTIFF outPath.
// With `overlay`, also writes outPath with its last four characters replaced by ".png"
// (jet colours stretched between the minimum and maximum when `colour`, else grey over
// the mean +- 2 standard deviations; cells of value 0 transparent) and by ".kml". The
// files are written under temporary names and renamed together at the end. Throws the
// raster errors, "get driver by name failed" without GDAL's MEM or PNG driver, and
// ProcError when the KML cannot be written.
// With `finishing`, the picture, the KML and the renaming are done on a thread of their
// own (compressing the picture takes one core a while) and their failure reaches the
// caller from finishing->wait().
class GeocodeFinishing;
void geocode_raster(const BurstParams& mosaic, const Orbit& orbit, int multiAz, int multiRg, bool phase,
                    const DemSource& dem, const char* inPath, const char* outPath, bool overlay, bool colour,
                    GeocodeFinishing* finishing = nullptr);

// True when the files geocode_raster wrote for outPath are whole: the GeoTIFF and, with
// `overlay`, the picture: every block within its file, the last one read (raster_is_whole), and
// the KML is not empty and ends with its closing element. False otherwise, with
// "<file name>: <reason>" in `why` (the first file that is not whole). For a skip over
// geocoding done before: a file cut short or emptied by a crash is made again.
bool geocoded_files_are_whole(const std::string& outPath, bool overlay, std::string& why);

// The ends of geocode_raster calls running beside the caller's next steps. wait()
// waits for all of them and rethrows the first failure; the destructor waits as well
// (a failure then leaves its files unrenamed, as a failed call does). With `commit`, each
// call's complete set is handed to it instead of being committed by the call.
class GeocodeFinishing {
public:
    explicit GeocodeFinishing(SetCommit commit = {}) : commit_(std::move(commit)) {}
    ~GeocodeFinishing();
    GeocodeFinishing(const GeocodeFinishing&) = delete;
    GeocodeFinishing& operator=(const GeocodeFinishing&) = delete;

    void add(std::future<void> task) { tasks_.push_back(std::move(task)); }
    void wait();
    const SetCommit& commit() const { return commit_; }

private:
    SetCommit commit_;
    std::vector<std::future<void>> tasks_;
};

// Entry k (0..63) of the jet colour table as R, G, B.
std::array<std::uint8_t, 3> jet_colour(int k);

// The W x H RGBA picture of a geocoded raster (see geocode_raster), row after row.
std::vector<std::uint8_t> render_overlay(const matrix<real4>& values, bool colour);

// The KML GroundOverlay text for the picture pngName (a file name without folder) over
// the box north..south, west..east (degrees).
std::string overlay_kml(const std::string& pngName, double north, double south, double east, double west);
