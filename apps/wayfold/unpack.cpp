#include "apps/wayfold/unpack.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apps/wayfold/products.h"
#include "foundation/external_ui.h"
#include "foundation/folder.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "foundation/zip_extract.h"

namespace {

namespace fs = std::filesystem;

void log(ExternalUI* hub, const std::string& text)
{
    if (hub) emit hub->appendShowText(QString::fromStdString(text));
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

// A product folder name the swap and the recovery may move: a plain, visible name
// without control characters (the swap record holds one name a line). The product
// listing's pattern finds "SAFE" anywhere in a name, so no ending is asked for.
bool is_product_name(const std::string& name)
{
    if (!is_plain_name(name) || name[0] == '.') return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A file or folder as the disk knows it, whatever its path.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const Identity& a, const Identity& b) { return a.dev == b.dev && a.ino == b.ino; }
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The identity of path (of a link itself with follow false); false when it cannot be read.
bool identity_at(const std::string& path, bool follow, Identity& id)
{
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
    id = identity_of(st);
    return true;
}

// The identities of the folders that hold path, from the nearest up to the root folder,
// along the path with its links resolved: a folder seen through a link or a bind mount
// is still itself.
std::vector<Identity> folders_above(const std::string& path)
{
    std::vector<Identity> ids;
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(fs::u8path(path), ec), ec);
    if (ec) return ids;
    while (p.has_relative_path()) {
        p = p.parent_path();
        Identity id;
        if (identity_at(p.u8string(), true, id)) ids.push_back(id);
    }
    return ids;
}

// Copies a folder tree, linking the files where the file system allows (no room needed,
// and the source stays untouched), else copying them. Links in it are copied as links.
// Nothing is left at `to` when it fails.
void copy_tree(const std::string& from, const std::string& to)
{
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

constexpr const char* kManifest = "manifest.safe";

// A product folder: a real folder (not a link) holding its manifest as a file.
bool is_whole_product(const std::string& folder)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::lstat((folder + "/" + kManifest).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the open folder `f` through to the disk (with SyncScope::FileSystem, all of the
// file system holding it); throws naming it when it cannot be.
void require_on_disk(const Folder& f, SyncScope scope = SyncScope::File)
{
    if (!sync_to_disk(f.fd(), scope)) throw_not_on_disk(f.path());
}

// Throws unless the product `name` has arrived in targetFolder (a real folder holding
// its manifest), then writes it through to the disk.
void require_arrived(const std::string& targetFolder, const std::string& name)
{
    const std::string product = targetFolder + "/" + name;
    if (!is_whole_product(product))
        throw_proc_error("the product %s did not arrive in %s: no folder %s holding %s", name.c_str(),
                         targetFolder.c_str(), name.c_str(), kManifest);
    require_on_disk(Folder::at_path(product), SyncScope::FileSystem);
}

// The regular files below `folder` (no link followed) with their sizes, by path below it.
std::map<std::string, std::uintmax_t> files_below(const std::string& folder)
{
    std::map<std::string, std::uintmax_t> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (!ec && fs::is_regular_file(st))
            files[fs::relative(it->path(), fs::u8path(folder), ec).string()] = it->file_size(ec);
    }
    if (ec) throw_proc_error("cannot read %s: %s", folder.c_str(), ec.message().c_str());
    return files;
}

constexpr const char* kStagingPrefix = ".unpack-";
constexpr const char* kStagingSuffix = ".staging";
constexpr const char* kLockName = ".unpack.lock";
// Inside the staging folder: the new products, apart from the bookkeeping.
constexpr const char* kProductsFolder = "products";
// Inside the staging folder: the old SAFE folders on their way out during a swap.
constexpr const char* kReplacedFolder = ".replaced";
// Inside the staging folder: the record of a swap, written whole before its first rename,
// and renamed to kSwapDone once every rename is made. While kSwapRecord is there the swap
// is unfinished and is rolled back; kSwapDone means the new products are in place.
constexpr const char* kSwapRecord = ".swap";
constexpr const char* kSwapDone = ".swap-done";
// The record's first line. Then one line per folder: "old" (leaves the primary folder)
// or "new" (enters it), the folder's device and inode in decimal, and its name.
constexpr const char* kRecordHeader = "wayfold swap record 2";
constexpr size_t kMaxRecordBytes = 1 << 20;

// The identity of `name` in folder f (of a link itself); with folderOnly, only when it is
// a real folder.
bool entry_identity(const Folder& f, const std::string& name, Identity& id, bool folderOnly = false)
{
    struct stat st {};
    if (!f.stat(name, st) || (folderOnly && !S_ISDIR(st.st_mode))) return false;
    id = identity_of(st);
    return true;
}

struct SwapEntry {
    std::string name;
    Identity id;
};

struct SwapRecord {
    enum class Form {
        Proven,     // this version's: names with their identities
        Earlier,    // the earlier version's "old <name>" / "new <name>" lines
        Malformed,  // anything else: not acted on
    };
    Form form = Form::Malformed;
    std::vector<SwapEntry> oldFolders;  // leave the primary folder
    std::vector<SwapEntry> newFolders;  // enter it
};

std::string record_text(const SwapRecord& record)
{
    std::string text = std::string(kRecordHeader) + "\n";
    auto add = [&text](const char* kind, const SwapEntry& e) {
        text += std::string(kind) + " " + std::to_string(e.id.dev) + " " + std::to_string(e.id.ino) + " " + e.name +
                "\n";
    };
    for (const SwapEntry& e : record.oldFolders) add("old", e);
    for (const SwapEntry& e : record.newFolders) add("new", e);
    return text;
}

bool parse_number(const std::string& text, unsigned long long& value)
{
    if (text.empty() || text.size() > 20 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

SwapRecord parse_record(const std::string& text)
{
    SwapRecord record;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) return record;  // a record always ends with its line end
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const bool proven = !lines.empty() && lines[0] == kRecordHeader;
    for (size_t k = proven ? 1 : 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        const std::string kind = line.substr(0, 4);
        if (kind != "old " && kind != "new ") return SwapRecord{};
        SwapEntry e;
        if (proven) {
            const size_t a = line.find(' ', 4), b = a == std::string::npos ? a : line.find(' ', a + 1);
            unsigned long long dev = 0, ino = 0;
            if (b == std::string::npos || !parse_number(line.substr(4, a - 4), dev) ||
                !parse_number(line.substr(a + 1, b - a - 1), ino))
                return SwapRecord{};
            e.id = {static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
            e.name = line.substr(b + 1);
        } else {
            e.name = line.substr(4);
        }
        if (!is_product_name(e.name)) return SwapRecord{};
        (kind == "old " ? record.oldFolders : record.newFolders).push_back(e);
    }
    if (lines.empty()) return record;
    record.form = proven ? SwapRecord::Form::Proven : SwapRecord::Form::Earlier;
    return record;
}

// Reads the record `name` of the staging folder, never through a link.
SwapRecord read_record(const Folder& staging, const std::string& name)
{
    const int fd = ::openat(staging.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxRecordBytes) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        text.resize(done);
    }
    ::close(fd);
    return parse_record(text);
}

// Writes the record through to the disk under a temporary name, then renames it into
// place, never over a record there, and writes the staging folder through: a kill leaves
// either no record or a whole one. Not the shared replacement (replace_file_contents):
// that one replaces the file of its name, and finds its folder again by its path, where
// the record is made in the open staging folder alone and never takes the place of one.
void write_record(const Folder& staging, const SwapRecord& record)
{
    const std::string text = record_text(record);
    const std::string tmp = std::string(kSwapRecord) + ".tmp";
    ::unlinkat(staging.fd(), tmp.c_str(), 0);
    const int fd = ::openat(staging.fd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw_proc_error("cannot create %s/%s: %s", staging.path().c_str(), tmp.c_str(), std::strerror(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && sync_to_disk(fd);
    const int err = errno;
    ::close(fd);
    if (!written) throw_proc_error("cannot write %s/%s: %s", staging.path().c_str(), tmp.c_str(), std::strerror(err));
    staging.move(tmp, staging, kSwapRecord);
    require_on_disk(staging);
}

// True when the staging folder's ".replaced" holds no old product: it is missing, empty,
// or not a real folder (a link is not followed: what it leads to is not ours).
bool replaced_is_empty(const Folder& staging)
{
    struct stat st {};
    if (!staging.stat(kReplacedFolder, st) || !S_ISDIR(st.st_mode)) return true;
    return staging.child(kReplacedFolder).empty();
}

// How far a staging folder's swap is settled.
enum class Settling {
    Done,            // ".replaced" holds no old product that must go back, and the record says so on the disk
    OldProductsOut,  // old products are still in ".replaced"
    Unfinished,      // what was moved could not be written through to the disk (or the record removed):
                     // the record stays, and the next attempt settles it
};

// Undoes what an unfinished swap moved, judged by its record and what is on the disk, so
// that it can run after a kill at any step, and again after being cut short itself.
// With this version's record, every new product that is in the primary folder with its
// recorded identity goes back into the products folder, then every old one that is in
// ".replaced" with its identity back into the primary folder (an old one that was a link
// is moved as the link itself, as the swap moved it). With the earlier version's
// record, or none, nothing leaves the primary folder: the old products of ".replaced"
// (real folders of product names) go back where their place is free. A record of any
// other form is not acted on. Done when ".replaced" then holds no old product (the
// record is removed), or once a finished swap's mark is on the disk; the names put back
// are added to `putBack`; `why` says what left it Unfinished.
Settling roll_back_swap(const Folder& primary, const Folder& staging, std::vector<std::string>& putBack,
                        std::string& why)
{
    if (staging.has(kSwapDone)) {
        // Finished: the new products are in place, and ".replaced" holds the old ones to
        // delete - unless the record is not one the swap wrote.
        if (read_record(staging, kSwapDone).form == SwapRecord::Form::Malformed && !replaced_is_empty(staging))
            return Settling::OldProductsOut;
        // Its mark is on the disk before any old product goes: until then a power cut may
        // bring back the record, which would move the new products out again.
        try {
            require_on_disk(staging);
        } catch (const ProcError& e) {
            why = e.what();
            return Settling::Unfinished;
        }
        return Settling::Done;
    }
    const bool recorded = staging.has(kSwapRecord);
    SwapRecord record;
    if (recorded) {
        record = read_record(staging, kSwapRecord);
        // Not one the swap wrote: nothing is moved; with no old product in the folder
        // it goes with the folder.
        if (record.form == SwapRecord::Form::Malformed)
            return replaced_is_empty(staging) && remove_tree(staging.path() + "/" + kSwapRecord)
                       ? Settling::Done
                       : Settling::OldProductsOut;
    }
    const Folder replaced = staging.child(kReplacedFolder);
    bool whole = true;
    if (record.form == SwapRecord::Form::Proven) {
        Folder products = staging.child(kProductsFolder);
        for (auto it = record.newFolders.rbegin(); it != record.newFolders.rend(); ++it) {
            Identity id;
            if (!entry_identity(primary, it->name, id) || !(id == it->id)) continue;
            try {
                if (!products.valid()) {
                    if (::mkdirat(staging.fd(), kProductsFolder, 0777) != 0 && errno != EEXIST)
                        throw_proc_error("cannot create %s/%s: %s", staging.path().c_str(), kProductsFolder,
                                         std::strerror(errno));
                    products = staging.child(kProductsFolder);
                }
                primary.move(it->name, products, it->name);
            } catch (const ProcError&) {
                whole = false;
            }
        }
        for (auto it = record.oldFolders.rbegin(); it != record.oldFolders.rend(); ++it) {
            Identity id;
            if (!replaced.valid() || !entry_identity(replaced, it->name, id) || !(id == it->id)) continue;
            try {
                replaced.move(it->name, primary, it->name);
                putBack.push_back(it->name);
            } catch (const ProcError&) {
                whole = false;
            }
        }
    } else if (replaced.valid()) {
        std::vector<std::string> names;
        if (record.form == SwapRecord::Form::Earlier) {
            for (const SwapEntry& e : record.oldFolders) names.push_back(e.name);
        } else if (!replaced.names(names)) {
            return Settling::OldProductsOut;
        }
        for (const std::string& name : names) {
            Identity id;
            if (!is_product_name(name) || !entry_identity(replaced, name, id, true) || primary.has(name)) continue;
            try {
                replaced.move(name, primary, name);
                putBack.push_back(name);
            } catch (const ProcError&) {
                whole = false;
            }
        }
    }
    if (!whole || !replaced_is_empty(staging)) return Settling::OldProductsOut;
    try {
        require_on_disk(primary);
        if (recorded && ::unlinkat(staging.fd(), kSwapRecord, 0) != 0)
            throw_proc_error("cannot remove %s/%s: %s", staging.path().c_str(), kSwapRecord, std::strerror(errno));
        require_on_disk(staging);
    } catch (const ProcError& e) {
        why = e.what();
        return Settling::Unfinished;
    }
    return Settling::Done;
}

// Removes a staging folder, but never while it may hold old products that are not back
// in place: an unfinished swap's record, or old products without a finished record. The
// record goes last, so that a removal cut short still says what the folder held.
bool discard_staging(const std::string& path)
{
    const Folder staging = Folder::at_path(path);
    std::error_code ec;
    if (!staging.valid()) return !fs::exists(fs::symlink_status(fs::u8path(path), ec));
    if (staging.has(kSwapRecord)) return false;
    if (!staging.has(kSwapDone) && !replaced_is_empty(staging)) return false;
    std::vector<std::string> names;
    if (!staging.names(names)) return false;
    bool ok = true;
    for (const std::string& name : names)
        if (name != kSwapDone && !remove_tree(path + "/" + name)) ok = false;
    return ok && remove_tree(path);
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
    // What clearing removes, as the disk knows it (a link there is removed, not followed).
    std::vector<Identity> clearedIds;
    for (const std::string& name : cleared) {
        Identity id;
        if (is_plain_name(name) && identity_at(primaryFolder + "/" + name, false, id)) clearedIds.push_back(id);
    }
    auto isCleared = [&clearedIds](const Identity& id) {
        return std::find(clearedIds.begin(), clearedIds.end(), id) != clearedIds.end();
    };
    auto liesInCleared = [&](const std::string& path) {
        const std::vector<Identity> above = folders_above(path);
        return std::any_of(above.begin(), above.end(), isCleared);
    };
    if (!cleared.empty()) {
        // The secondaries go there: the clearing would take them too.
        Identity secondary, primary;
        const bool known = identity_at(secondaryFolder, true, secondary);
        const bool samePlace = known && identity_at(primaryFolder, true, primary) && secondary == primary;
        if (samePlace || (known && isCleared(secondary)) || liesInCleared(secondaryFolder))
            return "The Secondary folder (" + secondaryFolder + ") is the Primary folder (" + primaryFolder +
                   ") or lies in one of its products: clearing the Primary folder first would delete the secondary "
                   "products with the old primary ones.\nNothing was cleared, unpacked or moved. Please choose a "
                   "Secondary folder apart from the Primary folder.";
    }
    for (const std::string& source : sources) {
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0)
            return "The product to unpack is missing:\n" + source +
                   "\nNothing was cleared, unpacked or moved. Please click on \"Data Coverage\" again.";
        const bool safe = !is_zip_name(path_filename(source));
        // A link would be moved in as the product, leaving it where it points to.
        if (safe && S_ISLNK(st.st_mode))
            return "The product to unpack is a link, not a product folder:\n" + source +
                   "\nNothing was cleared, unpacked or moved. Please put the product folder itself in the zip folder.";
        // A SAFE product is a folder; a file of its name would be moved in as a product.
        if (safe && !S_ISDIR(st.st_mode))
            return "The product to unpack is not a folder:\n" + source +
                   "\nNothing was cleared, unpacked or moved. Please click on \"Data Coverage\" again.";
        if (isCleared(identity_of(st)) || liesInCleared(source))
            return "The product to unpack\n" + source + "\nlies in the Primary folder (" + primaryFolder +
                   "), which would be cleared first.\nNothing was cleared, unpacked or moved. Please keep the "
                   "products outside the Primary folder.";
    }
    return {};
}

std::string product_folder_name(const std::string& sourceName)
{
    return is_zip_name(sourceName) ? product_base_name(sourceName) + ".SAFE" : sourceName;
}

void require_whole_product(const std::string& zipFolder, const std::string& name, const std::string& folder)
{
    const std::string product = product_folder_name(name);
    require_arrived(folder, product);
    const std::string source = zipFolder + "/" + name;
    std::string why;
    if (is_zip_name(name)) {
        if (!product_matches_archive(source, folder + "/", product, false, why))
            throw_proc_error("the product %s in %s is not whole: %s", product.c_str(), folder.c_str(), why.c_str());
        return;
    }
    // A SAFE source still in the zip folder (copied, not moved) holds what must have arrived.
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const std::map<std::string, std::uintmax_t> expected = files_below(source), placed = files_below(folder + "/" + product);
    for (const auto& [rel, size] : expected) {
        const auto it = placed.find(rel);
        if (it == placed.end())
            throw_proc_error("the product %s in %s is not whole: %s is missing", product.c_str(), folder.c_str(),
                             rel.c_str());
        if (it->second != size)
            throw_proc_error("the product %s in %s is not whole: %s holds %ju bytes, the source %ju", product.c_str(),
                             folder.c_str(), rel.c_str(), it->second, size);
    }
}

bool decompressProduct(const std::string& zipFolder, const std::string& name, const std::string& targetFolder,
                       bool deleteZip, const std::string& label, ExternalUI* hub, std::uint64_t byteLimit,
                       SourceHandling handling)
{
    log(hub, "Decompressing... " + name);
    const std::string source = zipFolder + "/" + name;
    const std::string product = product_folder_name(name);
    bool failed;
    if (is_zip_name(name)) {
        failed = unzip_product(source, targetFolder + "/", hub, label, false, byteLimit, {}, product) != 0;
    } else {
        try {
            struct stat st {};
            if (::lstat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                throw_proc_error("%s is not a folder", source.c_str());
            if (!is_whole_product(source)) throw_proc_error("%s holds no %s", source.c_str(), kManifest);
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
    if (!failed) {
        try {
            require_whole_product(zipFolder, name, targetFolder);
        } catch (const ProcError& e) {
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

std::unique_ptr<PrimaryFolderLock> PrimaryFolderLock::take(const std::string& primaryFolder)
{
    const std::string path = primaryFolder + "/" + kLockName;
    const std::string remedy = "\nIf no Decompress is running for this Primary folder, please delete " + path +
                               " and try again.";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A lock file is only read: one that another user left, or that cannot be
        // written, locks as well. Only a missing one is created.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0)
                throw_proc_error("cannot create %s: %s.\nPlease check that the Primary folder can be written to.",
                                 path.c_str(), std::strerror(errno));
        }
        if (fd < 0) throw_proc_error("cannot open %s: %s.%s", path.c_str(), std::strerror(errno), remedy.c_str());
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            throw_proc_error("cannot lock %s: it is not a file.%s", path.c_str(), remedy.c_str());
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) return nullptr;
            throw_proc_error("cannot lock %s: %s.%s", path.c_str(), std::strerror(err), remedy.c_str());
        }
        // The holder before removed the file when it gave the lock back: the lock taken is
        // then on a file no other taker finds, and is taken again on the file of that name.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return std::unique_ptr<PrimaryFolderLock>(new PrimaryFolderLock(path, fd));
        ::close(fd);
    }
    throw_proc_error("cannot lock %s: it is replaced again and again", path.c_str());
}

PrimaryFolderLock::~PrimaryFolderLock()
{
    ::unlink(path_.c_str());
    ::close(fd_);
}

PrimaryReplacement::PrimaryReplacement(const std::string& primaryFolder, std::vector<std::string> oldSafeFolders,
                                       std::vector<std::string> newProducts)
    : primary_(primaryFolder), oldSafeFolders_(std::move(oldSafeFolders)), newProducts_(std::move(newProducts))
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = primary_ + "/" + kStagingPrefix + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + kStagingSuffix;
        if (::mkdir(path.c_str(), 0777) == 0) {
            staging_ = path;
            if (::mkdir(productFolder().c_str(), 0777) != 0)
                throw_proc_error("cannot create %s: %s", productFolder().c_str(), std::strerror(errno));
            return;
        }
        if (errno != EEXIST) throw_proc_error("cannot create %s: %s", path.c_str(), std::strerror(errno));
    }
    throw_proc_error("cannot create a staging folder in %s", primary_.c_str());
}

PrimaryReplacement::~PrimaryReplacement()
{
    try {
        discard();
    } catch (...) {
        // What stays is found by the next recovery.
    }
}

std::string PrimaryReplacement::productFolder() const { return staging_ + "/" + kProductsFolder; }

std::string PrimaryReplacement::replacedFolder() const { return staging_ + "/" + kReplacedFolder; }

SwapOutcome PrimaryReplacement::swap(std::string& why, const std::function<void(const std::string&)>& checkPlaced)
{
    const Folder primary = Folder::at_path(primary_);
    const Folder staging = primary.child(path_filename(staging_));
    if (!primary.valid() || !staging.valid()) {
        why = "cannot open " + staging_ + ": " + std::strerror(errno);
        return SwapOutcome::Undone;
    }
    try {
        SwapRecord record;
        record.form = SwapRecord::Form::Proven;
        const Folder products = staging.child(kProductsFolder);
        for (const std::string& name : newProducts_) {
            Identity id;
            if (!is_product_name(name) || !entry_identity(products, name, id, true) ||
                !is_whole_product(products.path() + "/" + name))
                throw_proc_error("the new primary product %s did not arrive whole", name.c_str());
            record.newFolders.push_back({name, id});
        }
        for (const std::string& name : oldSafeFolders_) {
            struct stat st {};
            if (!primary.stat(name, st)) continue;
            if (!is_product_name(name))
                throw_proc_error("%s/%s is no product folder to replace", primary_.c_str(), name.c_str());
            record.oldFolders.push_back({name, identity_of(st)});
        }
        // Nothing leaves the primary folder before the new products are on the disk.
        require_on_disk(products, SyncScope::FileSystem);
        write_record(staging, record);
        if (::mkdirat(staging.fd(), kReplacedFolder, 0777) != 0)
            throw_proc_error("cannot create %s: %s", replacedFolder().c_str(), std::strerror(errno));
        const Folder replaced = staging.child(kReplacedFolder);
        for (const SwapEntry& e : record.oldFolders) primary.move(e.name, replaced, e.name);
        for (const SwapEntry& e : record.newFolders) products.move(e.name, primary, e.name);
        for (const Folder* moved : {&primary, &replaced, &products}) require_on_disk(*moved);
        // The swap counts only once the new products are whole where they now lie.
        if (checkPlaced)
            for (const SwapEntry& e : record.newFolders) checkPlaced(e.name);
        staging.move(kSwapRecord, staging, kSwapDone);
    } catch (const ProcError& e) {
        why = e.what();
        std::vector<std::string> putBack;
        std::string unsettled;
        const Settling settling = roll_back_swap(primary, staging, putBack, unsettled);
        holdsUnreturnedProducts_ = settling == Settling::OldProductsOut;
        leftForRecovery_ = settling == Settling::Unfinished;
        return SwapOutcome::Undone;
    }
    // The swap counts, and is never undone from here on. Until its mark is on the disk a
    // power cut may bring back the record, which moves the new products out again: the
    // staging folder, the old products in it and the new products' sources stay until
    // then, and the next run's recovery finishes it.
    try {
        require_on_disk(staging);
    } catch (const ProcError& e) {
        why = e.what();
        leftForRecovery_ = true;
        return SwapOutcome::NotOnDisk;
    }
    return SwapOutcome::Done;
}

bool PrimaryReplacement::discard()
{
    if (staging_.empty() || holdsUnreturnedProducts_ || leftForRecovery_) return false;
    return discard_staging(staging_);
}

StagingRecovery recover_staging(const std::string& primaryFolder)
{
    StagingRecovery result;
    const Folder primary = Folder::at_path(primaryFolder);
    std::vector<std::string> names;
    if (!primary.names(names)) return result;
    for (const std::string& name : names) {
        if (temporary_name_owner(name, kStagingPrefix, kStagingSuffix) < 0) continue;
        // Only a real folder is one of ours: a link or a file of the name is left alone.
        const Folder staging = primary.child(name);
        if (!staging.valid()) continue;
        std::string why;
        switch (roll_back_swap(primary, staging, result.putBack, why)) {
        case Settling::OldProductsOut:
            result.kept.push_back(staging.path() + "/" + kReplacedFolder);
            break;
        case Settling::Unfinished:
            result.unfinished.push_back(why);
            break;
        case Settling::Done:
            discard_staging(staging.path());
            break;
        }
    }
    return result;
}
