#include "foundation/zip_extract.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <minizip/unzip.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/external_ui.h"
#include "foundation/folder.h"
#include "foundation/platform.h"

namespace {

constexpr unsigned kPieceBytes = 4096;
constexpr unsigned long kMaxNameBytes = 512;
// Temporaries are named <prefix><pid>-<n><suffix> beside their final place.
constexpr const char* kTemporaryPrefix = ".unzip-";
constexpr const char* kTemporarySuffix = ".part";

// Unix file-type bits kept in the high half of an entry's external attributes by
// archivers on Unix ("version made by" host 3).
bool is_symlink_entry(const unz_file_info64& info)
{
    const unsigned host = static_cast<unsigned>(info.version >> 8);
    if (host != 3) return false;
    const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
    return (mode & S_IFMT) == S_IFLNK;
}

// The archive's name of an entry is safe to join below a target folder.
bool is_safe_entry_name(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // drive prefix
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "." || part == "..") return false;
        if (part.empty() && end != name.size()) return false;  // "a//b"
        start = end + 1;
    }
    return true;
}

// What walk_folders_below does with the folders on the way to an output.
enum class FolderWalk {
    Check,   // checks the folders that exist; stops at the first one that does not
    Create,  // checks them and creates the missing ones
};

// Walks the folders of rel (a safe relative path, '/'-separated) below target, refusing
// to pass through an existing symbolic link or a file. Only the components before the
// last '/' are folders; includeLast also takes the last one. With FolderWalk::Create the
// missing folders are made and appended to `created`.
bool walk_folders_below(const std::string& target, const std::string& rel, bool includeLast, FolderWalk walk,
                        std::vector<std::string>& created, std::string& why)
{
    std::string path = target;
    size_t start = 0;
    while (true) {
        const size_t end = rel.find('/', start);
        if (end == std::string::npos && !includeLast) return true;
        const std::string part = rel.substr(start, (end == std::string::npos ? rel.size() : end) - start);
        if (!part.empty()) {
            path = path_join(path, part);
            struct stat st {};
            if (lstat(path.c_str(), &st) == 0) {
                if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
                    why = path + " is not a folder";
                    return false;
                }
            } else if (walk == FolderWalk::Check) {
                return true;
            } else if (mkdir(path.c_str(), 0777) == 0) {
                created.push_back(path);
            } else if (errno != EEXIST) {
                why = "cannot create " + path + ": " + std::strerror(errno);
                return false;
            }
        }
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// What to do with an entry: the output path relative to the target folder, or empty
// to leave the entry in the archive.
using Chooser = std::function<std::string(const std::string& entryName)>;

struct Progress {
    ExternalUI* hub = nullptr;
    std::string label;
};

class ZipArchive {
public:
    explicit ZipArchive(const std::string& path) : zf_(unzOpen64(path.c_str())) {}
    ~ZipArchive()
    {
        if (zf_) unzClose(zf_);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    unzFile get() const { return zf_; }

private:
    unzFile zf_;
};

// An entry chosen for writing, found in the first pass over the archive.
struct PlannedEntry {
    unz64_file_pos pos{};
    std::string entry;  // name in the archive
    std::string rel;    // output path below the target
    bool folder = false;
    ZPOS64_T size = 0;  // declared uncompressed size
};

// The bytes an extraction may still write, and where that bound comes from.
struct Budget {
    std::uint64_t limit = 0;
    std::uint64_t written = 0;
};

// The temporaries that the extractions running in this process hold, so that the
// clean-up of one extraction never takes a file another one is writing.
// A file is known by its device and inode, whatever spelling of its path is used.
using FileId = std::pair<dev_t, ino_t>;
std::mutex liveTemporariesMutex;
std::set<FileId> liveTemporaries;

void release_temporary(const FileId& id)
{
    std::lock_guard<std::mutex> lock(liveTemporariesMutex);
    liveTemporaries.erase(id);
}

// Removes the temporaries of this extractor's naming in the folder open at `fd` (owned
// here, closed at the end) that no extraction will finish: those of a process that has
// ended (killed, or the power cut) and those of this process that no running extraction
// holds. With `below`, the folders under it too. Every folder is opened relative to the
// one above it and never through a symbolic link, and files are removed relative to
// their folder, so the sweep stays in the folder it was given even when a name on the
// way is replaced by a link meanwhile. `path` names the folder for the owner check.
void sweep_folder(int fd, const std::string& path, bool below)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> subfolders;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (below) subfolders.push_back(name);
            continue;
        }
        const long owner = temporary_name_owner(name, kTemporaryPrefix, kTemporarySuffix);
        if (owner < 0 || !S_ISREG(st.st_mode)) continue;
        std::lock_guard<std::mutex> lock(liveTemporariesMutex);
        const bool stale = owner == static_cast<long>(::getpid())
                               ? liveTemporaries.count(FileId(st.st_dev, st.st_ino)) == 0
                               : temporary_writer_gone(path + "/" + name, owner);
        if (stale) ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    for (const std::string& name : subfolders) {
        const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) sweep_folder(sub, path + "/" + name, true);
    }
    ::closedir(dir);
}

