/*
 * Cuts the user's elevation GeoTIFF down to the selected primary bursts and keeps track of whether
 * a geoid-corrected copy belongs to the cut it sits beside. list_burst_footprints turns each
 * burst's four corners into latitude and longitude with its product's orbit. cut_dem walks those
 * footprints in the same order as the selection bits to find the selected extent, adds the
 * margins, checks that the source covers it, thins it to 3 arc-seconds and writes it with a fresh
 * mark. dem_cut_tags and geoid_dem_state read that mark back, so a correction can be tied to the
 * exact cut it was made from.
 */
#include "coreg/dem_cut.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/orbit.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "s1/burst_geometry.h"
#include "s1/records.h"

namespace {

constexpr double kRadToDeg = 180.0 / 3.141592653589793;
constexpr double kOneArcSecond_deg = 0.00027777777;
constexpr double kThreeArcSeconds_deg = 0.0008333333;
// The source steps must lie within this many degrees of 1 or 3 arc-seconds in both directions, or
// cut_dem refuses the raster.
constexpr double kResolutionTolerance_deg = 1e-5;
constexpr const char* kCutMarkKey = "DEM_CUT_ID";

// A value no other cut gets: 128 random bits with the time, in hexadecimal.
std::string new_cut_mark()
{
    std::random_device random;
    // The clock's tick unit depends on the implementation; it only varies the mark and is never
    // read back as a time.
    const auto now = static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count());
    return strfmt("%08x%08x%08x%08x-%llx", random(), random(), random(), random(), now);
}

} // namespace

void list_burst_footprints(const std::vector<SceneRecord>& scenes, const std::vector<Orbit>& orbits,
                           std::vector<burst_geo>& footprints)
{
    // Extra orbits are ignored; orbit s is used with product s.
    if (orbits.size() < scenes.size()) throw ProcError("burst footprints need one orbit per product \n");
    const Ellipsoid ell;
    // Ids continue from whatever the vector already holds, so appending to a non-empty list keeps
    // every id unique.
    std::int32_t id = static_cast<std::int32_t>(footprints.size());
    // Subswath is the outer loop and product the inner one; cut_dem and the selection bits rely on
    // this order.
    for (int sw = 0; sw < 3; ++sw)
        for (size_t s = 0; s < scenes.size(); ++s) {
            const SubswathRecord& subswath = scenes[s].subswaths[sw];
            for (int b = 0; b < subswath.burstCount; ++b) {
                BurstParams bp;
                get_burst_params(subswath, bp, b);
                // Corners are zero-based line and pixel positions: a burst of 1500 lines by 25000
                // samples ends at (1499, 24999).
                const double corners[4][2] = {
                    {0.0, 0.0}, {0.0, bp.samples - 1.0}, {bp.lines - 1.0, bp.samples - 1.0}, {bp.lines - 1.0, 0.0}};
                float lat[4], lon[4];
                for (int k = 0; k < 4; ++k) {
                    double la, lo;
                    lp2ell(corners[k][0], corners[k][1], ell, bp, orbits[s], la, lo, 0.0);
                    lat[k] = static_cast<float>(la * kRadToDeg);
                    lon[k] = static_cast<float>(lo * kRadToDeg);
                }
                burst_geo g;
                g.id = id++;
                g.lon1 = lon[0], g.lat1 = lat[0];
                g.lon2 = lon[1], g.lat2 = lat[1];
                g.lon3 = lon[2], g.lat3 = lat[2];
                g.lon4 = lon[3], g.lat4 = lat[3];
                footprints.push_back(g);
            }
        }
}

