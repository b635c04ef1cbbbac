#pragma once

// The whole history as JSON lines, out and back in. One line per clip, oldest first by first save:
//   {"content":"...","contentType":"text","sourceApp":"XTerm","pinned":false,
//    "createdAt":"2026-12-16T09:30:00.123+00:00","firstSavedAt":"2026-12-01T08:00:00.000Z"}
// createdAt is the clip's last use (save or copy), firstSavedAt the store's time of its first save.
// Thread-safety: any thread; both take the DbState lock for their store work.

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "vessly/core/db_state.hpp"
#include "vessly/core/ports.hpp"
#include "vessly/core/records.hpp"

namespace vessly::core {

// Calls write with each line (newline included). Errors: store texts, "Failed to deserialize clip:
// ...", the JSON writer's text.
[[nodiscard]] Result<std::uint64_t> export_history(DbState& db, const std::function<void(std::string_view)>& write);

struct ImportSummary {
    std::uint64_t added = 0;
    std::uint64_t already_present = 0;  // same content as a stored clip: left as stored
    std::uint64_t too_large = 0;        // larger than the settings' maxClipBytes: left out
};

// Reads every line first (a bad line stops the import before anything is written), then stores
// each clip whose content is not yet stored, keeping its createdAt, pin and source application;
// first-save times are the time of the import, in the order of the lines. The history limit is
// applied afterwards. Errors: "line N: ..." for a line that does not read, store texts.
[[nodiscard]] Result<ImportSummary> import_history(DbState& db, std::istream& in);

// Pins or unpins a clip; a clip already in that state is left as it is. Answers the clip.
// Errors: "Clip not found: {id}", "Failed to deserialize clip: ...", store texts.
[[nodiscard]] Result<ClipEntry> set_pinned(DbState& db, std::string_view clip_id, bool pinned);

}  // namespace vessly::core
