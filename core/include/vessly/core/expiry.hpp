#pragma once

// Forgetting old clips: with the setting forgetAfterSeconds above zero, unpinned clips whose last
// use (createdAt, which every copy and paste of the clip moves to now) is older than that are
// deleted, in one store transaction, the way a user's delete removes them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vessly/core/db_state.hpp"

namespace vessly::core {

// Deletes the expired clips as of `now` and answers how many. Clips whose body or createdAt does
// not read are kept (nothing is deleted on a guess). Logs the count only, never content.
// Errors: "Failed to deserialize settings: ...", store errors. Thread-safety: any thread; takes the
// DbState lock.
[[nodiscard]] Result<std::uint64_t> expire_clips(DbState& db, std::chrono::system_clock::time_point now);

// The instant an RFC 3339 time stamp names ("2026-01-31T09:15:02.417+00:00", "…Z", any offset),
// or nothing when it does not read. Pure.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text) noexcept;

}  // namespace vessly::core
