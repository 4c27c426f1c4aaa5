#pragma once
// Coregan's burst products of one date and subswath:
//   <BurstInterferogram>/<date>/subswath<n>/burst<NNN>_<mm>_<ss>/
// where NNN is the burst's folder number, its global index (running number over the
// bursts of the subswath of all products of the primary date) + 1.
#include <string>
#include <vector>

// The folder number of a burst folder: the decimal number from the 6th character of the
// name after the last separator up to its first '_' (to its end without one). Throws
// ProcError naming the folder when the name is not "burst" followed by that number.
int burst_number_from_folder(const std::string& path);

struct BurstFolder {
    std::string path;
    int number = 0; // folder number, 1-based
};

// The burst folders of a subswath folder whose flag (index number - 1 of `flags`, the
// subswath's burst selection) is set, in ascending number. Throws ProcError when a
// sub-folder is not a burst folder or its number lies outside the selection.
std::vector<BurstFolder> selected_burst_folders(const std::string& subswathFolder, const std::vector<bool>& flags);
