#pragma once
// Height, latitude and longitude of every cell of the multilooked primary grid for the
// StaMPS export, and the geographic grid of the geocoded mean maps the PS display shows.
#include <string>

#include "foundation/burst_params.h"
#include "foundation/gdal_image.h"
#include "foundation/orbit.h"

class ExternalUI;

// The geographic grid of the geocoded mean maps: node (i, j) lies at latitude
// latMax - i x latStep and longitude lonMin + j x lonStep (degrees, the DEM's posting),
// rows x cols nodes.
struct PsGridExtent {
    double latMax = 0;
    double lonMin = 0;
    double latStep = 0;
    double lonStep = 0;
    int rows = 0;
    int cols = 0;
};

// Radar-codes the DEM onto the grid of lines / multiAz rows and samples / multiRg columns
// of the primary mosaic and writes the three raw float32 grids (row after row; cells no
// triangle of DEM posts covers hold 0): heights (m) to outdemPath, latitudes and
// longitudes (degrees) to outlatPath and outlonPath. No angle files. Progress goes to ui's
// log (ui may be null). Each file appears once complete. Throws ProcError when the DEM
// does not cover the image with its terrain margins ("the size of dem is smaller than it
// is needed \n"), when an output file cannot be created ("binary file %s  %s  %s create
// error !\n", lat, lon, dem), for bad look factors, and the DEM and range-Doppler errors.
void radar_code_dem(const std::string& demPath, const BurstParams& primaryParams,
                    const OrbitStateVectors& primaryStateVectors, int multiAz, int multiRg,
                    const std::string& outlatPath, const std::string& outlonPath, const std::string& outdemPath,
                    ExternalUI* ui = nullptr);

// The grid of the geocoded mean maps (on the geocoding's DEM, run_dems, as the
// interferogram chain's geocoded maps): the DEM posts over the image's footprint at height
// 0, widened by one DEM step and by the ground shift of the image centre between height 0
// and 1.5 x the highest terrain under the footprint. The look factors are not used.
// Throws the DEM and range-Doppler errors.
void ps_grid_extent(const DemSource& dem, const BurstParams& primaryParams,
                    const OrbitStateVectors& primaryStateVectors, int multiAz, int multiRg,
                    PsGridExtent& extentOut);

// The extent of a grid of rows x cols nodes whose first node and posting `grid` gives.
PsGridExtent extent_from_grid(const GeoGrid& grid, int rows, int cols);
