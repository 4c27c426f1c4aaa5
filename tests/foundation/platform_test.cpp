/*
 * Tests the platform layer: path splitting and joining with either separator, per-folder hidden
 * lists and how they are rewritten on the disk, child processes with exit status, time limits and
 * a shutdown switch, moves that never overwrite, CRLF line files, the C numeric locale, error
 * capture inside OpenMP loops and a recursive delete that spares link targets. Most tests work in
 * a testsupport::TempDir. The order of disk calls is checked by recording the file calls the code
 * makes. A test whose effect cannot be undone runs in a forked, bounded copy of the process.
 */
#include "foundation/platform.h"

#include "tests/bounded_run.h"
#include "tests/rename_faults.h"
#include "tests/small_filesystem.h"
#include "tests/test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Binary mode writes the bytes exactly as given, so the NUL bytes and CR characters that later
// tests compare come out unchanged.
void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Streaming the whole rdbuf keeps every byte; a file that cannot be opened reads as an empty
// string.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(Platform, PathJoinAndSplitAcceptBothSeparators)
{
    struct Case {
        std::string path, filename, dirname;
    };
    // Either separator splits, and the last one wins: "out/BurstInterferogram\\20200101" splits at
    // the backslash. A leading "/" stays as the folder "/", not an empty one. A trailing separator
    // gives an empty file name.
    const Case cases[] = {
        {"a/b/c.txt", "c.txt", "a/b"},
        {"C:\\data\\S1A.SAFE", "S1A.SAFE", "C:\\data"},
        {"out/BurstInterferogram\\20200101", "20200101", "out/BurstInterferogram"},
        {"name.tif", "name.tif", ""},
        {"/root.txt", "root.txt", "/"},
        {"folder/", "", "folder"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_filename(c.path), c.filename) << c.path;
        EXPECT_EQ(path_dirname(c.path), c.dirname) << c.path;
    }
    // A separator is added only when the left part has none at its end, and a trailing backslash
    // is kept as it is. An empty side gives the other part unchanged.
    EXPECT_EQ(path_join("a", "b.txt"), "a/b.txt");
    EXPECT_EQ(path_join("a/", "b.txt"), "a/b.txt");
    EXPECT_EQ(path_join("a\\", "b.txt"), "a\\b.txt");
    EXPECT_EQ(path_join("", "b.txt"), "b.txt");
    EXPECT_EQ(path_join("a", ""), "a");
}

TEST(Platform, HiddenAttributeIsKeptInTheFoldersHiddenList)
{
    testsupport::TempDir dir;
    const std::string a = dir / "SystemOutputBasep.txt";
    const std::string b = dir / "visible.txt";
    write_file(a, "x");
    write_file(b, "y");

    // Hiding is kept as a name in the folder's ".hidden" list, not as a property of the file, so a
    // newly written file starts visible.
    EXPECT_FALSE(is_hidden(a));
    EXPECT_TRUE(is_hidden(dir / ".hidden")); // the list itself never shows up
    // nor what its replacement works with beside it, nor an earlier version's temporary
    for (const char* bookkeeping : {".hidden.part", ".hidden.commit-old", ".hidden.tmp4242"})
        EXPECT_TRUE(is_hidden(dir / bookkeeping)) << bookkeeping;
    // Only the list's own name and the names used while replacing it count; other case or added
    // letters do not.
    for (const char* other : {"x.hidden", ".hiddenx", "hidden", ".Hidden", ".hidden.txt"})
        EXPECT_FALSE(is_hidden_list_name(other)) << other;
    // The list is on the disk before it replaces the old one, and its name after: a power
    // cut never leaves it empty.
    testsupport::start_recording_file_calls();
    set_hidden(a);
    const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
    const std::string tmp = dir / ".hidden.part";
    // Gives the index of the first matching call, or calls.size() when there is none, so the
    // ASSERT_LT below proves the rename happened.
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    const auto renamed = at("rename " + tmp + " " + (dir / ".hidden"));
    ASSERT_LT(renamed, static_cast<long>(calls.size()));
    // The temporary list is synced before it takes the name and the folder after, so after a crash
    // either the old list or the complete new one is found.
    EXPECT_LT(at("sync " + tmp), renamed);
    EXPECT_GT(at("sync " + dir.path()), renamed);
    // A second call must not add a duplicate line, as the one-line content checked below shows.
    set_hidden(a); // listed once only
    EXPECT_TRUE(is_hidden(a));
    EXPECT_FALSE(is_hidden(b));
    EXPECT_TRUE(fs::exists(a)); // the name is never changed
    EXPECT_EQ(read_file(dir / ".hidden"), "SystemOutputBasep.txt\n");

    // The names listed include ".hidden" itself but never a file that was not hidden.
    const std::vector<std::string> names = hidden_names(dir.path());
    EXPECT_NE(std::find(names.begin(), names.end(), "SystemOutputBasep.txt"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), ".hidden"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "visible.txt"), names.end());

    // A folder can be hidden too; a trailing separator names the same folder.
    fs::create_directory(dir / ".Temp");
    set_hidden(dir / ".Temp/");
    EXPECT_TRUE(is_hidden(dir / ".Temp"));

    clear_hidden(a);
    EXPECT_FALSE(is_hidden(a));
    // Once the last name is cleared, the list file is deleted, not left empty.
    clear_hidden(dir / ".Temp");
    EXPECT_FALSE(fs::exists(dir / ".hidden")); // an empty list is removed

    // A name that does not exist is refused with a ProcError rather than listed.
    EXPECT_THROW(set_hidden(dir / "missing.txt"), ProcError);
}

