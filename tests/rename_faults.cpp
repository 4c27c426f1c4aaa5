/*
 * Replaces the C library's rename, link, delete and sync calls with versions that look up the real
 * call through the dynamic linker, note the call while recording, and may replace it with an armed
 * fault. All state is shared across threads under one mutex. arm_file_fault sets a window of
 * matching call numbers, and apply_fault counts matching calls against that window. A Hold parks
 * the calling thread on a condition variable until release_held_rename is called from another
 * thread.
 */
#include "rename_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

// Guards every variable below; the same condition variable serves both the held thread and the
// waiters in wait_until_held.
std::mutex mutex;
std::condition_variable heldChanged;
bool armed = false;
unsigned armedCalls = 0;
// first and last are 1-based numbers of matching calls, compared against the running count in
// seen.
int first = 0;
int last = 0;
int seen = 0;
bool held = false;
bool releaseHeld = false;
testsupport::RenameFault action = testsupport::RenameFault::Fail;
std::string part;
bool recording = false;
bool linksRefused = false;
std::vector<std::string> calls;

template <typename F>
F real(const char* name)
{
    // RTLD_NEXT finds the next definition after this library in lookup order, so the wrapper
    // reaches the real call instead of itself.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The path of an open file or folder, from /proc.
std::string fd_path(int fd)
{
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    // If the link cannot be read, the /proc link path itself is returned, so the call is still
    // noted.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : link;
}

// A path relative to the open folder `dir`, with the folder's path in front.
std::string at_path(int dir, const char* path)
{
    if (!path) return {};
    // With AT_FDCWD, a relative path stays relative, exactly as the caller gave it.
    if (path[0] == '/' || dir == AT_FDCWD) return path;
    return fd_path(dir) + "/" + path;
}

// Applies an armed fault to a call of kind `kind` on `path` (and `other`, the target of
// a rename or link), noting `text` first: -1 (errno set) when the call is to fail; ends
// the process for a kill; waits for a hold; 1 when a renamed file's content is to be lost.
int apply_fault(unsigned kind, const std::string& text, const std::string& path, const std::string& other = {})
{
    std::unique_lock<std::mutex> lock(mutex);
    if (recording) calls.push_back(text);
    // A call of an unarmed kind, or one whose paths do not contain part, is neither counted nor
    // faulted.
    if (!armed || !(armedCalls & kind) ||
        (path.find(part) == std::string::npos && (other.empty() || other.find(part) == std::string::npos)))
        return 0;
    ++seen;
    // For example, nth 2 and count 3 give first 2 and last 4: matching calls 2, 3 and 4 are
    // faulted, and the fault disarms at call 4.
    if (seen < first || seen > last) return 0;
    if (seen == last) armed = false;
    switch (action) {
    case testsupport::RenameFault::Kill:
        // SIGKILL cannot be caught, so the process ends here with the mutex still locked.
        std::raise(SIGKILL);
        return 0;
    case testsupport::RenameFault::Fail:
        errno = EIO;
        return -1;
    case testsupport::RenameFault::Hold:
        held = true;
        releaseHeld = false;
        heldChanged.notify_all();
        // The wait releases the mutex, so rename_is_held, wait_until_held and release_held_rename
        // can take it while this thread is held.
        heldChanged.wait(lock, [] { return releaseHeld; });
        held = false;
        return 0;
    case testsupport::RenameFault::Lose:
        // Lose does nothing for links, deletes or syncs, although the call is still counted.
        return kind == testsupport::kRenameCall ? 1 : 0;
    }
    return 0;
}

// True (errno EPERM) while links are refused.
bool links_refused()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!linksRefused) return false;
    errno = EPERM;
    return true;
}

// What a faulty driver loses of a rename's target: a file's content, a folder's entries.
void lose_content(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
        for (const auto& e : std::filesystem::directory_iterator(path, ec)) std::filesystem::remove_all(e.path(), ec);
    } else {
        std::filesystem::resize_file(path, 0, ec);
    }
}

// The rename `call` with the armed fault applied.
template <typename Call>
int faulted(const std::string& from, const std::string& to, Call call)
{
    // A failing fault skips the real call entirely, leaving errno set to EIO.
    const int fault = apply_fault(testsupport::kRenameCall, "rename " + from + " " + to, from, to);
    if (fault < 0) return -1;
    const int rc = call();
    // Content is emptied only after a rename that succeeded, and only at its target.
    if (rc == 0 && fault == 1) lose_content(to);
    return rc;
}

// A deletion with the armed fault applied.
template <typename Call>
int deletion(const std::string& path, Call call)
{
    if (apply_fault(testsupport::kDeleteCall, "delete " + path, path) < 0) return -1;
    return call();
}

