#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <stashd/sqlite_store.hpp>

#include "vessly/core/ports.hpp"

namespace vessly::core {

// How every part of the program opens the store (the listings depend on its body index). A clip is found by its content and its source
// application (both spellings records have used), never by its other members: their names and
// values ("createdAt", "true", "2026") would match every clip. Every connection to one database
// must pass the same list, or each open rebuilds the index.
[[nodiscard]] inline stashd::OpenOptions store_open_options() {
    stashd::OpenOptions options;
    options.index_text = {stashd::IndexedCollection{"clips", {"content", "sourceApp", "source_app"}}};
    // Every listing walks one index: pinned and unpinned clips apart, each by last use (both
    // spellings records have used).
    options.body_indexes = {stashd::BodyIndex{"clips_last_use", {"isPinned|is_pinned", "createdAt|created_at"}}};
    return options;
}

[[nodiscard]] inline stashd::Result<stashd::SqliteStashStore> open_store(const std::filesystem::path& path) {
    return stashd::SqliteStashStore::open(path, store_open_options());
}

// The answer of every lock attempt once an earlier holder failed inside.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";
// The answer of every lock attempt once the store was closed (the program is quitting).
inline constexpr std::string_view kStoreClosedText = "The store is closed";

// The process's one store behind one lock. When an exception unwinds out of a critical section, the
// lock is marked broken for good, because the store work it guarded may have stopped half-way;
// every later lock attempt then answers kPoisonedLockText.
//
// A DbState may start before its store is open (the program opens it on the store worker, off the
// main thread): until open() or fail_open(), every lock attempt waits.
//
// Deleted words stay in the full-text index's segments until a merge rewrites them, and deleted
// rows stay in the write-ahead log until a checkpoint. That merge is a rewrite of the whole index
// (seconds in a long history), so a deletion only notes that the store needs settling; settle()
// does the work once for every deletion since the last one, and close() does it before closing.
// Thread-safety: every member may be called from any thread.
class DbState {
public:
    explicit DbState(stashd::SqliteStashStore store) : m_store(std::move(store)), m_opening(false) {}
    // A store that is still being opened: lock attempts wait for open() or fail_open().
    DbState() = default;
    // Settles and closes, as close() does.
    ~DbState() { close(); }
    DbState(const DbState&) = delete;
    DbState& operator=(const DbState&) = delete;

    // Holds the lock while it lives; gives access to the store.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_state(std::exchange(other.m_state, nullptr)),
              m_lock(std::move(other.m_lock)),
              m_exceptions(other.m_exceptions) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (m_state != nullptr && std::uncaught_exceptions() > m_exceptions) {
                m_state->m_poisoned.store(true);
            }
        }

        [[nodiscard]] const stashd::SqliteStashStore& store() const noexcept { return *m_state->m_store; }
        const stashd::SqliteStashStore* operator->() const noexcept { return &*m_state->m_store; }
        const stashd::SqliteStashStore& operator*() const noexcept { return *m_state->m_store; }

    private:
        friend class DbState;
        Guard(DbState& state, std::unique_lock<std::mutex> lock)
            : m_state(&state), m_lock(std::move(lock)), m_exceptions(std::uncaught_exceptions()) {}

        DbState* m_state;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    // Waits for the store to be open, then for the lock. Errors: kPoisonedLockText when the lock is
    // broken, the open's error text after fail_open(), kStoreClosedText after close().
    [[nodiscard]] Result<Guard> lock() {
        std::unique_lock<std::mutex> held(m_mutex);
        m_opened.wait(held, [this] { return !m_opening; });
        if (m_poisoned.load()) {
            return std::unexpected(std::string(kPoisonedLockText));
        }
        if (!m_store) {
            return std::unexpected(m_open_error.empty() ? std::string(kStoreClosedText) : m_open_error);
        }
        return Guard(*this, std::move(held));
    }

    // Hands over the store of a DbState made empty and wakes the waiting lock attempts. Once only.
    void open(stashd::SqliteStashStore store) noexcept;
    // Ends the wait of a DbState made empty without a store: every lock attempt answers error.
    void fail_open(std::string error) noexcept;

    // Notes that rows were deleted: the next settle() merges the full-text index and checkpoints.
    // Cheap; call it under the lock, right after the deletion.
    void note_deletions() noexcept { m_unsettled.store(true); }
    // Notes that the history limit removed clips: the next settle() only checkpoints. A trim comes
    // with nearly every save of a full history, and a merge of the whole index after each would cost
    // far more than the save; the trimmed words leave the index with the next merge.
    void note_trim() noexcept { m_wal_unsettled.store(true); }
    [[nodiscard]] bool needs_settling() const noexcept { return m_unsettled.load() || m_wal_unsettled.load(); }

    // When deletions were noted: merges the full-text index, so that it no longer holds the deleted
    // words, and checkpoints the write-ahead log, so that neither file keeps the deleted text.
    // Answers whether it did, and logs "Store settled" when it did. Failures are logged only: the
    // deletions stand either way. Waits for the lock; does nothing while the store is still opening.
    bool settle() noexcept;

    // Waits for the work in progress, settles (without a log line: the program's last line is its
    // own), then destroys the store, which closes its connection (and with it the write-ahead log). Threads that still hold a reference keep a
    // valid object whose lock answers kStoreClosedText. Idempotent.
    void close() noexcept;

    // Runs f(store) under the lock. f returns a Result<T>; the answer is that result, or
    // kPoisonedLockText when the lock is broken. An exception from f breaks the lock and propagates.
    template <class F>
    auto with_store(F&& f) -> std::invoke_result_t<F, const stashd::SqliteStashStore&> {
        auto guard = lock();
        if (!guard) {
            return std::unexpected(std::move(guard.error()));
        }
        return std::forward<F>(f)(guard->store());
    }

    [[nodiscard]] bool is_poisoned() const noexcept { return m_poisoned.load(); }

private:
    // Under the lock, with the store open.
    void settle_locked() noexcept;

    std::mutex m_mutex;
    std::condition_variable m_opened;
    std::atomic<bool> m_poisoned{false};
    std::atomic<bool> m_unsettled{false};
    std::atomic<bool> m_wal_unsettled{false};
    std::optional<stashd::SqliteStashStore> m_store;
    bool m_opening = true;
    std::string m_open_error;
};

}  // namespace vessly::core
