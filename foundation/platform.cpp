/*
 * Implements, for Linux, path splitting, a per-folder ".hidden" list of hidden names, child
 * processes with captured output and a time limit, no-replace renames and moves, guarded tree
 * deletion, checks on who owns a temporary, and a CR LF text writer. Every read-modify-write of a
 * hidden list runs under one process-wide mutex, and the list is replaced whole through
 * replace_file_contents. run_process registers each child in a registry that is never destroyed,
 * under the registry's lock; end_child_processes only raises per-child flags, and the waiting loop
 * turns those flags into SIGTERM and then SIGKILL. safe_move tries a no-replace rename first,
 * falls back to copy, rename, sync and remove, and carries the hidden mark to the new name. In
 * truncate mode CrlfWriter writes to a temporary taken from a PendingFiles set and commits it in
 * close().
 */
#include "foundation/platform.h"

#include "foundation/folder.h"
#include "foundation/pending_files.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared so that posix_spawn can hand the caller's environment to the child unchanged.
extern char** environ;

namespace fs = std::filesystem;

// ---- paths ---------------------------------------------------------------------

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string strip_trailing_separators(const std::string& path)
{
    // Keeps at least one character, so "/" stays "/" while "a//" becomes "a".
    std::string p = path;
    while (p.size() > 1 && is_separator(p.back())) p.pop_back();
    return p;
}

} // namespace

// Example: ("x","y") and ("x/","y") both give "x/y", and ("","y") gives "y"; a b that starts with
// a separator is appended as it is, so ("x","/y") gives "x//y".
std::string path_join(const std::string& a, const std::string& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (is_separator(a.back())) return a + b;
    return a + "/" + b;
}

std::string path_filename(const std::string& path)
{
    // Either separator counts: "a\\b/c" gives "c", and "dir/" gives "" because nothing follows the
    // last separator.
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string path_dirname(const std::string& path)
{
    const size_t pos = path.find_last_of("/\\");
    if (pos == std::string::npos) return std::string();
    // A separator at position 0 means the root folder: "/a" gives "/" rather than "", which would
    // mean that there is no folder.
    if (pos == 0) return path.substr(0, 1);
    return path.substr(0, pos);
}

// ---- hidden attribute ------------------------------------------------------------

namespace {

// Serialises the read-modify-write of ".hidden" lists between threads of this process.
std::mutex& hidden_mutex()
{
    static std::mutex m;
    return m;
}

struct FolderAndName {
    std::string folder; // never empty: "." for a bare name
    std::string name;
};

// Example: "dir/sub/" becomes folder "dir" and name "sub"; "file" becomes folder "." and name
// "file"; "/" becomes folder "/" and an empty name.
FolderAndName split_for_hidden(const std::string& path)
{
    const std::string p = strip_trailing_separators(path);
    FolderAndName r{path_dirname(p), path_filename(p)};
    if (r.folder.empty()) r.folder = ".";
    return r;
}

std::vector<std::string> read_hidden_list(const std::string& folder)
{
    std::vector<std::string> names;
    // A missing or unreadable list gives an empty vector, which means nothing is hidden; empty
    // lines are skipped, and read_text_line drops a CR, so a list with CR LF line ends reads the
    // same.
    std::ifstream in(path_join(folder, hidden_list_name()), std::ios::binary);
    if (!in) return names;
    std::string line;
    while (read_text_line(in, line))
        if (!line.empty()) names.push_back(line);
    return names;
}

// Replaces the list whole and on the disk (replace_file_contents): a power cut leaves the
// old list or the new one, never an empty one, and a link of its name is replaced.
void write_hidden_list(const std::string& folder, const std::vector<std::string>& names)
{
    const std::string target = path_join(folder, hidden_list_name());
    // An empty list is deleted instead of being written as an empty file; ENOENT is ignored, so
    // removing a list that is already gone succeeds.
    if (names.empty()) {
        if (std::remove(target.c_str()) != 0 && errno != ENOENT)
            throw_proc_error("cannot remove %s: %s", target.c_str(), std::strerror(errno));
        return;
    }
    std::string text;
    // Each name ends with LF, one per line, as read_hidden_list expects.
    for (const std::string& n : names) text += n + "\n";
    try {
        replace_file_contents(target, text);
    } catch (const ProcError& e) {
        throw_proc_error("cannot write %s: %s", target.c_str(), e.what());
    }
}

} // namespace

bool is_hidden_list_name(const std::string& name)
{
    // The list, what its replacement works with beside it, and the temporaries
    // ".hidden.tmp<pid>" of earlier versions.
    const std::string list = hidden_list_name();
    // rfind(x, 0) == 0 tests for a prefix. Example: ".hidden.tmp123" matches through the
    // ".hidden.tmp" prefix, while ".hiddenX" fails because it lacks the "." after the list name.
    return name == list || (name.rfind(list + ".", 0) == 0 && (is_pending_file_name(name) || name.rfind(list + ".tmp", 0) == 0));
}

bool is_hidden(const std::string& path)
{
    const FolderAndName fn = split_for_hidden(path);
    // The list's own names are answered without taking the lock or reading a file; an empty name,
    // as for path "/", can never be listed.
    if (is_hidden_list_name(fn.name)) return true;
    if (fn.name.empty()) return false;
    // Read under the same mutex that set_hidden and clear_hidden hold while they rewrite the list.
    std::lock_guard<std::mutex> lock(hidden_mutex());
    const std::vector<std::string> names = read_hidden_list(fn.folder);
    return std::find(names.begin(), names.end(), fn.name) != names.end();
}

std::vector<std::string> hidden_names(const std::string& folder)
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(hidden_mutex());
        // An empty folder means ".", as split_for_hidden uses for a bare name.
        names = read_hidden_list(folder.empty() ? "." : folder);
    }
    // Only ".hidden" is appended here; the temporary names that is_hidden_list_name also matches
    // are not in this vector.
    names.push_back(hidden_list_name());
    return names;
}

