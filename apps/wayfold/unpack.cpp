#include "apps/wayfold/unpack.h"

#include <QString>
#include <cstdio>
#include <filesystem>

#include "foundation/external_ui.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "foundation/zip_extract.h"

namespace {

void log(ExternalUI* hub, const std::string& text)
{
    if (hub) emit hub->appendShowText(QString::fromStdString(text));
}

// The path with the folders above its last name resolved (links, "." and ".."); the
// last name itself is kept, since clearing removes a link without following it.
std::string with_resolved_folder(const std::string& path)
{
    const std::filesystem::path p = std::filesystem::u8path(path);
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(p.parent_path(), ec);
    return ((ec ? p.parent_path() : folder) / p.filename()).u8string();
}

bool is_or_lies_in(const std::string& path, const std::string& folder)
{
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool is_plain_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

} // namespace

bool removeFolder(const std::string& folder, const std::vector<std::string>& safeFolders)
{
    // Products are never cleared out of "/" or the home folder.
    if (is_protected_folder(folder)) return false;
    bool ok = true;
    std::vector<std::string> names = safeFolders;
    names.push_back(holdmere_log_name());
    for (const std::string& name : names) {
        if (!is_plain_name(name)) {
            ok = false;
            continue;
        }
        if (!remove_tree(folder + "/" + name)) ok = false;
    }
    return ok;
}

std::string checkUnpackSources(const std::vector<std::string>& sources, const std::string& primaryFolder,
                               const std::vector<std::string>& cleared)
{
    for (const std::string& source : sources) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::u8path(source), ec)))
            return "The product to unpack is missing:\n" + source +
                   "\nNothing was cleared, unpacked or moved. Please click on \"Data Coverage\" again.";
        const std::string resolved = with_resolved_folder(source);
        for (const std::string& name : cleared) {
            if (is_or_lies_in(resolved, with_resolved_folder(primaryFolder + "/" + name)))
                return "The product to unpack\n" + source + "\nlies in the Primary folder (" + primaryFolder +
                       "), which would be cleared first.\nNothing was cleared, unpacked or moved. Please keep the "
                       "products outside the Primary folder.";
        }
    }
    return {};
}

bool decompressProduct(const std::string& zipFolder, const std::string& name, const std::string& targetFolder,
                       bool deleteZip, const std::string& label, ExternalUI* hub, std::uint64_t byteLimit)
{
    log(hub, "Decompressing... " + name);
    const std::string source = zipFolder + "/" + name;
    const bool zip = name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
    bool failed;
    if (zip) {
        failed = unzip_product(source, targetFolder + "/", hub, label, false, byteLimit) != 0;
    } else {
        try {
            safe_move(source, targetFolder + "/" + name);
            failed = false;
        } catch (const std::exception& e) {
            log(hub, std::string("    ") + e.what());
            failed = true;
        }
    }
    if (failed) {
        log(hub, "Decompressed failed! " + name);
        return false;
    }
    log(hub, "Decompressed successfully! " + name);
    if (deleteZip) {
        if (!zip || std::remove(source.c_str()) == 0)
            log(hub, "Deleted successfully! " + name);
        else
            log(hub, "Deleted failed! " + name);
    }
    return true;
}
