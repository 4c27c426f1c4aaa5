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

// The position of the first call `call` in `calls` (the end when it is not there).
long position(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
}

// The positions of every call `call` in `calls`.
std::vector<long> positions(const std::vector<std::string>& calls, const std::string& call)
{
    std::vector<long> at;
    for (std::size_t k = 0; k < calls.size(); ++k)
        if (calls[k] == call) at.push_back(static_cast<long>(k));
    return at;
}

// The position of the last call `call` in `calls` (-1 when it is not there).
long last_position(const std::vector<std::string>& calls, const std::string& call)
{
    const std::vector<long> at = positions(calls, call);
    return at.empty() ? -1 : at.back();
}

TEST(PendingFiles, EveryFileIsOnTheDiskBeforeTheSetCounts)
{
    // The order of the calls that reach the disk, folder syncs included: each new file is
    // synced before the journal is placed; the journal and the earlier files' second names
    // are on the disk before the first rename; the folder is synced after the last rename,
    // and again once the journal says the set counts; only then do the second names go.
    testsupport::TempDir dir;
    const std::string folder = dir / "pair";
    testsupport::start_recording_file_calls();
    make_dirs(folder);
    put_earlier_set(folder);
    commit_new_set(folder);
    const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
    const auto at = [&](const std::string& call) {
        const long k = position(calls, call);
        EXPECT_LT(k, static_cast<long>(calls.size())) << call;
        return k;
    };
    const std::string f = folder + "/";
    const auto folderMade = at("sync " + dir.path()); // the new folder's name is on the disk
    const auto journal = at("rename " + f + ".a.tif.commit.part " + f + ".a.tif.commit");
    const auto keptA = at("link " + f + "a.tif " + f + "a.tif.commit-old");
    const auto keptB = at("link " + f + "b.dat " + f + "b.dat.commit-old");
    const auto firstRename = at("rename " + f + "a.tif.part " + f + "a.tif");
    const auto lastRename = at("rename " + f + "c.meta.part " + f + "c.meta");
    const auto counts = at("rename " + f + ".a.tif.commit " + f + ".a.tif.commit-done");
    for (const char* name : {"a.tif", "b.dat", "c.meta"})
        EXPECT_LT(at("sync " + f + name + ".part"), journal) << name;
    EXPECT_LT(at("sync " + f + ".a.tif.commit.part"), journal);
    EXPECT_LT(folderMade, journal);
    EXPECT_LT(journal, keptA);
    EXPECT_LT(keptB, firstRename);
    // Exactly three folder syncs: between the second names and the first rename, between
    // the last rename and the journal's mark, and after the mark.
    const std::vector<long> folderSyncs = positions(calls, "sync " + folder);
    ASSERT_EQ(folderSyncs.size(), 3u);
    EXPECT_GT(folderSyncs[0], std::max(keptA, keptB));
    EXPECT_LT(folderSyncs[0], firstRename);
    EXPECT_GT(folderSyncs[1], lastRename);
    EXPECT_LT(folderSyncs[1], counts);
    EXPECT_GT(folderSyncs[2], counts);
    // The earlier files' second names go after that, and the journal last.
    const auto droppedA = last_position(calls, "delete " + f + "a.tif.commit-old");
    EXPECT_GT(droppedA, folderSyncs[2]);
    EXPECT_GT(at("delete " + f + ".a.tif.commit-done"), droppedA);
    EXPECT_EQ(contents(folder), kNewSet);
}

TEST(PendingFiles, FoldersMadeForASetReachTheDiskWithIt)
{
    // Folders made without their own syncs (make_dirs(path, false)) have their names put
    // on the disk by the commit of the set written into them, with the set's own folder,
    // after its renames: a set never counts in a folder a power cut could lose.
    testsupport::TempDir dir;
    const std::string folder = dir / "date/burst";
    testsupport::start_recording_file_calls();
    make_dirs(folder, false);
    const std::vector<std::string> made = testsupport::stop_recording_file_calls();
    EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const std::string& c) { return c.rfind("sync ", 0) == 0; }),
              0);
    testsupport::start_recording_file_calls();
    {
        PendingFiles files;
        write_text(files.add(folder + "/dint1.tif"), "new");
        files.addFolderToSync(dir / "date");
        files.addFolderToSync(dir.path());
        files.commit();
    }
    const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
    const long renamed = position(calls, "rename " + folder + "/dint1.tif.part " + folder + "/dint1.tif");
    ASSERT_LT(renamed, static_cast<long>(calls.size()));
    for (const std::string& f : {folder, dir / "date", dir.path()}) {
        const long synced = last_position(calls, "sync " + f);
        EXPECT_GT(synced, renamed) << f;
    }
    EXPECT_EQ(read_text(folder + "/dint1.tif"), "new");
}

