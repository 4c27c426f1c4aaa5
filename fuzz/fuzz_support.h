#pragma once
// Shared by the libFuzzer harnesses: a scratch folder made once per process and a writer
// that puts the fuzzer's input into a file there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fuzzsupport {

inline const std::string& scratch()
{
    static const std::string dir = [] {
        char templ[] = "/tmp/insar_fuzz_XXXXXX";
        if (!mkdtemp(templ)) std::abort();
        return std::string(templ);
    }();
    return dir;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

} // namespace fuzzsupport
