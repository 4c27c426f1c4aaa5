/*
 * A single worker thread drains a deque of jobs guarded by one mutex, with one condition variable
 * signalled on every change. Producers call push(), which waits while inFlight_ jobs are queued.
 * The worker commits each set, then runs its record, keeps the first failure, and pops and counts
 * the job. Callers learn of a failure from their next call through throwIfFailed.
 */
#include "foundation/commit_queue.h"

#include <utility>

// thread_ is declared last, so every member run() reads is constructed before the thread starts.
// An inFlight of 0 is raised to 1.
CommitQueue::CommitQueue(std::size_t inFlight) : inFlight_(inFlight < 1 ? 1 : inFlight), thread_([this] { run(); }) {}

CommitQueue::~CommitQueue()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag is set under the lock so the worker cannot miss the wake-up. run() still drains
        // the remaining jobs before returning, so join() waits for them.
        stopping_ = true;
        changed_.notify_all();
    }
    thread_.join();
}

void CommitQueue::throwIfFailed(std::unique_lock<std::mutex>& lock)
{
    if (!failure_) return;
    // The exception is copied and the mutex released before rethrowing, so it unwinds without
    // holding the lock.
    const std::exception_ptr failure = failure_;
    lock.unlock();
    std::rethrow_exception(failure);
}

void CommitQueue::push(Job job)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A job stays in the deque while it is being committed. With inFlight 1, a second commit
    // therefore waits until the first has been popped. A failure also ends the wait, so the caller
    // gets the error instead of blocking.
    changed_.wait(lock, [this] { return failure_ || jobs_.size() < inFlight_; });
    throwIfFailed(lock);
    jobs_.push_back(std::move(job));
    // The count covers both sets and then() jobs, in the same order the worker finishes them,
    // which is what finish(count) compares against.
    ++queued_;
    changed_.notify_all();
}

void CommitQueue::commit(PendingFiles&& set, std::function<void()> record, std::function<void()> onFailure)
{
    Job job;
    job.set = std::make_unique<PendingFiles>(std::move(set));
    job.record = std::move(record);
    job.onFailure = std::move(onFailure);
    push(std::move(job));
}

void CommitQueue::then(std::function<void()> job)
{
    Job j;
    j.record = std::move(job);
    push(std::move(j));
}

void CommitQueue::check()
{
    std::unique_lock<std::mutex> lock(mutex_);
    throwIfFailed(lock);
}

void CommitQueue::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The worker keeps popping jobs after a failure, so this wait ends even then.
    changed_.wait(lock, [this] { return jobs_.empty(); });
    throwIfFailed(lock);
}

std::size_t CommitQueue::queued()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return queued_;
}

void CommitQueue::finish(std::size_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Jobs finish in queue order, so done_ >= count means the first `count` jobs are done.
    changed_.wait(lock, [this, count] { return done_ >= count || failure_; });
    throwIfFailed(lock);
}

void CommitQueue::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // The loop ends only on an empty deque, so stopping drains everything queued first.
        if (jobs_.empty()) return; // stopping, everything done
        // push_back on a deque keeps references to existing elements valid, so this reference
        // survives producers pushing while the lock is released.
        Job& job = jobs_.front();
        const bool failed = static_cast<bool>(failure_);
        lock.unlock();
        // The set and its record, or, after a failure, the set's temporaries removed.
        std::exception_ptr error;
        try {
            if (!failed) {
                // The record runs only after commit() has returned, and is skipped when commit()
                // throws.
                if (job.set) job.set->commit();
                if (job.record) job.record();
            }
        } catch (...) {
            error = std::current_exception();
        }
        // onFailure runs both when this job failed and when an earlier job had already failed.
        if ((failed || error) && job.onFailure) {
            try {
                job.onFailure();
            } catch (...) {
                // The set's own failure is the one to report.
            }
        }
        // The set is destroyed before the lock is taken again, so its cleanup does not block
        // producers.
        job.set.reset();
        lock.lock();
        // Only the first failure is kept; later jobs never run their work, so they add no new
        // error.
        if (error && !failure_) failure_ = error;
        jobs_.pop_front();
        ++done_;
        changed_.notify_all();
    }
}
