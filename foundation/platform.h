#pragma once
// The platform layer: the few operating-system services the processing code needs,
// in one place, on Linux.
//
// - Paths are UTF-8 texts joined with '/'. Splitting (file name, folder) accepts both
//   '/' and '\\' as separators, because paths and keys written by the Windows
//   programs use backslashes.
// - Hidden files follow the freedesktop convention: a file ".hidden" in a folder
//   lists the hidden names of that folder, one per line. File names are never
//   changed to hide a file, and ".hidden" itself always counts as hidden, so no
//   listing shows it.
// - Programs are started from an argument vector, never through a shell, and their
//   exit status is checked.
// - Moves never overwrite an existing target.
// - Text files with a fixed CR LF format are written in binary mode with explicit
//   "\r\n"; the line reader accepts LF and CR LF.
// Every failure throws ProcError with a text naming the file and the operation.
#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/proc_error.h"

// ---- paths ---------------------------------------------------------------------

// a + '/' + b. No separator is added when a is empty or already ends with '/' or
// '\\'; an empty b gives a unchanged.
std::string path_join(const std::string& a, const std::string& b);
// The text after the last '/' or '\\' (the whole text when there is none).
std::string path_filename(const std::string& path);
// The text before the last '/' or '\\', without it ("" when there is none; "/" for
// a file directly in the root folder).
std::string path_dirname(const std::string& path);

// ---- hidden attribute ------------------------------------------------------------

// Name of the bookkeeping file that lists a folder's hidden names.
inline const char* hidden_list_name() { return ".hidden"; }
// True for ".hidden" and for the names its replacement works with beside it (its
// temporary and second name, and the ".hidden.tmp<pid>" of earlier versions):
// bookkeeping files that no listing shows.
bool is_hidden_list_name(const std::string& name);

// True when the last component of path (trailing separators ignored) is listed in
// its folder's ".hidden" file, or is one of the list's own names (is_hidden_list_name).
// A missing list means nothing is hidden. The file itself need not exist.
bool is_hidden(const std::string& path);
// All names listed in folder/.hidden plus ".hidden" itself; for listings that test
// many names of one folder.
std::vector<std::string> hidden_names(const std::string& folder);
// Adds the name of an existing file or folder to its folder's ".hidden" list
// (nothing happens when it is already listed). Throws when path does not exist or
// the list cannot be written.
void set_hidden(const std::string& path);
// Removes the name from its folder's ".hidden" list (nothing happens when it is not
// listed). Throws when the list cannot be rewritten.
void clear_hidden(const std::string& path);

// ---- running executable ---------------------------------------------------------

// Folder of the running executable (from /proc/self/exe), without a trailing '/'.
// Helper programs and data files (snaphu, EGM96, CORCOEF) are looked up there.
std::string executable_dir();

// ---- child processes --------------------------------------------------------------

struct ProcessOptions {
    // Working folder of the child; empty: the caller's working folder.
    std::string working_dir;
    // Longest time (seconds) the child may run; 0 or less: no limit. A child still
    // running then is ended (SIGTERM, SIGKILL two seconds later) and the result says
    // timed_out.
    double time_limit_seconds = 0;
};

struct ProcessResult {
    int exit_status = -1;    // the child's exit status when it exited normally
    int term_signal = 0;     // the signal number when a signal ended it, else 0
    bool timed_out = false;  // ended because it ran past the time limit
    std::string output;      // everything the child wrote to stdout and stderr
    bool success() const { return term_signal == 0 && exit_status == 0 && !timed_out; }
};

