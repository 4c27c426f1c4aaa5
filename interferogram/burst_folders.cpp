/*
 * Maps burst folder names to their 1-based numbers and picks the folders whose selection flag is
 * set, settling interrupted commits before anything is read. selected_burst_folders drives it: it
 * settles the subswath folder, lists it, parses each name, filters by the flags, sorts, and then
 * settles each kept folder. settled_log_to adapts a UI pane into the SettledCommitLog callback.
 */
#include "interferogram/burst_folders.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include <QString>

#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"

int burst_number_from_folder(const std::string& path)
{
    const std::string name = path_filename(path);
    // Without a '_', end is the name's length. For example, "burst012_03_04" gives end 8 and the
    // digits "012", which is 12.
    const std::size_t end = std::min(name.find('_'), name.size());
    // From 1 to 9 digits after "burst", so the value always fits in an int for atoi.
    const bool digits = end > 5 && end - 5 <= 9 &&
                        std::all_of(name.begin() + 5, name.begin() + static_cast<long>(end),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
    if (name.compare(0, 5, "burst") != 0 || !digits)
        throw ProcError(strfmt("not a burst folder (burst<number>_<mm>_<ss>): %s \n", path.c_str()));
    return std::atoi(name.substr(5, end - 5).c_str());
}

SettledCommitLog settled_log_to(ExternalUI* ui)
{
    if (!ui) return {};
    // The lambda holds the raw ui pointer, so the ui must outlive the returned log.
    return [ui](const std::string& line) { emit ui->appendShowText(QString::fromStdString(line)); };
}

void settle_folder(const std::string& folder, const SettledCommitLog& log)
{
    if (!file_exists(folder)) return;
    for (const std::string& line : recover_interrupted_commits(folder))
        if (log) log(line);
}

std::vector<BurstFolder> selected_burst_folders(const std::string& subswathFolder, const std::vector<bool>& flags,
                                                const SettledCommitLog& log)
{
    settle_folder(subswathFolder, log);
    std::vector<std::string> paths;
    list_folder_paths(subswathFolder, paths);
    std::vector<BurstFolder> kept;
    for (const std::string& p : paths) {
        const int number = burst_number_from_folder(p);
        // For example, "burst010" with only 9 flags throws, and so does burst000.
        if (number < 1 || static_cast<std::size_t>(number) > flags.size())
            throw ProcError(strfmt("burst folder %s lies outside the %zu bursts of the selection \n", p.c_str(),
                                   flags.size()));
        if (flags[static_cast<std::size_t>(number) - 1]) kept.push_back({p, number});
    }
    // Names sort by number only while they have the same digit count.
    std::stable_sort(kept.begin(), kept.end(), [](const BurstFolder& a, const BurstFolder& b) { return a.number < b.number; });
    // Only the kept burst folders are settled; unselected ones are left as they are.
    for (const BurstFolder& f : kept) settle_folder(f.path, log);
    return kept;
}