TEST(PendingFiles, AReplacedFileKeepsItsSecondNameUntilTheNewOneIsOnTheDisk)
{
    // A one-file replacement: the new file synced, the earlier one given a second name,
    // the rename, the folder synced; then the second name goes.
    testsupport::TempDir dir;
    const std::string path = dir / "IntfList.txt";
    write_text(path, "old");
    testsupport::start_recording_file_calls();
    replace_file_contents(path, "new");
    const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
    const std::vector<long> order{position(calls, "sync " + path + ".part"),
                                  position(calls, "link " + path + " " + path + ".commit-old"),
                                  position(calls, "rename " + path + ".part " + path),
                                  position(calls, "sync " + dir.path()),
                                  last_position(calls, "delete " + path + ".commit-old")};
    for (std::size_t k = 0; k < order.size(); ++k) {
        EXPECT_LT(order[k], static_cast<long>(calls.size())) << k;
        if (k > 0) {
            EXPECT_LT(order[k - 1], order[k]) << k;
        }
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"IntfList.txt"});
    EXPECT_EQ(read_text(path), "new");
}

// The files of a folder that are products (what a commit works with beside them left
// out), by name.
std::map<std::string, std::string> products_in(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& [name, text] : contents(folder))
        if (!is_pending_file_name(name)) files[name] = text;
    return files;
}

// True when nothing but products and temporaries ("*.part", which a failed removal may
// leave and no reader takes) is in the folder: no journal, no second name.
bool settled(const std::string& folder)
{
    for (const std::string& name : names_in(folder))
        if (is_pending_file_name(name) && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") != 0)
            return false;
    return true;
}

// A replacement of earlier files by new ones, run by the sweeps below: a set of three
// files in one folder, or a single file.
struct Replacement {
    const char* what;
    std::map<std::string, std::string> earlier, fresh;
    std::function<void(const std::string&)> write;
};

std::vector<Replacement> replacements()
{
    return {
        {"a set of three files", kEarlierSet, kNewSet, commit_new_set},
        {"one file", {{"list.txt", "old list"}}, {{"list.txt", "new list"}},
         [](const std::string& folder) { replace_file_contents(path_join(folder, "list.txt"), "new list"); }},
    };
}

void put(const std::string& folder, const std::map<std::string, std::string>& files)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, text] : files) write_text(path_join(folder, name), text);
}

// The file calls of the kinds `kinds` a replacement makes in `folder`.
int calls_of(const Replacement& r, const std::string& folder, unsigned kinds)
{
    put(folder, r.earlier);
    testsupport::arm_file_fault(kinds, 100000, testsupport::RenameFault::Fail, folder);
    r.write(folder);
    return testsupport::disarm_file_fault();
}

