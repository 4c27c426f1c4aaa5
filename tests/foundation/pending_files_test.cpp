// Products written under temporary names appear all together or not at all, on the disk
// before the commit returns, and a set replaces a set as one whatever step fails or is
// killed.
#include "foundation/pending_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "foundation/files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "rename_faults.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string read_text(const std::string& path)
{
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The names of a folder, sorted.
std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The contents of a folder's files by name.
std::map<std::string, std::string> contents(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : names_in(folder)) files[name] = read_text(path_join(folder, name));
    return files;
}

// An earlier set of two files, and a new set that replaces both and adds a third.
const std::map<std::string, std::string> kEarlierSet{{"a.tif", "old a"}, {"b.dat", "old b"}};
const std::map<std::string, std::string> kNewSet{{"a.tif", "new a"}, {"b.dat", "new b"}, {"c.meta", "new c"}};

void put_earlier_set(const std::string& folder)
{
    for (const auto& [name, text] : kEarlierSet) write_text(path_join(folder, name), text);
}

void commit_new_set(const std::string& folder)
{
    PendingFiles files;
    for (const char* name : {"a.tif", "b.dat", "c.meta"}) write_text(files.add(path_join(folder, name)), kNewSet.at(name));
    files.commit();
}

// The renames a commit of the new set over the earlier one makes.
int renames_of_a_commit(const std::string& folder)
{
    put_earlier_set(folder);
    testsupport::arm_rename_fault(1000, testsupport::RenameFault::Fail, folder);
    commit_new_set(folder);
    const int renames = testsupport::disarm_rename_fault();
    fs::remove_all(folder);
    fs::create_directories(folder);
    return renames;
}