void set_hidden(const std::string& path)
{
    std::error_code ec;
    // fs::exists follows links, and with an error_code it returns false on error, so a path whose
    // status cannot be read is refused as missing.
    if (!fs::exists(fs::u8path(path), ec))
        throw_proc_error("cannot hide %s: no such file or folder", path.c_str());
    const FolderAndName fn = split_for_hidden(path);
    // The list's own name is never written into itself; is_hidden already treats it as hidden.
    if (fn.name == hidden_list_name()) return;
    std::lock_guard<std::mutex> lock(hidden_mutex());
    std::vector<std::string> names = read_hidden_list(fn.folder);
    // A name already listed leaves the file untouched, so the list holds no duplicates.
    if (std::find(names.begin(), names.end(), fn.name) != names.end()) return;
    names.push_back(fn.name);
    write_hidden_list(fn.folder, names);
}

void clear_hidden(const std::string& path)
{
    const FolderAndName fn = split_for_hidden(path);
    std::lock_guard<std::mutex> lock(hidden_mutex());
    std::vector<std::string> names = read_hidden_list(fn.folder);
    // std::remove moves the kept names to the front; it == end means the name was absent, so
    // nothing is rewritten. Every copy of the name is dropped.
    const auto it = std::remove(names.begin(), names.end(), fn.name);
    if (it == names.end()) return;
    names.erase(it, names.end());
    write_hidden_list(fn.folder, names);
}

// ---- running executable ---------------------------------------------------------

std::string executable_dir()
{
    std::vector<char> buf(4096);
    for (;;) {
        // readlink does not add a terminator and silently cuts a long target. A result that fills
        // the whole buffer may be cut, so the buffer doubles (4096, then 8192, ...) until n is
        // smaller than its size.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) throw_proc_error("cannot read /proc/self/exe: %s", std::strerror(errno));
        if (static_cast<size_t>(n) < buf.size()) return path_dirname(std::string(buf.data(), static_cast<size_t>(n)));
        buf.resize(buf.size() * 2);
    }
}

// ---- child processes --------------------------------------------------------------

