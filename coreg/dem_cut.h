#pragma once
// The DEM cut-out of a coregistration run: the user's elevation GeoTIFF cut down to the
// selected primary bursts plus a safety margin (0.2 degree north and south, 0.5 degree
// east and west) and written as dem90.tif at 3 arc-seconds (a 1 arc-second source is
// thinned to every third sample; a 3 arc-second source is copied).
//
// Footprints are listed subswath by subswath (IW1..IW3), within a subswath product by
// product in the given order and burst by burst; the n-th selection bit of subswath s
// belongs to the footprint after the bursts of the earlier subswaths.
#include <string>
#include <vector>

#include "foundation/burst_geo.h"
#include "foundation/gdal_image.h"

struct SceneRecord;
struct BurstSelection;
class Orbit;
class ExternalUI;

// Appends one footprint per burst of `scenes` (with their orbits, same order): the
// corners (first line, first pixel), (first line, last pixel), (last line, last pixel),
// (last line, first pixel) at height 0, degrees as float32, id the running index over
// the whole list from 0.
void list_burst_footprints(const std::vector<SceneRecord>& scenes, const std::vector<Orbit>& orbits,
                           std::vector<burst_geo>& footprints);

// Cuts `demPath` to the selected bursts with their margins and writes `outPath`
// (Int16, no no-data value set, WGS84; voids and a source no-data value become -32768).
// The source's outline (north-west, north-east, south-east, south-west corners as
// lat, lon pairs) goes to ui->addDEMPolyline as soon as the source is open, before any
// check (ui may be null). Throws, writing nothing:
//   "no burst is selected, the DEM can not be cut \n";
//   "can not open image file: %s \n" (demPath), and DemRaster's refusals of rotated
//   or flipped rasters;
//   a refusal of a footprint across the 180-degree meridian;
//   "For the security of calculation, dem needs a larger scope!\n\n" followed by a
//   line "needs %f degrees more on the top|bottom|left|right.\n" per short side;
//   "not 90 or 30 meter DEM %s \n" (demPath) for other resolutions;
//   "get driver by name failed\n", "can not open image file: %s \n" (outPath).
void cut_dem(const std::vector<SceneRecord>& scenes, const std::vector<Orbit>& orbits, std::string demPath,
             std::string outPath, const BurstSelection& selection, ExternalUI* ui);

// The elevation model a coregistration run in `outputDir` made its products with: the
// cut "dem90.tif", or its geoid-corrected version "dem90_geoid.tif" when the geoid
// correction ran. Later steps that place the products on the ground read the same file.
std::string current_dem_path(const std::string& outputDir, bool geoidCorrected);

// Every cut carries a mark of its own (metadata item "DEM_CUT_ID"), and the geoid
// correction copies the mark of the cut it was made from. The mark of the cut at
// `cutPath` as tags to write (none when it has no mark).
RasterTags dem_cut_tags(const std::string& cutPath);

// Whether dem90_geoid.tif in `outputDir` is the geoid correction of the dem90.tif there:
// Missing without it; Current when both carry the same mark, or, when neither has one
// (files of earlier versions), when it is not older than dem90.tif; Stale otherwise: a
// different mark, a marked file beside an unmarked one whatever their times (a marked
// cut's correction always carries its mark, a marked correction never belongs to an
// unmarked cut), an older unmarked correction, and a missing dem90.tif. A coregistration
// run that cuts a DEM without the correction removes dem90_geoid.tif; earlier versions
// left it beside the new cut.
enum class GeoidDemState { Missing, Current, Stale };
GeoidDemState geoid_dem_state(const std::string& outputDir);
