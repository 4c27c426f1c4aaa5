// Sets committed beside the caller's next work, in order, each record after its own set,
// and nothing committed or recorded after a failure.
#include "foundation/commit_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "rename_faults.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A set of two files "<folder>/a" and "<folder>/b" holding `text`.
PendingFiles set_of(const std::string& folder, const std::string& text)
{
    fs::create_directories(folder);
    PendingFiles set;
    for (const char* name : {"a", "b"}) testsupport::write_bytes(set.add(folder + "/" + name), text);
    return set;
}

void wait_until_held() { ASSERT_TRUE(testsupport::wait_until_held()); }

TEST(CommitQueue, EachRecordFollowsItsOwnSetWhileTheCallerGoesOn)
{
    // The first set's commit is held at its first sync: the caller is not, and writes the
    // second set meanwhile. Each record comes after its own set is on the disk (its folder
    // synced after its renames), and the records come in the order of the sets.
    testsupport::TempDir dir;
    const std::string one = dir / "pair1", two = dir / "pair2", list = dir / "done.txt";
    std::mutex recordMutex;
    std::vector<std::string> records;
    const auto record = [&](const std::string& key) {
        return [&, key] {
            std::lock_guard<std::mutex> lock(recordMutex);
            records.push_back(key);
            replace_file_contents(list, key);
        };
    };
    testsupport::start_recording_file_calls();
    CommitQueue queue(2);
    testsupport::arm_file_fault(testsupport::kSyncCall, 1, testsupport::RenameFault::Hold, one + "/");
    queue.commit(set_of(one, "first"), record("pair1"));
    wait_until_held();
    PendingFiles second = set_of(two, "second"); // the next pair's work, beside the commit
    EXPECT_FALSE(fs::exists(one + "/a"));
    queue.commit(std::move(second), record("pair2"));
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        EXPECT_TRUE(records.empty());
    }
    testsupport::release_held_rename();
    queue.finish();
    const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
    EXPECT_EQ(records, (std::vector<std::string>{"pair1", "pair2"}));
    EXPECT_EQ(testsupport::file_bytes(two + "/b"), "second");
    EXPECT_EQ(testsupport::file_bytes(list), "pair2");
    const auto at = [&](const std::string& call, long from = 0) {
        for (long k = from; k < static_cast<long>(calls.size()); ++k)
            if (calls[static_cast<std::size_t>(k)] == call) return k;
        ADD_FAILURE() << call;
        return -1L;
    };
    long recorded = -1;
    for (const std::string& folder : {one, two}) {
        const long renamed = at("rename " + folder + "/b.part " + folder + "/b");
        const long synced = at("sync " + folder, renamed);
        recorded = at("rename " + list + ".part " + list, recorded + 1);
        EXPECT_GT(recorded, synced) << folder;
    }
}

TEST(CommitQueue, AFailedSetStopsWhatFollowsAndKeepsTheRecordsBeforeIt)
{
    // Two sets in flight: the first held at its commit, the second failing at its own.
    // The first is committed and recorded; the second is not, its failure handler runs, a
    // third set handed over afterwards is refused with the failure and its files removed,
    // and finish() reports the failure, naming the file.
    testsupport::TempDir dir;
    const std::string one = dir / "pair1", two = dir / "pair2", three = dir / "pair3";
    std::vector<std::string> records, failed;
    CommitQueue queue(2);
    testsupport::arm_file_fault(testsupport::kSyncCall, 1, testsupport::RenameFault::Hold, one + "/");
    queue.commit(set_of(one, "first"), [&] { records.push_back("pair1"); }, [&] { failed.push_back("pair1"); });
    wait_until_held();
    queue.commit(set_of(two, "second"), [&] { records.push_back("pair2"); }, [&] { failed.push_back("pair2"); });
    testsupport::arm_file_fault(testsupport::kSyncCall, 1, testsupport::RenameFault::Fail, two + "/");
    testsupport::release_held_rename();
    const std::string error = testsupport::error_text([&] { queue.finish(); });
    testsupport::disarm_file_fault();
    EXPECT_EQ(error, "can not write file " + two + "/a \n");
    EXPECT_EQ(records, std::vector<std::string>{"pair1"});
    EXPECT_EQ(failed, std::vector<std::string>{"pair2"});
    EXPECT_EQ(testsupport::file_bytes(one + "/a"), "first");
    EXPECT_TRUE(fs::is_empty(two));
    EXPECT_EQ(testsupport::error_text([&] { queue.commit(set_of(three, "third")); }), error);
    EXPECT_TRUE(fs::is_empty(three));
}

TEST(CommitQueue, FinishingACountWaitsForThoseJobsAloneAndForAll)
{
    // A step that reads the sets queued so far waits for them (a slow job before them
    // included) but not for what was queued after them.
    testsupport::TempDir dir;
    const std::string one = dir / "pair1";
    std::promise<void> firstGate, lastGate;
    std::shared_future<void> first = firstGate.get_future().share(), last = lastGate.get_future().share();
    CommitQueue queue(4);
    queue.then([first] { first.wait(); });
    queue.commit(set_of(one, "first"));
    const std::size_t count = queue.queued();
    EXPECT_EQ(count, 2u);
    queue.then([last] { last.wait(); });
    auto finished = std::async(std::launch::async, [&] { queue.finish(count); });
    EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    firstGate.set_value();
    const bool returned = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "finish(count) waited for a job queued after the count";
    EXPECT_EQ(testsupport::file_bytes(one + "/b"), "first");
    lastGate.set_value(); // lets the queue end whatever the outcome
    finished.get();
    queue.finish();
}

} // namespace
