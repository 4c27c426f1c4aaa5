#pragma once
// Products written under temporary names beside their targets and put in place together
// once every one of them is complete, so that a failed run never leaves a product that
// looks finished but is cut short.
//
// A durable set (the default) vouches for its files: when commit() returns, each of them
// is on the disk, content and name, so that a record of "done" written afterwards never
// survives a power cut without the files it speaks for. Whatever fails or is killed, the
// earlier files or the new ones are there, whole, never neither:
// - every earlier file it replaces keeps a second name ("<name>.commit-old") until the
//   new files and their folder are on the disk;
// - the files of a set of several files in one folder replace the files they find there
//   as one: commit() first writes a journal in the folder (".<first name>.commit", held
//   under an exclusive flock while the commit runs), and once every new file is in place
//   and on the disk marks it finished (".<first name>.commit-done"), the moment the new
//   set counts;
// - a failure before the set counts puts back every earlier file and removes the new
//   ones; after it, nothing is undone: a sync that fails then leaves the new set and its
//   journal for the next run to settle, and commit() reports the failure;
// - what a kill or a power cut cut short is settled by the next PendingFiles that takes
//   one of its names, or by recover_interrupted_commits(): an unfinished set is rolled
//   back, whole, to the files it was replacing; a finished one keeps its new files.
// A set spread over several folders is put back as a whole after a failure, but a kill
// midway may leave it part old, part new. A folder in a file's place is never moved.
// A scratch set (work files that no record vouches for) skips the syncing, the second
// names and the journal.
#include <functional>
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
// every temporary file. Not copyable; movable.
class PendingFiles {
public:
    explicit PendingFiles(Durability durability = Durability::Durable) : durability_(durability) {}
    ~PendingFiles();
    PendingFiles(const PendingFiles&) = delete;
    PendingFiles& operator=(const PendingFiles&) = delete;
    // Takes over the files of `other` (which is then empty), for a commit made elsewhere.
    PendingFiles(PendingFiles&& other) noexcept;

    // Registers the target `path`; returns its temporary name. A commit of this set that
    // an earlier run left cut short is rolled back first (see recovered()). Throws
    // ProcError when `path` names no file, or when an interrupted commit cannot be put
    // right.
    std::string add(const std::string& path);
    // Puts every temporary file in place of its target. Throws ProcError
    // "can not rename %s to %s \n" when a rename fails, and "can not write file %s \n"
    // when a file cannot be written through to the disk. Before the set counts, the files
    // it was to replace are then in place as they were and none of the new ones; after
    // it, the new ones are (and the next run settles the journal).
    void commit();
    // Adds `folder` to the folders the commit writes through to the disk with the set's
    // own: one that holds the name of a folder made for the set (make_dirs without its
    // own syncs), so that a set that counts is never left in a folder lost to a power cut.
    void addFolderToSync(const std::string& folder);
    // One line per interrupted commit that add() rolled back, for the caller's log.
    const std::vector<std::string>& recovered() const { return recovered_; }

private:
    Durability durability_;
    std::vector<std::string> targets_;  // paths as given
    std::vector<std::string> folders_;  // their folders
    std::vector<std::string> names_;    // their names within them
    std::vector<std::string> alsoSynced_; // folders synced with the set's (addFolderToSync)
    std::vector<std::string> recovered_;
    bool committed_ = false;
};

// Takes a complete set in place of the commit its writer would make itself: for a commit
// made beside the work that follows (CommitQueue).
using SetCommit = std::function<void(PendingFiles&& set)>;
// Commits `set`, or hands it to `commit` when one is given.
void commit_or_hand_over(PendingFiles& set, const SetCommit& commit);

// Settles every commit of `folder` that a kill or a power cut cut short: an unfinished one
// is rolled back (leaving the files it was replacing, whole), a finished one cleared up
// after, and a second name no journal lists dropped, or put back when its file has no
// other name. Commits still running (their journals held) are left alone. Every reader
// of a folder that commits write calls it first. Returns one line per set put back,
// naming its folder and files. Throws ProcError when a set cannot be put back or the
// folder cannot be read or synced.
std::vector<std::string> recover_interrupted_commits(const std::string& folder);

// Replaces the file `path` by `content` as a durable one-file set: the earlier file is
// there until the new one and its name are on the disk, and a link of that name is
// replaced, never written through. The one way a file is replaced whole. Throws ProcError
// "can not create file %s \n" or "can not write file %s \n"; the earlier file is then in
// place.
void replace_file_contents(const std::string& path, const std::string& content);
