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

bool decompressProduct(const std::string& zipFolder, const std::string& name, const std::string& targetFolder,
                       bool deleteZip, const std::string& label, ExternalUI* hub)
{
    log(hub, "Decompressing... " + name);
    const std::string source = zipFolder + "/" + name;
    const bool zip = name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
    bool failed;
    if (zip) {
        failed = unzip_product(source, targetFolder + "/", hub, label) != 0;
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
