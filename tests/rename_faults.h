#pragma once
// The test program's stand-in for the file-system calls of the code that must leave a
// user's files whole whatever step fails or is killed. Its own renameat2, renameat and
// rename stand in for the C library's (every rename the project makes goes through one
// of them) and, once armed, replace chosen calls by a fault. Its unlink, unlinkat,
// rmdir, remove, fsync and syncfs pass the calls on and, while recording, note them in
// order with the renames, so that a test can tell what was on the disk before what was
// deleted. Paths relative to an open folder are noted and matched with that folder's
// path in front.
#include <string>
#include <vector>

namespace testsupport {

enum class RenameFault {
    Kill,  // the process ends at once, as by kill -9 or a power cut (SIGKILL)
    Fail,  // the call fails with EIO and renames nothing
    Hold,  // the call waits until release_held_rename(), then renames
    Lose,  // the call renames, then the content is lost, as on a faulty file-system driver:
           // a file renamed is emptied, a folder renamed left empty
};

// Arms the fault for the nth (from 1) later rename whose source or target path contains
// `pathPart`, and for the count - 1 matching renames after it; then it disarms.
// Thread-safe.
void arm_rename_fault(int nth, RenameFault fault, const std::string& pathPart, int count = 1);
// Disarms it; returns the number of matching renames seen since it was armed.
int disarm_rename_fault();
// True while a rename waits under RenameFault::Hold.
bool rename_is_held();
// Lets the held rename go on.
void release_held_rename();

// Starts noting the calls, one text each: "rename <from> <to>", "delete <path>" (unlink,
// unlinkat, rmdir, remove), "sync <path>" (fsync of a file or folder), "syncfs <path>".
void start_recording_file_calls();
// Stops noting them and returns what was noted.
std::vector<std::string> stop_recording_file_calls();

} // namespace testsupport