// Sweeps the stale temporaries (sweep_folder) out of the target folder itself and out of
// each of its folders `tops`, whole. Only real folders are swept: when the target or a
// top folder is a symbolic link, the folder it leads to is left alone (the folders above
// the target are the caller's choice and may be links).
void remove_stale_temporaries(const std::string& target, const std::set<std::string>& tops)
{
    // A trailing '/' would make open() follow a link in the last name.
    std::string folder = target;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) folder = ".";
    const int targetFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (targetFd < 0) return;
    for (const std::string& top : tops) {
        const int fd = ::openat(targetFd, top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) sweep_folder(fd, folder + "/" + top, true);
    }
    sweep_folder(targetFd, folder, false);
}

// Gives a second name to the file at `path` (a hard link beside it), so that the file
// keeps its content when another one is renamed over it. The name is not of the
// temporaries' form, so no sweep ever takes it: after a kill it may be the only name of
// the content. False when the file system makes no hard links.
bool link_backup(const std::string& path, std::string& backup)
{
    static std::atomic<unsigned> counter{0};
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        backup = folder + kTemporaryPrefix + std::to_string(::getpid()) + "-b" + std::to_string(counter++) +
                 kTemporarySuffix;
        if (::link(path.c_str(), backup.c_str()) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Renames, replacing the target; through renameat2, as every rename of the project.
int rename_replacing(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0);
}

// Everything an extraction has put on disk: undone when it is destroyed uncommitted.
class Staging {
public:
    Staging() = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging()
    {
        if (!committed_) {
            for (const auto& file : files) ::unlink(file.first.c_str());
            for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
        }
        for (const FileId& id : temporaryIds) release_temporary(id);
    }

    std::vector<std::string> folders;                         // made here, in creation order
    std::vector<std::pair<std::string, std::string>> files;  // temporary name, final path
    std::vector<FileId> temporaryIds;                         // of the live temporaries made

    // Renames every file into place. The final paths are checked first, so that a
    // rename that cannot succeed is found before any file has been replaced. A file that
    // is there already keeps a second name until every rename is made; when one fails,
    // each file renamed over is put back (and each new one removed), so the target holds
    // what it held before.
    bool commit(std::string& why)
    {
        for (const auto& file : files) {
            struct stat st {};
            if (lstat(file.second.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                why = file.second + " is a folder";
                return false;
            }
        }
        // Per file placed: its final path and the second name of the file it replaced
        // (empty when there was none).
        std::vector<std::pair<std::string, std::string>> placed;
        for (const auto& file : files) {
            std::string backup;
            struct stat st {};
            if (lstat(file.second.c_str(), &st) == 0) {
                if (!link_backup(file.second, backup) &&
                    rename_noreplace_at(AT_FDCWD, file.second, AT_FDCWD, backup) != 0) {
                    why = "cannot keep " + file.second + " while it is replaced: " + std::strerror(errno);
                    undo(placed);
                    return false;
                }
            }
            if (rename_replacing(file.first, file.second) != 0) {
                why = "cannot create " + file.second + ": " + std::strerror(errno);
                // The file there before is back under its name (a hard link left it there;
                // a move aside is undone).
                if (!backup.empty()) placed.emplace_back(file.second, backup);
                undo(placed);
                return false;
            }
            placed.emplace_back(file.second, backup);
        }
        // The files replaced lose their last name only once the new ones are on the disk.
        const auto replaced = std::find_if(placed.begin(), placed.end(), [](const auto& p) { return !p.second.empty(); });
        if (replaced != placed.end()) {
            const std::string folder = replaced->first.substr(0, replaced->first.find_last_of('/') + 1);
            const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const bool synced = sync_to_disk(fd, SyncScope::FileSystem);
            why = "cannot write " + folder + " through to the disk: " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            if (!synced) {
                undo(placed);
                return false;
            }
            why.clear();
        }
        for (const auto& [path, backup] : placed)
            if (!backup.empty()) ::unlink(backup.c_str());
        committed_ = true;
        return true;
    }

private:
    // Puts back, last first, what the renames of a failed commit replaced.
    static void undo(const std::vector<std::pair<std::string, std::string>>& placed)
    {
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (it->second.empty())
                ::unlink(it->first.c_str());
            else if (rename_replacing(it->second, it->first) == 0)
                ::unlink(it->second.c_str());  // a second name of the same file is left by rename
        }
    }

    bool committed_ = false;
};

// Creates a new file beside finalPath (same folder, hidden name) for writing, never
// through a link, and counts it among the live temporaries until release_temporary.
// Returns the descriptor, or -1 with the reason.
int create_temporary(const std::string& finalPath, std::string& temporary, FileId& id, std::string& why)
{
    static std::atomic<unsigned> counter{0};
    const std::string folder = finalPath.substr(0, finalPath.find_last_of('/') + 1);
    std::lock_guard<std::mutex> lock(liveTemporariesMutex);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + kTemporaryPrefix + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                    kTemporarySuffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                why = "cannot create " + finalPath + ": " + std::strerror(errno);
                ::close(fd);
                ::unlink(temporary.c_str());
                return -1;
            }
            id = FileId(st.st_dev, st.st_ino);
            liveTemporaries.insert(id);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    why = "cannot create " + finalPath + ": " + std::strerror(errno);
    return -1;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Copies the current entry (already opened) to the open file fd (closed here); false
// with the reason. The entry may not yield more than its declared size, nor the
// extraction more than its budget.
bool copy_entry(unzFile zf, const std::string& zipPath, const std::string& entry, int fd, const std::string& outPath,
                ZPOS64_T size, const Progress& progress, Budget& budget, std::string& why)
{
    const long long chunks = static_cast<long long>(size / kPieceBytes) + 1;
    // Small files report every piece; larger ones about 100 times, never past the range.
    long long max = 100, stride = (chunks + 99) / 100;
    if (size < 409600) {
        max = chunks;
        stride = 1;
    }
    if (progress.hub)
        emit progress.hub->setProgressBar(
            0, QString("uncompressed_size: %1KB").arg(static_cast<qulonglong>(size / 1024)), 0, static_cast<int>(max));
    const QString gb = QString::number(static_cast<double>(size) / (1024.0 * 1024.0 * 1024.0), 'f', 2);
    char buf[kPieceBytes];
    bool ok = true;
    ZPOS64_T written = 0;
    for (long long piece = 0;; ++piece) {
        const int n = unzReadCurrentFile(zf, buf, kPieceBytes);
        if (n < 0) {
            why = "cannot read " + entry + " (damaged archive)";
            ok = false;
            break;
        }
        if (n == 0) break;
        if (static_cast<ZPOS64_T>(n) > size - written) {
            why = "cannot unpack " + zipPath + ": " + entry + " holds more than its declared " + std::to_string(size) +
                  " bytes";
            ok = false;
            break;
        }
        if (static_cast<std::uint64_t>(n) > budget.limit - budget.written) {
            why = "cannot unpack " + zipPath + ": it would write more than " + std::to_string(budget.limit) + " bytes";
            ok = false;
            break;
        }
        for (int off = 0; off < n;) {
            const ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                why = "cannot write " + outPath + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            off += static_cast<int>(w);
        }
        if (!ok) break;
        written += static_cast<ZPOS64_T>(n);
        budget.written += static_cast<std::uint64_t>(n);
        if (progress.hub && piece % stride == 0)
            emit progress.hub->setProgressBar(static_cast<int>(piece / stride),
                                              QString::fromStdString(progress.label) + " Unzip size: " + gb + "GB ", 0,
                                              static_cast<int>(max));
    }
    if (::close(fd) != 0 && ok) {
        why = "cannot write " + outPath + ": " + std::strerror(errno);
        ok = false;
    }
    // The CRC is checked when the entry is closed after it was read to its end.
    const int closed = unzCloseCurrentFile(zf);
    if (ok && closed == UNZ_CRCERROR) {
        why = "CRC error in " + entry;
        ok = false;
    } else if (ok && (closed != UNZ_OK || written != size)) {
        why = "cannot read " + entry + " (damaged archive)";
        ok = false;
    }
    return ok;
}

// First pass: checks every entry of the archive and lists the chosen ones in order
// (up to the first file with stopAfterFirst). False with the reason.
bool plan_extraction(unzFile zf, const std::string& zipPath, const std::string& target, const Chooser& choose,
                     bool stopAfterFirst, std::vector<PlannedEntry>& plan, std::string& why)
{
    std::set<std::string> names, outputs;
    bool stopped = false;
    int rc = unzGoToFirstFile(zf);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
        unz_file_info64 info{};
        char name[kMaxNameBytes + 1] = {};
        if (unzGetCurrentFileInfo64(zf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename > kMaxNameBytes) {
            why = "cannot read an entry of " + zipPath;
            return false;
        }
        const std::string entry(name);
        if (!is_safe_entry_name(entry) || is_symlink_entry(info)) {
            why = "unsafe entry refused: " + entry;
            return false;
        }
        if (!names.insert(entry).second) {
            why = "cannot unpack " + zipPath + ": it holds the entry " + entry + " twice";
            return false;
        }
        if (stopped) continue;
        PlannedEntry p;
        p.entry = entry;
        p.rel = choose(entry);
        if (p.rel.empty()) continue;
        if (!outputs.insert(p.rel).second) {
            why = "cannot unpack " + zipPath + ": two entries would be written to " + p.rel;
            return false;
        }
        const std::string out = path_join(target, p.rel);
        if (out.size() >= PATH_MAX) {
            why = "path too long: " + out;
            return false;
        }
        p.folder = entry.back() == '/';
        p.size = p.folder ? 0 : info.uncompressed_size;
        if (unzGetFilePos64(zf, &p.pos) != UNZ_OK) {
            why = "cannot read an entry of " + zipPath;
            return false;
        }
        plan.push_back(p);
        if (!p.folder && stopAfterFirst) stopped = true;
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        why = "cannot step to the next entry of " + zipPath;
        return false;
    }
    return true;
}

// The bytes the extraction may write: the target's free space, lowered to byteLimit
// when that is set and smaller. False with the reason when `needed` does not fit.
bool make_budget(const std::string& zipPath, const std::string& target, std::uint64_t byteLimit,
                 std::uint64_t needed, Budget& budget, std::string& why)
{
    std::uint64_t available = 0;
    std::string reason;
    if (!free_space(target, available, reason)) {
        why = "cannot unpack " + zipPath + ": cannot read the free space of " + target + ": " + reason;
        return false;
    }
    const bool limited = byteLimit != 0 && byteLimit < available;
    budget.limit = limited ? byteLimit : available;
    if (needed <= budget.limit) return true;
    why = "cannot unpack " + zipPath + ": its files need " + std::to_string(needed) + " bytes, more than " +
          (limited ? "the limit of " + std::to_string(budget.limit) + " bytes"
                   : "the " + std::to_string(budget.limit) + " bytes free in " + target);
    return false;
}

// Checks the archive, then writes the chosen entries below target; stopAfterFirst ends
// after the first file. An archive without a file entry named `required` (unless that is
// empty) fails before anything is written, and so does one whose output would pass
// through a link or a file below the target. Only then are the stale temporaries of an
// earlier, interrupted extraction removed from the folders the archive writes to, before
// the free space is measured (they may hold the room the archive needs). Returns the
// number of files written, or -1 on failure (why says what failed), in which case
// nothing of the archive is left.
int extract(const std::string& zipPath, const std::string& target, const Chooser& choose, bool stopAfterFirst,
            const Progress& progress, std::uint64_t byteLimit, const std::string& required, std::string& why)
{
    ZipArchive archive(zipPath);
    unzFile zf = archive.get();
    if (!zf) {
        why = "cannot open the archive " + zipPath;
        return -1;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zf, &global) != UNZ_OK) {
        why = "cannot read the archive " + zipPath;
        return -1;
    }
    std::vector<PlannedEntry> plan;
    if (!plan_extraction(zf, zipPath, target, choose, stopAfterFirst, plan, why)) return -1;
    const auto isRequired = [&](const PlannedEntry& p) { return !p.folder && p.entry == required; };
    if (!required.empty() && std::none_of(plan.begin(), plan.end(), isRequired)) {
        why = "cannot unpack " + zipPath + ": it holds no " + required;
        return -1;
    }
    std::vector<std::string> noneCreated;
    for (const PlannedEntry& p : plan)
        if (!walk_folders_below(target, p.rel, p.folder, FolderWalk::Check, noneCreated, why)) return -1;
    // The target itself, and below it each top folder of the entries, whole.
    std::set<std::string> tops;
    for (const PlannedEntry& p : plan)
        if (p.rel.find('/') != std::string::npos) tops.insert(p.rel.substr(0, p.rel.find('/')));
    remove_stale_temporaries(target, tops);
    std::uint64_t needed = 0;
    for (const PlannedEntry& p : plan) needed = saturating_add(needed, p.size);
    Budget budget;
    if (!make_budget(zipPath, target, byteLimit, needed, budget, why)) return -1;

    Staging staging;
    int files = 0;
    for (const PlannedEntry& p : plan) {
        if (!walk_folders_below(target, p.rel, p.folder, FolderWalk::Create, staging.folders, why)) return -1;
        if (p.folder) continue;
        if (progress.hub) emit progress.hub->appendShowText(QString::fromStdString("    Decompressing-- " + p.entry));
        if (unzGoToFilePos64(zf, &p.pos) != UNZ_OK || unzOpenCurrentFile(zf) != UNZ_OK) {
            why = "cannot open the entry " + p.entry;
            return -1;
        }
        const std::string out = path_join(target, p.rel);
        std::string temporary;
        FileId id;
        const int fd = create_temporary(out, temporary, id, why);
        if (fd < 0) {
            unzCloseCurrentFile(zf);
            return -1;
        }
        staging.temporaryIds.push_back(id);
        staging.files.emplace_back(temporary, out);
        if (!copy_entry(zf, zipPath, p.entry, fd, out, p.size, progress, budget, why)) return -1;
        ++files;
    }
    if (!staging.commit(why)) return -1;
    return files;
}

