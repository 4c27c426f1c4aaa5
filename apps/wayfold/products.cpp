/*
 * Reads the five data-folder keys from the parameter store, refusing to go on while any is empty,
 * and lists the Sentinel-1 products found by name in the zip, primary and secondary folders. Zip
 * files are kept by their ending and a name pattern, and SAFE folders come from
 * list_safe_folder_names. collectProducts merges these lists so that each base name appears once.
 * A name listed earlier wins, and SAFE folders are listed before zips. It takes the paths that
 * checkDataPaths returns.
 */
#include "apps/wayfold/products.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <unistd.h>

#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "s1/safe_reader.h"

namespace fs = std::filesystem;

namespace {

const std::regex& zip_pattern()
{
    // Used with regex_search, so it may match inside a name. The ".zip" ending is checked on its
    // own in listZipFiles.
    static const std::regex re("(S1.?_IW_SLC__)(.{13})(T{1}).*.zip");
    return re;
}

std::string lower(std::string s)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Readable files of a folder, without hidden ones; empty when the folder is missing.
std::vector<std::string> readable_files(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(fs::u8path(folder), ec);
    // A missing or unreadable folder gives an empty list instead of an error.
    if (ec) return names;
    const std::vector<std::string> hidden = hidden_names(folder);
    for (const auto& e : it) {
        const std::string name = e.path().filename().u8string();
        if (name.empty() || name[0] == '.') continue;
        if (std::find(hidden.begin(), hidden.end(), name) != hidden.end()) continue;
        std::error_code ec2;
        // A status error counts as "not a regular file". access checks that the running user may
        // read the file.
        if (e.is_regular_file(ec2) && ::access(e.path().c_str(), R_OK) == 0)
            names.push_back(name);
    }
    return names;
}

void append_unless_listed(std::vector<std::string>& list, const std::string& name)
{
    // "A.zip" and "A.SAFE" share the base "A", so either one already listed keeps this name out.
    const std::string base = product_base_name(name);
    if (std::find(list.begin(), list.end(), base + ".zip") != list.end()) return;
    if (std::find(list.begin(), list.end(), base + ".SAFE") != list.end()) return;
    list.push_back(name);
}

} // namespace

DataPaths checkDataPaths()
{
    DataPaths p;
    p.zip = get_param("zippath");
    p.orbit = get_param("preciseOrbitDir");
    p.dem = get_param("DEMDir");
    p.master = get_param("masterdata_dir");
    p.slave = get_param("processing_dir");
    // The checks run in this order, so with several keys empty only the first one's message is
    // shown.
    if (p.zip.empty()) throw ProcError("Please select the path where the zip file is located!");
    if (p.orbit.empty()) throw ProcError("Select the orbit download pathd!");
    if (p.dem.empty()) throw ProcError("Select the DEM download pathd!");
    if (p.master.empty()) throw ProcError("Please select the PathMaster!");
    if (p.slave.empty()) throw ProcError("Please select the PathSlave!");
    return p;
}

std::vector<std::string> listSafeFolders(const std::string& folder) { return list_safe_folder_names(folder); }

std::vector<std::string> listZipFiles(const std::string& folder)
{
    std::vector<std::string> names = readable_files(folder);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) {
                                   // The size guard keeps substr in range. Comparing in lower case
                                   // lets "X.ZIP" pass the ending check.
                                   return n.size() < 4 || lower(n.substr(n.size() - 4)) != ".zip" ||
                                          !std::regex_search(n, zip_pattern());
                               }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
}

ProductLists collectProducts(const DataPaths& paths)
{
    ProductLists lists;
    const std::vector<std::string> zipSafes = listSafeFolders(paths.zip);
    const std::vector<std::string> zips = listZipFiles(paths.zip);
    lists.productNames = zipSafes;
    for (const auto& folder : {paths.master, paths.slave})
        for (const std::string& name : listSafeFolders(folder)) append_unless_listed(lists.productNames, name);
    for (const std::string& name : zips) append_unless_listed(lists.productNames, name);
    lists.zipPathProducts = zipSafes;
    for (const std::string& name : zips) append_unless_listed(lists.zipPathProducts, name);
    lists.primarySafeFolders = listSafeFolders(paths.master);
    return lists;
}

std::string product_base_name(const std::string& name) { return name.substr(0, name.find('.')); }

// With a three-character "S1A" prefix, the pattern puts 'T' at index 25, so 17..24 are the eight
// characters before it.
std::string product_date(const std::string& name) { return name.size() >= 25 ? name.substr(17, 8) : std::string(); }

std::string product_sensing_time(const std::string& name)
{
    // 32 characters are needed so that all 15 characters from index 17 exist.
    return name.size() >= 32 ? name.substr(17, 15) : std::string();
}
