/*
 * Collects the SAFE product folders of the project's three data folders, reads each product's
 * first annotation file for its geometry and orbit, computes every acquisition's baseline and
 * rewrites the baseline file in the primary folder. Each error is thrown before the write, so the
 * file is touched only at the last step.
 */
#include "desktop/baseline_rebuild.h"

#include <QString>
#include <vector>

#include "foundation/baseline_file.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "interferogram/baselines.h"
#include "interferogram/meta_reader.h"
#include "s1/safe_reader.h"

void updateBaselineFile(const BaselineFolders& folders, ExternalUI* hub)
{
    // The log is optional: with a null hub nothing is emitted, but errors are still thrown.
    const auto log = [hub](const QString& text) {
        if (hub) emit hub->appendShowText(text);
    };
    std::vector<std::string> candidates;
    // The primary folder must come first, since candidate 0 becomes the reference acquisition; an
    // unset (empty) folder is skipped rather than listed.
    for (const std::string* folder : {&folders.primary, &folders.secondary, &folders.processed}) {
        if (folder->empty()) continue;
        for (const std::string& name : list_safe_folder_names(*folder)) candidates.push_back(*folder + "/" + name);
    }
    if (candidates.empty()) throw ProcError("No folder found in masterdata_dir, processing_dir and processed_dir!");

    std::vector<AcquisitionGeometry> records;
    for (const std::string& folder : candidates) {
        std::vector<std::string> files;
        // Only the first annotation file is read; a product with none aborts the whole rebuild
        // instead of being skipped.
        list_file_paths(folder + "/annotation", files);
        if (files.empty())
            throw_proc_error("Not enough xml files found in folder:\n%s\n\nPlease check if the input parameters are "
                             "incorrect.\n",
                             folder.c_str());
        AcquisitionGeometry record;
        read_annotation_geometry(files.front(), record.geometry, record.stateVectors);
        // The sensing time is the 15 characters from offset 17 of the product folder's name; its
        // first 8 become the file's date.
        record.sensingTime = path_filename(folder).substr(17, 15);
        records.push_back(std::move(record));
    }

    // Index 0 makes the primary folder's first product the reference.
    const std::vector<double> baselines = acquisition_baselines(records, 0, hub);
    std::vector<std::string> dates;
    for (const AcquisitionGeometry& record : records) dates.push_back(record.sensingTime.substr(0, 8));
    const std::string path = folders.primary + "/" + baseline_file_name();
    // A failed write is logged with its path and then rethrown unchanged.
    try {
        write_baseline_file(path, dates, baselines, BaselineNotation::TwoDecimals);
    } catch (...) {
        log(QString::fromStdString(path) + "\nOpen failed!");
        throw;
    }
    log("SystemOutputBasep.txt update completed, please try again!");
}
