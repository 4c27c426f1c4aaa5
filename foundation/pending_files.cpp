#include "foundation/pending_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/folder.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"

namespace {

// First line of a journal; a file of any other form is never acted on.
const char* const kJournalHeader = "pending files commit 1";
const char* const kJournalSuffix = ".commit";          // a commit in progress
const char* const kJournalDoneSuffix = ".commit-done"; // a commit that has put its set in place
const char* const kJournalTempSuffix = ".commit.part"; // a journal being written
const char* const kKeptSuffix = ".commit-old";          // second name of a replaced file

std::string journal_name(const std::string& firstName) { return "." + firstName + kJournalSuffix; }
std::string journal_done_name(const std::string& firstName) { return "." + firstName + kJournalDoneSuffix; }
std::string journal_temp_name(const std::string& firstName) { return "." + firstName + kJournalTempSuffix; }
std::string kept_name(const std::string& name) { return name + kKeptSuffix; }

// An exclusive flock (waiting or not); a file system without locks (ENOLCK, ENOTSUP,
// EINVAL) counts as locked: runs in other windows are then not kept apart there.
bool lock_fd(int fd, bool wait)
{
    if (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return true;
    return errno == ENOLCK || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EINVAL;
}

bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A name the commit may act on: one component, visible text without line breaks.
bool plain_name(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    for (const char c : name)
        if (c == '\0' || c == '\n' || c == '\r') return false;
    return true;
}

// A journal of any of the three forms.
bool is_journal_name(const std::string& name)
{
    return name.size() > 1 && name[0] == '.' &&
           (ends_with(name, kJournalSuffix) || ends_with(name, kJournalDoneSuffix) || ends_with(name, kJournalTempSuffix));
}

// Dropping the last name of a large file makes the kernel free its pages and blocks
// there and then (about a second per gigabyte). The files a commit replaces are held
// open across the removal of their last name and closed on a thread of their own, which
// frees them there instead of in the caller.
class ReplacedFiles {
public:
    ReplacedFiles() = default;
    ReplacedFiles(const ReplacedFiles&) = delete;
    ReplacedFiles& operator=(const ReplacedFiles&) = delete;
    ~ReplacedFiles()
    {
        for (const int fd : fds_) ::close(fd);
    }
    // Holds `name` of `folder` open when it is a file (without blocking on a FIFO).
    void hold(const Folder& folder, const std::string& name)
    {
        const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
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

// Removes `name` of `folder` when it is there; false when it stays.
bool remove_name(const Folder& folder, const std::string& name)
{
    return ::unlinkat(folder.fd(), name.c_str(), 0) == 0 || errno == ENOENT;
}

// Drops the second name of a replaced file `name`, its file held open to be freed beside.
void drop_kept(const Folder& folder, const std::string& name, ReplacedFiles& replaced)
{
    replaced.hold(folder, kept_name(name));
    remove_name(folder, kept_name(name));
}

// What a journal records of one file of the set.
struct JournalEntry {
    bool replaces = false; // a file of that name was there and was kept under kept_name
    std::string name;
};

std::string journal_text(const std::vector<JournalEntry>& entries)
{
    std::string text = std::string(kJournalHeader) + "\n";
    for (const JournalEntry& e : entries) text += (e.replaces ? "old " : "new ") + e.name + "\n";
    return text;
}

// The entries of a journal's text; false for a text of any other form.
bool parse_journal(const std::string& text, std::vector<JournalEntry>& entries)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kJournalHeader) return false;
    while (std::getline(in, line)) {
        if (line.size() < 5 || (line.compare(0, 4, "old ") != 0 && line.compare(0, 4, "new ") != 0)) return false;
        JournalEntry e;
        e.replaces = line[0] == 'o';
        e.name = line.substr(4);
        if (!plain_name(e.name)) return false;
        entries.push_back(e);
    }
    return !entries.empty() && in.eof() && !text.empty() && text.back() == '\n';
}

bool write_all(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, std::string& text)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > (1u << 20)) return false; // no journal is that long
    }
}

