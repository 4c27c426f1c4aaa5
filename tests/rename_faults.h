#pragma once
// Faults injected into the program's renames, for the tests of code that must leave a
// user's files whole whatever step fails or is killed: the test program's own renameat2
// stands in for the C library's (every rename the project makes goes through it) and,
// once armed, replaces one chosen call by the fault.
#include <string>

namespace testsupport {

enum class RenameFault {
    Kill,  // the process ends at once, as by kill -9 or a power cut (SIGKILL)
    Fail,  // the call fails with EIO and renames nothing
};

// Arms the fault for the nth (from 1) later rename whose source or target path contains
// `pathPart`; it fires once and then disarms. Thread-safe.
void arm_rename_fault(int nth, RenameFault fault, const std::string& pathPart);
// Disarms it; returns the number of matching renames seen since it was armed.
int disarm_rename_fault();

} // namespace testsupport
