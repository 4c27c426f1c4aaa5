#pragma once
// The test program's stand-in for the file-system calls of the code that must leave a
// user's files whole whatever step fails or is killed. Its own renameat2, renameat,
// rename, link, linkat, unlink, unlinkat, rmdir, remove, fsync, fdatasync and syncfs
// stand in for the C library's (every such call the project makes goes through one of
// them) and, once armed, replace chosen calls by a fault. While recording, they note the
// calls in order, so that a test can tell what was on the disk before what was renamed
// or deleted. Paths relative to an open folder are noted and matched with that folder's
// path in front; a sync is matched with the path of the file or folder it syncs.
#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

enum class RenameFault {
    Kill,  // the process ends at once, before the call, as by kill -9 or a power cut (SIGKILL)
    Fail,  // the call fails with EIO and changes nothing
    Hold,  // the call waits until release_held_rename(), then goes on
    Lose,  // a rename is made, then the content is lost, as on a faulty file-system driver:
           // a file renamed is emptied, a folder renamed left empty (other calls: no fault)
};

// The kinds of call a fault is armed for (or-ed together).
enum FileCall : unsigned {
    kRenameCall = 1u, // renameat2, renameat, rename
    kLinkCall = 2u,   // link, linkat
    kDeleteCall = 4u, // unlink, unlinkat, rmdir, remove
    kSyncCall = 8u,   // fsync, fdatasync, syncfs
    kAnyFileCall = kRenameCall | kLinkCall | kDeleteCall | kSyncCall,
};

// Arms the fault for the nth (from 1) later call of the kinds `calls` whose path (for a
// rename or link: source or target) contains `pathPart`, and for the count - 1 matching
// calls after it; then it disarms. Thread-safe.
void arm_file_fault(unsigned calls, int nth, RenameFault fault, const std::string& pathPart, int count = 1);
// arm_file_fault for renames alone.
void arm_rename_fault(int nth, RenameFault fault, const std::string& pathPart, int count = 1);
// Disarms it; returns the number of matching calls seen since it was armed.
int disarm_file_fault();
int disarm_rename_fault();
// While true, link and linkat fail with EPERM, as on a file system without hard links
// (FAT, some FUSE and network file systems).
void refuse_links(bool refuse);
// True while a call waits under RenameFault::Hold.
bool rename_is_held();
// Waits until a call is held, for at most `limit`; true when one is.
bool wait_until_held(std::chrono::milliseconds limit = std::chrono::seconds(30));
// Lets the held call go on.
void release_held_rename();

// Starts noting the calls, one text each: "rename <from> <to>", "link <from> <to>",
// "delete <path>" (unlink, unlinkat, rmdir, remove), "sync <path>" (fsync or fdatasync of
// a file or folder), "syncfs <path>".
void start_recording_file_calls();
// Stops noting them and returns what was noted.
std::vector<std::string> stop_recording_file_calls();

} // namespace testsupport