// 6 threads each hide 10 files, 60 names in all. Each call rewrites the whole list, so a rewrite
// that ran at the same time as another and missed its name would show here as a name not hidden.
TEST(Platform, ConcurrentSetHiddenLosesNoName)
{
    testsupport::TempDir dir;
    constexpr int kThreads = 6, kFiles = 10;
    for (int t = 0; t < kThreads; ++t)
        for (int f = 0; f < kFiles; ++f) write_file(dir / ("f" + std::to_string(t * kFiles + f)), "");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int f = 0; f < kFiles; ++f) set_hidden(dir / ("f" + std::to_string(t * kFiles + f)));
        });
    for (auto& th : threads) th.join();
    for (int k = 0; k < kThreads * kFiles; ++k) EXPECT_TRUE(is_hidden(dir / ("f" + std::to_string(k)))) << k;
}

TEST(Platform, ExecutableDirIsTheFolderOfThisTest)
{
    // Compared in canonical form, so symlinks or relative parts in either path do not matter.
    const std::string d = executable_dir();
    EXPECT_TRUE(fs::exists(fs::path(d) / "foundation_platform_test")) << d;
    EXPECT_EQ(fs::canonical(d), fs::canonical(testsupport::bin_dir()));
}

TEST(Platform, RunProcessPassesArgumentsVerbatimAndReportsExitStatus)
{
    // Shell metacharacters arrive as plain text: no shell is involved.
    const ProcessResult echo = run_process({"/bin/echo", "a b; touch x", "$HOME", "*"});
    EXPECT_TRUE(echo.success());
    EXPECT_EQ(echo.output, "a b; touch x $HOME *\n");

    // The output holds what the child wrote to stderr as well ("oops"), and a non-zero exit makes
    // success() false.
    const ProcessResult three = run_process({"/bin/sh", "-c", "echo oops >&2; exit 3"});
    EXPECT_EQ(three.exit_status, 3);
    EXPECT_FALSE(three.success());
    EXPECT_EQ(three.output, "oops\n");
    try {
        // The checked variant throws on a non-zero status, and the message carries both the status
        // and the child's output.
        run_process_checked({"/bin/sh", "-c", "echo bad size >&2; exit 3"});
        ADD_FAILURE() << "a non-zero exit must throw";
    } catch (const ProcError& e) {
        EXPECT_NE(std::string(e.what()).find("exit status 3"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("bad size"), std::string::npos) << e.what();
    }

    // A child ended by a signal reports that signal in term_signal; the checked variant throws for
    // it too.
    const ProcessResult killed = run_process({"/bin/sh", "-c", "kill -9 $$"});
    EXPECT_EQ(killed.term_signal, 9);
    EXPECT_THROW(run_process_checked({"/bin/sh", "-c", "kill -9 $$"}), ProcError);

    // A missing program and an empty argument list both throw instead of giving a result.
    EXPECT_THROW(run_process({"/nonexistent/snaphu"}), ProcError);
    EXPECT_THROW(run_process({}), ProcError);

    testsupport::TempDir dir;
    ProcessOptions opt;
    opt.working_dir = dir.path();
    const ProcessResult pwd = run_process_checked({"/bin/pwd"}, opt);
    // The output ends in a newline, which is cut off before the path is made canonical.
    EXPECT_EQ(fs::canonical(pwd.output.substr(0, pwd.output.size() - 1)), fs::canonical(dir.path()));
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Platform, RunProcessEndsAChildThatRunsPastItsTimeLimit)
{
    ProcessOptions opt;
    opt.time_limit_seconds = 0.3;
    auto t0 = std::chrono::steady_clock::now();
    // exec makes sleep replace the shell, so the SIGTERM sent at the 0.3 s limit reaches it
    // directly. "started" was written before the limit and is kept.
    const ProcessResult slow = run_process({"/bin/sh", "-c", "echo started; exec sleep 30"}, opt);
    EXPECT_LT(seconds_since(t0), 5.0);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.term_signal, SIGTERM);
    EXPECT_FALSE(slow.success());
    EXPECT_EQ(slow.output, "started\n");
    EXPECT_NE(testsupport::error_text([&] { run_process_checked({"/bin/sleep", "30"}, opt); }).find("time limit"),
              std::string::npos);

    // A child that ignores SIGTERM is killed after the grace period, even while a
    // grandchild of it still holds the output pipe open. The shell gets a second to set
    // its trap, so that a loaded machine does not end it by SIGTERM first.
    ProcessOptions stubbornOpt;
    stubbornOpt.time_limit_seconds = 1.0;
    t0 = std::chrono::steady_clock::now();
    const ProcessResult stubborn = run_process({"/bin/sh", "-c", "trap '' TERM; sleep 8; true"}, stubbornOpt);
    // 7 s is below the 8 s sleep, so passing proves the kill came before the shell would have
    // ended by itself.
    EXPECT_LT(seconds_since(t0), 7.0);
    EXPECT_TRUE(stubborn.timed_out);
    EXPECT_EQ(stubborn.term_signal, SIGKILL);

    // Within its limit a child runs to its end as without one.
    const ProcessResult quick = run_process({"/bin/sh", "-c", "echo done; exit 2"}, opt);
    EXPECT_FALSE(quick.timed_out);
    EXPECT_EQ(quick.exit_status, 2);
    EXPECT_EQ(quick.output, "done\n");
}