namespace {

// Destroys the file actions on every path out of run_process, throws included; copying is deleted
// so that the structure is never destroyed twice.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Keeps the start and the end of a long output; the end holds the error message.
void append_limited(std::string& out, const char* data, size_t n)
{
    // Once the output passes 1 << 20 = 1,048,576 bytes, the oldest bytes are erased, so only the
    // last 1 MiB is kept. Example: 10 bytes over the limit erases the first 10.
    constexpr size_t kLimit = 1 << 20;
    out.append(data, n);
    if (out.size() > kLimit) out.erase(0, out.size() - kLimit);
}

std::string output_tail(const std::string& out)
{
    constexpr size_t kTail = 2000;
    // At most the last 2000 bytes; trailing CR and LF are then trimmed so the error text ends
    // cleanly.
    std::string t = out.size() > kTail ? out.substr(out.size() - kTail) : out;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
}

// Children run_process waits for, each with the flag that asks its waiting call to
// end it. The waiting call alone signals its child: it knows when the child has been
// reaped, so a signal never reaches a recycled process id.
struct ChildRegistry {
    std::mutex mutex;
    // shared_ptr lets the waiting call keep its flag after the entry is erased. shuttingDown is
    // only ever set to true.
    std::map<pid_t, std::shared_ptr<std::atomic<bool>>> children;
    bool shuttingDown = false;
};

ChildRegistry& child_registry()
{
    // Allocated once on first use; initialising a function-local static is thread-safe.
    static ChildRegistry* registry = new ChildRegistry; // never destroyed: used until exit
    return *registry;
}

void drain_pipe(int fd, std::string& out)
{
    char buf[4096];
    for (;;) {
        // Reads until end of file or an error; on the non-blocking descriptor that run_process
        // passes, "no data now" is an error and ends the drain. EINTR is retried.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            append_limited(out, buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

} // namespace

void end_child_processes()
{
    ChildRegistry& registry = child_registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Setting the flag under the lock makes later run_process calls refuse to start children. The
    // loop only raises flags; each waiting call sends the signals itself.
    registry.shuttingDown = true;
    for (auto& child : registry.children) child.second->store(true);
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    // An empty program name is rejected here, before any descriptor is created.
    if (argv.empty() || argv[0].empty()) throw ProcError("run_process: no program given");
    const std::string& program = argv[0];

    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of any child; the dup2 copies made as descriptors 1 and 2
    // do not carry close-on-exec, so only they reach the child.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw_proc_error("cannot start %s: pipe: %s", program.c_str(), std::strerror(errno));

    SpawnActions actions;
    // The child reads /dev/null, and its stdout and stderr share one pipe, so the captured text
    // keeps the order it was written in. rc chains the steps: the first failure skips every later
    // one, the spawn included.
    int rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), fds[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), fds[1], 2);
    if (rc == 0 && !options.working_dir.empty())
        rc = posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir.c_str());

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // posix_spawn takes char* const[]; the strings stay alive in argv for the whole call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // Started and registered under the registry's lock, so end_child_processes either
    // sees the child or has refused it.
    ChildRegistry& registry = child_registry();
    auto endRequested = std::make_shared<std::atomic<bool>>(false);
    pid_t pid = -1;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.shuttingDown) {
            refused = true;
        } else {
            // posix_spawn returns an error number rather than setting errno, so rc feeds strerror
            // below. A failed file-action step leaves rc non-zero and skips the spawn.
            if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, args.data(), environ);
            if (rc == 0) registry.children[pid] = endRequested;
        }
    }
    ::close(fds[1]);
    // The parent's write end is closed before this point, so the read end reaches end of file once
    // the child and its descendants close theirs.
    if (refused) {
        ::close(fds[0]);
        throw_proc_error("cannot start %s: the program is shutting down", program.c_str());
    }
    if (rc != 0) {
        ::close(fds[0]);
        throw_proc_error("cannot start %s: %s", program.c_str(), std::strerror(rc));
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    const bool limited = options.time_limit_seconds > 0;
    const auto limit = std::chrono::duration<double>(options.time_limit_seconds);
    // 2 seconds between SIGTERM and SIGKILL; the 50 ms poll bounds how late a time-out or an end
    // request is noticed.
    constexpr auto kGrace = std::chrono::seconds(2);
    constexpr int kPollMs = 50;

    ProcessResult result;
    bool pipeOpen = true;
    bool termSent = false, killSent = false;
    Clock::time_point termTime;
    int status = 0;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!termSent) {
            // Checked only until SIGTERM is sent. Example: with a 10 s limit, SIGTERM goes out at
            // the first pass after 10 s, and SIGKILL follows about 2 s later if the child is still
            // running. An end request alone leaves timed_out false.
            const bool timedOut = limited && now - started >= limit;
            if (timedOut || endRequested->load()) {
                result.timed_out = timedOut;
                ::kill(pid, SIGTERM);
                termSent = true;
                termTime = now;
            }
        } else if (!killSent && now - termTime >= kGrace) {
            ::kill(pid, SIGKILL);
            killSent = true;
        }

        if (pipeOpen) {
            pollfd pfd{fds[0], POLLIN, 0};
            // Waits up to 50 ms for output, which also paces the loop.
            const int ready = ::poll(&pfd, 1, kPollMs);
            if (ready > 0) {
                char buf[4096];
                const ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n > 0)
                    append_limited(result.output, buf, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    pipeOpen = false;
            }
        } else {
            ::poll(nullptr, 0, kPollMs);
        }

        // WNOHANG checks without blocking; the loop repeats until the child is reaped.
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        // The entry is erased before throwing, so end_child_processes does not keep a flag for a
        // pid nobody waits on.
        if (w < 0 && errno != EINTR) {
            const int err = errno;
            ::close(fds[0]);
            std::lock_guard<std::mutex> lock(registry.mutex);
            registry.children.erase(pid);
            throw_proc_error("cannot wait for %s: %s", program.c_str(), std::strerror(err));
        }
    }
    {
        // Erased only after reaping, so a later flag can never be applied to a recycled pid.
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.children.erase(pid);
    }
    // What the child wrote last; a grandchild that keeps the pipe open is not waited for.
    if (pipeOpen) {
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        // Non-blocking, so the drain stops at "no data now" instead of blocking while a grandchild
        // holds the write end open.
        drain_pipe(fds[0], result.output);
    }
    ::close(fds[0]);

    // A child ended by a signal keeps exit_status -1; one that exited keeps term_signal 0.
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
    }
    return result;
}

