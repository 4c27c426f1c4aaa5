#include "coreg/secondary_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "coreg/burst_pair.h"
#include "coreg/burst_resample.h"
#include "coreg/interp_kernel.h"
#include "foundation/commit_queue.h"
#include "foundation/dates.h"
#include "foundation/done_list.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/folder.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "s1/burst_geometry.h"
#include "s1/meta_writer.h"
#include "s1/product_loader.h"
#include "s1/safe_reader.h"

namespace {

void show(ExternalUI* ui, const std::string& text)
{
    if (ui) emit ui->appendShowText(QString::fromStdString(text));
}

// Day number of a product's acquisition date; a name without a valid date is an error
// naming the product (it would otherwise sort first with day -1).
int product_day(const std::string& path, std::string& date)
{
    try {
        date = date_from_safe_path(path);
    } catch (const std::out_of_range&) {
        throw_proc_error("the product name %s carries no acquisition date \n", path_filename(path).c_str());
    }
    const int day = daysBetween("19910101", date);
    if (day < 0)
        throw_proc_error("the product name %s carries no valid acquisition date (%s) \n",
                         path_filename(path).c_str(), date.c_str());
    return day;
}

// The secondary products of one date, loaded.
struct DateGroup {
    std::string date;
    std::vector<std::string> paths;
    std::vector<SceneRecord> scenes;
    std::vector<Orbit> orbits;
    std::vector<OrbitStateVectors> stateVectors;
};

// The keys of the done-list a run starts from. Continue mode: the keys of the list; a run
// that stopped before it recorded its first pair (a full disk, a kill) left none, which
// sets `missing`: nothing was done, so there is nothing to skip. Reprocess mode: no key,
// and `rewrite` set for an existing list, emptied before any pair is made again. Throws
// "File can not be opened:\n<path>" when the list cannot be read.
std::vector<std::string> read_done_keys(const std::string& path, RunMode mode, bool& missing, bool& rewrite)
{
    missing = rewrite = false;
    if (mode == RunMode::Continue) return read_done_list(path, missing);
    struct stat st {};
    rewrite = ::lstat(path.c_str(), &st) == 0;
    return {};
}

// The first of a listed pair's products in `burstFolder` that is not whole, as
// "<file>: <why>"; empty when all four are. The rasters are read at their last block
// (at real size they are large), DopplerRate.dat holds one double per range sample of
// the primary burst (`samples`), and the secondary burst's metadata file `metaName`
// ends with its closing lines.
std::string broken_pair_product(const std::string& burstFolder, const std::string& metaName, int samples)
{
    std::string why;
    for (const char* raster : {"dint1.tif", "coh.tif"})
        if (!raster_is_whole(burstFolder + "/" + raster, why, RasterCheck::LastBlock))
            return std::string(raster) + ": " + why;
    struct stat st {};
    const long long expected = static_cast<long long>(sizeof(double)) * samples;
    if (::stat((burstFolder + "/DopplerRate.dat").c_str(), &st) != 0) return "DopplerRate.dat: it does not exist";
    if (!S_ISREG(st.st_mode) || static_cast<long long>(st.st_size) != expected)
        return strfmt("DopplerRate.dat: %lld bytes, %lld expected", static_cast<long long>(st.st_size), expected);
    if (!meta_file_is_whole(burstFolder + "/" + metaName, why)) return metaName + ": " + why;
    return std::string();
}

// What a pair's attempt that failed or found no overlap leaves of its burst folder: a
// folder the attempt made goes with everything in it; one that was there before keeps the
// earlier products (a failed commit has put them back) and goes only when it is empty. A
// failure to remove goes unreported: the pair's own error is the one the run ends with.
void remove_burst_folder(const std::string& folder, bool madeByThisAttempt)
{
    std::error_code ec;
    if (madeByThisAttempt)
        std::filesystem::remove_all(folder, ec);
    else
        std::filesystem::remove(folder, ec);
}

} // namespace

