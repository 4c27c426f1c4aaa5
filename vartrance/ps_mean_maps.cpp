/*
 * Produces the geocoded mean coherence and amplitude maps the PS display shows.
 * compute_ps_mean_maps computes meanCOH_multi.tif from the pairs and requires an existing
 * meanAMP_multi.tif. It then geocodes both onto the DEM grid and writes the _geocode.tif files
 * through PendingFiles. geocode_mean_maps geocodes one grid held in memory; both go through
 * geocode_mean, so they use the same geocoding options.
 */
#include "vartrance/ps_mean_maps.h"

#include <QString>

#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "interferogram/geocode.h"
#include "interferogram/mean_maps.h"
#include "vartrance/export_state.h"
#include "vartrance/product_scan.h"

namespace {

GeocodedGrid geocode_mean(const DemSource& dem, const BurstParams& params, const Orbit& orbit, int multiAz,
                          int multiRg, const matrix<real4>& radarGrid)
{
    // Both entry points call this helper, so one set of options yields the same kind of output
    // grid.
    return geocode_grid(params, orbit, multiAz, multiRg, false, dem, radarGrid, GeocodeEdge::LastCell);
}

} // namespace

void geocode_mean_maps(const DemSource& dem, const BurstParams& primaryParams,
                       const OrbitStateVectors& primaryStateVectors, int multiAz, int multiRg,
                       const matrix<real4>& radarGrid, matrix<real4>& geoGridOut, PsGridExtent& extentOut)
{
    GeocodedGrid g = geocode_mean(dem, primaryParams, fit_primary_orbit(primaryStateVectors), multiAz, multiRg,
                                  radarGrid);
    // The extent is taken before the values are moved out, because it reads their dimensions.
    extentOut = extent_from_grid(g.grid, static_cast<int>(g.values.lines()), static_cast<int>(g.values.pixels()));
    geoGridOut = std::move(g.values);
}

void compute_ps_mean_maps(const std::vector<std::string>& pairNames, const BurstParams& primaryParams,
                          const OrbitStateVectors& primaryStateVectors, const DemSource& dem,
                          const std::string& outputIntfListDir, int multiAz, int multiRg, PsGridExtent& extentOut,
                          ExternalUI* ui)
{
    if (ui) emit ui->appendShowText(QString("  Compute average coherence"));
    const std::string cohPath = path_join(outputIntfListDir, "meanCOH_multi.tif");
    compute_mean_coherence(primaryParams, multiAz, multiRg, outputIntfListDir, pairNames, cohPath);
    const std::string ampPath = path_join(outputIntfListDir, "meanAMP_multi.tif");
    if (!file_exists(ampPath))
        throw ProcError(strfmt("file don't exist: %s\nUse \"Tessellan.exe\" to generate meanAMP first.",
                               ampPath.c_str()));

    // Integer division gives the multilooked size, e.g. 25000 lines at multiAz 5 give 5000 rows;
    // the radar bands are read at this size.
    const int rows = primaryParams.lines / multiAz, cols = primaryParams.samples / multiRg;
    const Orbit orbit = fit_primary_orbit(primaryStateVectors);
    PendingFiles files;
    GeoGrid grid;
    int geoRows = 0, geoCols = 0;
    // The grid and size kept after the loop come from its last pass, meanAMP, and give the
    // returned extent.
    for (const char* name : {"meanCOH", "meanAMP"}) {
        const std::string base = path_join(outputIntfListDir, name);
        const matrix<real4> radar = read_float_band(base + "_multi.tif", cols, rows);
        const GeocodedGrid g = geocode_mean(dem, primaryParams, orbit, multiAz, multiRg, radar);
        geoRows = static_cast<int>(g.values.lines());
        geoCols = static_cast<int>(g.values.pixels());
        grid = g.grid;
        GdalImage out;
        // The file is created under the path files.add registers; files.commit after the loop
        // makes both maps final together.
        out.create(files.add(base + "_geocode.tif"), kGdalFloat32, geoCols, geoRows);
        out.setGeoWgs84(g.grid);
        out.writeBlock(0, 0, geoCols, geoRows, g.values);
        out.close();
    }
    files.commit();
    extentOut = extent_from_grid(grid, geoRows, geoCols);
}