ProcessResult run_process_checked(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    ProcessResult r = run_process(argv, options);
    // The time-out is tested first because a timed-out child is usually also ended by a signal. %g
    // prints 30.0 as "30".
    if (r.timed_out)
        throw_proc_error("%s ran past its time limit of %g s and was ended\n%s", argv[0].c_str(),
                         options.time_limit_seconds, output_tail(r.output).c_str());
    if (r.term_signal != 0)
        throw_proc_error("%s was ended by signal %d\n%s", argv[0].c_str(), r.term_signal, output_tail(r.output).c_str());
    if (r.exit_status != 0)
        throw_proc_error("%s failed with exit status %d\n%s", argv[0].c_str(), r.exit_status,
                         output_tail(r.output).c_str());
    return r;
}

// ---- files ----------------------------------------------------------------------

namespace {

// rename that fails with EEXIST instead of replacing an existing target.
int rename_noreplace(const std::string& from, const std::string& to)
{
    // AT_FDCWD resolves relative paths against the working folder.
    return rename_noreplace_at(AT_FDCWD, from, AT_FDCWD, to);
}

} // namespace

int rename_noreplace_at(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only EINVAL and ENOSYS are taken to mean the flag is unsupported; any other error, EEXIST
    // included, is returned unchanged.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // The file system does not support the flag: check, then rename.
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link at the target count as existing even when it dangles.
    if (::fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str());
}

bool is_protected_folder(const std::string& path)
{
    if (path.empty()) return true;
    std::error_code ec;
    // Compared after making the path absolute and resolving "." and ".."; a link is
    // compared by what it points to as well.
    auto normal = [&ec](const fs::path& p) {
        fs::path n = fs::absolute(p, ec).lexically_normal();
        // lexically_normal keeps a trailing separator as an empty file name; taking the parent
        // makes "/home/u/" equal "/home/u". The root is left alone.
        if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
        return n;
    };
    const fs::path p = normal(fs::u8path(path));
    // A path that cannot be made absolute counts as protected.
    if (ec || p == p.root_path()) return true;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return false;
    const fs::path h = normal(fs::u8path(home));
    if (p == h) return true;
    std::error_code ec2;
    // fs::equivalent compares the file identity, so a link to the home folder matches. Both exists
    // checks come first, and any error makes the result false.
    return fs::exists(p, ec2) && fs::exists(h, ec2) && fs::equivalent(p, h, ec2);
}

namespace {

// Start of process pid in seconds since the epoch (from /proc; the boot time is whole
// seconds, so this is at most a second early). False when it cannot be read.
bool process_start_time(long pid, double& seconds)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The command name in parentheses may hold blanks: the fields follow its last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    // Fields are read after the last ')'; the first token there is field 3.
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long startTicks = 0;
    // Fields 3 (state) to 22 (starttime, clock ticks after boot).
    for (int k = 3; k <= 22; ++k)
        if (!(fields >> field)) return false;
    try {
        // After the loop, field holds the last token read, field 22.
        startTicks = std::stoull(field);
    } catch (const std::exception&) {
        return false;
    }
    std::ifstream system("/proc/stat");
    std::string line;
    long long bootTime = -1;
    while (std::getline(system, line))
        if (line.rfind("btime ", 0) == 0) bootTime = std::atoll(line.c_str() + 6);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (bootTime < 0 || ticks <= 0) return false;
    // Example: btime 1000, starttime 250 ticks at 100 ticks per second gives 1002.5.
    seconds = static_cast<double>(bootTime) + static_cast<double>(startTicks) / static_cast<double>(ticks);
    return true;
}

} // namespace

