#include "foundation/pending_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
std::string part_name(const std::string& name) { return name + ".part"; }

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

// The folder of a set, open; throws naming it when it cannot be opened.
Folder open_folder(const std::string& path)
{
    Folder folder = Folder::at_path(path);
    if (!folder.valid()) throw_proc_error("cannot open the folder %s: %s", folder.path().c_str(), std::strerror(errno));
    return folder;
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
    void hold(int folder, const std::string& name)
    {
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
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
    // when it is not there, or another process's commit holds it.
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
        if (!lock_fd(fd_, false) || !write_all(fd_, text) || !sync_descriptor(fd_)) {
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

// Removes `name` of `folder` when it is there; false when it stays.
bool remove_name(const Folder& folder, const std::string& name)
{
    return ::unlinkat(folder.fd(), name.c_str(), 0) == 0 || errno == ENOENT;
}

// Rolls back the commit whose journal `name` (locked) lists `entries`: each file it was
// replacing goes back under its name, each file it added goes, and so do the temporaries.
// Throws when a file cannot be put back; the journal then stays for the next attempt.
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
        remove_name(folder, part_name(e->name));
    }
    folder.sync();
    if (!remove_name(folder, journal))
        throw_proc_error("cannot remove %s: %s", folder.pathOf(journal).c_str(), std::strerror(errno));
    folder.sync();
}

// Drops the second name of a replaced file `name`, its file held open to be freed beside.
void drop_kept(const Folder& folder, const std::string& name, ReplacedFiles& replaced)
{
    replaced.hold(folder.fd(), kept_name(name));
    remove_name(folder, kept_name(name));
}

// Clears up after a commit that put its set in place: the second names of the files it
// replaced go, then its journal.
void clear_up(const Folder& folder, const std::string& journal, const std::vector<JournalEntry>& entries)
{
    ReplacedFiles replaced;
    for (const JournalEntry& e : entries)
        if (e.replaces) drop_kept(folder, e.name, replaced);
    remove_name(folder, journal);
    replaced.releaseBeside();
}

// Puts right the journal `name` of `folder` (one of the three journal forms) unless
// another process's commit holds it. Adds a line to `recovered` for a set rolled back.
void recover_journal(const Folder& folder, const std::string& name, std::vector<std::string>& recovered)
{
    LockedJournal journal;
    if (!journal.take(folder, name, false)) return;
    std::string text;
    std::vector<JournalEntry> entries;
    const bool parsed = read_all(journal.fd(), text) && parse_journal(text, entries);
    if (ends_with(name, kJournalTempSuffix)) {
        // Cut short before it was in place: nothing had been renamed yet. The new files
        // it lists were never put in place.
        for (const JournalEntry& e : entries) remove_name(folder, part_name(e.name));
        remove_name(folder, name);
        return;
    }
    if (!parsed) return;
    if (ends_with(name, kJournalDoneSuffix)) {
        clear_up(folder, name, entries);
        return;
    }
    roll_back(folder, name, entries);
    std::string names;
    for (const JournalEntry& e : entries) names += (names.empty() ? "" : ", ") + e.name;
    recovered.push_back("A commit cut short in " + folder.path() + " was rolled back; these files are as they were "
                        "before it: " + names);
}

// The journals of `firstName` in `folder`, put right.
void recover_set(const Folder& folder, const std::string& firstName, std::vector<std::string>& recovered)
{
    for (const std::string& journal :
         {journal_temp_name(firstName), journal_name(firstName), journal_done_name(firstName)})
        if (folder.has(journal)) recover_journal(folder, journal, recovered);
}

// Syncs every file of the set to the disk: writeback is started for all of them at once,
// then each is waited for. Throws naming the first that fails.
void sync_files(const std::vector<const Folder*>& folders, const std::vector<std::string>& names,
                const std::vector<std::string>& targets)
{
    std::vector<int> fds(names.size(), -1);
    std::string failed;
    for (std::size_t i = 0; i < names.size() && failed.empty(); ++i) {
        fds[i] = ::openat(folders[i]->fd(), part_name(names[i]).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fds[i] < 0 && errno == ENOENT) continue; // never written: its rename fails and says so
        struct stat st {};
        if (fds[i] < 0 || ::fstat(fds[i], &st) != 0 || !S_ISREG(st.st_mode))
            failed = targets[i];
        else
            ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (std::size_t i = 0; i < names.size() && failed.empty(); ++i)
        if (fds[i] >= 0 && !sync_descriptor(fds[i])) failed = targets[i];
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
    if (!failed.empty()) throw_proc_error("can not write file %s \n", failed.c_str());
}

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

std::string PendingFiles::add(const std::string& path)
{
    const std::string name = path_filename(path);
    if (!plain_name(name)) throw_proc_error("can not create file %s \n", path.c_str());
    // A folder that cannot be opened holds no journal; writing into it fails on its own.
    const std::string folder = path_dirname(path);
    if (durability_ == Durability::Durable)
        if (const Folder dir = Folder::at_path(folder); dir.valid()) recover_set(dir, name, recovered_);
    targets_.push_back(path);
    folders_.push_back(folder);
    names_.push_back(name);
    return temporary_name(path);
}

void PendingFiles::commit()
{
    const std::size_t n = names_.size();
    if (n == 0) {
        committed_ = true;
        return;
    }
    const bool durable = durability_ == Durability::Durable;
    // The set's folders, each opened once; dirOf[i] is target i's.
    std::vector<Folder> dirs;
    dirs.reserve(n); // no reallocation: dirOf points into it
    std::vector<const Folder*> dirOf(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (const Folder& d : dirs)
            if (d.path() == (folders_[i].empty() ? "." : folders_[i])) dirOf[i] = &d;
        if (dirOf[i]) continue;
        dirs.push_back(Folder::at_path(folders_[i]));
        if (!dirs.back().valid())
            throw_proc_error("can not rename %s to %s \n", temporary_name(targets_[i]).c_str(), targets_[i].c_str());
        dirOf[i] = &dirs.back();
    }
    const Folder& first = *dirOf[0];
    if (durable) sync_files(dirOf, names_, targets_);

    // What is there now. In a set of several files each file found is kept under a second
    // name until the set counts, so that a failure midway can put it back; one file alone
    // stays in place until its rename replaces it in one step. A folder in a file's place
    // is never moved: the set cannot be put there.
    std::vector<JournalEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i) {
        struct stat st {};
        const bool there = ::fstatat(dirOf[i]->fd(), names_[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && S_ISDIR(st.st_mode))
            throw_proc_error("can not rename %s to %s \n", temporary_name(targets_[i]).c_str(), targets_[i].c_str());
        entries[i] = {n > 1 && there, names_[i]};
    }

    // A set of several files in one folder is journalled: a kill or power cut from here on
    // is rolled back to the files it replaces.
    LockedJournal journal;
    const bool journalled = durable && n > 1 && dirs.size() == 1;
    const std::string journalPath = first.pathOf(journal_name(names_[0]));
    if (journalled) {
        const std::string temp = journal_temp_name(names_[0]), final = journal_name(names_[0]);
        bool placed = false;
        for (int attempt = 0; attempt < 50 && !placed; ++attempt) {
            // Another run's commit of the same set is let finish, or put right, first.
            LockedJournal other;
            for (const std::string& j : {temp, final})
                if (other.take(first, j, true)) {
                    other.release();
                    recover_set(first, names_[0], recovered_);
                }
            if (!journal.create(first, temp, journal_text(entries))) {
                if (errno == EEXIST) continue;
                break;
            }
            if (rename_noreplace_at(first.fd(), temp, first.fd(), final) == 0) {
                placed = true;
                break;
            }
            const int err = errno;
            remove_name(first, temp);
            journal.release();
            if (err != EEXIST) break;
        }
        if (!placed) throw_proc_error("can not write file %s \n", journalPath.c_str());
    }
    const auto syncAll = [&] {
        bool ok = true;
        for (const Folder& d : dirs) ok = d.trySync() && ok;
        return ok;
    };

    // Puts back what the commit replaced so far, removes what it added, and throws.
    std::size_t renamed = 0;
    std::vector<bool> kept(n, false), movedAside(n, false);
    const auto undo = [&](const std::string& what) {
        std::string lost;
        for (std::size_t i = n; i-- > 0;) {
            const Folder& dir = *dirOf[i];
            const std::string keptName = kept_name(names_[i]);
            if (i < renamed || movedAside[i]) {
                if (kept[i]) {
                    if (::renameat(dir.fd(), keptName.c_str(), dir.fd(), names_[i].c_str()) != 0)
                        lost += " " + targets_[i];
                } else if (i < renamed) {
                    remove_name(dir, names_[i]);
                }
            } else if (kept[i]) {
                remove_name(dir, keptName);
            }
        }
        if (journalled && lost.empty()) {
            first.trySync();
            remove_name(first, journal_name(names_[0]));
        }
        if (durable) syncAll();
        if (!lost.empty())
            throw_proc_error("%s; the earlier files could not all be put back (a later run puts them back):%s \n",
                             what.c_str(), lost.c_str());
        throw ProcError(what);
    };
    const auto renameError = [&](std::size_t i) {
        return strfmt("can not rename %s to %s \n", temporary_name(targets_[i]).c_str(), targets_[i].c_str());
    };

    for (std::size_t i = 0; i < n; ++i) {
        if (!entries[i].replaces) continue;
        const Folder& dir = *dirOf[i];
        const std::string keptName = kept_name(names_[i]);
        remove_name(dir, keptName);
        if (::linkat(dir.fd(), names_[i].c_str(), dir.fd(), keptName.c_str(), 0) == 0) {
            kept[i] = true;
        } else if (errno != EEXIST &&
                   ::renameat(dir.fd(), names_[i].c_str(), dir.fd(), keptName.c_str()) == 0) {
            // A file system without second names: the file is moved aside instead.
            kept[i] = movedAside[i] = true;
        } else {
            undo(renameError(i));
        }
    }
    if (journalled && !first.trySync()) undo(strfmt("can not write file %s \n", journalPath.c_str()));

    ReplacedFiles replaced;
    if (n == 1) replaced.hold(first.fd(), names_[0]);
    for (; renamed < n; ++renamed) {
        const Folder& dir = *dirOf[renamed];
        const std::string part = part_name(names_[renamed]);
        if (::renameat(dir.fd(), part.c_str(), dir.fd(), names_[renamed].c_str()) != 0) undo(renameError(renamed));
    }
    if (durable && !syncAll()) undo(strfmt("can not write file %s \n", targets_.front().c_str()));
    committed_ = true;

    // The set counts from here: the journal is marked finished, then cleared up.
    if (journalled) {
        const std::string done = journal_done_name(names_[0]);
        if (::renameat(first.fd(), journal_name(names_[0]).c_str(), first.fd(), done.c_str()) != 0 ||
            !first.trySync()) {
            committed_ = false;
            undo(strfmt("can not write file %s \n", journalPath.c_str()));
        }
        clear_up(first, done, entries);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (kept[i]) drop_kept(*dirOf[i], names_[i], replaced);
    replaced.releaseBeside();
}

std::vector<std::string> recover_interrupted_commits(const std::string& folder)
{
    std::vector<std::string> recovered, names;
    const Folder dir = open_folder(folder);
    if (!dir.names(names)) throw_proc_error("cannot read the folder %s: %s", folder.c_str(), std::strerror(errno));
    for (const std::string& name : names)
        if (is_journal_name(name)) recover_journal(dir, name, recovered);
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

void sync_folder(const std::string& path) { open_folder(path).sync(); }
