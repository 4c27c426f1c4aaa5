/*
 * Builds the interferogram pair list for Tessellan or Vartrance. build_intf_list reads the primary
 * products and their precise orbits. It takes the pairs either from the burst-interferogram date
 * folders within a day window or from the list file, through read_intf_list. It computes each
 * pair's perpendicular baseline against the first product's first subswath. It then writes the
 * list with write_intf_list (Tessellan only) and fills the window's table with show_pair_table,
 * whose rows take baselines by the pair's position, so both vectors keep one order.
 */
#include "interferogram/pair_list.h"

#include <QColor>
#include <cstdlib>

#include "foundation/dates.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "interferogram/baselines.h"
#include "s1/burst_geometry.h"
#include "s1/precise_orbit.h"
#include "s1/safe_reader.h"

// Every line ends in CR LF on any platform, and a write failure is reported under this function's
// own message naming the path.
void write_intf_list(const std::string& path, const std::vector<IntfPair>& pairs)
{
    std::string text;
    for (const IntfPair& p : pairs) text += std::to_string(p.date1) + " " + std::to_string(p.date2) + "\r\n";
    try {
        write_hidden_file(path, text);
    } catch (const ProcError&) {
        throw ProcError(strfmt(" %s ,\nOpen failed!", path.c_str()));
    }
}

// Any failure, in reading the integers or in checking them as a pair list, becomes the same
// message naming the path; the flat list then turns into pairs two values at a time.
std::vector<IntfPair> read_intf_list(const std::string& path)
{
    std::vector<int> dates;
    try {
        read_int_list(path, dates);
        check_pair_list(dates);
    } catch (const std::exception&) {
        throw ProcError(strfmt(" can not read intferometry dates from file %s ,\n please check intf_list_path",
                               path.c_str()));
    }
    return pairs_from_flat(dates);
}

namespace {

// Days between two yyyymmdd texts, 0 when either is not a date.
std::string day_count(const std::string& a, const std::string& b)
{
    // Negative spans count as 0, as do texts that daysBetween rejects with out_of_range.
    int days = 0;
    try {
        days = std::max(0, daysBetween(a, b));
    } catch (const std::out_of_range&) {
        days = 0;
    }
    return std::to_string(days);
}

} // namespace

void show_pair_table(ExternalUI* ui, const std::vector<IntfPair>& pairs, const std::vector<float>& baselines)
{
    // Without a window nothing is shown; baselines must hold at least one value per pair, taken by
    // the pair's index.
    if (!ui) return;
    emit ui->clearTableWidget();
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const std::string d1 = std::to_string(pairs[k].date1), d2 = std::to_string(pairs[k].date2);
        emit ui->addTableWidget(-1, {d1, d2, strfmt("%.2f", baselines[k]), day_count(d1, d2)});
    }
}

void build_intf_list(ExternalUI* ui, PairListUse use)
{
    const std::string masterDir = get_param("masterdata_dir");
    const std::string outputDir = get_param("output_dir");
    const std::string listDir = get_param("outputIntfList_dir");
    const std::string orbitDir = get_param("preciseOrbitDir");
    require_folder("masterdata_dir", masterDir);
    require_folder("output_dir", outputDir);
    require_folder("outputIntfList_dir", listDir);
    require_folder("preciseOrbitDir", orbitDir);
    const std::string burstFolder = outputDir + "/BurstInterferogram";

    std::vector<std::string> products;
    list_s1_products(masterDir, products, ReaderFlavour::Tessellan);
    // The primary date is that of the first product listed in masterdata_dir, kept as text for the
    // day window and as a number for the baselines.
    const std::string primaryText = date_from_safe_path(products.front());
    const int primaryDate = std::atoi(primaryText.c_str());

    std::vector<IntfPair> pairs;
    // With the day window on, the pairs come from the date folders under BurstInterferogram and an
    // empty selection fails here, so the list file below is read only when the window is off.
    if (std::atoi(get_param("useDatethrs").c_str()) != 0) {
        std::vector<std::string> dates;
        list_folder_names(burstFolder, dates);
        if (dates.empty() && use == PairListUse::Vartrance)
            throw ProcError(strfmt("No folder found in: %s", burstFolder.c_str()));
        std::vector<int> flat;
        selectPairsByDays(dates, primaryText, std::atoi(get_param("datethrs1").c_str()),
                          std::atoi(get_param("datethrs2").c_str()), flat);
        pairs = pairs_from_flat(flat);
        if (pairs.empty()) throw ProcError("none of available intferomery pairs \n");
    }

    // Each product is read for its vv subswaths and precise orbit; the reference geometry and
    // orbit used below come from the first of them.
    std::vector<SceneRecord> scenes(products.size());
    std::vector<OrbitStateVectors> orbits;
    const OrbitNotice notice = [ui](const std::string& text) {
        if (ui) emit ui->appendShowText(QString::fromStdString(text));
    };
    for (std::size_t k = 0; k < products.size(); ++k) {
        read_safe_product(scenes[k], products[k], "vv", ReaderFlavour::Tessellan);
        orbits.push_back(read_precise_orbit(scenes[k].subswaths[0], scenes[k].mission, orbitDir, notice));
    }
    if (pairs.empty()) pairs = read_intf_list(get_param("intf_list_path"));

    BurstParams reference;
    get_burst_params(scenes[0].subswaths[0], reference, 0, BurstTiming::Uncorrected);
    // The scene arrays are released once the reference burst parameters have been copied out.
    for (SceneRecord& scene : scenes) release_scene_arrays(scene);
    // Each settled commit's line goes to the window, and for Tessellan also to the run log.
    const SettledCommitLog settled = [&](const std::string& line) {
        if (use == PairListUse::Tessellan) append_log(outputDir + "/mosaic_log.txt", line);
        if (const SettledCommitLog shown = settled_log_to(ui)) shown(line);
    };
    const std::vector<float> baselines =
        compute_pair_baselines(reference, orbits[0], burstFolder, primaryDate, pairs, settled);

    if (use == PairListUse::Tessellan) {
        // On a write failure the window gets the path and a hint, then the same error is rethrown.
        const std::string listPath = listDir + "/IntfList.txt";
        try {
            write_intf_list(listPath, pairs);
        } catch (const ProcError&) {
            if (ui)
                emit ui->appendShowText(
                    QString::fromStdString(listPath + "\nOpen failed! Please check if the folder exists."));
            throw;
        }
    }

    show_pair_table(ui, pairs, baselines);
    // Everything below only marks the table, so it is skipped without a window.
    if (!ui) return;

    // Pair folders of earlier runs, marked in the table.
    const QColor done(0, 255, 0, 60);
    std::vector<std::string> folders;
    list_folder_names(listDir, folders);
    for (const std::string& name : folders) {
        // Names are split at their first dash and names without one are skipped; the halves are
        // compared as text with the pairs' dates, and the first pair matching both gets its row
        // coloured.
        const std::size_t dash = name.find('-');
        if (dash == std::string::npos) continue;
        const std::string a = name.substr(0, dash), b = name.substr(dash + 1);
        int row = -1;
        for (std::size_t k = 0; k < pairs.size() && row < 0; ++k)
            if (std::to_string(pairs[k].date1) == a && std::to_string(pairs[k].date2) == b) row = static_cast<int>(k);
        if (row >= 0) {
            emit ui->setTableWidgetRowColor(row, done);
        } else {
            // A pair folder not in the list gets a row of its own, with "-" for the baseline,
            // coloured the same way.
            emit ui->addTableWidget(-1, {a, b, "-", day_count(a, b)});
            emit ui->setTableWidgetRowColor(-1, done);
        }
    }
}
