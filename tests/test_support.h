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

#include "foundation/zip_extract.h"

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

// The real Sentinel-1 product of the test data (metadata only; the measurement
// TIFFs are empty files), unpacked into destDir. Returns the path of its .SAFE folder.
inline std::string unpack_real_product(const std::string& destDir)
{
    const std::string name = "S1A_IW_SLC__1SDV_20200511T135117_20200511T135144_032518_03C421_7768";
    if (unzip_product(testdata_dir() + "/real/" + name + ".zip", destDir, nullptr, "", true) != 0)
        throw std::runtime_error("cannot unpack the real product into " + destDir);
    return destDir + "/" + name + ".SAFE";
}

} // namespace testsupport