TEST(Platform, EndChildProcessesEndsRunningChildrenAndRefusesNewOnes)
{
    // In a forked copy of the test process: the shutdown cannot be undone.
    const testsupport::BoundedOutcome outcome = testsupport::run_bounded(
        [] {
            ProcessResult waited;
            // The worker's child must be running before the shutdown; the 300 ms pause gives it
            // time to start.
            std::thread worker([&] { waited = run_process({"/bin/sleep", "30"}); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto t0 = std::chrono::steady_clock::now();
            end_child_processes();
            worker.join();
            if (seconds_since(t0) > 5) throw std::runtime_error("the child was not ended");
            // The child must end by the shutdown's SIGTERM, not by a time limit, since none was
            // set.
            if (waited.term_signal != SIGTERM || waited.timed_out)
                throw std::runtime_error("wrong end: signal " + std::to_string(waited.term_signal));
            // After the shutdown only a ProcError saying "shutting down" is the wanted outcome;
            // any other error is rethrown, so the bounded run reports it as thrown.
            try {
                run_process({"/bin/true"});
            } catch (const ProcError& e) {
                if (std::string(e.what()).find("shutting down") == std::string::npos) throw;
                return;
            }
            throw std::runtime_error("a child was started after the shutdown");
        },
        1ull << 30, 20);
    EXPECT_TRUE(outcome.exited);
    EXPECT_FALSE(outcome.threw) << outcome.message;
}

TEST(Platform, SafeMoveRenamesAndNeverOverwrites)
{
    testsupport::TempDir dir;
    write_file(dir / "a.txt", "A");
    write_file(dir / "b.txt", "B");
    // Hidden before the move, so the check below shows the name leaving the old folder's list and
    // joining the new one's.
    set_hidden(dir / "a.txt");
    fs::create_directory(dir / "sub");

    safe_move(dir / "a.txt", dir / "sub/a2.txt");
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    EXPECT_EQ(read_file(dir / "sub/a2.txt"), "A");
    EXPECT_TRUE(is_hidden(dir / "sub/a2.txt")); // the hidden attribute moves along
    EXPECT_FALSE(is_hidden(dir / "a.txt"));

    // An existing destination is refused, and neither file changes.
    EXPECT_THROW(safe_move(dir / "b.txt", dir / "sub/a2.txt"), ProcError);
    EXPECT_EQ(read_file(dir / "b.txt"), "B");
    EXPECT_EQ(read_file(dir / "sub/a2.txt"), "A");
    EXPECT_THROW(safe_move(dir / "missing", dir / "c"), ProcError);

    // A folder with its tree.
    write_file(dir / "sub/inner.txt", "I");
    safe_move(dir / "sub", dir / "moved");
    EXPECT_EQ(read_file(dir / "moved/inner.txt"), "I");
}

TEST(Platform, SafeMoveCopiesAcrossFileSystems)
{
    testsupport::TempDir dir;
    struct stat a {}, b {};
    // When the temp folder and /dev/shm share a device, a plain rename would work and the copy
    // path would go untested, so the test is skipped.
    if (::stat(dir.path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    char templ[] = "/dev/shm/insar_move_XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string other = templ;
    // The NUL bytes show that the copy across file systems keeps every byte.
    write_file(other + "/x.bin", std::string("\0\1\2", 3));
    fs::create_directory(other + "/tree");
    write_file(other + "/tree/y.txt", "Y");

    safe_move(other + "/x.bin", dir / "x.bin");
    safe_move(other + "/tree", dir / "tree");
    EXPECT_EQ(read_file(dir / "x.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(read_file(dir / "tree/y.txt"), "Y");
    EXPECT_FALSE(fs::exists(other + "/x.bin"));
    EXPECT_FALSE(fs::exists(other + "/tree"));

    // The copy path refuses an existing destination too, which keeps its earlier bytes.
    write_file(other + "/x.bin", "new");
    EXPECT_THROW(safe_move(other + "/x.bin", dir / "x.bin"), ProcError);
    EXPECT_EQ(read_file(dir / "x.bin"), std::string("\0\1\2", 3));
    // The /dev/shm folder lies outside dir, so it is removed here.
    fs::remove_all(other);
}

TEST(Platform, CrlfWriterAndTolerantReader)
{
    testsupport::TempDir dir;
    write_crlf_lines(dir / "list.txt", {"20200101 20200113", "", "last"});
    // Every line ends in CRLF, the empty one and the last included.
    EXPECT_EQ(read_file(dir / "list.txt"), "20200101 20200113\r\n\r\nlast\r\n");
    {
        // Append mode keeps the three lines already there and adds one after them.
        CrlfWriter w(dir / "list.txt", CrlfWriter::Mode::append);
        w.line("more");
        w.close();
    }
    EXPECT_EQ(read_text_lines(dir / "list.txt"),
              (std::vector<std::string>{"20200101 20200113", "", "last", "more"}));

    write_file(dir / "mixed.txt", "a\r\nb\nc");
    // CRLF, a bare LF and a last line with no end all read as whole lines.
    EXPECT_EQ(read_text_lines(dir / "mixed.txt"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_THROW(read_text_lines(dir / "missing.txt"), ProcError);

    // A full disk is reported, not taken for success, and the file stays as it was.
    const std::string mountPoint = dir / "small";
    const testsupport::SmallFileSystem disk(mountPoint, 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    write_crlf_lines(mountPoint + "/list.txt", {"kept"});
    EXPECT_THROW(
        {
            CrlfWriter w(mountPoint + "/list.txt");
            for (int i = 0; i < 10000; ++i) w.line("0123456789012345678901234567890123456789");
            w.close();
        },
        ProcError);
    // The failed write leaves the earlier content, so the writer does not cut the file down in
    // place.
    EXPECT_EQ(read_text_lines(mountPoint + "/list.txt"), std::vector<std::string>{"kept"});
}

TEST(Platform, CNumericLocaleGivesDecimalPoint)
{
    // Starts from a locale other than plain "C" where one is installed, so the call below is seen
    // to set it.
    std::setlocale(LC_NUMERIC, "C.utf8");
    set_c_numeric_locale();
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2f", 1.25);
    EXPECT_STREQ(buf, "1.25");
    EXPECT_DOUBLE_EQ(std::atof("2.5"), 2.5);
}

// An exception inside an OpenMP loop is kept and rethrown after the region; the
// other iterations still run and the process does not terminate.
TEST(Platform, OmpExceptionCaptureRethrowsAfterTheRegion)
{
    // Two of the 1000 iterations throw, so 998 mark themselves done. Only one error is kept,
    // whichever was captured, and it is given back a single time.
    OmpExceptionCapture capture;
    std::vector<int> done(1000, 0);
#pragma omp parallel for
    for (int k = 0; k < 1000; ++k)
        capture.run([&] {
            if (k == 100 || k == 700) throw_proc_error("iteration %d failed", k);
            done[static_cast<size_t>(k)] = 1;
        });
    EXPECT_TRUE(capture.failed());
    int ran = 0;
    for (int d : done) ran += d;
    EXPECT_EQ(ran, 998);
    try {
        capture.rethrow();
        ADD_FAILURE() << "the captured error must be rethrown";
    } catch (const ProcError& e) {
        const std::string what = e.what();
        EXPECT_TRUE(what == "iteration 100 failed" || what == "iteration 700 failed") << what;
    }
    EXPECT_NO_THROW(capture.rethrow()); // rethrown once only

    // Formatted messages have no length limit.
    const std::string long_path(2000, 'p');
    // 2000 characters go past any fixed-size buffer of a plain sprintf.
    EXPECT_EQ(strfmt("%s--Open failed!", long_path.c_str()), long_path + "--Open failed!");
}

// The recursive delete removes a tree and the links in it, never what a link points to,
// and refuses the folders no deletion may touch.
TEST(Platform, RemoveTreeDeletesLinksNotTheirTargets)
{
    testsupport::TempDir dir;
    fs::create_directories(dir / "tree/a/b");
    fs::create_directories(dir / "outside");
    write_file(dir / "tree/a/b/f.txt", "f");
    write_file(dir / "outside/keep.txt", "keep");
    fs::create_directory_symlink(dir / "outside", dir / "tree/a/to_outside");
    fs::create_symlink(dir / "outside/keep.txt", dir / "tree/file_link");
    set_hidden(dir / "tree/a/b/f.txt");

    // The folder link and the file link inside the tree are deleted as links; keep.txt stays. The
    // hidden file's folder goes with its list.
    EXPECT_TRUE(remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(testsupport::file_bytes(dir / "outside/keep.txt"), "keep");
    // A path that is already gone counts as success.
    EXPECT_TRUE(remove_tree(dir / "tree"));  // nothing there: nothing left to delete

    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // Root, "/tmp/.." that resolves to it, and the home folder in three spellings are all
    // protected, and remove_tree refuses them by returning false.
    for (const std::string& refused : {std::string(), std::string("/"), std::string("/tmp/.."), std::string(home),
                                       std::string(home) + "/.", std::string(home) + "/"}) {
        EXPECT_TRUE(is_protected_folder(refused)) << refused;
        EXPECT_FALSE(remove_tree(refused)) << refused;
    }
    // A link to the home folder is protected too; a plain folder is not.
    fs::create_directory_symlink(home, dir / "home_link");
    EXPECT_TRUE(is_protected_folder(dir / "home_link"));
    EXPECT_FALSE(is_protected_folder(dir / "outside"));
}
