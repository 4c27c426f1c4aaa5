#include "apps/wayfold/unpack.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// The path with every link, "." and ".." resolved (as far as it exists).
std::string resolved_path(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::u8path(path), ec);
    std::string text = ec ? path : p.u8string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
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
// Inside the staging folder: the record of a swap, written whole before its first rename
// ("old <name>" and "new <name>" lines: what leaves the primary folder, what enters it),
// and renamed to kSwapDone once every rename is made. While kSwapRecord is there the
// swap is unfinished and is rolled back; kSwapDone means the new products are in place.
constexpr const char* kSwapRecord = ".swap";
constexpr const char* kSwapDone = ".swap-done";

namespace fs = std::filesystem;

bool exists_here(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(fs::u8path(path), ec));
}

struct SwapRecord {
    std::vector<std::string> oldNames;  // SAFE folders of the primary folder that go
    std::vector<std::string> newNames;  // staged products that come in
};

// Writes the record through to the disk under a temporary name, then renames it into
// place: a kill leaves either no record or a whole one.
void write_swap_record(const std::string& staging, const SwapRecord& record)
{
    std::string text;
    for (const std::string& name : record.oldNames) text += "old " + name + "\n";
    for (const std::string& name : record.newNames) text += "new " + name + "\n";
    const std::string tmp = staging + "/" + kSwapRecord + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw_proc_error("cannot create %s: %s", tmp.c_str(), std::strerror(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!written) throw_proc_error("cannot write %s: %s", tmp.c_str(), std::strerror(err));
    rename_within_file_system(tmp, staging + "/" + kSwapRecord);
    sync_folder(staging);
}

SwapRecord read_swap_record(const std::string& path)
{
    SwapRecord record;
    for (const std::string& line : read_text_lines(path)) {
        const std::string name = line.size() > 4 ? line.substr(4) : std::string();
        if (!is_plain_name(name)) continue;
        if (line.compare(0, 4, "old ") == 0) record.oldNames.push_back(name);
        if (line.compare(0, 4, "new ") == 0) record.newNames.push_back(name);
    }
    return record;
}

// Undoes what a swap that did not finish moved, judged by what is on the disk, so that
// it can run after a kill at any step, and again after being cut short itself: every
// new product in the primary folder goes back into the staging folder, then every old
// one back into the primary folder. Without a record (a staging folder of an earlier
// version) the old products are those in the ".replaced" folder. True when every old
// product is back in place; the record is then removed and the staging folder holds
// copies only. The names put back are added to `putBack`.
bool roll_back_swap(const std::string& primary, const std::string& staging, std::vector<std::string>& putBack)
{
    if (exists_here(staging + "/" + kSwapDone)) return true;  // finished: nothing to undo
    const std::string recordPath = staging + "/" + kSwapRecord;
    const std::string replaced = staging + "/" + kReplacedFolder;
    const bool recorded = exists_here(recordPath);
    SwapRecord record;
    try {
        if (recorded) {
            record = read_swap_record(recordPath);
        } else {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(fs::u8path(replaced), ec))
                record.oldNames.push_back(e.path().filename().u8string());
        }
    } catch (const ProcError&) {
        return false;
    }
    bool whole = true;
    auto isOld = [&](const std::string& name) {
        return std::find(record.oldNames.begin(), record.oldNames.end(), name) != record.oldNames.end();
    };
    for (auto it = record.newNames.rbegin(); it != record.newNames.rend(); ++it) {
        const std::string staged = staging + "/" + *it, placed = primary + "/" + *it;
        // A product of an old one's name entered only once the old one had left.
        const bool entered = !exists_here(staged) && exists_here(placed) &&
                             (!isOld(*it) || exists_here(replaced + "/" + *it));
        if (!entered) continue;
        try {
            rename_within_file_system(placed, staged);
        } catch (const ProcError&) {
            whole = false;
        }
    }
    for (auto it = record.oldNames.rbegin(); it != record.oldNames.rend(); ++it) {
        const std::string from = replaced + "/" + *it;
        if (!exists_here(from)) continue;
        try {
            rename_within_file_system(from, primary + "/" + *it);
            putBack.push_back(*it);
        } catch (const ProcError&) {
            whole = false;
        }
    }
    if (!whole) return false;
    try {
        sync_folder(primary);
        if (recorded && std::remove(recordPath.c_str()) != 0)
            throw_proc_error("cannot remove %s: %s", recordPath.c_str(), std::strerror(errno));
        sync_folder(staging);
    } catch (const ProcError&) {
        return false;
    }
    return true;
}

