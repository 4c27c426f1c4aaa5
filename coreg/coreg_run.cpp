#include "coreg/coreg_run.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "coreg/aoi_selection.h"
#include "coreg/burst_radarcode.h"
#include "coreg/dem_cut.h"
#include "coreg/dem_sar_offset.h"
#include "coreg/geoid.h"
#include "coreg/secondary_loop.h"
#include "foundation/baseline_file.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/proc_error.h"
#include "s1/meta_writer.h"
#include "s1/product_loader.h"
#include "s1/safe_reader.h"

namespace {

void show(ExternalUI* ui, const QString& text)
{
    if (ui) emit ui->appendShowText(text);
}

bool flag_set(const std::string& text) { return std::atoi(text.c_str()) != 0; }

QString flag_line(const char* label, bool flag) { return QString(label) + QString::number(flag ? 1 : 0); }

// The primary products of a run, in list_s1_products order, with their orbits
// interpolated as the secondaries' are (local Lagrange over the state vectors). A single
// least-squares polynomial through the 4 to 5 minutes of state vectors a product reads
// leaves about a millimetre along the look that changes along the product: every burst
// interferogram would carry its phase, a ramp of some 0.3 rad across a frame.
struct Primaries {
    std::vector<std::string> paths;
    std::vector<SceneRecord> scenes;
    std::vector<Orbit> orbits;
    std::vector<OrbitStateVectors> stateVectors;

    // Each product is handed to `loaded` (with its index) as soon as it is ready.
    template <class Fn>
    Primaries(const std::string& folder, const std::string& orbitDir, ExternalUI* ui, Fn loaded)
    {
        list_s1_products(folder, paths);
        ProductLoadOptions options;
        options.orbitCode = kOrbitLagrange;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            LoadedProduct p = load_s1_product(paths[i], orbitDir, ui, options);
            loaded(p, static_cast<int>(i));
            scenes.push_back(std::move(p.scene));
            orbits.push_back(std::move(p.orbit));
            stateVectors.push_back(std::move(p.stateVectors));
        }
    }
    ~Primaries()
    {
        for (SceneRecord& scene : scenes) release_scene_arrays(scene);
    }
    Primaries(const Primaries&) = delete;
    Primaries& operator=(const Primaries&) = delete;
};

} // namespace

