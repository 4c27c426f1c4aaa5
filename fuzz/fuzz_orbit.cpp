// libFuzzer harness of the precise orbit reader: the input is the orbit file chosen for an
// acquisition on 2020-05-11 at 13:51:19.
#include <cstdint>

#include "foundation/proc_error.h"
#include "fuzz/fuzz_support.h"
#include "s1/precise_orbit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string dir = fuzzsupport::scratch();
    fuzzsupport::write_file(dir + "/S1A_OPER_AUX_POEORB_OPOD_20200531T121200_V20200510T225942_20200512T005942.EOF",
                            data, size);
    SubswathRecord rec;
    rec.firstLineUtc = "2020-05-11T13:51:19.418775";
    rec.lastLineUtc = "2020-05-11T13:51:44.000000";
    rec.referenceDay = 11;
    try {
        read_precise_orbit(rec, "S1A", dir);
    } catch (const ProcError&) {
    }
    return 0;
}
