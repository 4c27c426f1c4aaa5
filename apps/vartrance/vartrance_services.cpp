#include "apps/vartrance/vartrance_services.h"

#include "foundation/files.h"
#include "foundation/proc_error.h"
#include "interferogram/burst_cover.h"

VartranceServices default_vartrance_services()
{
    VartranceServices s;
    s.require_folder = [](const std::string& key, const std::string& path) { require_folder(key, path); };
    s.load_intf_pairs = [](ExternalUI*) {
        throw ProcError("Loading the pair list is not available in this build.");
    };
    s.load_master_bursts = [](ExternalUI* ui) {
        // Vartrance only draws the selection; it keeps none.
        SharedBurstSelection selection;
        load_master_bursts(ui, selection);
    };
    return s;
}