void cut_dem(const std::vector<SceneRecord>& scenes, const std::vector<Orbit>& orbits, std::string demPath,
             std::string outPath, const BurstSelection& selection, ExternalUI* ui)
{
    std::vector<burst_geo> footprints;
    list_burst_footprints(scenes, orbits, footprints);

    // Extent of the selected bursts.
    float maxLat = -90.0f, minLat = 90.0f, maxLon = -180.0f, minLon = 180.0f;
    bool any = false, acrossAntimeridian = false;
    // index counts every footprint, selected or not, so it stays in step with the list built
    // above.
    size_t index = 0;
    for (int sw = 0; sw < 3; ++sw) {
        const std::vector<bool>& flags = selection.subswath(sw);
        size_t bursts = 0;
        for (const SceneRecord& scene : scenes) bursts += static_cast<size_t>(scene.subswaths[sw].burstCount);
        for (size_t n = 0; n < bursts; ++n, ++index) {
            // Bits past the end of a subswath's flags count as unselected.
            if (n >= flags.size() || !flags[n]) continue;
            const burst_geo& g = footprints[index];
            const float lats[4] = {g.lat1, g.lat2, g.lat3, g.lat4}, lons[4] = {g.lon1, g.lon2, g.lon3, g.lon4};
            maxLat = std::max(maxLat, *std::max_element(lats, lats + 4));
            minLat = std::min(minLat, *std::min_element(lats, lats + 4));
            maxLon = std::max(maxLon, *std::max_element(lons, lons + 4));
            minLon = std::min(minLon, *std::min_element(lons, lons + 4));
            // A burst is a few tens of kilometres wide: corners more than 180 degrees
            // apart in longitude lie on both sides of the 180-degree meridian.
            if (*std::max_element(lons, lons + 4) - *std::min_element(lons, lons + 4) > 180.0f)
                acrossAntimeridian = true;
            any = true;
        }
    }
    if (!any) throw ProcError("no burst is selected, the DEM can not be cut \n");

    // Margins of 0.2 degree in latitude and 0.5 degree in longitude: a maximum latitude of 45.3
    // gives a top of 45.5.
    const float top = static_cast<float>(maxLat + 0.2);
    const float bottom = static_cast<float>(minLat - 0.2);
    const float left = static_cast<float>(minLon - 0.5);
    const float right = static_cast<float>(maxLon + 0.5);

    DemRaster dem;
    dem.open(demPath, DemRaster::OpenMessage::Image);
    const double west = dem.west, dx = dem.lonStep, north = dem.north, dy = dem.latStep;
    const int cols = dem.width, rows = dem.height;
    // north and west are the positions of the first row and column, so south and east are those of
    // the last ones.
    const double south = north - (rows - 1) * dy, east = west + (cols - 1) * dx;
    if (ui) emit ui->addDEMPolyline({north, west, north, east, south, east, south, west});

    // The antimeridian check comes after the outline is sent, so the user still sees the source's
    // extent.
    if (acrossAntimeridian)
        throw ProcError("the selected bursts cross the 180 degree meridian, the DEM can not be cut across it \n");

    // Rows are rounded outward: with north 46.0, top 45.5 and dy of one arc-second, firstRow =
    // floor(0.5 / 0.000277…) = 1800.
    const double firstRowD = std::floor((north - top) / dy);
    const double lastRowD = std::ceil((north - bottom) / dy);
    const double firstColD = std::floor((left - west) / dx);
    const double lastColD = std::ceil((right - west) / dx);
    // Every needed row and column must lie inside the raster; lastRowD equal to rows already lies
    // one row past its end.
    if (firstRowD < 0 || lastRowD >= rows || firstColD < 0 || lastColD >= cols) {
        std::string text = "For the security of calculation, dem needs a larger scope!\n\n";
        if (firstRowD < 0) text += strfmt("needs %f degrees more on the top.\n", top - north);
        if (lastRowD >= rows) text += strfmt("needs %f degrees more on the bottom.\n", (lastRowD - rows) * dy);
        if (firstColD < 0) text += strfmt("needs %f degrees more on the left.\n", west - left);
        if (lastColD >= cols) text += strfmt("needs %f degrees more on the right.\n", (lastColD - cols) * dx);
        throw ProcError(text);
    }
    const int firstRow = static_cast<int>(firstRowD), firstCol = static_cast<int>(firstColD);
    const int nRows = static_cast<int>(lastRowD) - firstRow + 1, nCols = static_cast<int>(lastColD) - firstCol + 1;

    auto near = [](double step, double target) { return std::fabs(step - target) < kResolutionTolerance_deg; };
    // A 1 arc-second source keeps every third sample and a 3 arc-second source keeps every sample,
    // so the output is always at 3 arc-seconds.
    int thin = 0;
    if (near(dy, kOneArcSecond_deg) && near(dx, kOneArcSecond_deg))
        thin = 3;
    else if (near(dy, kThreeArcSeconds_deg) && near(dx, kThreeArcSeconds_deg))
        thin = 1;
    else
        throw_proc_error("not 90 or 30 meter DEM %s \n", demPath.c_str());

    const matrix<int16> window = dem.readBlock(firstCol, firstRow, nCols, nRows);
    dem.close();
    // Integer division drops a trailing partial step: 1801 rows thinned by 3 give 600 rows, taken
    // from window rows 0, 3, …, 1797.
    matrix<int16> out(static_cast<std::uint32_t>(nRows / thin), static_cast<std::uint32_t>(nCols / thin));
    for (std::uint32_t i = 0; i < out.lines(); ++i)
        for (std::uint32_t j = 0; j < out.pixels(); ++j) out[i][j] = window[i * thin][j * thin];

    GeoGrid grid;
    // The grid origin is the first sample read, and the steps grow by the thinning factor.
    grid.west = west + firstCol * dx;
    grid.north = north - firstRow * dy;
    grid.lonStep = thin * dx;
    grid.latStep = thin * dy;
    // Each write carries a new mark, so a geoid correction made from an earlier cut no longer
    // matches this one.
    write_int16_geotiff(outPath, out, grid, {{kCutMarkKey, new_cut_mark()}});
}

