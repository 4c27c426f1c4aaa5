#include "foundation/zip_extract.h"

#include <QString>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/external_ui.h"

namespace {

constexpr unsigned kPieceBytes = 4096;
constexpr unsigned long kMaxNameBytes = 512;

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

// Creates the folders of rel (a safe relative path, '/'-separated) below target,
// refusing to pass through an existing symbolic link. Only the components before the
// last '/' are folders; includeLast also creates the last one.
bool make_folders_below(const std::string& target, const std::string& rel, bool includeLast, std::string& why)
{
    std::string path = target;
    size_t start = 0;
    while (true) {
        const size_t end = rel.find('/', start);
        if (end == std::string::npos && !includeLast) return true;
        const std::string part = rel.substr(start, (end == std::string::npos ? rel.size() : end) - start);
        if (!part.empty()) {
            path += (path.empty() || path.back() == '/' ? "" : "/") + part;
            struct stat st {};
            if (lstat(path.c_str(), &st) == 0) {
                if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
                    why = path + " is not a folder";
                    return false;
                }
            } else if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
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

// Copies the current entry (already opened) to outPath; false with the reason.
bool copy_entry(unzFile zf, const std::string& entry, const std::string& outPath, ZPOS64_T size,
                const Progress& progress, std::string& why)
{
    const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = "cannot create " + outPath + ": " + std::strerror(errno);
        return false;
    }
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
    if (!ok) ::unlink(outPath.c_str());
    return ok;
}

// Walks the archive in order; every entry is checked, chosen entries are written below
// target. stopAfterFirst ends the walk after the first written file. Returns the number
// of files written, or -1 on failure (why says what failed).
int extract(const std::string& zipPath, const std::string& target, const Chooser& choose, bool stopAfterFirst,
            const Progress& progress, std::string& why)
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
    int files = 0;
    int rc = unzGoToFirstFile(zf);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
        unz_file_info64 info{};
        char name[kMaxNameBytes + 1] = {};
        if (unzGetCurrentFileInfo64(zf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename > kMaxNameBytes) {
            why = "cannot read an entry of " + zipPath;
            return -1;
        }
        const std::string entry(name);
        if (!is_safe_entry_name(entry) || is_symlink_entry(info)) {
            why = "unsafe entry refused: " + entry;
            return -1;
        }
        const bool folder = entry.back() == '/';
        const std::string rel = choose(entry);
        if (rel.empty()) continue;
        const std::string out = target + (target.empty() || target.back() == '/' ? "" : "/") + rel;
        if (out.size() >= PATH_MAX) {
            why = "path too long: " + out;
            return -1;
        }
        if (folder) {
            if (!make_folders_below(target, rel, true, why)) return -1;
            continue;
        }
        if (!make_folders_below(target, rel, false, why)) return -1;
        if (progress.hub) emit progress.hub->appendShowText(QString::fromStdString("    Decompressing-- " + entry));
        if (unzOpenCurrentFile(zf) != UNZ_OK) {
            why = "cannot open the entry " + entry;
            return -1;
        }
        if (!copy_entry(zf, entry, out, info.uncompressed_size, progress, why)) return -1;
        ++files;
        if (stopAfterFirst) return files;
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        why = "cannot step to the next entry of " + zipPath;
        return -1;
    }
    return files;
}

std::string after_last_slash(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

} // namespace

int unzip_product(const std::string& zipPath, const std::string& targetFolder, ExternalUI* hub,
                  const std::string& label, bool keepVh)
{
    const Chooser all = [keepVh](const std::string& entry) -> std::string {
        const bool folder = entry.back() == '/';
        if (!folder && !keepVh && entry.find("-slc-vh-") != std::string::npos) return {};
        return entry;
    };
    std::string why;
    if (extract(zipPath, targetFolder, all, false, Progress{hub, label}, why) < 0) {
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
    return extract(zipPath, folder, annotations, false, Progress{}, why) < 0 ? -1 : 0;
}

int unzip_map_overlay(const std::string& zipPath, const std::string& folder)
{
    const Chooser overlay = [](const std::string& entry) -> std::string {
        if (entry.back() == '/' || entry.find("map-overlay.kml") == std::string::npos) return {};
        return "map-overlay.kml";
    };
    std::string why;
    return extract(zipPath, folder, overlay, true, Progress{}, why) == 1 ? 1 : -1;
}