long temporary_name_owner(const std::string& name, const std::string& prefix, const std::string& suffix)
{
    // Example with prefix "f." and suffix ".tmp": "f.123-4.tmp" has middle "123-4" and a dash at
    // 3, giving 123.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dash = middle.find('-');
    // Rejects a dash first (no pid), no dash, a pid longer than 9 digits, and a dash at the end
    // (no n); 9 digits always fit a long, so stol cannot overflow.
    if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == middle.size()) return -1;
    for (size_t k = 0; k < middle.size(); ++k)
        if (k != dash && (middle[k] < '0' || middle[k] > '9')) return -1;
    return std::stol(middle.substr(0, dash));
}

bool temporary_writer_gone(const std::string& path, long pid)
{
    if (pid <= 0) return true;
    if (pid == static_cast<long>(::getpid())) return false;
    // Signal 0 only tests whether the pid exists; ESRCH means no such process, while EPERM means
    // one exists under another user and the check goes on.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    struct stat st {};
    // An unreadable file or start time gives false: it cannot be told.
    if (::lstat(path.c_str(), &st) != 0) return false;
    double started = 0;
    if (!process_start_time(pid, started)) return false;
    const double changed = static_cast<double>(st.st_mtim.tv_sec) + 1e-9 * static_cast<double>(st.st_mtim.tv_nsec);
    // A process that started after the file's last change cannot have written it, so its id was
    // given out again.
    return started > changed;
}

bool free_space(const std::string& path, std::uint64_t& bytes, std::string& why)
{
    std::error_code ec;
    const std::filesystem::space_info info = std::filesystem::space(path, ec);
    if (ec) {
        why = ec.message();
        return false;
    }
    // available is the space an unprivileged writer may use, not the total free space.
    bytes = info.available;
    return true;
}

bool remove_tree(const std::string& path)
{
    if (is_protected_folder(path)) return false;
    std::error_code ec;
    // Normalised the same way as in is_protected_folder.
    const fs::path p = fs::absolute(fs::u8path(path), ec).lexically_normal();
    if (ec) return false;
    // symlink_status counts a dangling link as existing; a path with nothing at it already counts
    // as removed.
    if (!fs::exists(fs::symlink_status(p, ec))) return true;
    fs::remove_all(p, ec);  // removes links themselves, never what they point to
    // remove_all's own error is not checked; the result only says whether anything is left at the
    // path.
    return !fs::exists(fs::symlink_status(p, ec));
}

void safe_move(const std::string& from, const std::string& to)
{
    const fs::path src = fs::u8path(from);
    const fs::path dst = fs::u8path(to);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(src, ec)))
        throw_proc_error("cannot move %s: no such file or folder", from.c_str());
    if (fs::exists(fs::symlink_status(dst, ec)))
        throw_proc_error("cannot move %s to %s: the target exists", from.c_str(), to.c_str());
    // The hidden mark is read before the move so that it can be moved to the new name afterwards.
    const bool hidden = is_hidden(from);

    if (rename_noreplace(from, to) != 0) {
        const int err = errno;
        // Renaming a folder onto a non-empty folder gives ENOTEMPTY, which is reported as "the
        // target exists" too.
        if (err == EEXIST || err == ENOTEMPTY)
            throw_proc_error("cannot move %s to %s: the target exists", from.c_str(), to.c_str());
        if (err != EXDEV)
            throw_proc_error("cannot move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(err));

        // Another file system: copy under a temporary name beside the target, then
        // rename it into place, then remove the source.
        const fs::path tmp = fs::u8path(to + ".moving" + std::to_string(::getpid()));
        // Example: to "b" in process 42 uses "b.moving42"; a leftover from an earlier run with the
        // same pid is cleared first. copy_symlinks copies links as links.
        fs::remove_all(tmp, ec);
        fs::copy(src, tmp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            const std::string msg = ec.message();
            fs::remove_all(tmp, ec);
            throw_proc_error("cannot copy %s to %s: %s", from.c_str(), to.c_str(), msg.c_str());
        }
        if (rename_noreplace(tmp.string(), to) != 0) {
            const int err2 = errno;
            fs::remove_all(tmp, ec);
            throw_proc_error("cannot move %s to %s: %s", from.c_str(), to.c_str(),
                             err2 == EEXIST || err2 == ENOTEMPTY ? "the target exists" : std::strerror(err2));
        }
        // The source is the only other copy: it goes once the copy is on the disk.
        const int moved = ::open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        const bool synced = sync_to_disk(moved, SyncScope::FileSystem);
        // errno is saved before close can change it.
        const int syncErr = errno;
        if (moved >= 0) ::close(moved);
        if (!synced) {
            // When the sync fails, the copy is removed and the source is kept.
            fs::remove_all(fs::u8path(to), ec);
            errno = syncErr;
            throw_not_on_disk(to);
        }
        fs::remove_all(src, ec);
        if (ec)
            throw_proc_error("moved %s to %s but cannot remove the source: %s", from.c_str(), to.c_str(),
                             ec.message().c_str());
    }
    if (hidden) {
        // The new name is listed before the old one is removed.
        set_hidden(to);
        clear_hidden(from);
    }
}