std::string current_dem_path(const std::string& outputDir, bool geoidCorrected)
{
    return outputDir + (geoidCorrected ? "/dem90_geoid.tif" : "/dem90.tif");
}

RasterTags dem_cut_tags(const std::string& cutPath)
{
    const std::string mark = raster_tag(cutPath, kCutMarkKey);
    // An unmarked cut yields no tags, so its correction is written without a mark.
    if (mark.empty()) return {};
    return {{kCutMarkKey, mark}};
}

GeoidDemState geoid_dem_state(const std::string& outputDir)
{
    const std::string cut = current_dem_path(outputDir, false), corrected = current_dem_path(outputDir, true);
    // A missing correction decides the state before the cut is looked at.
    if (!file_exists(corrected)) return GeoidDemState::Missing;
    if (!file_exists(cut)) return GeoidDemState::Stale;
    const std::string cutMark = raster_tag(cut, kCutMarkKey), correctedMark = raster_tag(corrected, kCutMarkKey);
    // A marked cut's correction carries its mark, and a marked correction was made from a
    // marked cut: where either file has a mark, the marks alone decide, whatever the times
    // (a file copied back keeps its content but not its age).
    if (!cutMark.empty() || !correctedMark.empty())
        return cutMark == correctedMark ? GeoidDemState::Current : GeoidDemState::Stale;
    // Two files without marks (written by earlier versions): the correction is written
    // after the cut it was made from, and a later cut is newer than it.
    std::error_code e1, e2;
    const auto cutTime = std::filesystem::last_write_time(cut, e1);
    const auto correctedTime = std::filesystem::last_write_time(corrected, e2);
    // If either modification time cannot be read, the correction is treated as stale.
    if (e1 || e2) return GeoidDemState::Stale;
    return correctedTime >= cutTime ? GeoidDemState::Current : GeoidDemState::Stale;
}
