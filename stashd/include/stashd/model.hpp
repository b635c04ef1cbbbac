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
