/*
 * Wraps the shared radar-coding and geocoding routines for the PS export. radar_code_dem hands the
 * DEM and the primary geometry straight to compute_radar_llh. ps_grid_extent fits the primary
 * orbit, opens the DEM, takes the DEM window over the image and turns the geocoding grid into a
 * PsGridExtent through extent_from_grid.
 */
#include "vartrance/dem_radarcode.h"

#include "foundation/dem_window.h"
#include "foundation/gdal_image.h"
#include "interferogram/geocode.h"
#include "interferogram/mosaic_radarcode.h"
#include "vartrance/product_scan.h"

void radar_code_dem(const std::string& demPath, const BurstParams& primaryParams,
                    const OrbitStateVectors& primaryStateVectors, int multiAz, int multiRg,
                    const std::string& outlatPath, const std::string& outlonPath, const std::string& outdemPath,
                    ExternalUI* ui)
{
    compute_radar_llh(demPath, primaryParams, primaryStateVectors, multiAz, multiRg, outlatPath.c_str(),
                      outlonPath.c_str(), outdemPath.c_str(), nullptr, nullptr, ui);
}

void ps_grid_extent(const DemSource& demSource, const BurstParams& primaryParams,
                    const OrbitStateVectors& primaryStateVectors, int, int, PsGridExtent& extentOut)
{
    const Orbit orbit = fit_primary_orbit(primaryStateVectors);
    DemRaster dem;
    dem.open(demSource);
    // The window's row and column counts become the extent's node counts, while geocode_geo_grid
    // supplies the first node and the posting.
    const DemWindow window = geocode_dem_window(dem, primaryParams, orbit);
    extentOut = extent_from_grid(geocode_geo_grid(window, dem), window.rows(), window.cols());
}

PsGridExtent extent_from_grid(const GeoGrid& grid, int rows, int cols)
{
    PsGridExtent e;
    e.latMax = grid.north;
    e.lonMin = grid.west;
    e.latStep = grid.latStep;
    e.lonStep = grid.lonStep;
    e.rows = rows;
    e.cols = cols;
    return e;
}