// A journal opened and locked by this process; the lock ends with the descriptor.
class LockedJournal {
public:
    LockedJournal() = default;
    ~LockedJournal() { release(); }
    LockedJournal(const LockedJournal&) = delete;
    LockedJournal& operator=(const LockedJournal&) = delete;
    // Opens `name` of `folder` and takes its lock without waiting (`wait`: waiting). False
    // when it is not there, or another commit holds it.
    bool take(const Folder& folder, const std::string& name, bool wait)
    {
        release();
        fd_ = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) return false;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || !lock_fd(fd_, wait)) {
            release();
            return false;
        }
        // The name may have been given to another journal (or removed) meanwhile: only
        // the file that still carries it is acted on.
        struct stat now {};
        if (::fstatat(folder.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
            now.st_ino != st.st_ino) {
            release();
            return false;
        }
        return true;
    }
    // Creates `name` of `folder` new, locked, holding `text` on the disk.
    bool create(const Folder& folder, const std::string& name, const std::string& text)
    {
        release();
        fd_ = ::openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0) return false;
        if (!lock_fd(fd_, false) || !write_all(fd_, text) || !sync_to_disk(fd_)) {
            const int err = errno;
            ::unlinkat(folder.fd(), name.c_str(), 0);
            release();
            errno = err;
            return false;
        }
        return true;
    }
    int fd() const { return fd_; }
    void release()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// ---- settling what a commit cut short left -------------------------------------------

std::string rolled_back_line(const Folder& folder, const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    return "A commit cut short in " + folder.path() + " was rolled back; these files are as they were before it: " +
           list;
}

// Rolls back the commit whose journal `journal` (locked) lists `entries`: each file it
// was replacing goes back under its name, each file it added goes, and so do the
// temporaries. The journal goes last, once the rest is on the disk, so that a kill or a
// failure at any step leaves it for the next attempt, which does the same again. Throws
// when a file cannot be put back or the folder cannot be synced.
void roll_back(const Folder& folder, const std::string& journal, const std::vector<JournalEntry>& entries)
{
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        const std::string kept = kept_name(e->name);
        if (e->replaces) {
            if (folder.has(kept)) {
                // Renaming a second name over the first of the same file changes nothing:
                // the second name is then removed on its own.
                if (::renameat(folder.fd(), kept.c_str(), folder.fd(), e->name.c_str()) != 0 ||
                    (folder.has(kept) && !remove_name(folder, kept)))
                    throw_proc_error("cannot put back %s: %s", folder.pathOf(e->name).c_str(), std::strerror(errno));
            }
        } else if (!remove_name(folder, e->name)) {
            throw_proc_error("cannot remove %s: %s", folder.pathOf(e->name).c_str(), std::strerror(errno));
        }
        remove_name(folder, temporary_name(e->name));
    }
    if (!sync_to_disk(folder.fd())) throw_not_on_disk(folder.path());
    if (!remove_name(folder, journal))
        throw_proc_error("cannot remove %s: %s", folder.pathOf(journal).c_str(), std::strerror(errno));
}

// Clears up after a commit that put its set in place: the second names of the files it
// replaced go, then its journal. A step that fails or is cut short is done again by the
// next recovery.
void clear_up(const Folder& folder, const std::string& journal, const std::vector<JournalEntry>& entries)
{
    ReplacedFiles replaced;
    for (const JournalEntry& e : entries)
        if (e.replaces) drop_kept(folder, e.name, replaced);
    remove_name(folder, journal);
    replaced.releaseBeside();
}

