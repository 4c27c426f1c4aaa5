/*
 * Gathers what the PS display and the StaMPS export share from the folders the interferogram chain
 * left behind. prepare_master_geometry checks the parameters and reads the burst cover, then scans
 * the primary products. It filters the pair list through read_intf_list_convert, which uses
 * is_pair_name and check_subswath_folders, the latter built on list_burst_numbers, and settles the
 * input folders. Results are collected in a local state and moved into *this only at the end, so
 * any throw leaves the earlier state.
 */
#include "vartrance/export_state.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include <QString>

#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "interferogram/burst_cover.h"
#include "interferogram/burst_folders.h"
#include "interferogram/intf_run.h"
#include "vartrance/product_scan.h"

namespace {

// A look factor: the decimal value of the text, 0 for text that is not a number.
int look_factor(const std::string& text) { return std::atoi(text.c_str()); }

} // namespace

bool check_intf_table(const std::string& path, std::vector<std::string>& linesOut)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Counting from the size on entry means lines already in linesOut do not satisfy the emptiness
    // check.
    const std::size_t before = linesOut.size();
    std::string line;
    while (read_text_line(in, line))
        if (!line.empty()) linesOut.push_back(line);
    if (linesOut.size() == before)
        throw ProcError("There is no interference in the above table.\nClick button \"Data Paths\" first.");
    return true;
}

