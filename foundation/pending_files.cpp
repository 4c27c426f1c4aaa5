#include "foundation/pending_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/proc_error.h"

namespace {

// Dropping the last name of a large file makes the kernel free its pages and blocks
// there and then (about a second per gigabyte). The files a commit replaces are held
// open across their renames and closed on a thread of their own, which frees them
// there instead of in the caller's rename.
class ReplacedFiles {
public:
    ReplacedFiles() = default;
    ReplacedFiles(const ReplacedFiles&) = delete;
    ReplacedFiles& operator=(const ReplacedFiles&) = delete;
    ~ReplacedFiles()
    {
        for (const int fd : fds_) ::close(fd);
    }
    // Holds `path` open when it exists (without blocking on a FIFO put in its place).
    void hold(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) fds_.push_back(fd);
    }
    // Closes the held files on a detached thread.
    void releaseBeside()
    {
        if (fds_.empty()) return;
        try {
            std::thread([fds = fds_] {
                for (const int fd : fds) ::close(fd);
            }).detach();
            fds_.clear();
        } catch (const std::system_error&) {
            // No thread to be had: the destructor closes them here.
        }
    }

private:
    std::vector<int> fds_;
};

} // namespace

std::string temporary_name(const std::string& path) { return path + ".part"; }

PendingFiles::~PendingFiles()
{
    if (committed_) return;
    for (const std::string& target : targets_) std::remove(temporary_name(target).c_str());
}

std::string PendingFiles::add(const std::string& path)
{
    targets_.push_back(path);
    return temporary_name(path);
}

void PendingFiles::commit()
{
    ReplacedFiles replaced;
    for (size_t i = 0; i < targets_.size(); ++i) {
        replaced.hold(targets_[i]);
        const std::string tmp = temporary_name(targets_[i]);
        if (std::rename(tmp.c_str(), targets_[i].c_str()) != 0) {
            for (size_t j = 0; j < i; ++j) std::remove(targets_[j].c_str());
            // The destructor removes the temporaries not yet renamed.
            targets_.erase(targets_.begin(), targets_.begin() + static_cast<long>(i));
            throw_proc_error("can not rename %s to %s \n", tmp.c_str(), targets_.front().c_str());
        }
    }
    committed_ = true;
    replaced.releaseBeside();
}
