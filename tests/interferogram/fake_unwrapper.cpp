// A stand-in for the unwrapper program in the unwrapping tests. It reads the raw float32
// phase named on its command line and writes, to the "-o" file, the phase plus 2 pi
// times (index mod 3), so that every value differs from its input by a multiple of
// 2 pi. FAKE_UNWRAPPER_BEHAVIOUR changes what it does: "short" writes one value too
// few, "fail" writes everything and exits with status 3, "silent" writes nothing.
// FAKE_UNWRAPPER_RECORD names a file that receives its working folder and its
// arguments, one per line.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    const char* record = std::getenv("FAKE_UNWRAPPER_RECORD");
    if (record) {
        std::ofstream out(record);
        char cwd[4096];
        out << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
        for (int k = 1; k < argc; ++k) out << argv[k] << "\n";
    }
    std::vector<std::string> positional;
    std::string outPath, logPath;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "-d" || a == "-i" || a == "-v") continue;
        if ((a == "-C" || a == "-c" || a == "-o" || a == "-l") && k + 1 < argc) {
            if (a == "-o") outPath = argv[k + 1];
            if (a == "-l") logPath = argv[k + 1];
            ++k;
            continue;
        }
        positional.push_back(a);
    }
    if (positional.size() != 2 || outPath.empty()) {
        std::fprintf(stderr, "fake unwrapper: bad command line\n");
        return 2;
    }
    if (!logPath.empty()) std::ofstream(logPath) << "fake unwrapper log\n";

    std::ifstream in(positional[0], std::ios::binary);
    std::vector<float> v;
    float x;
    while (in.read(reinterpret_cast<char*>(&x), sizeof x)) v.push_back(x);

    const char* b = std::getenv("FAKE_UNWRAPPER_BEHAVIOUR");
    const std::string behaviour = b ? b : "";
    if (behaviour == "silent") return 0;
    for (size_t k = 0; k < v.size(); ++k) v[k] += static_cast<float>(2 * M_PI * static_cast<double>(k % 3));
    size_t n = v.size();
    if (behaviour == "short" && n > 0) --n;
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(n * sizeof(float)));
    out.close();
    if (behaviour == "fail") {
        std::fprintf(stderr, "fake failure\n");
        return 3;
    }
    return 0;
}
