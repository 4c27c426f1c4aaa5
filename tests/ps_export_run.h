#pragma once
// Vartrance's export tasks on a project Tessellan has processed, without its window: for
// the tests of the chain's last step.
//
//   testsupport::run_ps_export(resultDir, stampsDir, 0.85f, state, extent, rec);
#include <string>
#include <vector>

#include "apps/vartrance/vartrance_services.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "interferogram/pair_list.h"
#include "tests/coregan_run.h"
#include "vartrance/dem_radarcode.h"
#include "vartrance/export_state.h"

namespace testsupport {

// As the window runs them once its pair table was saved, through the processing calls it
// is given (default_vartrance_services): the table of Tessellan's pairs
// (resultDir/IntfList.txt) as IntfListFormatConvert.txt, the primary geometry, the radar
// coding of the DEM into stampsDir, the mean maps and the StaMPS files of the candidates
// above `threshold` into stampsDir.
inline void run_ps_export(const std::string& resultDir, const std::string& stampsDir, float threshold,
                          PsExportState& state, PsGridExtent& extent, Recorder& rec)
{
    std::vector<std::string> table;
    for (const IntfPair& p : read_intf_list(resultDir + "/IntfList.txt"))
        table.push_back(std::to_string(p.date1) + "-" + std::to_string(p.date2));
    write_crlf_lines(resultDir + "/IntfListFormatConvert.txt", table);
    set_param("outputStamps_dir", stampsDir);
    ExternalUI hub;
    connect_all(hub, rec);
    const VartranceServices services = default_vartrance_services();
    run_on_worker(rec, [&] {
        services.prepare_master_geometry(state, &hub);
        services.radar_code_dem(state, stampsDir);
        services.compute_mean_maps(state, state.outputIntfListDir, extent, &hub);
        services.export_stamps(state, stampsDir, threshold, {}, &hub);
    });
}

} // namespace testsupport