std::string after_last_slash(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The entries unzip_product writes, each under its own name.
Chooser product_chooser(bool keepVh, const std::string& onlyFile, const std::string& below)
{
    return [keepVh, onlyFile, below](const std::string& entry) -> std::string {
        if (!onlyFile.empty()) return entry == onlyFile ? entry : std::string();
        if (entry.compare(0, below.size(), below) != 0) return {};
        const bool folder = entry.back() == '/';
        if (!folder && !keepVh && entry.find("-slc-vh-") != std::string::npos) return {};
        return entry;
    };
}

} // namespace

bool product_matches_archive(const std::string& zipPath, const std::string& targetFolder,
                             const std::string& productFolder, bool keepVh, std::string& why)
{
    ZipArchive archive(zipPath);
    unzFile zf = archive.get();
    if (!zf) {
        why = "cannot open the archive " + zipPath;
        return false;
    }
    std::vector<PlannedEntry> plan;
    const Chooser chosen = product_chooser(keepVh, {}, productFolder.empty() ? std::string() : productFolder + "/");
    if (!plan_extraction(zf, zipPath, targetFolder, chosen, false, plan, why)) return false;
    for (const PlannedEntry& p : plan) {
        const std::string out = path_join(targetFolder, p.rel);
        struct stat st {};
        if (::lstat(out.c_str(), &st) != 0) {
            why = out + " is missing";
            return false;
        }
        if (p.folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
            why = out + (p.folder ? " is not a folder" : " is not a file");
            return false;
        }
        if (!p.folder && static_cast<ZPOS64_T>(st.st_size) != p.size) {
            why = out + " holds " + std::to_string(st.st_size) + " bytes, the archive " + std::to_string(p.size);
            return false;
        }
    }
    return true;
}