TEST(PendingFiles, CommitRenamesEveryFileAndAnAbandonedSetLeavesNothing)
{
    testsupport::TempDir dir;
    {
        PendingFiles files;
        const std::string a = files.add(dir / "a.tif"), b = files.add(dir / "b.dat");
        EXPECT_EQ(a, dir / "a.tif.part");
        write_text(a, "first");
        write_text(b, "second");
        EXPECT_FALSE(file_exists(dir / "a.tif"));
        files.commit();
    }
    EXPECT_EQ(read_text(dir / "a.tif"), "first");
    EXPECT_EQ(read_text(dir / "b.dat"), "second");
    EXPECT_FALSE(file_exists(dir / "a.tif.part"));

    {
        PendingFiles files;
        write_text(files.add(dir / "c.tif"), "half");
        // No commit: a failure before the end of the product.
    }
    EXPECT_FALSE(file_exists(dir / "c.tif"));
    EXPECT_FALSE(file_exists(dir / "c.tif.part"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.tif", "b.dat"}));

    // A folder in a product's place stays, and so do the files the set would replace.
    fs::create_directories(dir / "c.tif");
    {
        PendingFiles files;
        write_text(files.add(dir / "a.tif"), "third");
        write_text(files.add(dir / "c.tif"), "blocked");
        EXPECT_THROW(files.commit(), ProcError);
    }
    EXPECT_EQ(read_text(dir / "a.tif"), "first");
    EXPECT_TRUE(fs::is_directory(dir / "c.tif"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.tif", "b.dat", "c.tif"}));
}

TEST(PendingFiles, ReplacedFilesAreReleased)
{
    // A commit over earlier files holds them open through the renames and closes them
    // beside the caller: none stays open for long, and the new contents are in place.
    testsupport::TempDir dir;
    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    write_text(dir / "a.tif", "old a");
    write_text(dir / "b.dat", "old b");
    const auto before = openFiles();
    {
        PendingFiles files;
        write_text(files.add(dir / "a.tif"), "new a");
        write_text(files.add(dir / "b.dat"), "new b");
        write_text(files.add(dir / "c.dat"), "new c");
        files.commit();
    }
    EXPECT_EQ(read_text(dir / "a.tif"), "new a");
    EXPECT_EQ(read_text(dir / "b.dat"), "new b");
    EXPECT_EQ(read_text(dir / "c.dat"), "new c");
    for (int wait = 0; wait < 500 && openFiles() > before; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(openFiles(), before);
    // Nothing of the commit's bookkeeping stays.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.tif", "b.dat", "c.dat"}));
}

TEST(PendingFiles, AFailedRenameRemovesTheFilesAlreadyRenamed)
{
    testsupport::TempDir dir;
    {
        PendingFiles files;
        write_text(files.add(dir / "x.tif"), "x");
        write_text(files.add(dir / "y.tif"), "y");
        files.add(dir / "z.tif"); // never written: its rename fails
        EXPECT_EQ(testsupport::error_text([&] { files.commit(); }),
                  "can not rename " + dir / "z.tif.part" + " to " + dir / "z.tif" + " \n");
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(PendingFiles, EveryFileIsOnTheDiskBeforeTheSetCounts)
{
    // The order of the calls that reach the disk: each new file is synced before the
    // first rename, the journal is in place before the first file is replaced, and the
    // folder is synced after the last rename and again once the journal says the set counts.
    testsupport::TempDir dir;
    const std::string folder = dir / "pair";
    testsupport::start_recording_file_calls();
    make_dirs(folder);
    put_earlier_set(folder);
    commit_new_set(folder);
    const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
    const auto at = [&](const std::string& call) {
        const auto it = std::find(calls.begin(), calls.end(), call);
        EXPECT_NE(it, calls.end()) << call;
        return it - calls.begin();
    };
    const auto last = [&](const std::string& call) {
        const auto it = std::find(calls.rbegin(), calls.rend(), call);
        EXPECT_NE(it, calls.rend()) << call;
        return calls.rend() - it - 1;
    };
    const auto folderMade = at("sync " + dir.path()); // the new folder's name is on the disk
    const auto journal = at("rename " + folder + "/.a.tif.commit.part " + folder + "/.a.tif.commit");
    const auto firstRename = at("rename " + folder + "/a.tif.part " + folder + "/a.tif");
    const auto lastRename = at("rename " + folder + "/c.meta.part " + folder + "/c.meta");
    const auto counts = at("rename " + folder + "/.a.tif.commit " + folder + "/.a.tif.commit-done");
    for (const char* name : {"a.tif", "b.dat", "c.meta"})
        EXPECT_LT(at("sync " + folder + "/" + name + ".part"), journal) << name;
    EXPECT_LT(folderMade, journal);
    EXPECT_LT(journal, firstRename);
    EXPECT_LT(lastRename, counts);
    const auto folderSynced = last("sync " + folder);
    EXPECT_LT(counts, folderSynced);
    bool syncedBetween = false;
    for (auto k = lastRename + 1; k < counts; ++k) syncedBetween = syncedBetween || calls[k] == "sync " + folder;
    EXPECT_TRUE(syncedBetween);
    // The earlier files' second names go only after that.
    EXPECT_GT(last("delete " + folder + "/a.tif.commit-old"), folderSynced);
    EXPECT_EQ(contents(folder), kNewSet);
}

TEST(PendingFiles, ACommitFailingAtAnyRenamePutsBackTheEarlierSet)
{
    testsupport::TempDir dir;
    const std::string folder = dir / "set";
    fs::create_directories(folder);
    const int renames = renames_of_a_commit(folder);
    ASSERT_GE(renames, 5); // the journal's two, and one per file
    for (int k = 1; k <= renames; ++k) {
        // One failing rename; then one whose put-back fails too, left to the next run.
        for (const int failing : {1, 100}) {
            SCOPED_TRACE("rename " + std::to_string(k) + ", " + std::to_string(failing) + " failing");
            put_earlier_set(folder);
            testsupport::arm_rename_fault(k, testsupport::RenameFault::Fail, folder, failing);
            std::string error;
            try {
                commit_new_set(folder);
            } catch (const ProcError& e) {
                error = e.what();
            }
            testsupport::disarm_rename_fault();
            if (error.empty()) {
                // The failure came after the set counted: the journal's last step.
                EXPECT_EQ(contents(folder), kNewSet);
            } else {
                EXPECT_NE(error.find(folder), std::string::npos) << error;
                if (failing > 1) recover_interrupted_commits(folder);
                EXPECT_EQ(contents(folder), kEarlierSet) << error;
            }
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
    }
}

TEST(PendingFiles, ACommitKilledAtAnyRenameLeavesOneWholeSet)
{
    testsupport::TempDir dir;
    const std::string folder = dir / "set";
    fs::create_directories(folder);
    const int renames = renames_of_a_commit(folder);
    bool sawEarlier = false;
    for (int k = 1; k <= renames; ++k) {
        SCOPED_TRACE("killed at rename " + std::to_string(k));
        put_earlier_set(folder);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            testsupport::arm_rename_fault(k, testsupport::RenameFault::Kill, folder);
            try {
                commit_new_set(folder);
            } catch (...) {
                _exit(2);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // The next commit of the set, or the folder's recovery, finds one whole set.
        std::vector<std::string> lines;
        if (k % 2) {
            lines = recover_interrupted_commits(folder);
        } else {
            PendingFiles next;
            next.add(path_join(folder, "a.tif"));
            lines = next.recovered();
        }
        const auto now = contents(folder);
        EXPECT_TRUE(now == kEarlierSet || now == kNewSet) << names_in(folder).size() << " files";
        if (now == kEarlierSet) {
            sawEarlier = true;
            // Killed before its journal was in place, the commit had changed nothing.
            ASSERT_EQ(lines.size(), k == 1 ? 0u : 1u);
            if (k > 1) {
                EXPECT_NE(lines[0].find("a.tif, b.dat, c.meta"), std::string::npos) << lines[0];
            }
        } else {
            EXPECT_TRUE(lines.empty());
        }
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    EXPECT_TRUE(sawEarlier);
}

TEST(PendingFiles, AFileIsReplacedNeverWrittenThroughALink)
{
    // A link put in a product's place (by a user, or left by another tool) is replaced by
    // the new file; the file it points to keeps its content.
    testsupport::TempDir dir;
    const std::string outside = dir / "users_file.txt";
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> writers{
        {"replace_file_contents", [](const std::string& p) { replace_file_contents(p, "new\r\n"); }},
        {"write_hidden_file", [](const std::string& p) { write_hidden_file(p, "new\r\n"); }},
        {"CrlfWriter", [](const std::string& p) { write_crlf_lines(p, {"new"}); }},
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        write_text(outside, "the user's own");
        const std::string product = dir / "SystemOutputBasep.txt";
        fs::remove(product);
        fs::create_symlink(outside, product);
        write(product);
        EXPECT_FALSE(fs::is_symlink(product));
        EXPECT_EQ(read_text(product), "new\r\n");
        EXPECT_EQ(read_text(outside), "the user's own");
    }
}

} // namespace
