#pragma once
// Helpers shared by the test files: a scratch folder removed at the end of the test
// and the location of the test data kept in the repository (tests/data).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <minizip/unzip.h>

namespace testsupport {

inline std::string testdata_dir() { return INSAR_TESTDATA_DIR; }
inline std::string bin_dir() { return INSAR_BIN_DIR; }

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "insar_test_XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        path_ = templ;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole content of a file (empty when it cannot be read).
inline std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file with `bytes`.
inline void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The message of the exception that fn throws, or "<no exception>".
template <class Fn>
std::string error_text(Fn fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// Unpacks a zip archive into destDir (entries with ".." or absolute names are refused)
// and returns the names of the entries written.
inline std::vector<std::string> unzip_into(const std::string& zipPath, const std::string& destDir)
{
    unzFile zf = unzOpen64(zipPath.c_str());
    if (!zf) throw std::runtime_error("cannot open zip " + zipPath);
    std::vector<std::string> names;
    std::vector<char> buf(1 << 16);
    // A damaged archive is an error, never a shorter list of entries.
    auto fail = [&](const std::string& what) {
        unzClose(zf);
        throw std::runtime_error(what + " in zip " + zipPath);
    };
    int rc = unzGoToFirstFile(zf);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
        unz_file_info64 info;
        char name[1024];
        if (unzGetCurrentFileInfo64(zf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            fail("cannot read an entry name");
        const std::string entry(name);
        if (entry.empty() || entry[0] == '/' || entry.find("..") != std::string::npos) {
            unzClose(zf);
            throw std::runtime_error("unsafe zip entry " + entry);
        }
        const std::filesystem::path out = std::filesystem::path(destDir) / entry;
        if (entry.back() == '/') {
            std::filesystem::create_directories(out);
            continue;
        }
        std::filesystem::create_directories(out.parent_path());
        if (unzOpenCurrentFile(zf) != UNZ_OK) fail("cannot open entry " + entry);
        std::ofstream os(out, std::ios::binary);
        int n;
        while ((n = unzReadCurrentFile(zf, buf.data(), static_cast<unsigned>(buf.size()))) > 0)
            os.write(buf.data(), n);
        const int closed = unzCloseCurrentFile(zf); // UNZ_CRCERROR for a corrupt entry
        os.close();
        if (n < 0 || closed != UNZ_OK || !os) {
            unzClose(zf);
            throw std::runtime_error("cannot extract " + entry);
        }
        names.push_back(entry);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) fail("cannot step to the next entry");
    unzClose(zf);
    return names;
}

// The real Sentinel-1 product of the test data (metadata only; the measurement
// TIFFs are empty files), unpacked into destDir. Returns the path of its .SAFE folder.
inline std::string unpack_real_product(const std::string& destDir)
{
    const std::string name = "S1A_IW_SLC__1SDV_20200511T135117_20200511T135144_032518_03C421_7768";
    unzip_into(testdata_dir() + "/real/" + name + ".zip", destDir);
    return destDir + "/" + name + ".SAFE";
}

} // namespace testsupport
