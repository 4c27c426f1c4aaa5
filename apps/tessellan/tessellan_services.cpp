/*
 * Builds the production TessellanServices. Each member is a lambda that passes its arguments
 * unchanged to the free function of the same name from the included interferogram and file
 * headers. Callers may replace any member with their own function.
 */
#include "apps/tessellan/tessellan_services.h"

#include "foundation/files.h"
#include "interferogram/burst_cover.h"
#include "interferogram/intf_run.h"
#include "interferogram/pair_list.h"

TessellanServices default_tessellan_services()
{
    TessellanServices s;
    s.require_folder = [](const std::string& key, const std::string& path) { require_folder(key, path); };
    s.build_intf_list = [](ExternalUI* ui) { build_intf_list(ui); };
    s.load_master_bursts = [](ExternalUI* ui, SharedBurstSelection& selection) { load_master_bursts(ui, selection); };
    s.run_interferogram_processing = [](int mode, ExternalUI* ui, SharedBurstSelection& selection) {
        run_interferogram_processing(mode, ui, selection);
    };
    return s;
}
