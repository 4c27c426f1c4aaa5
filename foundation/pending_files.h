#pragma once
// Products written under temporary names beside their targets and put in place together
// once every one of them is complete, so that a failed run never leaves a product that
// looks finished but is cut short.
//
// A durable set (the default) vouches for its files: when commit() returns, each of them
// is on the disk, content and name, so that a record of "done" written afterwards never
// survives a power cut without the files it speaks for. The files of one set in one
// folder replace the files they find there as one:
// - commit() first writes a journal in the folder (".<first name>.commit", held under an
//   exclusive flock while the commit runs) and keeps a second name ("<name>.commit-old")
//   of every file it is about to replace;
// - it then renames the new files into place and marks the journal finished
//   (".<first name>.commit-done"), which is the moment the new set counts;
// - a rename that fails puts back every file the commit had replaced and removes the
//   new ones; a commit cut short by a kill or a power cut is rolled back, whole, to the
//   files it was replacing by the next PendingFiles that takes one of its names, or by
//   recover_interrupted_commits().
// A set spread over several folders is put back as a whole after a failed rename, but a
// kill midway may leave it part old, part new. A folder in a file's place is never moved.
// A scratch set (work files that no record vouches for) skips the syncing and the journal.
#include <string>
#include <vector>

// The name a product is written under until it is complete: path + ".part".
std::string temporary_name(const std::string& path);

// True for the names a commit works with beside a product - a temporary ("*.part"), the
// second name of a replaced file ("*.commit-old"), a journal (".*.commit", ".*.commit-done",
// ".*.commit.part") - which a kill may leave behind: never a product to read.
bool is_pending_file_name(const std::string& name);

// How far a commit vouches for its files.
enum class Durability {
    Durable, // on the disk when commit() returns; a kill or power cut leaves one whole set
    Scratch, // work files: renamed only, nothing synced
};

// A set of product files. add() gives the temporary name to write each one under;
// commit() puts them all in place. Unless commit() succeeded, the destructor removes
// every temporary file. Not copyable.
class PendingFiles {
public:
    explicit PendingFiles(Durability durability = Durability::Durable) : durability_(durability) {}
    ~PendingFiles();
    PendingFiles(const PendingFiles&) = delete;
    PendingFiles& operator=(const PendingFiles&) = delete;

    // Registers the target `path`; returns its temporary name. A commit of this set that
    // an earlier run left cut short is rolled back first (see recovered()). Throws
    // ProcError when `path` names no file, or when an interrupted commit cannot be put
    // right.
    std::string add(const std::string& path);
    // Puts every temporary file in place of its target. Throws ProcError
    // "can not rename %s to %s \n" when a rename fails, and "can not write file %s \n"
    // when a file cannot be written through to the disk; the files the set was to
    // replace are then in place as they were, and none of the new ones.
    void commit();
    // One line per interrupted commit that add() rolled back, for the caller's log.
    const std::vector<std::string>& recovered() const { return recovered_; }

private:
    Durability durability_;
    std::vector<std::string> targets_;  // paths as given
    std::vector<std::string> folders_;  // their folders
    std::vector<std::string> names_;    // their names within them
    std::vector<std::string> recovered_;
    bool committed_ = false;
};

// Rolls back every commit of `folder` that a kill or a power cut cut short (leaving the
// files it was replacing, whole), and clears up after those that had finished; commits
// another process is still making are left alone. Returns one line per set put back,
// naming its folder and files. Throws ProcError when a set cannot be put back.
std::vector<std::string> recover_interrupted_commits(const std::string& folder);

// Replaces the file `path` by `content` as a durable one-file set: a link of that name is
// replaced, never written through. Throws ProcError "can not create file %s \n" or
// "can not write file %s \n".
void replace_file_contents(const std::string& path, const std::string& content);

// Writes the folder `path` through to the disk (its list of names), so that the files
// just created or renamed in it survive a power cut. Throws ProcError naming the folder.
void sync_folder(const std::string& path);
