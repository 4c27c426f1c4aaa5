#include "apps/tessellan/tessellan_services.h"

#include "foundation/files.h"
#include "foundation/proc_error.h"
#include "interferogram/burst_cover.h"
#include "interferogram/pair_list.h"

TessellanServices default_tessellan_services()
{
    TessellanServices s;
    s.require_folder = [](const std::string& key, const std::string& path) { require_folder(key, path); };
    s.build_intf_list = [](ExternalUI* ui) { build_intf_list(ui); };
    s.load_master_bursts = [](ExternalUI* ui, SharedBurstSelection& selection) { load_master_bursts(ui, selection); };
    // The interferogram chain's run driver is not part of this build yet.
    s.run_interferogram_processing = [](int, ExternalUI*, SharedBurstSelection&) {
        throw ProcError("The interferogram processing run is not available in this build.");
    };
    return s;
}
