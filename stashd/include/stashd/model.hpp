#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace stashd {

// One stored document, addressed by collection and id.
struct MemoryObject {
    std::string collection;
    std::string id;
    std::string body;           // as a rule JSON; stored verbatim, never required to be valid
    std::uint64_t version = 0;  // 0 until stored; 1 for a new key, then +1 per write
    std::string created_at;     // "%Y-%m-%dT%H:%M:%fZ"; empty until stored
    std::string updated_at;

    // An object ready to be written: version 0, empty timestamps.
    static MemoryObject create(std::string_view collection, std::string_view id, std::string body) {
        return MemoryObject{std::string(collection), std::string(id), std::move(body), 0, {}, {}};
    }

    friend bool operator==(const MemoryObject&, const MemoryObject&) = default;
};

struct ObjectKey {
    std::string collection;
    std::string id;
};

struct ListObjectsOptions {
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> offset;
    std::vector<std::pair<std::string, nlohmann::json>> filters;  // key (dotted path) = value
    std::optional<std::string> order_by;
    bool descending = false;
};

// An index over members of object bodies, declared by the program that opens the store
// (OpenOptions::body_indexes) and made at open when missing. It holds (collection, the members'
// values in the given order, id), so that list_ordered and count_where walk it instead of reading
// every body.
struct BodyIndex {
    std::string name;                  // letters, digits and "_"; the index is idx_objects_body_<name>
    // Top-level or dotted body members (letters, digits, "_", "."); "a|b" is the value of a, or of b
    // when the body has no a (one member under two spellings).
    std::vector<std::string> members;
};

// A walk over the objects of one collection in the order of a body member's value, then of the id
// (values compared as SQLite compares them: texts by their bytes). Objects whose body is not JSON
// or lacks the member are never in it.
struct MemberOrder {
    std::string collection;
    std::vector<std::pair<std::string, nlohmann::json>> equal;  // body member = value, as list_objects filters
    std::string order_by;                                       // the ordering body member
    bool descending = true;
    // Keyset paging: only objects strictly after this (order value, id) in the walk's direction.
    std::optional<std::pair<std::string, std::string>> after;
    // Only objects whose order value is below this text (whatever the direction).
    std::optional<std::string> below;
    // Only objects that this full-text query finds (read as search reads a query); a query that can
    // find nothing gives an empty walk.
    std::optional<std::string> match;
    std::uint64_t limit = 100;
};

struct PutObjectOptions {
    std::optional<std::uint64_t> expected_version;
    // No longer has an effect: the index follows an object's index text by itself and is left
    // untouched when a write does not change that text. Kept so that callers still compile.
    bool update_search_index = true;
};

struct SearchOptions {
    std::optional<std::uint64_t> limit;
    std::optional<std::vector<std::string>> collections;
    std::optional<nlohmann::json> filter;
};

struct SearchHit {
    std::string kind;  // "object" or "event"
    std::string collection;
    std::string id;
    std::string text;
    std::string body;
    std::optional<std::int64_t> version;
    std::string created_at;
    std::optional<std::string> updated_at;
    std::optional<std::string> event_type;
    double score = 0.0;
};

// Record types of the events and queue_jobs tables; no operation of this program builds them.
struct MemoryEvent {
    std::int64_t sequence = 0;
    std::string stream;
    std::string event_type;
    std::string body;
    std::string created_at;
};

struct QueueJob {
    std::string queue;
    std::string id;
    std::string body;
    std::int64_t attempts = 0;
    std::int64_t max_attempts = 0;
    std::string status;
    std::int64_t available_at_ms = 0;
    std::optional<std::int64_t> leased_at_ms;
    std::optional<std::int64_t> lease_expires_at_ms;
    std::optional<std::int64_t> completed_at_ms;
    std::optional<std::int64_t> dead_at_ms;
    std::string created_at;
    std::string updated_at;
    std::string last_error;
};

}  // namespace stashd
