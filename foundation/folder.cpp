/*
 * Wraps an open folder descriptor. at_path opens one by path, child opens a sub-folder relative to
 * it without following a link, and stat, names and move act on names relative to that descriptor.
 * Folder owns its descriptor and can only be moved. sync_to_disk puts fsync and syncfs behind one
 * call.
 */
#include "foundation/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/platform.h"
#include "foundation/proc_error.h"

bool sync_to_disk(int fd, SyncScope scope)
{
    if (fd < 0) {
        // errno is set so that a caller's strerror text names the bad descriptor.
        errno = EBADF;
        return false;
    }
    const int rc = scope == SyncScope::FileSystem ? ::syncfs(fd) : ::fsync(fd);
    // errno is read only when the call failed; the || stops at rc == 0.
    return rc == 0 || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
}

void throw_not_on_disk(const std::string& path)
{
    // errno is read here, so this must be called before anything else changes errno after the
    // failed sync.
    throw_proc_error("cannot write %s through to the disk: %s", path.c_str(), std::strerror(errno));
}

// other.fd_ becomes -1 so that its destructor does not close the descriptor now held here.
Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Folder& Folder::operator=(Folder&& other) noexcept
{
    // The swap hands this object's old descriptor to other, which closes it when it is destroyed.
    std::swap(fd_, other.fd_);
    std::swap(path_, other.path_);
    return *this;
}

Folder::~Folder()
{
    if (fd_ >= 0) ::close(fd_);
}

Folder Folder::at_path(const std::string& path)
{
    Folder f;
    f.path_ = path.empty() ? "." : path;
    f.fd_ = ::open(f.path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return f;
}

Folder Folder::child(const std::string& name) const
{
    Folder f;
    // O_NOFOLLOW makes a link fail and O_DIRECTORY makes a non-folder fail. path_ is set even
    // then, so messages can name the child. An invalid parent gives an invalid child.
    if (fd_ >= 0) f.fd_ = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    f.path_ = pathOf(name);
    return f;
}

std::string Folder::pathOf(const std::string& name) const { return path_join(path_, name); }

bool Folder::stat(const std::string& name, struct stat& st) const
{
    return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Folder::has(const std::string& name) const
{
    struct stat st {};
    return stat(name, st);
}

bool Folder::names(std::vector<std::string>& out) const
{
    out.clear();
    // fdopendir takes ownership of the descriptor it is given, and closedir closes it. Reading
    // through a fresh copy opened on "." keeps fd_ open and starts each listing from the first
    // entry.
    const int copy = fd_ >= 0 ? ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0) ::close(copy);
        return false;
    }
    // readdir returns null both at the end and on an error, and only an error sets errno. errno is
    // therefore cleared before every call.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
        errno = 0;
    }
    const bool whole = errno == 0;
    ::closedir(dir);
    return whole;
}

bool Folder::empty() const
{
    std::vector<std::string> all;
    // A folder that cannot be read counts as not empty.
    return names(all) && all.empty();
}

void Folder::move(const std::string& name, const Folder& to, const std::string& toName) const
{
    if (rename_noreplace_at(fd_, name, to.fd_, toName) == 0) return;
    // errno is saved before building the message paths, which may change it.
    const int err = errno;
    throw_proc_error("cannot move %s to %s: %s", pathOf(name).c_str(), to.pathOf(toName).c_str(),
                     err == EEXIST || err == ENOTEMPTY ? "the target exists" : std::strerror(err));
}
