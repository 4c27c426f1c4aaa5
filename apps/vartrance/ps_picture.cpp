/*
 * Builds the PS picture and converts plot-space polygons to longitude and latitude.
 * make_ps_picture reads the mean coherence map whole and the mean amplitude map on that grid. It
 * then hands both to mark_ps_candidates, which clips the amplitudes and overwrites candidate cells
 * in place.
 */
#include "apps/vartrance/ps_picture.h"

#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"

void mark_ps_candidates(const matrix<real4>& coherence, matrix<real4>& amplitude, float cohThreshold,
                        const std::vector<GeoPoint>& polygon)
{
    const std::uint32_t rows = amplitude.lines(), cols = amplitude.pixels();
    if (coherence.lines() != rows || coherence.pixels() != cols)
        throw ProcError("the mean coherence and mean amplitude maps differ in size");
    // Empty grids return here, before the mean would divide by a zero cell count.
    if (rows == 0 || cols == 0) return;

    double sum = 0.0;
    for (std::uint32_t i = 0; i < rows; ++i)
        for (std::uint32_t j = 0; j < cols; ++j) sum += amplitude[i][j];
    // Worked numbers: a mean of 40 gives clip 100 and psValue about 111.1, so the clip level sits
    // at 0.9 of the 0..psValue scale.
    const float clip = float(2.5 * (sum / (double(rows) * double(cols))));
    const float psValue = clip / 0.9f;
    const bool usePolygon = polygon.size() >= 3;

    for (std::uint32_t i = 0; i < rows; ++i) {
        for (std::uint32_t j = 0; j < cols; ++j) {
            float& cell = amplitude[i][j];
            if (cell > clip) cell = clip;
            if (cell < 0.0f) cell = 0.0f;
            // A NaN coherence compares false, so it is never a candidate.
            if (coherence[i][j] > cohThreshold && (!usePolygon || point_in_polygon(polygon, j, i))) cell = psValue;
        }
    }
    // Set after the loop, so even a picture with no candidates spans 0..psValue.
    amplitude[0][0] = psValue;
}

matrix<real4> make_ps_picture(const std::string& outputIntfListDir, float cohThreshold,
                              const std::vector<GeoPoint>& polygon)
{
    const matrix<real4> coherence = read_float_band(outputIntfListDir + "/meanCOH_geocode.tif");
    // Both maps lie on one grid: the amplitude block of the coherence map's size.
    matrix<real4> picture = read_float_band(outputIntfListDir + "/meanAMP_geocode.tif",
                                            int(coherence.pixels()), int(coherence.lines()));
    mark_ps_candidates(coherence, picture, cohThreshold, polygon);
    return picture;
}

std::vector<GeoPoint> plot_polygon_to_geo(const std::vector<GeoPoint>& plotPolygon, const PsGridExtent& extent)
{
    std::vector<GeoPoint> geo;
    geo.reserve(plotPolygon.size());
    for (const GeoPoint& p : plotPolygon) {
        const float x = float(p.lon), y = float(p.lat);
        // Example: lonMin 100, lonStep 0.01 and x 50 give lon 100.5. y grows downward, so latitude
        // falls from latMax as rows increase.
        geo.push_back({float(x * extent.lonStep + extent.lonMin), float(extent.latMax - y * extent.latStep)});
    }
    return geo;
}
