#include "foundation/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <system_error>

using namespace std::chrono_literals;

namespace {

// Start records and per-task gates shared by the tasks of one test.
class Gates {
public:
    explicit Gates(int n) : open_(static_cast<size_t>(n), false) {}

    // Run by task i: record its start, then wait until its gate opens.
    void enter_and_wait(int i)
    {
        std::unique_lock<std::mutex> lock(m_);
        started_.push_back(i);
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_[static_cast<size_t>(i)]; });
    }
    void open(int i)
    {
        std::lock_guard<std::mutex> lock(m_);
        open_[static_cast<size_t>(i)] = true;
        cv_.notify_all();
    }
    void open_all()
    {
        std::lock_guard<std::mutex> lock(m_);
        for (size_t k = 0; k < open_.size(); ++k) open_[k] = true;
        cv_.notify_all();
    }
    // Waits (at most 5 s) until n tasks have started; returns the start order.
    std::vector<int> wait_started(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, 5s, [&] { return started_.size() >= n; });
        return started_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<bool> open_;
    std::vector<int> started_;
};

} // namespace

TEST(ThreadPool, SizeIsCappedAtSixteenAndZeroKeepsTasksQueued)
{
    ThreadPool big(20);
    EXPECT_EQ(big.size(), 16u);

    ThreadPool none(0);
    EXPECT_EQ(none.size(), 0u);
    std::future<int> f = none.commit([] { return 1; });
    EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
}

TEST(ThreadPool, SixWorkersRunSixOfEightTasksAndTheRestInCommitOrder)
{
    ThreadPool pool(6);
    Gates gates(8);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 8; ++i)
        results.push_back(pool.commit(
            [&gates](int k) {
                gates.enter_and_wait(k);
                return k * k;
            },
            i));

    std::vector<int> started = gates.wait_started(6);
    ASSERT_EQ(started.size(), 6u);
    std::this_thread::sleep_for(50ms); // a seventh worker would start task 6 now
    started = gates.wait_started(6);
    ASSERT_EQ(started.size(), 6u);
    EXPECT_EQ(pool.idleCount(), 0);
    for (int k = 0; k < 6; ++k) EXPECT_NE(std::find(started.begin(), started.end(), k), started.end()) << k;

    gates.open(started[0]);
    started = gates.wait_started(7);
    ASSERT_EQ(started.size(), 7u);
    EXPECT_EQ(started[6], 6);
    gates.open(started[1]);
    started = gates.wait_started(8);
    ASSERT_EQ(started.size(), 8u);
    EXPECT_EQ(started[7], 7);

    gates.open_all();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(results[static_cast<size_t>(i)].get(), i * i);
}

TEST(ThreadPool, ThrowingTaskKeepsItsWorkerAndReachesTheFuture)
{
    ThreadPool pool(1);
    std::future<std::thread::id> first = pool.commit([] { return std::this_thread::get_id(); });
    std::future<void> bad = pool.commit([] { throw std::runtime_error("task failed"); });
    std::future<std::thread::id> after = pool.commit([] { return std::this_thread::get_id(); });
    try {
        bad.get();
        ADD_FAILURE() << "the exception must reach the future";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task failed");
    }
    ASSERT_EQ(after.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(after.get(), first.get()); // the same worker went on

    // Arguments are bound as copies and reach the callable as lvalues, as with std::bind.
    EXPECT_EQ(pool.commit([](int& v) { return ++v; }, 41).get(), 42);
}

TEST(ThreadPool, CommitAfterStopThrowsAndRunningTasksOutliveThePool)
{
    Gates gates(1);
    std::future<std::string> running;
    {
        ThreadPool pool(2);
        running = pool.commit([&gates] {
            gates.enter_and_wait(0);
            return std::string("finished");
        });
        ASSERT_EQ(gates.wait_started(1).size(), 1u);
        pool.stop();
        try {
            pool.commit([] {});
            ADD_FAILURE() << "commit after stop must throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "commit on ThreadPool is stopped.");
        }
    } // destroyed while its task still runs
    gates.open(0);
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(running.get(), "finished");
}

// When the system refuses a thread, the workers already started are stopped and
// joined (a joinable std::thread left behind would abort the process) and the
// system error for an unavailable resource reaches the caller. Run in a child
// process whose address space is capped just above its current size, so that only
// a few 8 MiB thread stacks fit. Exit codes: 0 as expected, 2 another error,
// 3 the cap did not bite, 4 the cap could not be set.
[[noreturn]] static void start_pool_with_capped_address_space()
{
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t cap = static_cast<rlim_t>(pages) * 4096 + (20u << 20);
    const rlimit lim{cap, cap};
    if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(4);
    try {
        ThreadPool pool(16);
        std::_Exit(3);
    } catch (const std::system_error& e) {
        std::_Exit(e.code() == std::errc::resource_unavailable_try_again ? 0 : 2);
    }
}

TEST(ThreadPoolDeathTest, FailedThreadStartJoinsStartedWorkersAndRethrows)
{
    EXPECT_EXIT(start_pool_with_capped_address_space(), ::testing::ExitedWithCode(0), "");
}
