#pragma once
// An open folder, for the code that must act on the names it computed and on nothing
// else: every name used with it is looked up in it alone, so that no link in the paths
// above it can redirect what is done there (the folder itself may be reached through
// links: those are the user's choice).
#include <sys/stat.h>

#include <string>
#include <vector>

// What a sync writes through to the disk.
enum class SyncScope {
    File,       // the open file or folder (fsync)
    FileSystem, // everything the file system holding it has not yet written (syncfs)
};

// The one call that writes data through to the disk: after it returns true, what the
// open file or folder `fd` holds (or, with SyncScope::FileSystem, everything on its file
// system) survives a power cut. A file system that cannot sync at all (it says EINVAL or
// ENOTSUP, as some network and FUSE file systems do) counts as done: nothing more can be
// asked of it. False, with errno set, on a write error (EIO, ENOSPC, ...) or a bad `fd`.
bool sync_to_disk(int fd, SyncScope scope = SyncScope::File);
// Throws ProcError "cannot write <path> through to the disk: <errno's text>", for a
// failed sync_to_disk of `path`.
[[noreturn]] void throw_not_on_disk(const std::string& path);

class Folder {
public:
    Folder() = default;
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The folder at `path` ("" is the working folder), links in it followed; invalid when
    // it cannot be opened.
    static Folder at_path(const std::string& path);
    // The folder `name` of this one; invalid when it is a link, not a folder or missing.
    Folder child(const std::string& name) const;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // The path of `name` in this folder, for messages.
    std::string pathOf(const std::string& name) const;

    // lstat of one name of the folder.
    bool stat(const std::string& name, struct stat& st) const;
    bool has(const std::string& name) const;
    // The names in the folder; false when it cannot be read whole.
    bool names(std::vector<std::string>& out) const;
    // True when the folder holds nothing; false when it holds something or cannot be read.
    bool empty() const;

    // Moves `name` of this folder to `toName` of folder `to`, never over an existing one.
    // Throws ProcError "cannot move <from> to <to>: <why>".
    void move(const std::string& name, const Folder& to, const std::string& toName) const;
private:
    int fd_ = -1;
    std::string path_;
};
