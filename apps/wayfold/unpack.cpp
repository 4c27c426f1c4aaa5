#include "apps/wayfold/unpack.h"

#include <QString>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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

bool is_zip_name(const std::string& name)
{
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
}

// Copies a folder tree, linking the files where the file system allows (no room needed,
// and the source stays untouched), else copying them. Links in it are copied as links.
// Nothing is left at `to` when it fails.
void copy_tree(const std::string& from, const std::string& to)
{
    namespace fs = std::filesystem;
    const fs::path src = fs::u8path(from), dst = fs::u8path(to);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dst, ec)))
        throw_proc_error("cannot copy %s to %s: the target exists", from.c_str(), to.c_str());
    const fs::copy_options tree = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
    fs::copy(src, dst, tree | fs::copy_options::create_hard_links, ec);
    if (!ec) return;
    fs::remove_all(dst, ec);
    fs::copy(src, dst, tree, ec);
    if (!ec) return;
    const std::string why = ec.message();
    fs::remove_all(dst, ec);
    throw_proc_error("cannot copy %s to %s: %s", from.c_str(), to.c_str(), why.c_str());
}

constexpr const char* kStagingPrefix = ".unpack-";
constexpr const char* kStagingSuffix = ".staging";
// Inside the staging folder: the old SAFE folders on their way out during a swap.
constexpr const char* kReplacedFolder = ".replaced";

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
        // A SAFE product is a folder; a file of its name would be moved in as a product.
        if (!is_zip_name(path_filename(source)) && !std::filesystem::is_directory(std::filesystem::u8path(source), ec))
            return "The product to unpack is not a folder:\n" + source +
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
                       bool deleteZip, const std::string& label, ExternalUI* hub, std::uint64_t byteLimit,
                       SourceHandling handling)
{
    log(hub, "Decompressing... " + name);
    const std::string source = zipFolder + "/" + name;
    bool failed;
    if (is_zip_name(name)) {
        failed = unzip_product(source, targetFolder + "/", hub, label, false, byteLimit) != 0;
    } else {
        try {
            std::error_code ec;
            if (!std::filesystem::is_directory(std::filesystem::u8path(source), ec))
                throw_proc_error("%s is not a folder", source.c_str());
            if (handling == SourceHandling::Keep)
                copy_tree(source, targetFolder + "/" + name);
            else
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
    if (handling == SourceHandling::Finish) finishSource(zipFolder, name, deleteZip, hub);
    return true;
}

void finishSource(const std::string& zipFolder, const std::string& name, bool deleteZip, ExternalUI* hub)
{
    const std::string source = zipFolder + "/" + name;
    if (!is_zip_name(name)) {
        // The move is complete once the source is gone.
        if (!remove_tree(source))
            log(hub, "Deleted failed! " + name);
        else if (deleteZip)
            log(hub, "Deleted successfully! " + name);
        return;
    }
    if (!deleteZip) return;
    if (std::remove(source.c_str()) == 0)
        log(hub, "Deleted successfully! " + name);
    else
        log(hub, "Deleted failed! " + name);
}

PrimaryReplacement::PrimaryReplacement(const std::string& primaryFolder, std::vector<std::string> oldSafeFolders)
    : primary_(primaryFolder), oldSafeFolders_(std::move(oldSafeFolders))
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = primary_ + "/" + kStagingPrefix + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + kStagingSuffix;
        if (::mkdir(path.c_str(), 0777) == 0) {
            staging_ = path;
            return;
        }
        if (errno != EEXIST) throw_proc_error("cannot create %s: %s", path.c_str(), std::strerror(errno));
    }
    throw_proc_error("cannot create a staging folder in %s", primary_.c_str());
}

PrimaryReplacement::~PrimaryReplacement() { discard(); }

std::string PrimaryReplacement::replacedFolder() const { return staging_ + "/" + kReplacedFolder; }

bool PrimaryReplacement::swap(std::string& why)
{
    namespace fs = std::filesystem;
    // The renames made, to undo them in reverse order when a later one fails.
    std::vector<std::pair<std::string, std::string>> made;
    auto undo = [&] {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            try {
                safe_move(it->second, it->first);
            } catch (const ProcError&) {
                holdsUnreturnedProducts_ = true;
            }
        }
    };
    try {
        const std::string replaced = replacedFolder();
        std::vector<std::string> staged;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::u8path(staging_), ec))
            staged.push_back(e.path().filename().u8string());
        if (ec) throw_proc_error("cannot read %s: %s", staging_.c_str(), ec.message().c_str());
        if (::mkdir(replaced.c_str(), 0777) != 0)
            throw_proc_error("cannot create %s: %s", replaced.c_str(), std::strerror(errno));
        for (const std::string& name : oldSafeFolders_) {
            const std::string from = primary_ + "/" + name;
            if (!is_plain_name(name) || !fs::exists(fs::symlink_status(fs::u8path(from), ec))) continue;
            safe_move(from, replaced + "/" + name);
            made.emplace_back(from, replaced + "/" + name);
        }
        for (const std::string& name : staged) {
            safe_move(staging_ + "/" + name, primary_ + "/" + name);
            made.emplace_back(staging_ + "/" + name, primary_ + "/" + name);
        }
    } catch (const ProcError& e) {
        why = e.what();
        undo();
        return false;
    }
    return true;
}

bool PrimaryReplacement::discard()
{
    if (staging_.empty() || holdsUnreturnedProducts_) return false;
    return remove_tree(staging_);
}

void remove_stale_staging(const std::string& primaryFolder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::u8path(primaryFolder), ec)) {
        const std::string name = e.path().filename().u8string();
        const long owner = temporary_name_owner(name, kStagingPrefix, kStagingSuffix);
        if (owner < 0) continue;
        const std::string path = primaryFolder + "/" + name;
        // This process runs one unpacking at a time, and none now: its own are left over.
        if (owner == static_cast<long>(::getpid()) || temporary_writer_gone(path, owner)) remove_tree(path);
    }
}
