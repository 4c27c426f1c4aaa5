#include "vartrance/pair_loading.h"

#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "interferogram/pair_list.h"
#include "vartrance/export_state.h"

void load_intf_pairs(ExternalUI* ui)
{
    // The baselines are read from the coregistration's burst folders: a commit a kill cut
    // short in one of them is put right first.
    const std::string outputDir = get_param("output_dir");
    if (!outputDir.empty()) {
        const std::string burstDir = path_join(outputDir, "BurstInterferogram");
        std::vector<std::string> dates;
        list_folder_names(burstDir, dates);
        settle_burst_folders(burstDir, dates, ui);
    }
    build_intf_list(ui, PairListUse::Vartrance);
}
