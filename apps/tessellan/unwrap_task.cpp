/*
 * Implements the unwrap action's widget-free parts: reading the listed pair names, matching them
 * to table rows, building the primary mosaic geometry, and the per-pair pool task. All tasks of a
 * run share one PairRunState through their UnwrapJob. begin() resets its counters on the GUI
 * thread, and each unwrapTask finishes with one count_unwrapped_pair call. The call that brings
 * finished to totalPairs clears active, removes an empty .Temp and reports the totals. Progress
 * and messages leave the worker threads as hub signals.
 */
#include "apps/tessellan/unwrap_task.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "desktop/gui_thread.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "interferogram/burst_cover.h"
#include "interferogram/burst_folders.h"
#include "interferogram/geocode.h"
#include "interferogram/pair_list.h"
#include "interferogram/unwrap.h"
#include "s1/safe_reader.h"

std::vector<std::string> listed_pair_names(const std::string& intfDir)
{
    const std::string path = path_join(intfDir, "IntfList.txt");
    // Opening the file first turns a missing or unreadable list into this message before
    // read_intf_list parses it.
    if (!std::ifstream(path)) throw_proc_error("can not open list file %s \n", path.c_str());
    std::vector<std::string> names;
    // Example: dates 20200101 and 20200113 give "20200101-20200113", which must equal the table's
    // "first-second" text for pair_work_list to keep the row.
    for (const IntfPair& p : read_intf_list(path)) names.push_back(std::to_string(p.date1) + "-" + std::to_string(p.date2));
    return names;
}

std::vector<std::string> pair_work_list(const std::vector<PairRow>& rows, const std::vector<std::string>& listed)
{
    std::vector<std::string> work;
    for (const PairRow& row : rows) {
        const std::string name = (row.first + "-" + row.second).toStdString();
        // The search is linear per row, so the cost is rows times listed names; order follows the
        // table, not the file.
        if (std::find(listed.begin(), listed.end(), name) != listed.end()) work.push_back(name);
    }
    return work;
}

MosaicGeometry prepareMosaicGeometry(const std::string& outputIntfDir, const std::string& masterdataDir,
                                     const std::string& preciseOrbitDir, const std::string& multiAz,
                                     const std::string& multiRg)
{
    MosaicGeometry g;
    const std::string coverPath = path_join(outputIntfDir, "burstcover.txt");
    read_burst_cover(coverPath, g.selection);
    if (!first_last_subswath(g.firstSubswath, g.lastSubswath, g.selection))
        throw_proc_error("burstcover.txt selects no burst: %s \n", coverPath.c_str());
    // The products in the order the processing run numbered the bursts of the cover.
    std::vector<std::string> products;
    list_s1_products(masterdataDir, products, ReaderFlavour::Tessellan);
    // Each factor must be at least 1: two negative factors give a positive product.
    const int az = std::atoi(multiAz.c_str()), rg = std::atoi(multiRg.c_str());
    if (az < 1 || rg < 1) throw ProcError("wrong multilook parameter \n");
    // The multilook factors are only checked here, not passed on; runSnaphu converts the same
    // texts again for the jobs.
    g.primary = load_primary_geometry(products, preciseOrbitDir, g.selection, g.firstSubswath, g.lastSubswath, nullptr);
    return g;
}

bool PairRunState::begin()
{
    std::lock_guard<std::mutex> lock(pairCountMutex_);
    // A second begin while active returns false and leaves the counters of the running pairs
    // untouched.
    if (active_) return false;
    active_ = true;
    // The reset happens under the mutex that count() takes, so a new run starts from zero and
    // never adds to the last run's totals.
    finishedPairs_ = unwrappedPairs_ = 0;
    return true;
}

void PairRunState::end()
{
    std::lock_guard<std::mutex> lock(pairCountMutex_);
    // The counters are left as they are; only begin() resets them.
    active_ = false;
}

bool PairRunState::active() const
{
    std::lock_guard<std::mutex> lock(pairCountMutex_);
    return active_;
}

namespace {

// Removes the unwrapper's common work folder when the pairs left it empty.
void remove_work_folder(const std::string& outputIntfDir)
{
    const std::string temp = path_join(outputIntfDir, ".Temp");
    // rmdir fails on a folder that still holds files, so a .Temp some pair left content in stays.
    // clear_hidden is reached only after rmdir returned 0.
    if (file_exists(temp) && ::rmdir(temp.c_str()) == 0) clear_hidden(temp);
}

} // namespace

void count_unwrapped_pair(const UnwrapJob& job, bool unwrapped)
{
    ExternalUI* hub = job.hub.get();
    // The lambda runs under PairRunState's lock, so the progress signals go out in counting order
    // and exactly one call sees c.last.
    job.state->count(unwrapped, job.totalPairs, [&](const PairRunState::Count& c) {
        // Integer percent, e.g. 3 of 8 pairs gives 300 / 8 = 37.
        emit hub->setProgressBar(c.finished * 100 / job.totalPairs, "unwrapping... ", 0, 100);
        if (!c.last) return;
        // A failure to remove .Temp is reported, but the totals below are still sent.
        try {
            remove_work_folder(job.outputIntfDir);
        } catch (...) {
            emit hub->setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "unwrapTask"));
        }
        emit hub->setMessageBoxInfo("Prompt", QString("%1 interferograms unwrapped!\n%2 other interferograms failed "
                                                      "or already exist!")
                                                  .arg(c.unwrapped)
                                                  .arg(c.finished - c.unwrapped));
    });
}

void unwrapTask(const UnwrapJob& job)
{
    // This flag stays false on every thrown error, so a failed pair is counted as not unwrapped.
    bool unwrapped = false;
    try {
        const std::string dir = path_join(job.outputIntfDir, job.pairName);
        const std::string phase = path_join(dir, "unwrap_pha.tif"), geocoded = path_join(dir, "unwrap_pha_geocode.tif");
        settle_folder(dir, settled_log_to(job.hub.get()));
        // A pair whose whole unwrapped phase an earlier run left without a whole geocoded
        // copy (the geocoding failed, or a crash cut the copy short) is geocoded now; the
        // unwrapper keeps its result. Otherwise the unwrapper decides (an unwrapped phase
        // that is not whole is unwrapped again).
        std::string why, phaseWhy;
        bool geocodeDue = false;
        // Short-circuit: raster_is_whole runs only when the geocoded copy is not whole, and why
        // then carries the geocoded file's fault.
        if (!geocoded_files_are_whole(geocoded, true, why) &&
            raster_is_whole(phase, phaseWhy)) {
            emit job.hub->appendShowText(
                QString::fromStdString("incomplete " + job.pairName + ": " + why + ", geocoded again"));
            geocodeDue = true;
        } else {
            // snaphu_unwrap's result decides whether geocoding follows; false counts the pair as
            // not unwrapped without any error box.
            geocodeDue = snaphu_unwrap(job.pairName, job.cohThreshold, job.maskMode, job.hub.get(), job.unwrapper);
        }
        if (geocodeDue) {
            geocode_raster(job.mosaic, job.orbit, job.multiAz, job.multiRg, false, job.dem, phase.c_str(),
                           geocoded.c_str(), true, true);
            // This is set only after geocode_raster returned. A pair whose geocoding threw
            // therefore counts as failed, and the next run takes the geocode-again branch for it.
            unwrapped = true;
        }
    } catch (...) {
        emit job.hub->setMessageBoxInfo(
            "Prompt", QString::fromStdString(job.pairName) + ": " +
                          failure_text(std::current_exception(), "unwrapTask"));
    }
    count_unwrapped_pair(job, unwrapped);
}
