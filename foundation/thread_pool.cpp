/*
 * Runs queued tasks on worker threads that each hold a shared_ptr to the pool's State, so the
 * queue, lock and flags outlive a pool that detaches them. commit pushes a task under queueMutex
 * and wakes one worker, and workerLoop pops and runs tasks until running is cleared.
 */
#include "foundation/thread_pool.h"

#include <system_error>

ThreadPool::ThreadPool(unsigned short size) : state_(std::make_shared<State>())
{
    try {
        while (workers_.size() < kMaxWorkers && workers_.size() < size) {
            workers_.emplace_back(&ThreadPool::workerLoop, state_);
            ++state_->idleThreads;
        }
    } catch (...) {
        // Never leave started workers behind (a joinable std::thread in a destroyed
        // vector would terminate the process).
        {
            std::lock_guard<std::mutex> lock(state_->queueMutex);
            state_->running = false;
        }
        state_->taskReady.notify_all();
        for (std::thread& t : workers_)
            if (t.joinable()) t.join();
        throw;
    }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(state_->queueMutex);
        // exchange clears running and returns the old value, so only a repeated call, with no
        // workers left, returns early.
        if (!state_->running.exchange(false) && workers_.empty()) return;
    }
    state_->taskReady.notify_all();
    for (std::thread& t : workers_)
        if (t.joinable()) t.detach();
    workers_.clear();
}

void ThreadPool::workerLoop(std::shared_ptr<State> state)
{
    while (state->running.load()) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(state->queueMutex);
            // The predicate covers spurious wakeups and a notify sent before this worker began
            // waiting.
            state->taskReady.wait(lock, [&] { return !state->running.load() || !state->tasks.empty(); });
            // With running cleared but tasks still queued, the worker takes one more task, and the
            // loop test then ends it.
            if (!state->running.load() && state->tasks.empty()) return;
            task = std::move(state->tasks.front());
            state->tasks.pop();
        }
        --state->idleThreads;
        try {
            task(); // the packaged task keeps the task's own exception
        } catch (...) {
        }
        ++state->idleThreads;
    }
}