void group_products_by_date(const std::string& folder, std::vector<std::vector<std::string>>& groups,
                            std::vector<std::string>& dates)
{
    std::vector<std::string> products;
    list_s1_products(folder, products);
    std::vector<std::pair<int, std::string>> keyed; // day number, date
    for (const std::string& p : products) {
        std::string date;
        const int day = product_day(p, date);
        keyed.emplace_back(day, date);
    }
    // list_s1_products orders by date and time already; a stable sort by day keeps that.
    std::vector<std::size_t> order(products.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keyed[a].first < keyed[b].first; });
    int groupDay = 0;
    for (std::size_t k : order) {
        if (groups.empty() || keyed[k].first - groupDay > 1) {
            groups.emplace_back();
            dates.push_back(keyed[k].second);
            groupDay = keyed[k].first;
        }
        groups.back().push_back(products[k]);
    }
}

std::string pair_key(const std::string& secondaryDate, const std::string& burstFolderName)
{
    std::string key = secondaryDate + "\\" + burstFolderName;
    std::replace(key.begin(), key.end(), '/', '\\');
    return key;
}

void move_products(const std::vector<std::string>& productPaths, const std::string& destinationFolder)
{
    std::string failures;
    for (const std::string& path : productPaths) {
        const std::string target = path_join(destinationFolder, path_filename(path));
        try {
            if (file_exists(target))
                throw_proc_error("%s already exists in %s", path_filename(path).c_str(), destinationFolder.c_str());
            safe_move(path, target);
        } catch (const ProcError& e) {
            failures += std::string("\n") + e.what();
        }
    }
    // The moves are on the disk once the folders' lists of names are.
    std::set<std::string> folders{destinationFolder};
    for (const std::string& path : productPaths) folders.insert(path_dirname(path));
    std::string notOnDisk;
    for (const std::string& folder : folders) {
        const Folder open = Folder::at_path(folder);
        if (!sync_to_disk(open.fd()))
            notOnDisk += strfmt("\ncannot write %s through to the disk: %s", folder.c_str(), std::strerror(errno));
    }
    if (!failures.empty()) throw ProcError("Some secondary products were not moved:" + failures + notOnDisk);
    if (!notOnDisk.empty()) throw ProcError(notOnDisk.substr(1));
}

