#pragma once
// The second half of a coregistration run: every secondary product of the secondary
// folder, grouped by acquisition date, is coregistered onto every selected primary
// burst, burst by burst and date by date, into
//   output_dir/BurstInterferogram/<date>/subswath<n>/burst<NNN>_<MM>_<SS>/
// (dint1.tif, coh.tif, DopplerRate.dat and the secondary burst's .meta file, put in
// place as one set). The done-list output_dir/BurstInterferogram/ProcessedIntf.txt
// records every pair that reached the pipeline, once its products are on the disk, so
// that a run in continue mode skips it when they are whole (a continue run that finds no
// done-list yet logs so and starts from the first pair); progress goes to
// output_dir/intf_log.txt and to the report hub; at the end every secondary product is
// moved into processed_dir, the moves on the disk before the run returns.
#include <string>
#include <vector>

#include "foundation/orbit.h"
#include "s1/records.h"

class ExternalUI;

// How a run treats the pairs of an earlier run.
enum class RunMode : int {
    Reprocess = 0, // the done-list is emptied and every pair is processed again
    Continue = 1,  // pairs in the done-list are skipped when their products are whole
};

// Product folders of `folder` grouped by acquisition date, in date-and-time order:
// `dates` gets one yyyymmdd text per group (the date of the group's first product) and
// `groups` the folder paths of each group. A product joins the open group while its
// date is at most one day after the date of the group's first product (slices of one
// pass across midnight). Throws "No folders found in: %s \n" for a folder without
// sub-folders and a message naming the folder whose name carries no valid date.
void group_products_by_date(const std::string& folder, std::vector<std::vector<std::string>>& groups,
                            std::vector<std::string>& dates);

// Done-list key of a pair: the secondary date, a backslash and the burst folder name
// with backslashes ("20200523\subswath2\burst002_51_24").
std::string pair_key(const std::string& secondaryDate, const std::string& burstFolderName);

// Reads output_dir, processing_dir, processed_dir and preciseOrbitDir from the
// parameter store and processes every selected burst of subswaths firstSw..lastSw
// (0-based) of the primary products against every secondary date. `selectedIds` are
// the map ids of the selected bursts (selected_burst_ids); the map polygon of the burst
// in work is labelled with the date count. A pair whose pipeline finds no overlap is
// recorded as done and leaves no burst folder that its attempt made (nor an empty one).
// An exception of the pipeline or of the pair's commit ends the run and removes the
// pair's folder only when this attempt made it: an earlier run's products stay as the
// failed commit left them (the earlier ones put back, or the new ones once they counted).
// A replacement of the done-list cut short is settled before the list is read. In
// continue mode a listed pair with a burst folder is skipped ("Existing: <key>") only
// when, after its folder's interrupted commits were rolled back (their lines logged),
// dint1.tif and coh.tif read to their last block, DopplerRate.dat holds a double per
// range sample and the .meta its closing lines; otherwise it is taken off the list and
// made again, logged as "Incomplete: <key> (<file>: <why>), processed again". Throws when
// the secondary folder holds no product, when the done-list cannot be read (one that
// does not exist yet is read as empty in continue mode), emptied or appended to, and when
// a secondary product cannot be moved (a product whose target exists in processed_dir
// stays where it is; the others are moved).
void process_secondary_images(const std::vector<SceneRecord>& primaries, const std::vector<Orbit>& primaryOrbits,
                              const BurstSelection& selection, const std::vector<int>& selectedIds,
                              const std::vector<std::string>& primaryPaths, const std::string& demPath, int firstSw,
                              int lastSw, RunMode mode, ExternalUI* ui);

// Moves each product folder into `destinationFolder` under its own name. A folder whose
// target exists, or whose move fails, stays in place; the others are moved, and the
// moves are written through to the disk (the destination and the sources' folders).
// Throws after trying all of them, naming every product that was not moved, or naming
// a folder that cannot be written through.
void move_products(const std::vector<std::string>& productPaths, const std::string& destinationFolder);
