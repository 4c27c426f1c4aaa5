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

// A bind mount of one folder on another: the same folder under a second path, for the
// tests of code that must know a folder whatever path names it. Needs root as above;
// unmounted (lazily) by the destructor.
class BindMount {
public:
    BindMount(const std::string& folder, const std::string& mountPoint) : mountPoint_(mountPoint)
    {
        std::filesystem::create_directories(mountPoint);
        mounted_ = mount(folder.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mounted_)
            why_ = "a folder cannot be bind-mounted on " + mountPoint + " (" + std::strerror(errno) +
                   "; the test needs root)";
    }
    ~BindMount()
    {
        if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string mountPoint_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace testsupport
