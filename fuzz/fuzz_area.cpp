// libFuzzer harness of the area-of-interest readers: the input is read as a KML file and
// as a text list of longitude/latitude pairs.
#include <cstdint>
#include <vector>

#include "foundation/polygon.h"
#include "foundation/proc_error.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::scratch() + "/area";
    fuzzsupport::write_file(path, data, size);
    std::vector<GeoPoint> ring;
    read_kml_polygon(path, ring);
    ring.clear();
    try {
        read_txt_polygon(path, ring);
    } catch (const ProcError&) {
    }
    return 0;
}
