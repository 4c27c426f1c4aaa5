#pragma once
// Shared by the libFuzzer harnesses: a scratch folder made once per process and a writer
// that puts the fuzzer's input into a file there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>

#include <unistd.h>

namespace fuzzsupport {

// The folder is removed with everything in it when the process exits normally (libFuzzer
// ends a timed or counted run with exit()); a crashing input leaves it for inspection.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char templ[] = "/tmp/insar_fuzz_XXXXXX";
        if (!mkdtemp(templ)) std::abort();
        path_ = templ;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline const std::string& scratch()
{
    static const ScratchFolder dir;
    return dir.path();
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

} // namespace fuzzsupport
