#pragma once
// Rebuilds the project's baseline file "SystemOutputBasep.txt" from the SAFE products
// of its data folders, for the windows whose baseline chart finds the file missing or
// lacking a date. The file is written as the project manager writes it: one line per
// date, the baseline against the primary date with two decimals.
#include <string>

class ExternalUI;

// The three data folders of a project (empty: not set).
struct BaselineFolders {
    std::string primary;    // masterdata_dir: the primary date's products; the file goes here
    std::string secondary;  // processing_dir
    std::string processed;  // processed_dir
};

// Scans the SAFE folders of primary, secondary and processed (in that order, each in
// name order; other sub-folders are skipped), reads the geometry and orbit of each
// one's first annotation file (name order), computes every baseline against the first
// acquisition (the primary folder's first product, of the primary date) and writes
// primary + "/SystemOutputBasep.txt" with one line per date, the first acquisition of
// a date in scan order giving the line. Logs each acquisition's baseline and, at the
// end, "SystemOutputBasep.txt update completed, please try again!" through `hub`.
// Throws ProcError "No folder found in masterdata_dir, processing_dir and
// processed_dir!" when no SAFE folder is found, "Not enough xml files found in
// folder:..." for a product without annotation files, and the readers' and baseline
// errors; the file is then left as it was. When the file cannot be written the log
// pane gets its path + "\nOpen failed!" and the error is thrown.
void updateBaselineFile(const BaselineFolders& folders, ExternalUI* hub);
