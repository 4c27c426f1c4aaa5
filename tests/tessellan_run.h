#pragma once
// Tessellan's run on a Coregan project, without its window: for the tests of the chain
// and of the programs that read its results.
//
//   project.set_tessellan_params(resultDir, 2, 8, 24);
//   testsupport::run_tessellan(0, rec);   // pair list by time window, primary bursts, run
#include <string>

#include "foundation/external_ui.h"
#include "interferogram/burst_cover.h"
#include "interferogram/intf_run.h"
#include "interferogram/pair_list.h"
#include "tests/coregan_run.h"

namespace testsupport {

// Tessellan's run task: the pair list (mode 0 only), the primary bursts, the run.
inline void run_tessellan(int mode, Recorder& rec)
{
    ExternalUI hub;
    connect_all(hub, rec);
    SharedBurstSelection selection;
    run_on_worker(rec, [&] {
        if (mode == 0) build_intf_list(&hub);
        load_master_bursts(&hub, selection);
        run_interferogram_processing(mode, &hub, selection);
    });
}

} // namespace testsupport
