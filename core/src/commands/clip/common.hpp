#pragma once

// Helpers shared by the clip and settings commands.

#include <string>

#include <stashd/sqlite_store.hpp>

#include "vessly/core/db_state.hpp"
#include "vessly/core/records.hpp"

namespace vessly::core::detail {

inline constexpr const char* kClipsCollection = "clips";
inline constexpr const char* kSettingsCollection = "settings";
inline constexpr const char* kSettingsId = "user";

// The clip body members that order every listing: pinned or not, then the last use, each under
// either spelling records have used (as declared in store_open_options).
inline constexpr const char* kPinnedMember = "isPinned|is_pinned";
inline constexpr const char* kLastUseMember = "createdAt|created_at";

// The walk over the pinned or the unpinned clips by last use, newest or oldest first. The store
// walks the last-use index declared in store_open_options.
[[nodiscard]] stashd::MemberOrder clips_by_last_use(bool pinned, bool newest_first, std::uint64_t limit);

// The stored settings, or the defaults when none were ever saved.
// Errors: a store error's display text, "Failed to deserialize settings: ...".
[[nodiscard]] Result<Settings> load_settings(const stashd::SqliteStashStore& store);

// Looks a clip up and reads it. Errors: store text, "Clip not found: {id}", "Failed to deserialize clip".
[[nodiscard]] Result<ClipEntry> find_clip(const stashd::SqliteStashStore& store, std::string_view clip_id);

// Runs enforce_history_limit once under the lock and notes its deletions for the next settle; the
// outcome goes to the log only. Any thread.
void run_history_limit_pass(DbState& db) noexcept;

[[nodiscard]] inline std::string clip_not_found(std::string_view clip_id) {
    return "Clip not found: " + std::string(clip_id);
}

}  // namespace vessly::core::detail
