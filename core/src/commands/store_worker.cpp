/*
 * Runs queued jobs one at a time on a single thread and fits one idle chore into the gaps. post()
 * appends under the mutex and wakes run(), which takes a job out under that lock but executes it
 * with the lock released. drain() sets the stop flag, and the loop ends only once the queue is
 * empty.
 */
#include "commands/store_worker.hpp"

#include "vessly/core/log.hpp"

namespace vessly::core::detail {

StoreWorker::StoreWorker(std::chrono::milliseconds idle_delay, Job on_idle)
    : m_idle_delay(idle_delay), m_on_idle(std::move(on_idle)) {
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::exception& e) {
        fatal("failed to spawn thread", e.what());
    }
}

StoreWorker::~StoreWorker() { drain(); }

bool StoreWorker::post(Job& job, bool background) noexcept {
    try {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return false;
        m_jobs.emplace_back(std::move(job), background);
    } catch (...) {
        return false;
    }
    m_wake.notify_one();
    return true;
}

void StoreWorker::drain() noexcept {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // A thread cannot join itself, so a call from inside a job only sets the flag.
    if (m_thread.joinable() && !on_worker_thread()) m_thread.join();
}

void StoreWorker::run() noexcept {
    const auto has_work = [this] { return m_stopping || !m_jobs.empty(); };
    for (;;) {
        Job job;
        bool idle = false;
        bool background = false;
        {
            std::unique_lock lock(m_mutex);
            if (m_idle_at && m_on_idle) {
                idle = !m_wake.wait_until(lock, *m_idle_at, has_work);
            } else {
                m_wake.wait(lock, has_work);
            }
            if (!idle && m_jobs.empty()) return;  // draining, and every job has run
            if (idle) {
                // Cleared before the chore runs, so it does not repeat until another job sets a
                // time.
                m_idle_at.reset();
                job = m_on_idle;
            } else {
                job = std::move(m_jobs.front().first);
                background = m_jobs.front().second;
                m_jobs.pop_front();
            }
        }
        run_one(job, idle ? "Store idle work failed" : "Store job failed");
        if (!idle) {
            // Counted from the end of the job: a long one is no quiet moment.
            std::lock_guard lock(m_mutex);
            // With a delay of 500 ms, an ordinary job ending at 1000 sets 1500. A background job
            // ending at 1200 leaves that alone; an ordinary one moves it to 1700.
            if (!background || !m_idle_at) m_idle_at = std::chrono::steady_clock::now() + m_idle_delay;
        }
    }
}

void StoreWorker::run_one(Job& job, const char* what) noexcept {
    try {
        job();
    } catch (const std::exception& e) {
        log_error(what, {{"error", e.what()}});
    } catch (...) {
        log_error(what);
    }
}

}  // namespace vessly::core::detail
