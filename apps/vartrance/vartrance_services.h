#pragma once
// The processing calls of Vartrance's tasks, as replaceable functions: the window takes
// them as a parameter, so that tests run the window with processing of their own.
#include <functional>
#include <string>
#include <vector>

#include "foundation/polygon.h"

class ExternalUI;
struct PsExportState;
struct PsGridExtent;

struct VartranceServices {
    // Refuses an empty path with "Please select the corresponding path of \"<key>\"";
    // creates a missing folder (one level).
    std::function<void(const std::string& key, const std::string& path)> require_folder;
    // Builds the pair list from the parameter store and fills the pair table through the
    // hub; throws when there is no pair.
    std::function<void(ExternalUI*)> load_intf_pairs;
    // Draws the footprints of the primary bursts and colours the processed ones.
    std::function<void(ExternalUI*)> load_master_bursts;

    // The PS display's preparation: the pairs of IntfListFormatConvert.txt, the primary
    // geometry and the folders, from the parameter store; the state changes only when all
    // of it succeeded.
    std::function<void(PsExportState&, ExternalUI*)> prepare_master_geometry;
    // The primary's radar-coded latitude, longitude and height grids, written into the
    // StaMPS folder as outlat.dat, outlon.dat and outdem.dat.
    std::function<void(const PsExportState&, const std::string& outputStampsDir)> radar_code_dem;
    // The grid of the geocoded mean maps.
    std::function<void(const PsExportState&, PsGridExtent&)> ps_grid_extent;
    // The mean coherence and the geocoded mean coherence and amplitude maps, written into
    // outputIntfListDir, and their grid.
    std::function<void(const PsExportState&, const std::string& outputIntfListDir, PsGridExtent&, ExternalUI*)>
        compute_mean_maps;
    // The StaMPS input files of the candidates into outputStampsDir.
    std::function<void(const PsExportState&, const std::string& outputStampsDir, float cohThreshold,
                       const std::vector<GeoPoint>& psPolygonGeo, ExternalUI*)>
        export_stamps;
};

// The processing library's functions.
VartranceServices default_vartrance_services();