void process_secondary_images(const std::vector<SceneRecord>& primaries, const std::vector<Orbit>& primaryOrbits,
                              const BurstSelection& selection, const std::vector<int>& selectedIds,
                              const std::vector<std::string>& primaryPaths, const std::string& demPath, int firstSw,
                              int lastSw, RunMode mode, ExternalUI* ui)
{
    const std::string outputDir = get_param("output_dir");
    const std::string processingDir = get_param("processing_dir");
    const std::string processedDir = get_param("processed_dir");
    const std::string orbitDir = get_param("preciseOrbitDir");
    const std::string logPath = outputDir + "/intf_log.txt";
    const std::string donePath = outputDir + "/BurstInterferogram/ProcessedIntf.txt";
    if (primaries.size() != primaryPaths.size() || primaryOrbits.size() != primaries.size())
        throw_proc_error("%zu primary products, %zu orbits and %zu paths \n", primaries.size(), primaryOrbits.size(),
                         primaryPaths.size());
    const auto log = [&](const std::string& text, bool emitToo) {
        append_log(logPath, text);
        if (emitToo) show(ui, text);
    };

    int selectedCount[3];
    for (int s = 0; s < 3; ++s)
        selectedCount[s] = static_cast<int>(std::count(selection.subswath(s).begin(), selection.subswath(s).end(), true));

    std::vector<std::vector<std::string>> groupPaths;
    std::vector<std::string> dates;
    group_products_by_date(processingDir, groupPaths, dates);
    if (dates.empty()) throw_proc_error("can not find slave image in path : %s\n", processingDir.c_str());
    const int D = static_cast<int>(dates.size());

    SincTable sincTable;
    sincTable.setSize(kResampleTableTaps, kResampleTablePositions);
    sincTable.build();

    // Every secondary product is read before the first pair. Its per-sample FM rates are
    // dropped: the pipeline reads the Doppler rate, deramp reference and centroid.
    std::vector<DateGroup> groups(dates.size());
    ProductLoadOptions secondaryOptions;
    secondaryOptions.orbitCode = kOrbitLagrange;
    secondaryOptions.releaseFmRateArrays = true;
    for (int d = 0; d < D; ++d) {
        log(strfmt("initilize slave object : %d of %d ", d + 1, D), true);
        DateGroup& g = groups[static_cast<std::size_t>(d)];
        g.date = dates[static_cast<std::size_t>(d)];
        g.paths = groupPaths[static_cast<std::size_t>(d)];
        for (const std::string& path : g.paths) {
            LoadedProduct p = load_s1_product(path, orbitDir, ui, secondaryOptions);
            g.scenes.push_back(std::move(p.scene));
            g.orbits.push_back(std::move(p.orbit));
            g.stateVectors.push_back(std::move(p.stateVectors));
        }
    }

    // A replacement of the done-list that a kill or a power cut cut short is settled
    // before the list is read (on a file system without links the earlier list may be
    // under its second name alone).
    if (file_exists(path_dirname(donePath)))
        for (const std::string& line : recover_interrupted_commits(path_dirname(donePath))) log(line, true);
    bool missing = false, rewrite = false;
    std::vector<std::string> doneKeys = read_done_keys(donePath, mode, missing, rewrite);
    DoneList doneList(donePath, std::move(doneKeys),
                      strfmt("The processed interferogram could not be written to the file: \"%s\"", donePath.c_str()));
    if (rewrite) {
        try {
            doneList.rewrite();
        } catch (const ProcError&) {
            throw_proc_error("File can not be opened:\n%s", donePath.c_str());
        }
    }
    if (missing) log("No done-list yet (" + donePath + "): the run starts from the first pair.", true);
    // The pairs' large buffers, kept from one pair to the next.
    PairWorkspace workspace;
    // Each pair's products are committed, and the pair recorded after them, while the
    // next pair is computed; what was handed over is finished before the run ends, also
    // when it fails.
    CommitQueue commits(1);

    std::size_t nextId = 0; // entry of selectedIds of the burst in work
    for (int sw = firstSw; sw <= lastSw; ++sw) {
        const std::string subswathText = strfmt("Process subswath   : %d of %d ", sw + 1, lastSw + 1);
        log(subswathText, false);
        int bitIndex = -1, ordinal = 0;
        for (std::size_t p = 0; p < primaries.size(); ++p) {
            const SubswathRecord& primarySw = primaries[p].subswaths[static_cast<std::size_t>(sw)];
            for (int b = 0; b < primarySw.burstCount; ++b) {
                ++bitIndex;
                if (!selection.subswath(sw).at(static_cast<std::size_t>(bitIndex))) continue;
                ++ordinal;
                const std::string burstText =
                    strfmt("      process burstid   : %d of %d ", ordinal, selectedCount[sw]);
                log(burstText, false);
                const int id = nextId < selectedIds.size() ? selectedIds[nextId] : -1;
                ++nextId;

                DemBlock block;
                read_burst_dem_block(primarySw, b, primaryOrbits[p], block, demPath);
                const double midTime = primarySw.burstStartTime.at(static_cast<std::size_t>(b)) +
                                       primarySw.linesPerBurst * primarySw.azimuthTimeInterval * 0.5;
                const std::string folderName = burst_folder_name(sw + 1, bitIndex + 1, midTime);
                double angle = primarySw.platformHeading;
                if (angle > -180 && angle < -90) angle += 180;

                for (int d = 0; d < D; ++d) {
                    const DateGroup& g = groups[static_cast<std::size_t>(d)];
                    int product = -1, burst = -1;
                    if (!match_burst(primarySw.burstCentreLon.at(static_cast<std::size_t>(b)),
                                     primarySw.burstCentreLat.at(static_cast<std::size_t>(b)), g.scenes, sw, product,
                                     burst) ||
                        product < 0)
                        continue;
                    const std::string burstFolder = outputDir + "/BurstInterferogram/" + g.date + "/" + folderName;
                    const std::string key = pair_key(g.date, folderName);
                    const SceneRecord& secondary = g.scenes[static_cast<std::size_t>(product)];
                    const std::string metaName = burst_meta_name(secondary, sw, burst);
                    show(ui, subswathText);
                    show(ui, burstText);
                    if (ui) emit ui->changePolyginColor(id, QString::fromStdString(strfmt("%d of %d ", d + 1, D)), angle);
                    if (mode == RunMode::Continue && doneList.contains(key)) {
                        // A listed pair is skipped when its products are whole; a pair
                        // without a burst folder had no overlap. A commit of its products
                        // that a kill or a power cut cut short is rolled back first.
                        std::string broken;
                        if (file_exists(burstFolder)) {
                            for (const std::string& line : recover_interrupted_commits(burstFolder)) log(line, true);
                            broken = broken_pair_product(burstFolder, metaName, primarySw.samplesPerBurst);
                        }
                        if (broken.empty()) {
                            const std::string text = "         Existing: " + key;
                            append_log(logPath, text);
                            show(ui, text + "\n");
                            continue;
                        }
                        const std::string text = "         Incomplete: " + key + " (" + broken + "), processed again";
                        append_log(logPath, text);
                        show(ui, text + "\n");
                        // Off the list before its products are replaced: in order with
                        // the records of the pairs still being committed.
                        commits.then([&doneList, key] { doneList.remove(key); });
                    }
                    // A pair whose commit failed beside this one ends the run here.
                    commits.check();
                    log(strfmt("         process current burst on slave date : %d of %d ", d + 1, D), true);
                    const bool folderMade = !file_exists(burstFolder);
                    const auto t0 = std::chrono::steady_clock::now();
                    bool ok = false;
                    try {
                        // The folders' names reach the disk with the pair's commit, beside the
                        // next pair, rather than here.
                        make_dirs(burstFolder, false);
                        // The secondary burst's metadata file is one of the pair's set: it
                        // is put in place with the products, and a pair without overlap
                        // writes none.
                        const PairFilesWriter meta = [&](PendingFiles& set) {
                            write_burst_meta(set, secondary, sw, burst,
                                             g.stateVectors[static_cast<std::size_t>(product)], burstFolder);
                        };
                        // The pair's set is committed beside the next pair, then recorded;
                        // a set that fails takes away only the folder this attempt made.
                        const SetCommit commit = [&commits, &doneList, &outputDir, key, burstFolder,
                                                   folderMade](PendingFiles&& set) {
                            // Every folder from the burst's up to the output folder.
                            for (std::string f = burstFolder, up = path_dirname(f);
                                 up != f && !up.empty() && up.size() >= outputDir.size(); f = up, up = path_dirname(f))
                                set.addFolderToSync(up);
                            commits.commit(
                                std::move(set), [&doneList, key] { doneList.append(key); },
                                [burstFolder, folderMade] { remove_burst_folder(burstFolder, folderMade); });
                        };
                        ok = process_burst_pair(sincTable, primarySw, secondary.subswaths[static_cast<std::size_t>(sw)],
                                                primaryOrbits[p], g.orbits[static_cast<std::size_t>(product)], b, burst,
                                                block, primaries[p].measurementFiles.at(static_cast<std::size_t>(sw)),
                                                secondary.measurementFiles.at(static_cast<std::size_t>(sw)),
                                                burstFolder + "/dint1.tif", burstFolder + "/coh.tif",
                                                burstFolder + "/DopplerRate.dat", {}, &workspace, meta, commit);
                    } catch (...) {
                        // No folder this attempt made stays behind; earlier products do.
                        remove_burst_folder(burstFolder, folderMade);
                        throw;
                    }
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - t0)
                                        .count();
                    if (ok) {
                        const float seconds = static_cast<float>(ms) / 1000.0f;
                        log(strfmt("         Processing one burst takes  %.1f seconds,", seconds), true);
                        const int remaining = D - 1 - d;
                        log(strfmt("         remining %d slave date, remining %.2f minutes \n", remaining,
                                   static_cast<double>(static_cast<float>(remaining) * seconds / 60.0f)),
                            true);
                    } else {
                        // No overlap: nothing to commit, the pair is recorded in its turn.
                        remove_burst_folder(burstFolder, folderMade);
                        commits.then([&doneList, key] { doneList.append(key); });
                    }
                }
            }
        }
    }

    // Every pair committed and recorded before the secondary products move on.
    commits.finish();
    std::vector<std::string> moved;
    for (DateGroup& g : groups) {
        for (SceneRecord& scene : g.scenes) release_scene_arrays(scene);
        moved.insert(moved.end(), g.paths.begin(), g.paths.end());
    }
    groups.clear();
    sincTable.release();
    move_products(moved, processedDir);
}
