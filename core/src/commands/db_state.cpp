/*
 * Holds the store behind one mutex from opening to closing, and tidies it after deletions. open,
 * fail_open and close each end the opening under the mutex and then wake the threads waiting on
 * m_opened.
 */
#include "vessly/core/db_state.hpp"

#include <chrono>

#include "vessly/core/log.hpp"

namespace vessly::core {

void DbState::open(stashd::SqliteStashStore store) noexcept {
    {
        std::lock_guard<std::mutex> held(m_mutex);
        // A store that arrives after close() is dropped, since the opening is already over.
        if (m_opening) m_store.emplace(std::move(store));
        m_opening = false;
    }
    m_opened.notify_all();
}

void DbState::fail_open(std::string error) noexcept {
    {
        std::lock_guard<std::mutex> held(m_mutex);
        if (m_opening) m_open_error = std::move(error);
        m_opening = false;
    }
    m_opened.notify_all();
}

bool DbState::settle() noexcept {
    // Tested once without the mutex to keep idle calls cheap, and again under it because another
    // thread may have settled meanwhile.
    if (!needs_settling()) return false;
    std::unique_lock<std::mutex> held(m_mutex);
    if (m_opening || !m_store || m_poisoned.load() || !needs_settling()) return false;
    const auto started = std::chrono::steady_clock::now();
    settle_locked();
    const auto took = std::chrono::steady_clock::now() - started;
    log_info("Store settled", {{"ms", std::chrono::duration_cast<std::chrono::milliseconds>(took).count()}});
    return true;
}

// The caller holds m_mutex and has checked that m_store is set.
void DbState::settle_locked() noexcept {
    try {
        const auto& store = *m_store;
        // When only m_wal_unsettled is set, the index merge is skipped and the checkpoint runs
        // alone.
        if (m_unsettled.load()) {
            if (auto merged = store.optimize_search_index(); !merged) {
                log_warn("Search index merge after delete failed", {{"error", merged.error().display()}});
            }
        }
        auto done = store.checkpoint();
        if (!done) {
            log_warn("Checkpoint after delete failed", {{"error", done.error().display()}});
        } else if (!*done) {
            log_debug("Checkpoint after delete left for later: another connection is busy", {});
        }
    } catch (...) {
        // Only the log lines can throw; the deletions stand either way.
    }
    m_unsettled.store(false);
    m_wal_unsettled.store(false);
}

void DbState::close() noexcept {
    {
        std::lock_guard<std::mutex> held(m_mutex);
        // Settling needs the store, so it comes before the reset.
        if (m_store && !m_poisoned.load() && needs_settling()) settle_locked();
        m_store.reset();
        m_opening = false;
    }
    m_opened.notify_all();
}

}  // namespace vessly::core
