#pragma once
// A done-list: the keys of the work whose results are on the disk, one per line ending
// in CR LF. The file is only ever replaced whole, on the disk (replace_file_contents):
// a crash or a failing disk leaves the earlier list or the new one, never a line cut
// short, and a link of its name is replaced, never written through. Every change that
// cannot be made is an error: a run would otherwise redo or lose its record, or vouch for
// what is not on the disk. Safe to use from several threads (a run reads it while its
// records are written beside it).
#include <mutex>
#include <string>
#include <vector>

// The keys of the done-list file at `path`: those of its whole lines. A last line without
// its line end (cut short by a crash while an earlier version appended it) is no whole
// key: its work is made again, and the list's next change drops the line. `missing` is
// set when there is no file. Throws "File can not be opened:\n<path>" when the file
// cannot be read.
std::vector<std::string> read_done_list(const std::string& path, bool& missing);

class DoneList {
public:
    // The list at `path` holding `keys` (as the caller read them). `writeError` is the
    // first line of the ProcError a change that cannot be written throws; the reason,
    // naming the file, follows on the next line.
    DoneList(std::string path, std::vector<std::string> keys, std::string writeError);

    bool contains(const std::string& key) const;
    // Takes the key off the list: for work made again, which the list does not vouch for
    // until its new results are in place.
    void remove(const std::string& key);
    // Records the key of work whose results are on the disk.
    void append(const std::string& key);
    // Writes the keys held (an emptied list, or one whose last line was cut short).
    void rewrite() const;

private:
    void write() const;

    const std::string path_, writeError_;
    std::vector<std::string> keys_;
    mutable std::mutex mutex_;
};