TEST(PendingFiles, ACallFailingAtAnyStepLeavesTheEarlierOrTheNewFilesWhole)
{
    // A failing rename, link, removal or sync (EIO, as a failing disk gives) at each call
    // of a replacement over earlier files: the failure names the file, and the earlier
    // files or the new ones are in place, whole. Then the same with every later call
    // failing too, as on a disk that has gone: each earlier file is still there, old or
    // new, never neither. Either way the next run's recovery leaves one whole set and
    // nothing of the commit's bookkeeping.
    testsupport::TempDir dir;
    const std::string folder = dir / "set";
    for (const Replacement& r : replacements()) {
        const int calls = calls_of(r, folder, testsupport::kAnyFileCall);
        ASSERT_GE(calls, 4) << r.what;
        int afterCounting = 0;
        for (int k = 1; k <= calls; ++k) {
            for (const int failing : {1, 1000}) {
                SCOPED_TRACE(std::string(r.what) + ": call " + std::to_string(k) + ", " + std::to_string(failing) +
                             " failing");
                put(folder, r.earlier);
                testsupport::arm_file_fault(testsupport::kAnyFileCall, k, testsupport::RenameFault::Fail, folder,
                                            failing);
                std::string error;
                try {
                    r.write(folder);
                } catch (const ProcError& e) {
                    error = e.what();
                }
                testsupport::disarm_file_fault();
                const auto now = products_in(folder);
                for (const auto& [name, text] : r.earlier)
                    EXPECT_TRUE(now.count(name) && (now.at(name) == text || now.at(name) == r.fresh.at(name)))
                        << name << ": " << error;
                if (failing == 1) {
                    EXPECT_TRUE(now == r.earlier || now == r.fresh) << error;
                }
                if (!error.empty()) {
                    EXPECT_NE(error.find(folder + "/"), std::string::npos) << error;
                    afterCounting += now == r.fresh;
                } else {
                    // Only what comes after the set counts may fail unnoticed: the clear-up.
                    EXPECT_EQ(now, r.fresh);
                }
                recover_interrupted_commits(folder);
                const auto recovered = products_in(folder);
                EXPECT_TRUE(recovered == r.earlier || recovered == r.fresh);
                if (failing == 1) {
                    EXPECT_TRUE(recovered == now) << "the recovery changed a whole set";
                }
                EXPECT_TRUE(settled(folder));
            }
        }
        if (r.earlier.size() > 1) {
            EXPECT_GT(afterCounting, 0); // a sync after the journal's mark keeps the new set
        }
    }
}

TEST(PendingFiles, AJournalStaysUntilWhatItVouchesForIsOnTheDisk)
{
    // The last folder sync of a set's commit fails: the set counts already (its journal is
    // marked done), so nothing is undone - the commit fails, so that no record is written
    // for it, the new files stay, and so does the journal until the next run settles it.
    // The sync after the last rename fails, and the undo's sync after it: the earlier set
    // is put back, but not known to be on the disk, so its journal stays to roll it back
    // again after a power cut.
    testsupport::TempDir dir;
    const std::string folder = dir / "set";
    const int syncs = calls_of(replacements()[0], folder, testsupport::kSyncCall);
    struct Case {
        const char* what;
        int firstFailing, failing;
        std::map<std::string, std::string> left;
        const char* journal;
        bool rolledBack;
    };
    for (const Case& c : {Case{"the sync after the journal's mark", syncs, 1, kNewSet, ".a.tif.commit-done", false},
                          Case{"the sync after the renames and the undo's", syncs - 1, 2, kEarlierSet, ".a.tif.commit",
                               true}}) {
        SCOPED_TRACE(c.what);
        put(folder, kEarlierSet);
        testsupport::arm_file_fault(testsupport::kSyncCall, c.firstFailing, testsupport::RenameFault::Fail, folder,
                                    c.failing);
        EXPECT_EQ(testsupport::error_text([&] { commit_new_set(folder); }), "can not write file " + folder + "/a.tif \n");
        testsupport::disarm_file_fault();
        EXPECT_EQ(products_in(folder), c.left);
        EXPECT_TRUE(fs::exists(path_join(folder, c.journal)));
        EXPECT_EQ(recover_interrupted_commits(folder).size(), c.rolledBack ? 1u : 0u);
        EXPECT_EQ(contents(folder), c.left);
    }
}

