#pragma once
// A small tmpfs mounted on a test's folder for the full-disk cases: a file system that is
// full at a known size. Mounting needs root; where it is refused, mounted() is false and
// why() says why, so that the test can skip with that message. Unmounted (lazily) by the
// destructor.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace testsupport {

class SmallFileSystem {
public:
    SmallFileSystem(const std::string& folder, unsigned long long kibibytes) : folder_(folder)
    {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(kibibytes) + "k";
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_)
            why_ = "a small file system cannot be mounted on " + folder + " (" + std::strerror(errno) +
                   "; the test needs root)";
    }
    ~SmallFileSystem()
    {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace testsupport
