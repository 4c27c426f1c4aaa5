#include "interferogram/intf_run.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <algorithm>
#include <vector>

#include <QString>

#include "coreg/aoi_selection.h"
#include "coreg/dem_cut.h"
#include "coreg/geoid.h"
#include "foundation/commit_queue.h"
#include "foundation/done_list.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/orbit.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/polygon.h"
#include "foundation/proc_error.h"
#include "interferogram/baselines.h"
#include "interferogram/burst_cover.h"
#include "interferogram/esd.h"
#include "interferogram/geocode.h"
#include "interferogram/goldstein.h"
#include "interferogram/mean_maps.h"
#include "interferogram/mosaic_geometry.h"
#include "interferogram/mosaic_radarcode.h"
#include "interferogram/pair_list.h"
#include "interferogram/stitch.h"
#include "s1/burst_geometry.h"
#include "s1/product_loader.h"
#include "s1/safe_reader.h"

namespace {

int int_param(const char* key) { return std::atoi(get_param(key).c_str()); }
bool flag_param(const char* key) { return int_param(key) != 0; }

// The run's reports: shown in the log pane, and logged to the run log when one is set.
class RunReport {
public:
    explicit RunReport(ExternalUI* ui) : ui_(ui) {}
    void show(const std::string& text) const
    {
        if (ui_) emit ui_->appendShowText(QString::fromStdString(text));
    }
    void logAndShow(const std::string& text) const
    {
        if (!logPath_.empty()) append_log(logPath_, text);
        show(text);
    }
    void setLog(const std::string& path) { logPath_ = path; }
    // The lines of the commits the readers settled go to the log and the pane.
    SettledCommitLog settled() const
    {
        return [this](const std::string& line) { logAndShow(line); };
    }

private:
    ExternalUI* ui_;
    std::string logPath_;
};

// The area of interest: the polygon drawn on the map (flat latitude, longitude list)
// when it holds whole vertices, else the file the flags choose. Empty: none.
std::vector<GeoPoint> run_area_of_interest(const std::vector<double>& drawn)
{
    std::vector<GeoPoint> ring;
    if (drawn.size() >= 2 && drawn.size() % 2 == 0) {
        for (size_t k = 0; k + 1 < drawn.size(); k += 2) ring.push_back({drawn[k + 1], drawn[k]});
        ring.push_back(ring.front());
        return ring;
    }
    const char* drawnText = "the polygon drawn on the map";
    if (flag_param("aoi_kml_flag")) {
        const std::string path = get_param("aoi_kml_path");
        if (!read_kml_polygon(path, ring)) throw_proc_error("Can not read region from %s \n", path.c_str());
    } else if (flag_param("aoi_txt_flag")) {
        const std::string path = get_param("aoi_txt_path");
        if (!read_txt_polygon(path, ring))
            throw_proc_error("Can not read region from %s or %s \n", path.c_str(), drawnText);
    } else if (flag_param("aoi_dem_flag")) {
        const std::string path = get_param("aoi_dem_path");
        if (!dem_extent_polygon(path, ring))
            throw_proc_error("Can not read region from %s or %s \n", path.c_str(), drawnText);
    }
    return ring;
}

// The run's selection within the primary selection: bits the primary selection does
// not set (or does not hold) are cleared; the bursts left are coloured on the map.
void intersect_with_primary(BurstSelection& run, const BurstSelection& primary, int first, int last, ExternalUI* ui)
{
    for (int s = first; s <= last; ++s)
        if (run.subswath(s).size() != primary.subswath(s).size())
            throw ProcError("please check whether the data in  master fold has changed\n");
    int index = 0;
    for (int s = 0; s < 3; ++s) {
        std::vector<bool>& flags = run.subswath(s);
        const std::vector<bool>& keep = primary.subswath(s);
        for (size_t k = 0; k < flags.size(); ++k, ++index) {
            flags[k] = flags[k] && k < keep.size() && keep[k];
            if (flags[k] && ui) emit ui->changePolyginColorToMagenta(index);
        }
    }
}

std::string pair_key(const IntfPair& p) { return std::to_string(p.date1) + " " + std::to_string(p.date2); }

// The keys of the done-list of the pairs whose products are on the disk: in continue
// mode (1) the whole lines of the list, which must exist (the run would otherwise redo or
// lose its record); in reprocess mode none.
std::vector<std::string> read_done_keys(const std::string& path, int mode)
{
    if (mode != 1) return {};
    bool missing = false;
    std::vector<std::string> keys = read_done_list(path, missing);
    if (missing) throw ProcError("File can not be opened:\n" + path);
    return keys;
}

// The sets a step hands over (its products under their temporary names, which the next
// steps read), committed once those steps have read them.
class HeldSets {
public:
    SetCommit keep()
    {
        return [this](PendingFiles&& set) { sets_.push_back(std::move(set)); };
    }
    PendingFiles& first() { return sets_.front(); }
    // Hands every set held to `commits`.
    void commitTo(CommitQueue& commits)
    {
        for (PendingFiles& set : sets_) commits.commit(std::move(set));
        sets_.clear();
    }

private:
    std::vector<PendingFiles> sets_;
};

// Why the products of a pair the done-list holds cannot be taken as they are ("<file>:
// <reason>"), or "" when every one of them is whole: the multilooked rasters and the
// filtered phase read to their last block, and with `geocoded` the geocoded rasters with
// their pictures and KML. The caller has settled the pair folder.
std::string incomplete_pair_products(const std::string& pairDir, bool geocoded)
{
    std::string why;
    for (const char* name : {"dint_multi.tif", "coh_multi.tif", "dint_filter.tif"})
        if (!raster_is_whole(path_join(pairDir, name), why))
            return std::string(name) + ": " + why;
    if (geocoded)
        for (const char* name : {"dint_geocode.tif", "coh_geocode.tif"})
            if (!geocoded_files_are_whole(path_join(pairDir, name), true, why)) return why;
    return {};
}

} // namespace

