#pragma once
// Burst geometry from the product records: the BurstParams of one burst, lookups in the
// annotation geolocation grid, burst centres through the orbit, and the search for the
// burst of another acquisition that covers the same ground as a primary burst.
#include <vector>

#include "foundation/burst_params.h"
#include "foundation/orbit.h"
#include "s1/records.h"

// Whether the per-burst DEM-to-SAR offsets move the burst's start times (Coregan) or are
// ignored (Tessellan works with the uncorrected times).
enum class BurstTiming { Corrected, Uncorrected };

// Fills every field of `params` for burst `burst` (0-based, below burstCount) of `subswath`.
// The centre is the ECEF point of the burst centre (burstCentreLat/Lon) at height 0.
void get_burst_params(const SubswathRecord& subswath, BurstParams& params, int burst,
                      BurstTiming timing = BurstTiming::Corrected);

// Bracketing cell of the geolocation grid of subswath 1..3 (1-based) around (azimuth time,
// one-way range time). Columns are searched in the first grid row. row0 = row1 = -1 when no
// row brackets the time; a grid with fewer than two columns gives col0 = col1 = 0.
void locate_in_geolocation_grid(const SceneRecord& scene, double azimuthTime, double rangeTime,
                                int subswathNumber, GeoGridCell& cell);

// Fills burstCentreLat/Lon (degrees) of every burst of the three subswaths: the ground point
// at height 0 of the burst's middle line and sample, found from the scene centre.
void compute_burst_centres(SceneRecord& scene, const Orbit& orbit);

// The burst of `products` (one secondary date, caller's order), subswath `subswathIndex`
// (0-based), whose centre lies within the candidate's tolerances of (centreLon, centreLat):
// samplesPerBurst / 5 * rangePixelSpacing / 1e5 degrees in longitude and
// linesPerBurst / 2 * azimuthPixelSpacing / 1e5 degrees in latitude (both strict).
// Of several, the one nearest in latitude; on a tie the first in scan order.
// Returns false and leaves the outputs untouched when no burst matches.
bool match_burst(double centreLon, double centreLat, const std::vector<SceneRecord>& products, int subswathIndex,
                 int& productIndex, int& burstIndex);
bool match_burst(double centreLon, double centreLat, const SceneRecord* products, int productCount,
                 int subswathIndex, int& productIndex, int& burstIndex);
