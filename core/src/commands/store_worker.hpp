#pragma once

// The one thread that runs the store work of page commands, in the order they came.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vessly::core::detail {

// A first-in first-out queue of jobs and the thread that runs them one after another.
// Thread-safety: post() from any thread; drain() from any thread but the worker's own.
class StoreWorker {
public:
    using Job = std::function<void()>;

    // Starts the thread. Ends the process with "failed to spawn thread" when it cannot start.
    StoreWorker();
    // Drains.
    ~StoreWorker();
    StoreWorker(const StoreWorker&) = delete;
    StoreWorker& operator=(const StoreWorker&) = delete;

    // Queues job behind the jobs already queued. False once draining has begun: the job is then
    // handed back untouched (still in `job`) for the caller to answer or run.
    [[nodiscard]] bool post(Job& job) noexcept;

    // Refuses new jobs, runs every job already queued and ends the thread. Returns once the last
    // job has finished. Idempotent.
    void drain() noexcept;

    [[nodiscard]] bool on_worker_thread() const noexcept { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run() noexcept;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace vessly::core::detail