PrimaryGeometry load_primary_geometry(const std::vector<std::string>& products, const std::string& orbitDir,
                                      const BurstSelection& selection, int first, int last, ExternalUI* ui)
{
    ProductLoadOptions options;
    options.flavour = ReaderFlavour::Tessellan;
    std::vector<LoadedProduct> loaded = load_s1_products(products, orbitDir, ui, options);
    PrimaryGeometry g;
    for (LoadedProduct& p : loaded) {
        g.scenes.push_back(std::move(p.scene));
        g.stateVectors.push_back(std::move(p.stateVectors));
    }
    loaded.clear();
    g.mergedVectors = merge_state_vectors(g.stateVectors);
    g.orbit.initialize(g.mergedVectors, kOrbitAutoPolynomial);
    if (g.orbit.empty()) throw_proc_error("can not fit the merged orbit: %s", g.orbit.failureReason().c_str());
    compute_mosaic_geometry(g.mosaic, g.scenes, first, last, selection, g.entries);
    return g;
}

RunDems run_dems()
{
    const std::string outputDir = get_param("output_dir");
    const std::string cut = current_dem_path(outputDir, false), corrected = current_dem_path(outputDir, true);
    const GeoidDemState state = geoid_dem_state(outputDir);
    // The geoid switch lives in Coregan's process only; a program started on its own does
    // not have it and follows what the coregistration left.
    const std::string flag = get_param("geoidDEMFlag");
    const bool geoid = flag.empty() ? state == GeoidDemState::Current : std::atoi(flag.c_str()) != 0;
    if (geoid && state == GeoidDemState::Missing)
        throw_proc_error("the geoid-corrected DEM %s does not exist (geoidDEMFlag is set): run the coregistration "
                         "with the geoid correction first \n",
                         corrected.c_str());
    if (geoid && state == GeoidDemState::Stale)
        throw_proc_error("the geoid-corrected DEM %s was made from an earlier DEM cut than %s (geoidDEMFlag is set): "
                         "run the coregistration with the geoid correction first \n",
                         corrected.c_str(), cut.c_str());
    RunDems dems;
    dems.radarCoding = geoid ? corrected : cut;
    dems.geocoding = geoid ? DemSource(get_param("dempath"), geoid_height_correction()) : DemSource(get_param("dempath"));
    if (!geoid && state == GeoidDemState::Stale)
        dems.log += "Not used: " + corrected + ", made from an earlier DEM cut than " + cut + "\n";
    dems.log += "DEM of the radar coding: " + dems.radarCoding + "\n";
    dems.log += "DEM of the geocoding: " + dems.geocoding.describe() + "\n";
    return dems;
}