CrlfWriter::CrlfWriter(const std::string& path, Mode mode) : path_(path), mode_(mode)
{
    if (mode == Mode::append) {
        // Append mode writes the file in place; own_ stays empty and no temporary is used.
        open(path, "ab");
        return;
    }
    // The set's add returns the temporary name to write; close() commits it.
    own_ = std::make_unique<PendingFiles>();
    openTemporary(own_->add(path));
}

// Here mode_ stays truncate and own_ stays empty: the caller's set decides when the file is put in
// place.
CrlfWriter::CrlfWriter(PendingFiles& set, const std::string& path) : path_(path) { openTemporary(set.add(path)); }

void CrlfWriter::openTemporary(const std::string& tmp)
{
    // A temporary a killed run left goes; the new one is created new ("x"), never written
    // through a link put in its place.
    std::remove(tmp.c_str());
    open(tmp, "wbx");
}

void CrlfWriter::open(const std::string& file, const char* how)
{
    file_ = std::fopen(file.c_str(), how);
    // The error names the final path, not the temporary.
    if (!file_) throw_proc_error("cannot open %s for writing: %s", path_.c_str(), std::strerror(errno));
}

CrlfWriter::~CrlfWriter()
{
    // Closes without reporting errors; own_ is then destroyed without a commit.
    if (file_) std::fclose(file_);
}

void CrlfWriter::write(const std::string& text)
{
    if (!file_) throw_proc_error("cannot write to %s: the file is closed", path_.c_str());
    // Empty text skips fwrite; a short write throws with the errno fwrite left.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        throw_proc_error("cannot write to %s: %s", path_.c_str(), std::strerror(errno));
}

void CrlfWriter::line(const std::string& text)
{
    write(text);
    write("\r\n");
}

void CrlfWriter::close()
{
    if (!file_) return;
    std::FILE* f = file_;
    // Cleared first, so a throw below still leaves the writer closed and the destructor does not
    // close the file again.
    file_ = nullptr;
    // An appended record is on the disk when close() returns.
    const bool written = std::fflush(f) == 0 && (mode_ != Mode::append || sync_to_disk(fileno(f)));
    const int err = errno;
    // When flush and sync succeeded, the failure came from fclose and its errno is used; otherwise
    // the saved errno is.
    if (std::fclose(f) != 0 || !written) throw_proc_error("cannot write %s: %s", path_.c_str(), std::strerror(written ? errno : err));
    if (own_) {
        // Committed only after a clean close; reset so that a second close does not commit again.
        own_->commit();
        own_.reset();
    }
}

void write_crlf_lines(const std::string& path, const std::vector<std::string>& lines)
{
    // If a line throws, close() is never reached, and the destructor leaves the temporary
    // uncommitted.
    CrlfWriter w(path);
    for (const std::string& l : lines) w.line(l);
    w.close();
}

bool read_text_line(std::istream& in, std::string& line)
{
    if (!std::getline(in, line)) return false;
    // Example: "a\r\nb" reads as "a" then "b"; a last line without an end is still returned.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

std::vector<std::string> read_text_lines(const std::string& path)
{
    // Binary mode keeps the CR, which read_text_line removes.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw_proc_error("cannot open %s: %s", path.c_str(), std::strerror(errno));
    std::vector<std::string> lines;
    std::string line;
    while (read_text_line(in, line)) lines.push_back(line);
    // bad() tells a read error from the normal end of file.
    if (in.bad()) throw_proc_error("cannot read %s", path.c_str());
    return lines;
}

// ---- locale ---------------------------------------------------------------------

void set_c_numeric_locale() { std::setlocale(LC_NUMERIC, "C"); }