// Puts right the journal `name` of `folder` (one of the three journal forms) unless
// another commit holds it. Adds a line to `recovered` for a set rolled back. False when
// it is left as it is (held, or of no form this code writes).
bool recover_journal(const Folder& folder, const std::string& name, std::vector<std::string>& recovered)
{
    LockedJournal journal;
    if (!journal.take(folder, name, false)) return false;
    std::string text;
    std::vector<JournalEntry> entries;
    const bool parsed = read_all(journal.fd(), text) && parse_journal(text, entries);
    if (ends_with(name, kJournalTempSuffix)) {
        // Cut short before it was in place: nothing had been renamed yet. The new files
        // it lists were never put in place.
        for (const JournalEntry& e : entries) remove_name(folder, temporary_name(e.name));
        remove_name(folder, name);
        return true;
    }
    if (!parsed) return false;
    if (ends_with(name, kJournalDoneSuffix)) {
        clear_up(folder, name, entries);
        return true;
    }
    roll_back(folder, name, entries);
    std::vector<std::string> names;
    for (const JournalEntry& e : entries) names.push_back(e.name);
    recovered.push_back(rolled_back_line(folder, names));
    return true;
}

// The journals of `firstName` in `folder`, put right.
void recover_set(const Folder& folder, const std::string& firstName, std::vector<std::string>& recovered)
{
    for (const std::string& journal :
         {journal_temp_name(firstName), journal_name(firstName), journal_done_name(firstName)})
        if (folder.has(journal)) recover_journal(folder, journal, recovered);
}

// The second name of `name` that no journal lists: left by a replacement without a
// journal (a single file, or a set over several folders) that was cut short, or by a
// clear-up that was. The file under `name` is whole whenever there is one - the earlier
// one, or the new one, which was on the disk before its rename - so the second name
// goes; without one (the earlier file had been moved aside on a file system without
// links) the earlier file goes back under its name.
void settle_kept(const Folder& folder, const std::string& name, std::vector<std::string>& recovered)
{
    const std::string kept = kept_name(name);
    if (folder.has(name)) {
        remove_name(folder, kept);
        return;
    }
    if (::renameat(folder.fd(), kept.c_str(), folder.fd(), name.c_str()) != 0)
        throw_proc_error("cannot put back %s: %s", folder.pathOf(name).c_str(), std::strerror(errno));
    if (!sync_to_disk(folder.fd())) throw_not_on_disk(folder.path());
    recovered.push_back(rolled_back_line(folder, {name}));
}

// Everything of `folder` that commits cut short left, put right: every journal no commit
// holds, then the second names that no journal left in place lists.
void recover_folder(const Folder& folder, std::vector<std::string>& recovered)
{
    std::vector<std::string> names;
    if (!folder.names(names))
        throw_proc_error("cannot read the folder %s: %s", folder.path().c_str(), std::strerror(errno));
    std::sort(names.begin(), names.end());
    std::set<std::string> listed; // names of the sets whose journals stay (held by a commit)
    for (const std::string& name : names) {
        if (!is_journal_name(name) || recover_journal(folder, name, recovered)) continue;
        const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        std::string text;
        std::vector<JournalEntry> entries;
        if (fd >= 0 && read_all(fd, text) && parse_journal(text, entries))
            for (const JournalEntry& e : entries) listed.insert(e.name);
        if (fd >= 0) ::close(fd);
    }
    for (const std::string& name : names) {
        if (!ends_with(name, kKeptSuffix) || is_journal_name(name)) continue;
        const std::string base = name.substr(0, name.size() - std::strlen(kKeptSuffix));
        if (plain_name(base) && !listed.count(base) && folder.has(name)) settle_kept(folder, base, recovered);
    }
}

