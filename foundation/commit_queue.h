#pragma once
// Durable commits made beside the work that follows them. A run that writes product sets
// one after another (a pair's products, then the next pair's) hands each set to the queue
// with the record that vouches for it; the queue's own thread commits the set - its files
// written through to the disk, renamed into place - and then writes the record, in the
// order the sets were handed over, while the run computes the next one. A run thus takes
// the longer of its computing time and its disk time, not their sum.
//
// Every rule of the commit holds: a record is written only after its own set's commit has
// returned (its files on the disk); a set replaces the earlier files as one; a kill leaves
// at most the sets in flight unrecorded, each whole or rolled back by the next run. Once a
// set or a record fails, nothing queued after it is committed or recorded (those sets'
// temporaries are removed), and the failure is thrown to the run by its next call.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/pending_files.h"

class CommitQueue {
public:
    // `inFlight`: how many sets may wait or be committed at once before commit() waits for
    // the oldest (1: the previous set is committed while the next is computed).
    explicit CommitQueue(std::size_t inFlight = 1);
    // Waits for everything queued: what was handed over is committed and recorded unless
    // a failure came first. Failures are not thrown here (call finish() for them).
    ~CommitQueue();
    CommitQueue(const CommitQueue&) = delete;
    CommitQueue& operator=(const CommitQueue&) = delete;

    // Hands over `set` (every file written and closed) to be committed, then `record` to be
    // run; `onFailure` runs, on the queue's thread, instead of `record` when the set is not
    // committed (it failed, or something before it did). Throws the first failure of what
    // was queued before (`set` is then dropped and its temporaries removed), after waiting
    // while `inFlight` sets are queued.
    void commit(PendingFiles&& set, std::function<void()> record = {}, std::function<void()> onFailure = {});
    // Queues `job` (a record with no set of its own, such as a pair taken off a done-list
    // before it is made again) to run after everything queued before it.
    void then(std::function<void()> job);
    // Throws the first failure of what was queued, without waiting.
    void check();
    // Waits until everything queued is committed and recorded; throws the first failure.
    void finish();
    // How many sets and jobs were queued so far; finish(count) waits for the first `count`
    // of them alone (the sets a later step reads, not those queued after them).
    std::size_t queued();
    void finish(std::size_t count);

private:
    struct Job {
        std::unique_ptr<PendingFiles> set;
        std::function<void()> record, onFailure;
    };
    void push(Job job);
    void run();
    void throwIfFailed(std::unique_lock<std::mutex>& lock);

    const std::size_t inFlight_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::size_t queued_ = 0, done_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};
