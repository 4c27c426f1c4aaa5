#pragma once
// A commit of several files into a folder, cut short by a kill as a killed run or a power
// cut leaves it, and the burst folder of the coregistration's whose metadata is read for a
// date: for the tests of the readers that must put such a folder right before they read.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/files.h"
#include "foundation/pending_files.h"
#include "tests/rename_faults.h"
#include "tests/test_support.h"

namespace testsupport {

// Puts `files` (name, new bytes; two or more) in place of the files of `folder` as one set,
// in a child process killed at the set's third rename: the set's journal and its first
// file are in place, the first file new, the others as they were. True when the kill ended
// the child. (The child uses no OpenMP: a process that did may fork it.)
inline bool cut_commit_short(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files)
{
    const pid_t child = fork();
    if (child == 0) {
        PendingFiles set;
        for (const auto& [name, bytes] : files) write_bytes(set.add(folder + "/" + name), bytes);
        arm_rename_fault(3, RenameFault::Kill, folder + "/");
        try {
            set.commit();
        } catch (...) {
        }
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The log line of the rollback of such a set (the report of recover_interrupted_commits).
inline std::string cut_commit_line(const std::string& folder,
                                   const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string names;
    for (const auto& file : files) names += (names.empty() ? "" : ", ") + file.first;
    return "A commit cut short in " + folder + " was rolled back; these files are as they were before it: " + names;
}

// The burst folder whose metadata gives the geometry of `date` (read_date_geometry): the
// first burst folder of the date's first subswath folder under burstInterferogramDir.
inline std::string first_burst_folder(const std::string& burstInterferogramDir, const std::string& date)
{
    std::vector<std::string> subswaths, bursts;
    list_folder_paths(burstInterferogramDir + "/" + date, subswaths);
    if (!subswaths.empty()) list_folder_paths(subswaths.front(), bursts);
    return bursts.empty() ? std::string() : bursts.front();
}

// The name of the metadata file (".meta") of a burst folder, or "".
inline std::string burst_meta_name(const std::string& folder)
{
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".meta") return e.path().filename().string();
    return {};
}

} // namespace testsupport