// Syncs every new file of a set to the disk: writeback is started for all of them at
// once, then each is waited for. Throws naming the first that fails; a file never
// written is left to its rename, which fails and says so.
void sync_new_files(const std::vector<std::pair<const Folder*, std::string>>& files,
                    const std::vector<std::string>& targets)
{
    std::vector<int> fds(files.size(), -1);
    std::string failed;
    for (std::size_t i = 0; i < files.size() && failed.empty(); ++i) {
        fds[i] = ::openat(files[i].first->fd(), temporary_name(files[i].second).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fds[i] < 0 && errno == ENOENT) continue;
        struct stat st {};
        if (fds[i] < 0 || ::fstat(fds[i], &st) != 0 || !S_ISREG(st.st_mode))
            failed = targets[i];
        else
            ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (std::size_t i = 0; i < files.size() && failed.empty(); ++i)
        if (fds[i] >= 0 && !sync_to_disk(fds[i])) failed = targets[i];
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
    if (!failed.empty()) throw_proc_error("can not write file %s \n", failed.c_str());
}

// One commit of a set, in named steps. Each step says what a failure there leaves:
// - before the first file is moved (folders, syncs of the new files, the journal), the
//   earlier files are untouched and the temporaries are removed by the set;
// - from the second names on, until the set counts, undo() puts back every earlier file
//   and removes the new ones;
// - once the set counts (its last rename, or for a journalled set the journal marked
//   done), nothing is undone: a sync that fails then leaves the new set in place and
//   the journal for the next run, and the commit reports the failure.
class Commit {
public:
    Commit(Durability durability, const std::vector<std::string>& targets, const std::vector<std::string>& folders,
           const std::vector<std::string>& names, const std::vector<std::string>& alsoSynced,
           std::vector<std::string>& recovered)
        : durable_(durability == Durability::Durable), alsoSynced_(alsoSynced), recovered_(recovered)
    {
        files_.resize(targets.size());
        for (std::size_t i = 0; i < files_.size(); ++i) {
            files_[i].target = targets[i];
            files_[i].name = names[i];
            files_[i].folder = folders[i].empty() ? "." : folders[i];
        }
    }

    // Runs every step; throws as commit() says. counted() tells whether the set was put
    // in place before a failure.
    void run()
    {
        openFolders();
        if (durable_) syncNewFiles();
        noteWhatIsThere();
        if (journalled_) placeJournal();
        keepOldFiles();
        if (journalled_ && !syncFolders()) undo(strfmt("can not write file %s \n", journalPath().c_str()));
        renameNewFiles();
        if (durable_ && !syncFolders()) undo(strfmt("can not write file %s \n", files_.front().target.c_str()));
        if (journalled_) markDone();
        counted_ = true;
        clearUp();
    }
    bool counted() const { return counted_; }

private:
    struct File {
        std::string target, folder, name;
        const Folder* dir = nullptr;
        bool replaces = false;   // an earlier file of its name was there
        bool kept = false;       // ... and has a second name (a link, or moved aside)
        bool movedAside = false; // ... moved to its second name (a file system without links)
        bool renamed = false;    // the new file is in place
    };

    std::string renameError(const File& f) const
    {
        return strfmt("can not rename %s to %s \n", temporary_name(f.target).c_str(), f.target.c_str());
    }
    const Folder& first() const { return *files_.front().dir; }
    std::string journalPath() const { return first().pathOf(journal_name(files_.front().name)); }

    // The set's folders, each opened once. Fails with nothing changed.
    void openFolders()
    {
        dirs_.reserve(files_.size()); // no reallocation: the files point into it
        for (File& f : files_) {
            for (const Folder& d : dirs_)
                if (d.path() == f.folder) f.dir = &d;
            if (f.dir) continue;
            dirs_.push_back(Folder::at_path(f.folder));
            if (!dirs_.back().valid()) throw ProcError(renameError(f));
            f.dir = &dirs_.back();
        }
        // A set of several files in one folder is journalled: a kill or power cut from its
        // first move on is rolled back to the files it replaces.
        journalled_ = durable_ && files_.size() > 1 && dirs_.size() == 1;
        for (const std::string& path : alsoSynced_) {
            above_.push_back(Folder::at_path(path));
            if (!above_.back().valid()) throw_proc_error("can not write file %s \n", files_.front().target.c_str());
        }
    }

    // Every new file on the disk before any of them is put in place. Fails with nothing
    // changed.
    void syncNewFiles() const
    {
        std::vector<std::pair<const Folder*, std::string>> files;
        std::vector<std::string> targets;
        for (const File& f : files_) {
            files.emplace_back(f.dir, f.name);
            targets.push_back(f.target);
        }
        sync_new_files(files, targets);
    }

    // The earlier files a durable set replaces get second names until the set counts. A
    // folder in a file's place is never moved: the set cannot be put there, and nothing
    // has changed.
    void noteWhatIsThere()
    {
        for (File& f : files_) {
            struct stat st {};
            const bool there = f.dir->stat(f.name, st);
            if (there && S_ISDIR(st.st_mode)) throw ProcError(renameError(f));
            f.replaces = durable_ && there;
        }
    }

    // The journal, written whole and on the disk under a temporary name, then renamed into
    // place. Another commit of the same set is let finish, or put right, first. Fails
    // with nothing changed.
    void placeJournal()
    {
        std::vector<JournalEntry> entries;
        for (const File& f : files_) entries.push_back({f.replaces, f.name});
        const std::string temp = journal_temp_name(files_.front().name), final = journal_name(files_.front().name);
        for (int attempt = 0; attempt < 50; ++attempt) {
            LockedJournal other;
            for (const std::string& j : {temp, final})
                if (other.take(first(), j, true)) {
                    other.release();
                    recover_set(first(), files_.front().name, recovered_);
                }
            if (!journal_.create(first(), temp, journal_text(entries))) {
                if (errno == EEXIST) continue;
                break;
            }
            if (rename_noreplace_at(first().fd(), temp, first().fd(), final) == 0) return;
            const int err = errno;
            remove_name(first(), temp);
            journal_.release();
            if (err != EEXIST) break;
        }
        throw_proc_error("can not write file %s \n", journalPath().c_str());
    }

    // A second name for each earlier file: a link, or on a file system without links the
    // file moved aside. Fails through undo().
    void keepOldFiles()
    {
        for (File& f : files_) {
            if (!f.replaces) continue;
            const std::string kept = kept_name(f.name);
            remove_name(*f.dir, kept);
            if (::linkat(f.dir->fd(), f.name.c_str(), f.dir->fd(), kept.c_str(), 0) == 0) {
                f.kept = true;
            } else if (errno != EEXIST && ::renameat(f.dir->fd(), f.name.c_str(), f.dir->fd(), kept.c_str()) == 0) {
                f.kept = f.movedAside = true;
            } else {
                undo(renameError(f));
            }
        }
    }

    // The new files in place. Fails through undo().
    void renameNewFiles()
    {
        for (File& f : files_) {
            const std::string part = temporary_name(f.name);
            if (::renameat(f.dir->fd(), part.c_str(), f.dir->fd(), f.name.c_str()) != 0) undo(renameError(f));
            f.renamed = true;
        }
    }

    // The journal marked done: the set counts from its rename on. A failed rename is
    // undone; a failed sync after it is not, and the journal stays for the next run.
    void markDone()
    {
        const std::string done = journal_done_name(files_.front().name);
        if (::renameat(first().fd(), journal_name(files_.front().name).c_str(), first().fd(), done.c_str()) != 0)
            undo(strfmt("can not write file %s \n", journalPath().c_str()));
        counted_ = true;
        if (!sync_to_disk(first().fd()))
            throw_proc_error("can not write file %s \n", files_.front().target.c_str());
    }

    // The second names go (the files they kept are freed beside the caller), then the
    // journal. What fails here is done by the next recovery.
    void clearUp()
    {
        ReplacedFiles replaced;
        for (const File& f : files_)
            if (f.kept) drop_kept(*f.dir, f.name, replaced);
        if (journalled_) remove_name(first(), journal_done_name(files_.front().name));
        replaced.releaseBeside();
    }

    // The set's folders, and the folders above them that hold the names of folders made
    // for the set.
    bool syncFolders() const
    {
        bool ok = true;
        for (const Folder& d : dirs_) ok = sync_to_disk(d.fd()) && ok;
        for (const Folder& d : above_) ok = sync_to_disk(d.fd()) && ok;
        return ok;
    }

    // Puts back every earlier file moved so far and removes the new ones, then throws
    // `why`. The journal goes only once that is on the disk: otherwise it stays, and the
    // next run rolls the set back again.
    [[noreturn]] void undo(const std::string& why)
    {
        std::string lost;
        for (auto f = files_.rbegin(); f != files_.rend(); ++f) {
            const std::string kept = kept_name(f->name);
            if (f->renamed || f->movedAside) {
                if (f->kept) {
                    if (::renameat(f->dir->fd(), kept.c_str(), f->dir->fd(), f->name.c_str()) != 0)
                        lost += " " + f->target;
                } else if (f->renamed) {
                    remove_name(*f->dir, f->name);
                }
            } else if (f->kept) {
                remove_name(*f->dir, kept);
            }
        }
        const bool synced = !durable_ || syncFolders();
        if (journalled_ && lost.empty() && synced) remove_name(first(), journal_name(files_.front().name));
        if (lost.empty()) throw ProcError(why);
        if (journalled_)
            throw_proc_error("%s; the earlier files could not all be put back (a later run puts them back):%s \n",
                             why.c_str(), lost.c_str());
        throw_proc_error("%s; the earlier file could not be put back, the new one stays:%s \n", why.c_str(),
                         lost.c_str());
    }

    bool durable_;
    bool journalled_ = false;
    bool counted_ = false;
    std::vector<File> files_;
    std::vector<Folder> dirs_;
    const std::vector<std::string>& alsoSynced_;
    std::vector<Folder> above_;
    LockedJournal journal_;
    std::vector<std::string>& recovered_;
};

} // namespace

