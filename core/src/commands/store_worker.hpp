#pragma once

// The one thread that runs the store work of page commands, in the order they came.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>

namespace vessly::core::detail {

// A first-in first-out queue of jobs and the thread that runs them one after another, with one
// chore for its quiet moments: once no job has come for idle_delay after a job, it runs on_idle
// (once, until the next job); a job that arrives meanwhile puts it off again, except a background
// job, which only makes the chore due (a pass every second must not put it off for ever). A drain
// does not run it: whoever drains finishes the work of the chore.
// Thread-safety: post() from any thread; drain() from any thread but the worker's own.
class StoreWorker {
public:
    using Job = std::function<void()>;

    // Starts the thread. Ends the process with "failed to spawn thread" when it cannot start.
    StoreWorker(std::chrono::milliseconds idle_delay, Job on_idle);
    // Drains.
    ~StoreWorker();
    StoreWorker(const StoreWorker&) = delete;
    StoreWorker& operator=(const StoreWorker&) = delete;

    // Queues job behind the jobs already queued. False once draining has begun: the job is then
    // handed back untouched (still in `job`) for the caller to answer or run.
    [[nodiscard]] bool post(Job& job, bool background = false) noexcept;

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
    std::deque<std::pair<Job, bool>> m_jobs;  // each job, and whether it is a background one
    bool m_stopping = false;
    // Set while on_idle is due: when it runs unless a job other than a background one comes first.
    std::optional<std::chrono::steady_clock::time_point> m_idle_at;
    std::thread m_thread;
};

}  // namespace vessly::core::detail