// Removes a staging folder, but never while it may hold old products that are not back
// in place: an unfinished swap's record, or old products without a finished record. The
// record goes last, so that a removal cut short still says what the folder held.
bool discard_staging(const std::string& staging)
{
    const std::string replaced = staging + "/" + kReplacedFolder;
    const bool done = exists_here(staging + "/" + kSwapDone);
    std::error_code ec;
    if (exists_here(staging + "/" + kSwapRecord)) return false;
    if (!done && exists_here(replaced) && !fs::is_empty(fs::u8path(replaced), ec)) return false;
    bool ok = true;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::u8path(staging), ec)) names.push_back(e.path().filename().u8string());
    if (ec) return false;
    for (const std::string& name : names)
        if (name != kSwapDone && !remove_tree(staging + "/" + name)) ok = false;
    if (!ok) return false;
    return remove_tree(staging);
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
                               const std::string& secondaryFolder, const std::vector<std::string>& cleared)
{
    if (!cleared.empty()) {
        // The secondaries go there: the clearing would take them too.
        const std::string secondary = resolved_path(secondaryFolder);
        bool inCleared = false;
        for (const std::string& name : cleared)
            if (is_or_lies_in(secondary, with_resolved_folder(primaryFolder + "/" + name))) inCleared = true;
        if (inCleared || secondary == resolved_path(primaryFolder))
            return "The Secondary folder (" + secondaryFolder + ") is the Primary folder (" + primaryFolder +
                   ") or lies in one of its products: clearing the Primary folder first would delete the secondary "
                   "products with the old primary ones.\nNothing was cleared, unpacked or moved. Please choose a "
                   "Secondary folder apart from the Primary folder.";
    }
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
    std::vector<std::string> putBack;
    const std::string replaced = replacedFolder();
    try {
        SwapRecord record;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::u8path(staging_), ec)) {
            const std::string name = e.path().filename().u8string();
            if (name[0] != '.') record.newNames.push_back(name);
        }
        if (ec) throw_proc_error("cannot read %s: %s", staging_.c_str(), ec.message().c_str());
        for (const std::string& name : oldSafeFolders_)
            if (is_plain_name(name) && exists_here(primary_ + "/" + name)) record.oldNames.push_back(name);
        write_swap_record(staging_, record);
        if (::mkdir(replaced.c_str(), 0777) != 0)
            throw_proc_error("cannot create %s: %s", replaced.c_str(), std::strerror(errno));
        for (const std::string& name : record.oldNames)
            rename_within_file_system(primary_ + "/" + name, replaced + "/" + name);
        for (const std::string& name : record.newNames)
            rename_within_file_system(staging_ + "/" + name, primary_ + "/" + name);
        sync_folder(primary_);
        sync_folder(replaced);
        rename_within_file_system(staging_ + "/" + kSwapRecord, staging_ + "/" + kSwapDone);
    } catch (const ProcError& e) {
        why = e.what();
        if (!roll_back_swap(primary_, staging_, putBack)) holdsUnreturnedProducts_ = true;
        return false;
    }
    try {
        sync_folder(staging_);
    } catch (const ProcError&) {
        // The renames are made; a power cut now at worst leaves the old products to delete.
    }
    return true;
}

bool PrimaryReplacement::discard()
{
    if (staging_.empty() || holdsUnreturnedProducts_) return false;
    return discard_staging(staging_);
}

StagingRecovery recover_staging(const std::string& primaryFolder)
{
    StagingRecovery result;
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::u8path(primaryFolder), ec))
        names.push_back(e.path().filename().u8string());
    for (const std::string& name : names) {
        const long owner = temporary_name_owner(name, kStagingPrefix, kStagingSuffix);
        if (owner < 0) continue;
        const std::string path = primaryFolder + "/" + name;
        // This process runs one unpacking at a time, and none now: its own are left over.
        if (owner != static_cast<long>(::getpid()) && !temporary_writer_gone(path, owner)) continue;
        if (fs::is_symlink(fs::u8path(path), ec) || !fs::is_directory(fs::u8path(path), ec)) {
            remove_tree(path);  // not one of ours: a link is removed, never followed
            continue;
        }
        if (!roll_back_swap(primaryFolder, path, result.putBack)) {
            result.kept.push_back(path + "/" + kReplacedFolder);
            continue;
        }
        discard_staging(path);
    }
    return result;
}
