#pragma once
// Vartrance's export tasks on a project Tessellan has processed, without its window: for
// the tests of the chain's last step.
//
//   testsupport::run_ps_export(resultDir, stampsDir, 0.85f, state, extent, rec);
#include <string>
#include <vector>

#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "interferogram/pair_list.h"
#include "tests/coregan_run.h"
#include "vartrance/dem_radarcode.h"
#include "vartrance/export_state.h"
#include "vartrance/ps_mean_maps.h"

namespace testsupport {

// As the window runs them once its pair table was saved: the table of Tessellan's pairs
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
    run_on_worker(rec, [&] {
        state.prepare_master_geometry(&hub);
        radar_code_dem(state.demPath, state.primaryParams, state.primaryStateVectors, state.multiAz, state.multiRg,
                       stampsDir + "/outlat.dat", stampsDir + "/outlon.dat", stampsDir + "/outdem.dat", &hub);
        compute_ps_mean_maps(state.pairNames, state.primaryParams, state.primaryStateVectors, state.geocodingDem,
                             state.outputIntfListDir, state.multiAz, state.multiRg, extent, &hub);
        state.export_stamps(stampsDir, threshold, {}, &hub);
    });
}

} // namespace testsupport