std::string temporary_name(const std::string& path) { return path + ".part"; }

bool is_pending_file_name(const std::string& name)
{
    return is_journal_name(name) || ends_with(name, ".part") || ends_with(name, kKeptSuffix);
}

PendingFiles::~PendingFiles()
{
    if (committed_) return;
    for (const std::string& target : targets_) std::remove(temporary_name(target).c_str());
}

PendingFiles::PendingFiles(PendingFiles&& other) noexcept
    : durability_(other.durability_), targets_(std::move(other.targets_)), folders_(std::move(other.folders_)),
      names_(std::move(other.names_)), alsoSynced_(std::move(other.alsoSynced_)),
      recovered_(std::move(other.recovered_)), committed_(other.committed_)
{
    other.targets_.clear();
    other.folders_.clear();
    other.names_.clear();
    other.committed_ = true;
}

std::string PendingFiles::add(const std::string& path)
{
    const std::string name = path_filename(path);
    if (!plain_name(name)) throw_proc_error("can not create file %s \n", path.c_str());
    // A folder that cannot be opened holds no journal; writing into it fails on its own.
    const std::string folder = path_dirname(path);
    if (durability_ == Durability::Durable) {
        if (const Folder dir = Folder::at_path(folder); dir.valid()) {
            recover_set(dir, name, recovered_);
            // A second name no journal of its own set put right: the whole folder is settled.
            if (dir.has(kept_name(name))) recover_folder(dir, recovered_);
        }
    }
    targets_.push_back(path);
    folders_.push_back(folder);
    names_.push_back(name);
    return temporary_name(path);
}

