#pragma once
// Coregan's burst products of one date and subswath:
//   <BurstInterferogram>/<date>/subswath<n>/burst<NNN>_<mm>_<ss>/
// where NNN is the burst's folder number, its global index (running number over the
// bursts of the subswath of all products of the primary date) + 1.
#include <functional>
#include <string>
#include <vector>

// Where a reader reports the commits it settled before reading a folder: one line each
// (recover_interrupted_commits), for the run's log. Empty: not reported.
using SettledCommitLog = std::function<void(const std::string&)>;

class ExternalUI;
// The log that shows each line in `ui`'s pane (none for a null ui).
SettledCommitLog settled_log_to(ExternalUI* ui);

// Settles what a kill or a power cut left of a commit in `folder` before it is read: an
// unfinished set is rolled back to the files it was replacing (recover_interrupted_commits),
// each such set reported to `log`. Nothing to do for a folder that does not exist. Throws
// ProcError when a set cannot be put back or the folder cannot be read.
void settle_folder(const std::string& folder, const SettledCommitLog& log);

// The folder number of a burst folder: the decimal number from the 6th character of the
// name after the last separator up to its first '_' (to its end without one). Throws
// ProcError naming the folder when the name is not "burst" followed by that number.
int burst_number_from_folder(const std::string& path);

struct BurstFolder {
    std::string path;
    int number = 0; // folder number, 1-based
};

// The burst folders of a subswath folder whose flag (index number - 1 of `flags`, the
// subswath's burst selection) is set, in ascending number, ready to be read: the subswath
// folder and each burst folder returned are settled first (settle_folder), so that a
// commit of Coregan's cut short there never leaves new products beside old ones. Throws
// ProcError when a sub-folder is not a burst folder or its number lies outside the
// selection, and settle_folder's errors.
std::vector<BurstFolder> selected_burst_folders(const std::string& subswathFolder, const std::vector<bool>& flags,
                                                const SettledCommitLog& log = {});