int unzip_product(const std::string& zipPath, const std::string& targetFolder, ExternalUI* hub,
                  const std::string& label, bool keepVh, std::uint64_t byteLimit, const std::string& onlyFile,
                  const std::string& productFolder)
{
    const std::string below = productFolder.empty() ? std::string() : productFolder + "/";
    const Chooser chosen = product_chooser(keepVh, onlyFile, below);
    const std::string required = !onlyFile.empty() ? onlyFile : below.empty() ? std::string() : below + "manifest.safe";
    std::string why;
    if (extract(zipPath, targetFolder, chosen, false, Progress{hub, label}, byteLimit, required, why) < 0) {
        if (hub) emit hub->appendShowText(QString::fromStdString("    " + why));
        return -1;
    }
    return 0;
}

int unzip_annotation_xml(const std::string& zipPath, const std::string& folder)
{
    const Chooser annotations = [](const std::string& entry) -> std::string {
        if (entry.back() == '/' || entry.find("annotation") == std::string::npos ||
            entry.find(".xml") == std::string::npos || entry.find("calibration") != std::string::npos)
            return {};
        return after_last_slash(entry);
    };
    std::string why;
    return extract(zipPath, folder, annotations, false, Progress{}, 0, {}, why) < 0 ? -1 : 0;
}

int unzip_map_overlay(const std::string& zipPath, const std::string& folder)
{
    const Chooser overlay = [](const std::string& entry) -> std::string {
        if (entry.back() == '/' || entry.find("map-overlay.kml") == std::string::npos) return {};
        return "map-overlay.kml";
    };
    std::string why;
    return extract(zipPath, folder, overlay, true, Progress{}, 0, {}, why) == 1 ? 1 : -1;
}
