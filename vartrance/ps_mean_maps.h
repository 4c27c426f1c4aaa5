#pragma once
// The mean maps of the PS export: the mean coherence of the pairs being exported on the
// multilooked primary grid, and the mean coherence and mean amplitude geocoded onto the
// DEM's latitude/longitude grid for the PS display.
//
// Files in the result folder (one-band float32 GeoTIFF): meanCOH_multi.tif (written),
// meanAMP_multi.tif (read; made by the interferogram program), meanCOH_geocode.tif and
// meanAMP_geocode.tif (written, georeferenced on the grid of PsGridExtent).
#include <string>
#include <vector>

#include "foundation/burst_params.h"
#include "foundation/matrix.h"
#include "foundation/orbit.h"
#include "vartrance/dem_radarcode.h"

class ExternalUI;

// Averages <outputIntfListDir>/<pair>/coh_multi.tif over pairNames into meanCOH_multi.tif,
// then geocodes it and meanAMP_multi.tif into meanCOH_geocode.tif and meanAMP_geocode.tif
// and fills extentOut with their grid. Reports "  Compute average coherence" through ui
// (may be null). Throws "file don't exist: %s\nUse \"Tessellan.exe\" to generate meanAMP
// first." (after meanCOH_multi.tif was written) when meanAMP_multi.tif is missing, and
// the raster, DEM and orbit errors.
void compute_ps_mean_maps(const std::vector<std::string>& pairNames, const BurstParams& primaryParams,
                          const OrbitStateVectors& primaryStateVectors, const DemSource& dem,
                          const std::string& outputIntfListDir, int multiAz, int multiRg, PsGridExtent& extentOut,
                          ExternalUI* ui);

// Resamples one grid of lines / multiAz rows x samples / multiRg columns in the primary's
// radar geometry onto the DEM's latitude/longitude grid over the image (see
// ps_grid_extent): every node takes its DEM height, its radar position, and there the
// bilinear interpolation of the four surrounding cells; a node whose position falls on the
// last row or column of the grid takes the grid's last cell (bottom-right); nodes outside
// the image hold 0.
void geocode_mean_maps(const DemSource& dem, const BurstParams& primaryParams,
                       const OrbitStateVectors& primaryStateVectors, int multiAz, int multiRg,
                       const matrix<real4>& radarGrid, matrix<real4>& geoGridOut, PsGridExtent& extentOut);
