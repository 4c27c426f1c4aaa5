#pragma once
// Tessellan's run on a Coregan project, without its window: for the tests of the chain
// and of the programs that read its results.
//
//   project.set_tessellan_params(resultDir, 2, 8, 24);
//   testsupport::run_tessellan(0, rec);   // pair list by time window, primary bursts, run
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "foundation/external_ui.h"
#include "foundation/pending_files.h"
#include "interferogram/burst_cover.h"
#include "interferogram/intf_run.h"
#include "interferogram/pair_list.h"
#include "tests/coregan_run.h"
#include "tests/rename_faults.h"
#include "tests/test_support.h"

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

// Puts the files `names` of `folder` in place as one set, with the bytes `content` gives
// each, and kills the process doing it at the set's 3rd rename in the folder, as a power
// cut would: the set's journal is in place and its first file renamed in, the others are
// the earlier ones. (A forked child that uses no OpenMP: link rename_faults.)
inline void kill_commit_midway(const std::string& folder, const std::vector<std::string>& names,
                               std::map<std::string, std::string> content)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PendingFiles set;
        for (const std::string& name : names) write_bytes(set.add(folder + "/" + name), content[name]);
        arm_rename_fault(3, RenameFault::Kill, folder + "/");
        set.commit();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

} // namespace testsupport
