/*
 * Binds each processing call of VartranceServices to the processing library's function, so the
 * window's tasks run the real processing unless a test passes services of its own. Each lambda
 * only forwards the PsExportState fields it needs and keeps no state between calls.
 */
#include "apps/vartrance/vartrance_services.h"

#include "foundation/files.h"
#include "interferogram/burst_cover.h"
#include "vartrance/dem_radarcode.h"
#include "vartrance/export_state.h"
#include "vartrance/pair_loading.h"
#include "vartrance/ps_mean_maps.h"

VartranceServices default_vartrance_services()
{
    VartranceServices s;
    s.require_folder = [](const std::string& key, const std::string& path) { require_folder(key, path); };
    s.load_intf_pairs = [](ExternalUI* ui) { load_intf_pairs(ui); };
    s.load_master_bursts = [](ExternalUI* ui) {
        // Vartrance only draws the selection; it keeps none.
        SharedBurstSelection selection;
        load_master_bursts(ui, selection);
    };
    s.prepare_master_geometry = [](PsExportState& state, ExternalUI* ui) { state.prepare_master_geometry(ui); };
    s.radar_code_dem = [](const PsExportState& st, const std::string& stampsDir) {
        // The three output grids get fixed names inside stampsDir; the caller chooses only the
        // folder.
        radar_code_dem(st.demPath, st.primaryParams, st.primaryStateVectors, st.multiAz, st.multiRg,
                       stampsDir + "/outlat.dat", stampsDir + "/outlon.dat", stampsDir + "/outdem.dat");
    };
    s.ps_grid_extent = [](const PsExportState& st, PsGridExtent& extent) {
        ps_grid_extent(st.geocodingDem, st.primaryParams, st.primaryStateVectors, st.multiAz, st.multiRg, extent);
    };
    s.compute_mean_maps = [](const PsExportState& st, const std::string& intfDir, PsGridExtent& extent,
                             ExternalUI* ui) {
        // The pair names and geometry come from the state that prepare_master_geometry filled, so
        // that call must run first on the same state.
        compute_ps_mean_maps(st.pairNames, st.primaryParams, st.primaryStateVectors, st.geocodingDem, intfDir, st.multiAz,
                             st.multiRg, extent, ui);
    };
    s.export_stamps = [](const PsExportState& st, const std::string& stampsDir, float threshold,
                         const std::vector<GeoPoint>& polygon, ExternalUI* ui) {
        st.export_stamps(stampsDir, threshold, polygon, ui);
    };
    return s;
}