// A sync with the armed fault applied.
template <typename Call>
int synced(const char* what, int fd, Call call)
{
    const std::string path = fd_path(fd);
    // The text starts with the caller's prefix ("sync " or "syncfs ") followed by the resolved
    // path of the descriptor.
    if (apply_fault(testsupport::kSyncCall, what + path, path) < 0) return -1;
    return call();
}

} // namespace

namespace testsupport {

void arm_file_fault(unsigned kinds, int nth, RenameFault fault, const std::string& pathPart, int count)
{
    std::lock_guard<std::mutex> lock(mutex);
    armed = true;
    armedCalls = kinds;
    first = nth;
    // With count 1, last equals first, so only the nth matching call is faulted.
    last = nth + count - 1;
    seen = 0;
    action = fault;
    part = pathPart;
}

void arm_rename_fault(int nth, RenameFault fault, const std::string& pathPart, int count)
{
    arm_file_fault(kRenameCall, nth, fault, pathPart, count);
}

void refuse_links(bool refuse)
{
    std::lock_guard<std::mutex> lock(mutex);
    linksRefused = refuse;
}

int disarm_file_fault()
{
    std::lock_guard<std::mutex> lock(mutex);
    armed = false;
    return seen;
}

int disarm_rename_fault() { return disarm_file_fault(); }

bool rename_is_held()
{
    std::lock_guard<std::mutex> lock(mutex);
    return held;
}

bool wait_until_held(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    return heldChanged.wait_for(lock, limit, [] { return held; });
}

void release_held_rename()
{
    std::lock_guard<std::mutex> lock(mutex);
    releaseHeld = true;
    heldChanged.notify_all();
}

void start_recording_file_calls()
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
    recording = true;
}

std::vector<std::string> stop_recording_file_calls()
{
    std::lock_guard<std::mutex> lock(mutex);
    recording = false;
    // Moving the list out returns it to the caller; start_recording_file_calls clears the list
    // before reuse.
    return std::move(calls);
}

} // namespace testsupport

extern "C" {

int renameat2(int oldDir, const char* oldPath, int newDir, const char* newPath, unsigned int flags) noexcept
{
    // The static makes the dlsym lookup run once per wrapper, on the first call.
    static const auto call = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return faulted(at_path(oldDir, oldPath), at_path(newDir, newPath),
                   [&] { return call(oldDir, oldPath, newDir, newPath, flags); });
}

int renameat(int oldDir, const char* oldPath, int newDir, const char* newPath) noexcept
{
    static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
    return faulted(at_path(oldDir, oldPath), at_path(newDir, newPath),
                   [&] { return call(oldDir, oldPath, newDir, newPath); });
}

int rename(const char* oldPath, const char* newPath) noexcept
{
    static const auto call = real<int (*)(const char*, const char*)>("rename");
    return faulted(oldPath, newPath, [&] { return call(oldPath, newPath); });
}

int link(const char* from, const char* to) noexcept
{
    static const auto call = real<int (*)(const char*, const char*)>("link");
    // Armed faults are checked before link refusal, so a Fail reports EIO even while links are
    // refused.
    if (apply_fault(testsupport::kLinkCall, std::string("link ") + from + " " + to, from, to) < 0) return -1;
    return links_refused() ? -1 : call(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept
{
    static const auto call = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    const std::string a = at_path(fromDir, from), b = at_path(toDir, to);
    if (apply_fault(testsupport::kLinkCall, "link " + a + " " + b, a, b) < 0) return -1;
    // When links are refused, the real linkat is not called and errno is EPERM.
    return links_refused() ? -1 : call(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) noexcept
{
    static const auto call = real<int (*)(const char*)>("unlink");
    return deletion(path, [&] { return call(path); });
}

int unlinkat(int dir, const char* path, int flags) noexcept
{
    static const auto call = real<int (*)(int, const char*, int)>("unlinkat");
    // The flags are not examined, so unlinking a folder through unlinkat counts as a delete like
    // any other.
    return deletion(at_path(dir, path), [&] { return call(dir, path, flags); });
}

int rmdir(const char* path) noexcept
{
    static const auto call = real<int (*)(const char*)>("rmdir");
    return deletion(path, [&] { return call(path); });
}

int remove(const char* path) noexcept
{
    static const auto call = real<int (*)(const char*)>("remove");
    return deletion(path, [&] { return call(path); });
}

int fsync(int fd)
{
    static const auto call = real<int (*)(int)>("fsync");
    return synced("sync ", fd, [&] { return call(fd); });
}

int fdatasync(int fd)
{
    static const auto call = real<int (*)(int)>("fdatasync");
    return synced("sync ", fd, [&] { return call(fd); });
}

int syncfs(int fd) noexcept
{
    static const auto call = real<int (*)(int)>("syncfs");
    return synced("syncfs ", fd, [&] { return call(fd); });
}

} // extern "C"
