#pragma once

// The clip and settings commands. Each takes the DbState lock for its store work and answers a
// value or an error text: kPoisonedLockText for a broken lock, a store error's display text, or the
// texts named per function. Thread-safety: any thread; the lock serialises store work.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <stashd/sqlite_store.hpp>

#include "vessly/core/db_state.hpp"
#include "vessly/core/ports.hpp"
#include "vessly/core/records.hpp"

namespace vessly::core {

inline constexpr std::uint64_t kDefaultClipsLimit = 200;

// Stores a new clip under its hash-derived id, or refreshes the createdAt of the stored clip with
// that id (nothing else of it changes). Errors: "Failed to deserialize clip: ...",
// "Failed to deserialize settings: ..." (a new clip while the stored settings do not read).
[[nodiscard]] Result<ClipEntry> save_clip(DbState& db, std::string_view content, std::string_view content_type,
                                          std::optional<std::string> source_app);

// Moves a clip's createdAt to now. Never fails: problems are logged as warnings.
void bump_clip_timestamp(DbState& db, std::string_view clip_id) noexcept;

// Deletes the least recently used unpinned clips beyond history_size. The caller
// holds the lock. Answers the number deleted. Errors: store errors, "Failed to deserialize settings".
[[nodiscard]] Result<std::uint64_t> enforce_history_limit(const stashd::SqliteStashStore& store);

// Runs enforce_history_limit once on a detached thread; results go to the log only. Ends the
// process with "failed to spawn thread" when no thread can be started. db must outlive the thread.
void spawn_enforce_history_limit(DbState& db) noexcept;

// Where a page of the listing ended: its last clip's createdAt and id.
struct ClipPosition {
    std::string created_at;
    std::string id;
};

// Every listing goes by last use (a clip's createdAt, newest first, then id, descending).
// Without search or before: every pinned clip, then the `limit` most recently used unpinned ones.
// With before: the next `limit` unpinned clips after that position (no pinned ones); fewer than
// `limit` means the end. Clips saved or used meanwhile never make a page skip or repeat one that
// was not used. With search: the clips of search_clips. Clip bodies that do not read are left out.
// Each clip's content is only its first kListedChars characters (preview_json makes the answer);
// get_clip_content reads the whole text.
[[nodiscard]] Result<std::vector<ClipEntry>> get_clips(DbState& db, const std::optional<std::string>& search,
                                                       std::optional<std::uint64_t> limit,
                                                       const std::optional<ClipPosition>& before = std::nullopt);

inline constexpr std::uint64_t kMaxSearchLimit = 1000;

struct ClipSearch {
    std::vector<ClipEntry> clips;
    std::uint64_t total = 0;  // matching clips in the whole history, pinned ones included
};

// Every word of the query is found as a word or word prefix of a clip (never read as query
// syntax). At most `limit` clips (200 when none, at most kMaxSearchLimit): the pinned matches,
// then those whose content holds the whole query (ASCII letters in either case), then the rest,
// each group by last use. A query that can find nothing (blank, no two letters or digits) answers
// no clips and a total of 0. Contents are cut as get_clips cuts them.
[[nodiscard]] Result<ClipSearch> search_clips(DbState& db, std::string_view query, std::optional<std::uint64_t> limit);

struct ClipCount {
    std::uint64_t total = 0;
    std::uint64_t pinned = 0;
};

// The number of clips and of pinned clips, counted in the store's indexes.
[[nodiscard]] Result<ClipCount> count_clips(DbState& db);

// Errors: "Clip not found: {id}", "Failed to deserialize clip: ...".
[[nodiscard]] Result<std::string> get_clip_content(DbState& db, std::string_view clip_id);
// Errors: "Clip not found: {id}", "Failed to deserialize clip: ...", the JSON writer's text.
[[nodiscard]] Result<ClipEntry> toggle_pin(DbState& db, std::string_view clip_id);
// Answers "Deleted". Errors: "Clip not found: {id}".
[[nodiscard]] Result<std::string> delete_clip(DbState& db, std::string_view clip_id);
// Deletes every clip that reads, pinned ones too, in one transaction (all or none). Answers
// "History cleared".
[[nodiscard]] Result<std::string> clear_history(DbState& db);

// Errors: "Failed to deserialize settings: ...".
[[nodiscard]] Result<Settings> get_settings(DbState& db);
// Stores the settings, then applies the history limit in the same critical section. Answers the
// settings given. Errors: the writer's text, the history limit's errors (the settings stay stored).
[[nodiscard]] Result<Settings> update_settings(DbState& db, const Settings& new_settings);

// Where the steps of copy_clip and paste_clip run: the desktop steps on `main`, the refresh of the
// clip's time through `store` (the store worker's queue; it runs the job it is given, at once when
// it has no queue).
struct CopyPasteRunners {
    MainExecutor& main;
    std::function<void(std::function<void()>)> store;
};
using TextDone = std::function<void(Result<std::string>)>;

// Puts a clip's text on the clipboard and refreshes its createdAt. The clip is read on the calling
// thread (the store worker), the clipboard written through run.main, the time refreshed through
// run.store; done then receives "Copied" there. Errors reach done on the thread that met them:
// "Clip not found: {id}", "Failed to deserialize clip: ...", the clipboard's error text.
void copy_clip(DbState& db, ClipboardWriter& clipboard, CopyPasteRunners run, std::string clip_id,
               TextDone done) noexcept;

// As copy_clip; after the clipboard write, still on the main thread, hands the focus back to the
// window the user came from (panel may be null), then types the paste keystroke in a later main
// task once paste_delay has passed (the main loop keeps running meanwhile), then refreshes the time
// through run.store and answers "Pasted". Errors: as copy_clip, and the key synthesiser's text.
void paste_clip(DbState& db, ClipboardWriter& clipboard, KeySynthesizerFactory& keys, PanelControl* panel,
                CopyPasteRunners run, std::string clip_id, TextDone done,
                std::chrono::milliseconds paste_delay = std::chrono::milliseconds(50)) noexcept;

// The same with every step on the calling thread (paste_delay slept), for callers without an
// event loop.
[[nodiscard]] Result<std::string> copy_clip(DbState& db, ClipboardWriter& clipboard, std::string_view clip_id);
[[nodiscard]] Result<std::string> paste_clip(DbState& db, ClipboardWriter& clipboard, KeySynthesizerFactory& keys,
                                             PanelControl* panel, std::string_view clip_id,
                                             std::chrono::milliseconds paste_delay = std::chrono::milliseconds(50));

}  // namespace vessly::core