void PendingFiles::addFolderToSync(const std::string& folder) { alsoSynced_.push_back(folder); }

void PendingFiles::commit()
{
    if (names_.empty()) {
        committed_ = true;
        return;
    }
    Commit commit(durability_, targets_, folders_, names_, alsoSynced_, recovered_);
    try {
        commit.run();
    } catch (...) {
        // Once the set counts the temporaries are gone: nothing is left to remove.
        committed_ = commit.counted();
        throw;
    }
    committed_ = true;
}

void commit_or_hand_over(PendingFiles& set, const SetCommit& commit)
{
    if (commit)
        commit(std::move(set));
    else
        set.commit();
}

std::vector<std::string> recover_interrupted_commits(const std::string& folder)
{
    std::vector<std::string> recovered;
    const Folder dir = Folder::at_path(folder);
    if (!dir.valid()) throw_proc_error("cannot open the folder %s: %s", dir.path().c_str(), std::strerror(errno));
    recover_folder(dir, recovered);
    return recovered;
}

void replace_file_contents(const std::string& path, const std::string& content)
{
    PendingFiles files;
    const std::string tmp = files.add(path);
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw_proc_error("can not create file %s \n", path.c_str());
    const bool written = write_all(fd, content);
    if (::close(fd) != 0 || !written) throw_proc_error("can not write file %s \n", path.c_str());
    files.commit();
}