bool is_pair_name(const std::string& name)
{
    // The length is checked before indexing; a separator at character 8 would make the name a
    // nested path once joined to outputIntfListDir, so "20200101_20200113" passes and
    // "20200101/20200113" fails.
    if (name.size() != 17 || name[8] == '/' || name[8] == '\\') return false;
    const auto digits = [&](std::size_t from) {
        return std::all_of(name.begin() + static_cast<long>(from), name.begin() + static_cast<long>(from + 8),
                           [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    return digits(0) && digits(9);
}

void list_burst_numbers(const std::string& subswathFolder, std::vector<int>& numbersOut)
{
    std::vector<std::string> folders;
    list_folder_paths(subswathFolder, folders);
    for (const std::string& folder : folders) {
        // burst_number_from_folder throws for a folder that does not name a burst; such folders
        // are skipped so unrelated sub-folders do not fail the scan.
        try {
            numbersOut.push_back(burst_number_from_folder(folder));
        } catch (const ProcError&) {
            // not a burst folder
        }
    }
}

bool check_subswath_folders(const std::string& dateFolder, int firstSubswath, int lastSubswath,
                            const BurstSelection& selection)
{
    if (!file_exists(dateFolder))
        throw ProcError(strfmt("burst interferogram fold doesn't exist : %s \n", dateFolder.c_str()));
    // Subswath indices are 0-based while folder names are 1-based: s = 0 reads subswath1.
    for (int s = firstSubswath; s <= lastSubswath; ++s) {
        std::vector<int> numbers;
        list_burst_numbers(path_join(dateFolder, "subswath" + std::to_string(s + 1)), numbers);
        const std::vector<bool>& flags = selection.subswath(s);
        // Flag i matches folder number i + 1; one missing selected burst rejects the whole date.
        for (std::size_t i = 0; i < flags.size(); ++i)
            if (flags[i] && std::find(numbers.begin(), numbers.end(), static_cast<int>(i) + 1) == numbers.end())
                return false;
    }
    return true;
}

void read_intf_list_convert(std::vector<std::string>& pairsOut, std::vector<std::string>& datesOut,
                            const std::string& primaryDate, const std::string& burstInterferogramDir,
                            const std::string& outputIntfListDir, int firstSubswath, int lastSubswath,
                            const BurstSelection& selection)
{
    std::vector<std::string> lines;
    check_intf_table(path_join(outputIntfListDir, "IntfListFormatConvert.txt"), lines);
    // The primary date skips the folder check; for any other date, a missing date folder throws
    // and aborts the whole read.
    const auto datePasses = [&](const std::string& date) {
        return date == primaryDate || check_subswath_folders(path_join(burstInterferogramDir, date), firstSubswath,
                                                             lastSubswath, selection);
    };
    // Dates are gathered only from the pairs this call adds, but the duplicate test also counts
    // dates already in datesOut.
    const std::size_t firstNew = pairsOut.size();
    for (const std::string& line : lines) {
        // A line becomes a path only once it is known to be two dates.
        if (!is_pair_name(line) || !file_exists(path_join(outputIntfListDir, line))) continue;
        // For "20200101_20200113" the two dates are substr(0, 8) = 20200101 and substr(9, 8) =
        // 20200113.
        if (datePasses(line.substr(0, 8)) && datePasses(line.substr(9, 8))) pairsOut.push_back(line);
    }
    for (std::size_t k = firstNew; k < pairsOut.size(); ++k)
        for (const std::string& date : {pairsOut[k].substr(0, 8), pairsOut[k].substr(9, 8)})
            if (date != primaryDate && std::find(datesOut.begin(), datesOut.end(), date) == datesOut.end())
                datesOut.push_back(date);
}

void read_binary_float(const std::string& path, matrix<real4>& grid)
{
    // An empty grid is refused before the file is touched, so a zero-size read never counts as
    // success.
    if (grid.lines() == 0) throw ProcError("for binary read, data.lines()<=0 \n");
    if (!read_binary_matrix(path, grid)) throw ProcError(strfmt("can not open binary file :%s\n", path.c_str()));
}

// Every name is validated in a first loop, before anything is settled, so a bad name throws with
// no folder changed.
void PsExportState::settle_input_folders(ExternalUI* ui) const
{
    // A line becomes a path only once it is known to be two dates.
    for (const std::string& name : pairNames)
        if (!is_pair_name(name)) throw ProcError(strfmt("not a pair of two dates: \"%s\" \n", name.c_str()));
    // The result folder is settled before the pair folders inside it.
    settle_folder(outputIntfListDir, settled_log_to(ui));
    for (const std::string& name : pairNames) settle_folder(path_join(outputIntfListDir, name), settled_log_to(ui));
    // The burst folders whose metadata give the dates' geometry are settled as they are
    // read (read_date_geometry).
}

void PsExportState::prepare_master_geometry(ExternalUI* ui)
{
    const std::string outDir = get_param("output_dir");
    const std::string listDir = get_param("outputIntfList_dir");
    const std::string masterDir = get_param("masterdata_dir");
    const std::string orbitDir = get_param("preciseOrbitDir");
    require_folder("masterdata_dir", masterDir);
    require_folder("preciseOrbitDir", orbitDir);
    // The two result folders are only read: they must exist.
    check_path("output_dir", outDir);
    check_path("outputIntfList_dir", listDir);
    // Non-numeric text gives 0 here and is rejected by the check below.
    const int az = look_factor(get_param("multi_az"));
    const int rg = look_factor(get_param("multi_rg"));
    if (az < 1 || rg < 1) throw ProcError("wrong multilook parameter \n");

    // Only the presence of dem90.tif is checked; run_dems chooses the files actually used for
    // radar coding and geocoding.
    const std::string cut = path_join(outDir, "dem90.tif");
    if (!file_exists(cut)) throw ProcError(strfmt("dem file don't be created in interf process :%s \n", cut.c_str()));
    const RunDems dems = run_dems();
    if (ui) emit ui->appendShowText(QString::fromStdString(dems.log));

    const std::string coverPath = path_join(listDir, "burstcover.txt");
    BurstSelection selection;
    read_burst_cover(coverPath, selection);
    int first = 0, last = 0;
    // A false return means no burst is flagged in any subswath.
    if (!first_last_subswath(first, last, selection))
        throw ProcError(strfmt("no burst is selected in %s \n", coverPath.c_str()));

    std::string date;
    BurstParams params;
    OrbitStateVectors vectors;
    scan_s1_images(masterDir, orbitDir, selection, first, last, date, params, vectors, ui);

    std::vector<std::string> pairs, dates;
    // BurstInterferogram under output_dir holds one folder per date, which check_subswath_folders
    // inspects per subswath.
    read_intf_list_convert(pairs, dates, date, path_join(outDir, "BurstInterferogram"), listDir, first, last,
                           selection);
    if (pairs.empty()) throw ProcError("no valid interfermetry pairs to process \n ");

    // Settling is done on next rather than on this, so its failure leaves the current contents
    // unchanged as well.
    PsExportState next;
    next.pairNames = std::move(pairs);
    next.secondaryDates = std::move(dates);
    next.primaryDate = date;
    next.primaryParams = params;
    next.primaryStateVectors = std::move(vectors);
    next.demPath = dems.radarCoding;
    next.geocodingDem = dems.geocoding;
    next.outputDir = outDir;
    next.outputIntfListDir = listDir;
    next.multiAz = az;
    next.multiRg = rg;
    // The folders the display reads next (and the export after it). Of the result folder
    // only single files were read so far (the burst cover, the pair list): a file replaced
    // alone is whole under its name whenever a commit of it is cut short.
    next.settle_input_folders(ui);
    *this = std::move(next);
}