// Starts argv[0] (a path; no PATH search, no shell) with the arguments argv[1..],
// captures its standard output and error (the child never writes to ours) and waits
// for it. Throws ProcError when argv is empty, the program cannot be started, or
// end_child_processes has been called; a non-zero exit, a signal and a time-out are
// reported in the result.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
// For the program's shutdown: ends every child that run_process is waiting for
// (SIGTERM, SIGKILL two seconds later), so that no child outlives the program, and
// makes every later run_process call throw. Safe from any thread; the waiting calls
// return with the child's signal.
void end_child_processes();
// As run_process, but a non-zero exit status or a signal throws ProcError naming the
// program, the status and the end of its output.
ProcessResult run_process_checked(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// ---- files ----------------------------------------------------------------------

// Moves a file or folder. Uses rename within one file system and copy-then-remove
// across file systems, the copy written through to the disk before the source is
// removed. Never replaces an existing target: throws ProcError when `to` exists, when
// `from` is missing or when any step fails (a partial copy is removed, the source then
// stays). A hidden source stays hidden under its new name.
void safe_move(const std::string& from, const std::string& to);

// Renames `from` in the open folder fromFolder to `to` in the open folder toFolder
// (descriptors of openat; AT_FDCWD for the working folder), never replacing an existing
// target: the names are looked up in those folders alone, so no link in the paths above
// them can redirect the rename. Returns 0, or -1 with errno set (EEXIST when the target
// exists).
int rename_noreplace_at(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// True for the paths no deletion may touch: an empty path, the root folder "/" and
// the user's home folder (also when named through "." and ".." or a link).
bool is_protected_folder(const std::string& path);
// Deletes a file or a whole folder tree. Symbolic links are removed, never followed.
// Refuses (returns false, deletes nothing) an empty path, the root folder "/" and the
// user's home folder, and any path that names one of them after resolving "." and
// "..". Returns true when nothing is left at the path (also when it did not exist),
// false when something could not be deleted.
bool remove_tree(const std::string& path);

// For temporaries named after the process that writes them: true when no running
// process can still be writing the file at `path` that process `pid` made, because no
// process of that id runs, or the one that does started after the file was last changed
// (the id was given out again after a kill or a restart). False for the calling process
// (the caller knows its own files), and whenever it cannot be told.
bool temporary_writer_gone(const std::string& path, long pid);
// The process id in a temporary's name of the form <prefix><pid>-<n><suffix> (both
// numbers decimal), or -1 for a name of any other form.
long temporary_name_owner(const std::string& name, const std::string& prefix, const std::string& suffix);

// The bytes an unprivileged writer may still put on the file system holding `path`.
// False with the system's reason in `why` when it cannot be read.
bool free_space(const std::string& path, std::uint64_t& bytes, std::string& why);

class PendingFiles;

// Writes a text file line by line with "\r\n" line ends, in binary mode, so that the
// bytes are the same on every platform. Every write is checked; close() reports a
// failed flush.
// - truncate: the text is written under the file's temporary name and replaces the file
//   on close(), on the disk, as a one-file set (PendingFiles): a reader never sees it half
//   written, and a link of its name is replaced, never written through. Without close()
//   the destructor removes the temporary and the file stays as it was.
// - append: the lines are added to the file in place; close() writes them through to the
//   disk, so that a record appended is kept once close() has returned.
// - a file of a set: written under the temporary name the set gives; the set's commit
//   puts it in place.
class CrlfWriter {
public:
    enum class Mode { truncate, append };
    explicit CrlfWriter(const std::string& path, Mode mode = Mode::truncate);
    CrlfWriter(PendingFiles& set, const std::string& path);
    ~CrlfWriter();
    CrlfWriter(const CrlfWriter&) = delete;
    CrlfWriter& operator=(const CrlfWriter&) = delete;

    // Writes text followed by "\r\n".
    void line(const std::string& text);
    // Writes text as it is (no line end).
    void write(const std::string& text);
    void close();
    const std::string& path() const { return path_; }

private:
    void open(const std::string& file, const char* how);
    void openTemporary(const std::string& tmp);

    std::string path_;
    std::FILE* file_ = nullptr;
    Mode mode_ = Mode::truncate;
    std::unique_ptr<PendingFiles> own_; // the one-file set of truncate mode
};

// Writes all lines with "\r\n" line ends (replacing the file).
void write_crlf_lines(const std::string& path, const std::vector<std::string>& lines);

// Reads one line, accepting LF, CR LF and a last line without an end; the line end
// is not part of the result. Returns false at the end of the input.
bool read_text_line(std::istream& in, std::string& line);
// All lines of a text file, as read_text_line gives them. Throws when the file
// cannot be opened or read.
std::vector<std::string> read_text_lines(const std::string& path);

// ---- locale ---------------------------------------------------------------------

// setlocale(LC_NUMERIC, "C"): printf/scanf/atof then always use a decimal point.
// Call it after creating the Qt application object (which sets the user's locale).
void set_c_numeric_locale();