void run_coregistration(int mode, ExternalUI* ui)
{
    const std::string outputDir = get_param("output_dir");
    const std::string processingDir = get_param("processing_dir");
    const std::string primaryDir = get_param("masterdata_dir");
    const std::string processedDir = get_param("processed_dir");
    const std::string orbitDir = get_param("preciseOrbitDir");
    const std::string demSource = get_param("dempath");
    const std::string useAoiText = get_param("useAOIFileFlag");
    const std::string kmlPath = get_param("kmlpath");
    const std::string outputllhText = get_param("outputllhFlag");
    const std::string geoidText = get_param("geoidDEMFlag");
    const std::string offsetText = get_param("DENSAROffsetFlag");

    check_path("masterdata_dir", primaryDir);
    check_path("processing_dir", processingDir);
    check_path("preciseOrbitDir", orbitDir);
    check_path("output_dir", outputDir);
    check_path("processed_dir", processedDir);

    // A finished run moved every processed secondary product out of the secondary folder:
    // continuing with none left is no failure, there is just nothing left to do.
    if (mode == 1) {
        std::vector<std::string> pending;
        list_folder_paths(processingDir, pending);
        if (pending.empty()) {
            show(ui, QString::fromStdString("No secondary products left to process in: " + processingDir +
                                             " \nNothing left to do.\n"));
            return;
        }
    }

    const bool outputllh = flag_set(outputllhText);
    const bool geoid = flag_set(geoidText);
    const bool demSarOffset = flag_set(offsetText);
    const AoiFileKind aoiKind = aoi_file_kind(flag_set(useAoiText), kmlPath);

    Primaries primaries(primaryDir, orbitDir, ui, [&](const LoadedProduct& p, int index) {
        write_frame_meta(p.scene, index, p.stateVectors, outputDir);
    });

    // Area of interest: a polygon drawn on the map wins over the AOI file; without
    // either every burst is taken.
    const std::vector<GeoPoint> aoi = area_of_interest(ui, aoiKind, kmlPath);
    BurstSelection selection;
    int firstSw = 0, lastSw = 2;
    if (aoi.empty()) {
        select_all_bursts(primaryDir, selection, primaries.paths);
    } else {
        const int selected = select_bursts_in_aoi(primaries.scenes, aoi, &firstSw, &lastSw, selection);
        std::vector<double> outline;
        for (const GeoPoint& p : aoi) {
            outline.push_back(p.lat);
            outline.push_back(p.lon);
        }
        if (ui) emit ui->addAOIPolyline(outline);
        if (selected == 0)
            throw ProcError("The area of interest does not overlap any burst of the primary products; "
                            "no burst to process.\n");
    }

    write_burst_selection_file(outputDir + "/" + burst_selection_file_name(), selection);

    const std::vector<int> selectedIds = selected_burst_ids(selection);
    if (ui) {
        const std::size_t total = selection.IW1.size() + selection.IW2.size() + selection.IW3.size();
        for (std::size_t id = 0; id < total; ++id) emit ui->changePolyginColor(static_cast<int>(id), 1);
        for (int id : selectedIds) emit ui->changePolyginColorToPink(id);
    }

    if (!file_exists(outputDir)) make_dirs(outputDir);

    // Elevation model under the selected bursts.
    std::string demPath = current_dem_path(outputDir, false);
    cut_dem(primaries.scenes, primaries.orbits, demSource, demPath, selection, ui);
    show(ui, flag_line("GeoidFlag: ", geoid));
    if (geoid) {
        show(ui, "Start DEM geoid correction \n");
        const std::string corrected = current_dem_path(outputDir, true);
        correct_dem_geoid(corrected, demPath);
        demPath = corrected;
    } else {
        // A corrected copy of an earlier cut no longer describes this run's DEM.
        std::error_code ignored;
        std::filesystem::remove(current_dem_path(outputDir, true), ignored);
    }
    show(ui, flag_line("DENSAROffsetFlag: ", demSarOffset));
    if (demSarOffset)
        correct_dem_sar_offset(primaries.scenes, primaries.orbits, selection, firstSw, lastSw, demPath, ui);
    show(ui, flag_line("OutputRadarllhFlag: ", outputllh));
    if (outputllh) {
        const std::string radarcodeDir = outputDir + "/Burst_Radarcode";
        make_dirs(radarcodeDir);
        radarcode_bursts(primaries.scenes, primaries.orbits, primaries.stateVectors, selection, firstSw, lastSw,
                         demPath, radarcodeDir, 1, 1, ui);
    }

    process_secondary_images(primaries.scenes, primaries.orbits, selection, selectedIds, primaries.paths, demPath,
                             firstSw, lastSw, mode == 1 ? RunMode::Continue : RunMode::Reprocess, ui);
}

void load_baseline_list(ExternalUI* ui)
{
    const std::string processingDir = get_param("processing_dir");
    const std::string primaryDir = get_param("masterdata_dir");
    const std::string orbitDir = get_param("preciseOrbitDir");
    check_path("masterdata_dir", primaryDir);
    check_path("processing_dir", processingDir);

    if (ui) emit ui->clearTableWidget();
    const std::string baselinePath = primaryDir + "/" + baseline_file_name();
    std::vector<BaselineEntry> entries;
    if (read_baseline_file(baselinePath, entries)) {
        if (ui)
            for (const BaselineEntry& e : entries) emit ui->addTableWidget(-1, {e.date, e.baseline});
    } else {
        show(ui, QString::fromLocal8Bit((baselinePath + "--Open failed! Please use Holdmere software first").c_str()));
    }

    const Primaries primaries(primaryDir, orbitDir, ui, [](const LoadedProduct&, int) {});
    std::vector<burst_geo> footprints;
    list_burst_footprints(primaries.scenes, primaries.orbits, footprints);
    if (ui) emit ui->addPolygin(footprints);
}
