#pragma once
// ThreadPool: a fixed set of worker threads serving one first-in, first-out queue of
// tasks, so that long actions of a window run off the GUI thread. No priorities, no
// cancellation; tasks report back through the report hub, never by return value
// (the callers drop the futures).
//
// The workers share the queue, its lock and the flags with the pool through a
// shared_ptr: a pool destroyed (or stopped) while tasks run detaches its workers, and
// each of them ends safely after its current task.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

class ThreadPool {
public:
    static constexpr unsigned kMaxWorkers = 16;

    // Starts min(size, 16) workers (none for 0: tasks then stay queued). When a
    // thread cannot be started, the workers already started are stopped and joined
    // and the std::system_error is rethrown.
    explicit ThreadPool(unsigned short size);
    // Stops the pool (see stop()).
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues f(args...) (arguments copied) and wakes one worker. An exception of the
    // task is stored in the returned future, never raised on the worker. Throws
    // std::runtime_error("commit on ThreadPool is stopped.") once the pool is stopped.
    template <class F, class... Args>
    auto commit(F&& f, Args&&... args) -> std::future<std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>>;

    // Ends the pool: no further commit is accepted, waiting workers are woken and all
    // workers are detached without waiting for running tasks. A worker that wakes with
    // tasks still queued runs at most one more of them. Repeated calls do nothing.
    void stop();

    // Number of worker threads started.
    std::size_t size() const { return workers_.size(); }
    // Number of workers not running a task at the moment.
    int idleCount() const { return state_->idleThreads.load(); }

private:
    struct State {
        std::queue<std::function<void()>> tasks;
        std::mutex queueMutex;
        std::condition_variable taskReady;
        std::atomic<bool> running{true};
        std::atomic<int> idleThreads{0};
    };

    static void workerLoop(std::shared_ptr<State> state);

    std::vector<std::thread> workers_;
    std::shared_ptr<State> state_;
};

template <class F, class... Args>
auto ThreadPool::commit(F&& f, Args&&... args)
    -> std::future<std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>>
{
    using Result = std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>;
    if (!state_->running.load()) throw std::runtime_error("commit on ThreadPool is stopped.");
    auto task = std::make_shared<std::packaged_task<Result()>>(
        [fn = std::decay_t<F>(std::forward<F>(f)),
         tup = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...)]() mutable -> Result {
            return std::apply(fn, tup);
        });
    std::future<Result> future = task->get_future();
    {
        std::lock_guard<std::mutex> lock(state_->queueMutex);
        // Checked again under the lock: a task queued after stop() might never run.
        if (!state_->running.load()) throw std::runtime_error("commit on ThreadPool is stopped.");
        state_->tasks.emplace([task] { (*task)(); });
    }
    state_->taskReady.notify_one();
    return future;
}