// Runs `body` in a child process with a kill armed at the nth call of the kinds `kinds`
// in `folder`; true when the kill ended it.
bool killed_at(unsigned kinds, int nth, const std::string& folder, const std::function<void()>& body,
               bool withoutLinks = false)
{
    const pid_t child = fork();
    if (child == 0) {
        testsupport::refuse_links(withoutLinks);
        testsupport::arm_file_fault(kinds, nth, testsupport::RenameFault::Kill, folder);
        try {
            body();
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(PendingFiles, ACommitKilledAtAnyStepLeavesOneWholeSet)
{
    // A kill (or a power cut) at every file call of a commit over earlier files - the new
    // files' syncs, the journal's writing and renames, the second names, the renames, the
    // folder syncs, the clear-up - on a file system with links and on one without (the
    // earlier files are moved aside). The next commit of the set or the folder's recovery
    // finds one whole set, earlier or new, and the rollback's line names the set.
    testsupport::TempDir dir;
    const std::string folder = dir / "set";
    for (const bool withoutLinks : {false, true}) {
        for (const Replacement& r : replacements()) {
            testsupport::refuse_links(withoutLinks);
            const int calls = calls_of(r, folder, testsupport::kAnyFileCall);
            testsupport::refuse_links(false);
            bool sawEarlier = false, sawNew = false;
            for (int k = 1; k <= calls; ++k) {
                SCOPED_TRACE(std::string(r.what) + (withoutLinks ? " without links" : "") + ": killed at call " +
                             std::to_string(k));
                put(folder, r.earlier);
                ASSERT_TRUE(killed_at(testsupport::kAnyFileCall, k, folder, [&] { r.write(folder); }, withoutLinks));
                std::vector<std::string> lines;
                if (k % 2) {
                    lines = recover_interrupted_commits(folder);
                } else {
                    PendingFiles next;
                    next.add(path_join(folder, r.earlier.begin()->first));
                    lines = next.recovered();
                }
                const auto now = products_in(folder);
                EXPECT_TRUE(now == r.earlier || now == r.fresh) << names_in(folder).size() << " files";
                EXPECT_TRUE(settled(folder));
                sawEarlier = sawEarlier || now == r.earlier;
                sawNew = sawNew || now == r.fresh;
                if (now == r.fresh) {
                    EXPECT_TRUE(lines.empty());
                }
                for (const std::string& line : lines)
                    EXPECT_NE(line.find(r.fresh.begin()->first), std::string::npos) << line;
            }
            EXPECT_TRUE(sawEarlier && sawNew);
        }
    }
}

TEST(PendingFiles, ARecoveryKilledAtAnyStepIsFinishedByTheNext)
{
    // A commit killed after its second rename (the set half replaced), or after the
    // journal's mark (the set counted, the clear-up not done); then its recovery killed at
    // each of its calls; the next recovery still finds one whole set: the earlier one in
    // the first case, the new one in the second.
    testsupport::TempDir dir;
    const std::string folder = dir / "set";
    const auto cut = [&](const std::string& atCall) {
        put(folder, kEarlierSet);
        testsupport::start_recording_file_calls();
        commit_new_set(folder);
        const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
        int nth = 0;
        for (const std::string& c : calls) {
            ++nth;
            if (c == atCall) break;
        }
        put(folder, kEarlierSet);
        return killed_at(testsupport::kAnyFileCall, nth + 1, folder, [&] { commit_new_set(folder); });
    };
    const std::string f = folder + "/";
    for (const auto& [after, expected] :
         std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
             {"rename " + f + "b.dat.part " + f + "b.dat", kEarlierSet},
             {"rename " + f + ".a.tif.commit " + f + ".a.tif.commit-done", kNewSet}}) {
        ASSERT_TRUE(cut(after));
        const std::map<std::string, std::string> leftBehind = contents(folder);
        // The recovery's own calls, counted on a copy of what the kill left.
        testsupport::arm_file_fault(testsupport::kAnyFileCall, 100000, testsupport::RenameFault::Fail, folder);
        recover_interrupted_commits(folder);
        const int calls = testsupport::disarm_file_fault();
        ASSERT_GE(calls, 2) << after;
        for (int k = 1; k <= calls; ++k) {
            SCOPED_TRACE("after " + after + ", recovery killed at call " + std::to_string(k));
            put(folder, leftBehind);
            ASSERT_TRUE(killed_at(testsupport::kAnyFileCall, k, folder, [&] { recover_interrupted_commits(folder); }));
            recover_interrupted_commits(folder);
            EXPECT_EQ(contents(folder), expected);
        }
    }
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

TEST(PendingFiles, AHiddenFileThatCannotBeReplacedStaysHidden)
{
    // The replacement of a hidden file fails at its sync: the earlier file is in place, and
    // still hidden.
    testsupport::TempDir dir;
    const std::string path = dir / "SystemOutputBasep.txt";
    write_hidden_file(path, "earlier");
    testsupport::arm_file_fault(testsupport::kSyncCall, 1, testsupport::RenameFault::Fail, path + ".part");
    EXPECT_EQ(testsupport::error_text([&] { write_hidden_file(path, "new"); }), "can not write file " + path + " \n");
    testsupport::disarm_file_fault();
    EXPECT_EQ(read_text(path), "earlier");
    EXPECT_TRUE(is_hidden(path));
}

} // namespace
