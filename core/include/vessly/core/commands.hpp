#pragma once

// The clip and settings commands. Each takes the DbState lock for its store work and answers a
// value or an error text: kPoisonedLockText for a broken lock, a store error's display text, or the
// texts named per function. Thread-safety: any thread; the lock serialises store work.

#include <chrono>
#include <cstdint>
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

// Deletes the oldest unpinned clips (by the store's creation time) beyond history_size. The caller
// holds the lock. Answers the number deleted. Errors: store errors, "Failed to deserialize settings".
[[nodiscard]] Result<std::uint64_t> enforce_history_limit(const stashd::SqliteStashStore& store);

// Runs enforce_history_limit once on a detached thread; results go to the log only. Ends the
// process with "failed to spawn thread" when no thread can be started. db must outlive the thread.
void spawn_enforce_history_limit(DbState& db) noexcept;

// Without search: up to limit clips, newest first by first save, then every pinned clip not among
// them, newest first by first save as well (so the answer always holds every pinned clip). With
// search (any text): the store's best hits, then newest first by createdAt. Errors: "Failed to
// deserialize clip: ..." (search only; the plain listing leaves unreadable clips out).
[[nodiscard]] Result<std::vector<ClipEntry>> get_clips(DbState& db, const std::optional<std::string>& search,
                                                       std::optional<std::uint64_t> limit);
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

// Puts a clip's text on the clipboard and refreshes its createdAt. Answers "Copied".
// Errors: "Clip not found: {id}", "Failed to deserialize clip: ...", the clipboard's error text.
[[nodiscard]] Result<std::string> copy_clip(DbState& db, ClipboardWriter& clipboard, std::string_view clip_id);

// As copy_clip, then hands the focus back to the window the user came from (panel may be null),
// waits paste_delay and types the paste keystroke. Answers "Pasted". Errors: as copy_clip, and the
// key synthesiser's text.
[[nodiscard]] Result<std::string> paste_clip(DbState& db, ClipboardWriter& clipboard, KeySynthesizerFactory& keys,
                                             PanelControl* panel, std::string_view clip_id,
                                             std::chrono::milliseconds paste_delay = std::chrono::milliseconds(50));

}  // namespace vessly::core
