#include "commands/store_worker.hpp"

#include "vessly/core/log.hpp"

namespace vessly::core::detail {

StoreWorker::StoreWorker() {
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::exception& e) {
        fatal("failed to spawn thread", e.what());
    }
}

StoreWorker::~StoreWorker() { drain(); }

bool StoreWorker::post(Job& job) noexcept {
    try {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return false;
        m_jobs.push_back(std::move(job));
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
    if (m_thread.joinable() && !on_worker_thread()) m_thread.join();
}

void StoreWorker::run() noexcept {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            log_error("Store job failed", {{"error", e.what()}});
        } catch (...) {
            log_error("Store job failed");
        }
    }
}

}  // namespace vessly::core::detail
