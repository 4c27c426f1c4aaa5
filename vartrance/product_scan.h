#pragma once
// The primary acquisition as the PS export sees it: the radar geometry of the mosaic of
// the bursts the interferogram chain processed (the bursts flagged in its burst cover)
// and one orbit over all the primary products of the date.
//
// The products are read, ordered and merged exactly as the interferogram chain does
// (load_primary_geometry), so the export's grid is the grid of the chain's rasters.
#include <string>

#include "foundation/burst_params.h"
#include "foundation/orbit.h"
#include "s1/records.h"

class ExternalUI;

// Lists the products of `masterdataDir` (acquisition order), reads them with their orbits
// from `preciseOrbitDir` and gives the primary date (yyyymmdd of the first product), the
// mosaic of the bursts `selection` flags in subswaths firstSubswath..lastSubswath (0-based)
// and the state vectors of all products merged on one 10 s grid. The notice that no orbit
// file covers a product goes to ui's log (ui may be null). Throws "can not find S1 image in
// diractory : %s \n" for a folder without products, and the readers', orbit and mosaic
// errors.
void scan_s1_images(const std::string& masterdataDir, const std::string& preciseOrbitDir,
                    const BurstSelection& selection, int firstSubswath, int lastSubswath, std::string& primaryDate,
                    BurstParams& primaryParams, OrbitStateVectors& primaryStateVectors, ExternalUI* ui = nullptr);

// The primary orbit fitted to `stateVectors` with the automatic polynomial degree. Throws
// "can not fit the primary orbit: <reason>" when the list cannot be fitted.
Orbit fit_primary_orbit(const OrbitStateVectors& stateVectors);
