#include "rename_faults.h"

#include <dlfcn.h>
#include <stdio.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace {

std::mutex mutex;
bool armed = false;
int target = 0;
int seen = 0;
testsupport::RenameFault action = testsupport::RenameFault::Fail;
std::string part;

using RenameAt2 = int (*)(int, const char*, int, const char*, unsigned int);

} // namespace

namespace testsupport {

void arm_rename_fault(int nth, RenameFault fault, const std::string& pathPart)
{
    std::lock_guard<std::mutex> lock(mutex);
    armed = true;
    target = nth;
    seen = 0;
    action = fault;
    part = pathPart;
}

int disarm_rename_fault()
{
    std::lock_guard<std::mutex> lock(mutex);
    armed = false;
    return seen;
}

} // namespace testsupport

extern "C" int renameat2(int oldDir, const char* oldPath, int newDir, const char* newPath, unsigned int flags) noexcept
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (armed && (std::strstr(oldPath, part.c_str()) || std::strstr(newPath, part.c_str())) &&
            ++seen == target) {
            armed = false;
            if (action == testsupport::RenameFault::Kill) std::raise(SIGKILL);
            errno = EIO;
            return -1;
        }
    }
    static const auto real = reinterpret_cast<RenameAt2>(dlsym(RTLD_NEXT, "renameat2"));
    return real(oldDir, oldPath, newDir, newPath, flags);
}