void check_mosaic_memory(int lines, int samples, int multiAz, int multiRg)
{
    constexpr std::int64_t kLimitBytes = 2048LL << 20;
    const std::int64_t cells = static_cast<std::int64_t>(lines / multiAz) * (samples / multiRg);
    if (cells * 8 > kLimitBytes)
        throw_proc_error("One complex image takes more than 2 GB memory by multilook factor in range of %d and in "
                         "azimuth of %d \n",
                         multiRg, multiAz);
}

void run_interferogram_processing(int mode, ExternalUI* ui, const SharedBurstSelection& primarySelection)
{
    // 1. Settings.
    const std::string outputDir = get_param("output_dir");
    const std::string resultDir = get_param("outputIntfList_dir");
    const std::string masterDir = get_param("masterdata_dir");
    const std::string orbitDir = get_param("preciseOrbitDir");
    const int multiAz = int_param("multi_az");
    const int multiRg = int_param("multi_rg");
    const int blockSize = int_param("blockSize");
    const float alpha = static_cast<float>(std::atof(get_param("Alpha").c_str()));
    const bool intfFlag = flag_param("intf_flag");
    const bool meanAmpFlag = flag_param("meanAMP_flag");
    const bool meanCohFlag = flag_param("meanCoh_flag");
    const bool geocodeFlag = flag_param("geocode_flag");
    require_folder("output_dir", outputDir);
    require_folder("outputIntfList_dir", resultDir);
    require_folder("masterdata_dir", masterDir);
    require_folder("preciseOrbitDir", orbitDir);
    const RunDems dems = run_dems();
    const std::string pairListPath = path_join(resultDir, "IntfList.txt");
    RunReport report(ui);
    report.setLog(path_join(outputDir, "mosaic_log.txt"));

    // 2-3. The drawn polygon, the look factors and the work asked for.
    std::vector<double> drawn;
    if (ui) drawn = emit ui->getPolylinePath();
    if (multiAz < 1 || multiRg < 1) throw ProcError("wrong multilook parameter \n");
    if (int_param("intf_flag") + int_param("amp_flag") + int_param("meanAMP_flag") + int_param("meanCoh_flag") == 0)
        throw ProcError("No data specified to be  processed, please check the parameter settings \n ");

    // 4. Bursts within the area of interest.
    const std::vector<GeoPoint> aoi = run_area_of_interest(drawn);
    BurstSelection selection;
    std::vector<std::string> products;
    int first = 0, last = 2;
    if (aoi.empty()) {
        report.show("No AOI defined,all the bursts will be processed \n");
        select_all_bursts(masterDir, selection, products, ReaderFlavour::Tessellan);
    } else {
        list_s1_products(masterDir, products, ReaderFlavour::Tessellan);
        first = 3, last = -1;
        select_bursts_in_aoi(products, aoi, &first, &last, selection);
        std::vector<double> outline;
        for (const GeoPoint& p : aoi) outline.insert(outline.end(), {p.lat, p.lon});
        if (ui) emit ui->addAOIPolyline(outline);
    }

    // 5-7. Within the bursts Coregan processed.
    intersect_with_primary(selection, primarySelection.get(), first, last, ui);
    if (!first_last_subswath(first, last, selection))
        throw ProcError("firstswath > lastswath ,eror \nNo burst is selected, please check the selected range or "
                        "AOI file");

    // 8-12. The primary date's products, merged orbit and mosaic; ESD; the burst cover
    // and the radar-coded geometry files.
    const std::string burstDir = path_join(outputDir, "BurstInterferogram");
    const int primaryDate = std::atoi(date_from_safe_path(products.front()).c_str());
    PrimaryGeometry primary = load_primary_geometry(products, orbitDir, selection, first, last, ui);
    const BurstParams& mosaic = primary.mosaic;
    const MosaicEntries& entries = primary.entries;
    std::vector<SceneRecord>& scenes = primary.scenes;
    check_mosaic_memory(mosaic.lines, mosaic.samples, multiAz, multiRg);
    estimate_esd_offsets(scenes, outputDir, resultDir, selection, ui, report.settled());
    // The unwrapping and stacking read the cover back: a run that cannot write it fails.
    const std::string coverPath = path_join(resultDir, "burstcover.txt");
    if (!write_burst_cover(coverPath, selection))
        throw_proc_error("can not create burstcoverpath : %s \n", coverPath.c_str());
    report.logAndShow(dems.log);
    // The sets nothing in the run reads again - the radar coding's files, the geocoded
    // rasters with their pictures - are committed beside the next steps, and each pair is
    // recorded after its own; all of it is on the disk before "Done!".
    std::optional<DoneList> done; // the pairs' records, written by the queue: it outlives it
    CommitQueue commits(8);
    const SetCommit handOver = [&commits](PendingFiles&& set) { commits.commit(std::move(set)); };
    report.logAndShow("Output latitude, longitude, elevation, incAngle and aziAngle files...\n");
    compute_radar_llh(dems.radarCoding, mosaic, primary.mergedVectors, multiAz, multiRg,
                      path_join(resultDir, "outlat.dat").c_str(), path_join(resultDir, "outlon.dat").c_str(),
                      path_join(resultDir, "outdem.dat").c_str(), path_join(resultDir, "aziAngle.dat").c_str(),
                      path_join(resultDir, "incAngle.dat").c_str(), ui, handOver);

    // The geocoded rasters' pictures are compressed beside the next steps.
    GeocodeFinishing pictures(handOver);
    const auto geocode = [&](const std::string& in, const std::string& out, bool phase, bool colour) {
        geocode_raster(mosaic, primary.orbit, multiAz, multiRg, phase, dems.geocoding, in.c_str(), out.c_str(), true,
                       colour, &pictures);
    };

    // 15. The pairs.
    if (intfFlag) {
        report.logAndShow("Process interferometry list");
        const std::vector<IntfPair> pairs = read_intf_list(pairListPath);
        BurstParams reference;
        get_burst_params(scenes[0].subswaths[first], reference, 0, BurstTiming::Uncorrected);
        const std::vector<float> baselines =
            compute_pair_baselines(reference, primary.stateVectors[0], burstDir, primaryDate, pairs, report.settled());
        if (ui) show_pair_table(ui, pairs, baselines);

        const std::string doneListPath = path_join(resultDir, processed_pairs_file_name());
        done.emplace(doneListPath, read_done_keys(doneListPath, mode),
                     "Warning: The processed interference pair could not be written to the file: "
                     "\"ProcessedInterferograms.txt\"");
        // Reprocessing empties the list on the disk before any pair's products are replaced
        // (the queue's order), a list that cannot be emptied ending the run.
        if (mode != 1 && file_exists(doneListPath))
            commits.then([&done, doneListPath] {
                try {
                    done->rewrite();
                } catch (const ProcError&) {
                    throw ProcError("File can not be opened:\n" + doneListPath);
                }
            });
        const int n = static_cast<int>(pairs.size());
        for (int i = 0; i < n; ++i) {
            const IntfPair& pair = pairs[i];
            const std::string pairDir =
                path_join(resultDir, std::to_string(pair.date1) + "-" + std::to_string(pair.date2));
            // Commits of the pair folder that a crash cut short are rolled back first.
            settle_folder(pairDir, report.settled());
            if (done->contains(pair_key(pair))) {
                // A listed pair is skipped only when its products are whole.
                const std::string why = incomplete_pair_products(pairDir, geocodeFlag);
                if (why.empty()) {
                    report.logAndShow(strfmt("  Existing interferometry pair : %d of %d", i + 1, n));
                    continue;
                }
                report.logAndShow(
                    strfmt("  Incomplete interferometry pair : %d of %d (%s), processed again", i + 1, n, why.c_str()));
                // Off the list before its first product is replaced (in the foreground, after
                // the records still being written).
                commits.finish();
                done->remove(pair_key(pair));
            }
            // A set that failed beside the pairs ends the run here.
            commits.check();
            report.logAndShow(strfmt("  Process interferometry pair : %d of %d", i + 1, n));
            // A new pair folder's name reaches the disk with the pair's first set.
            const bool folderMade = !file_exists(pairDir);
            if (folderMade) make_dirs(pairDir, false);
            const std::string dintMulti = path_join(pairDir, "dint_multi.tif");
            const std::string cohMulti = path_join(pairDir, "coh_multi.tif");
            const std::string dintFilter = path_join(pairDir, "dint_filter.tif");
            // Each step reads the products of the step before under their temporary names;
            // they are committed beside the next steps once read.
            HeldSets held;
            mosaic_pair(pair, primaryDate, mosaic, selection, entries, first, last, burstDir, multiAz, multiRg, true,
                        dintMulti, cohMulti, ui, report.settled(), held.keep());
            if (folderMade) held.first().addFolderToSync(resultDir);

            report.logAndShow("      Goldstein filtering of the stitched interferograms...\n");
            goldstein_filter(temporary_name(dintMulti).c_str(), dintFilter.c_str(), blockSize, alpha, held.keep());
            if (geocodeFlag) {
                report.logAndShow("      Geocode interferogram and Coherent map...\n");
                geocode(temporary_name(dintFilter), path_join(pairDir, "dint_geocode.tif"), true, true);
                geocode(temporary_name(cohMulti), path_join(pairDir, "coh_geocode.tif"), true, true);
            }
            held.commitTo(commits);
            pictures.wait();
            // The pair is recorded after all its products are on the disk.
            commits.then([&done, key = pair_key(pair)] { done->append(key); });
        }
    }

    // The pairs' sets, which the mean coherence reads.
    const std::size_t pairSets = commits.queued();

    // 16-17. Mean maps.
    if (meanAmpFlag) {
        report.logAndShow("Process mean amplitude ");
        const std::string out = path_join(resultDir, "meanAMP_multi.tif");
        HeldSets held;
        compute_mean_amplitude(mosaic, selection, entries, scenes, first, last, multiAz, multiRg, burstDir,
                               resultDir, out, ui, report.settled(), held.keep());
        if (geocodeFlag) {
            report.logAndShow("  Geocode mean amplitudes");
            geocode(temporary_name(out), path_join(resultDir, "meanAMP_geocode.tif"), false, false);
        }
        held.commitTo(commits);
    }
    if (meanCohFlag) {
        report.logAndShow("Process mean coherence ");
        const std::string out = path_join(resultDir, "meanCOH_multi.tif");
        // The pairs' coherence is read under its names: their sets are in place first.
        commits.finish(pairSets);
        HeldSets held;
        compute_mean_coherence(mosaic, multiAz, multiRg, resultDir, out, report.settled(), held.keep());
        if (geocodeFlag) {
            report.logAndShow("  Geocode mean coherence");
            geocode(temporary_name(out), path_join(resultDir, "meanCOH_geocode.tif"), false, true);
        }
        held.commitTo(commits);
    }

    pictures.wait();
    commits.finish();

    // 18.
    for (SceneRecord& scene : scenes) release_scene_arrays(scene);
    report.show("Done!\n");
}
