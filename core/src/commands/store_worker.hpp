#pragma once

// The one thread that runs the store work of page commands, in the order they came.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vessly::core::detail {

// A first-in first-out queue of jobs and the thread that runs them one after another, with one
// chore for its quiet moments: once the queue has stayed empty for idle_delay after a job, it runs
// on_idle (once, until the next job); a job that arrives meanwhile puts it off again. A drain runs
// the chore after the last job when it was still due.
// Thread-safety: post() from any thread; drain() from any thread but the worker's own.
class StoreWorker {
public:
    using Job = std::function<void()>;

    // Starts the thread. Ends the process with "failed to spawn thread" when it cannot start.
    StoreWorker(std::chrono::milliseconds idle_delay, Job on_idle);
    StoreWorker() : StoreWorker(std::chrono::milliseconds(0), nullptr) {}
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
    void run_one(Job& job, const char* what) noexcept;

    const std::chrono::milliseconds m_idle_delay;
    const Job m_on_idle;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    bool m_idle_due = false;  // a job ran since on_idle last did
    std::thread m_thread;
};

}  // namespace vessly::core::detail
