// libFuzzer harness of the SAFE annotation reader: the input is the IW1 annotation of a
// folder of annotations (the IW2 and IW3 files are copies of it), read in full.
#include <cstdint>
#include <exception>

#include "foundation/proc_error.h"
#include "fuzz/fuzz_support.h"
#include "s1/safe_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string dir = fuzzsupport::scratch();
    for (int i = 1; i <= 3; ++i)
        fuzzsupport::write_file(dir + "/s1a-iw" + std::to_string(i) +
                                    "-slc-vv-20200511t135117-20200511t135144-032518-03c421-00" + std::to_string(i) +
                                    ".xml",
                                data, size);
    try {
        SceneRecord scene;
        read_safe_product(scene, dir, "vv", ReaderFlavour::AnnotationFolder);
    } catch (const ProcError&) {
    }
    return 0;
}
