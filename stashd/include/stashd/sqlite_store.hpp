#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "stashd/error.hpp"
#include "stashd/model.hpp"
#include "stashd/store.hpp"

namespace stashd {

// Current schema version; migrations 1..kSchemaVersion exist.
inline constexpr std::uint32_t kSchemaVersion = 5;

namespace detail {
struct Connection;  // the sqlite3 handle and its prepared-statement cache
}

// The store handle: one SQLite connection, opened without SQLite's own mutex.
// Thread-safety: may move between threads, but one thread at a time; callers serialise (DbState).
// Every operation returns a value or a StashdError and never throws.
class SqliteStashStore {
public:
    // Opens or creates the database, applies the connection settings and the migrations, then runs
    // the integrity check. Errors: Storage (cannot open, NUL in path, migration or check failure).
    [[nodiscard]] static Result<SqliteStashStore> open(const std::filesystem::path& path);

    SqliteStashStore(SqliteStashStore&&) noexcept;
    SqliteStashStore& operator=(SqliteStashStore&&) noexcept;
    SqliteStashStore(const SqliteStashStore&) = delete;
    SqliteStashStore& operator=(const SqliteStashStore&) = delete;
    ~SqliteStashStore();

    // Largest applied migration, 0 for an empty database. Errors: Storage.
    [[nodiscard]] Result<std::uint32_t> schema_version() const;
    // Merges the full-text index into one b-tree. Errors: Storage.
    [[nodiscard]] Result<void> optimize_search_index() const;

    // ObjectStore. Errors: Storage for every SQLite failure; InvalidInput for a bad filter key
    // (list_objects); Conflict for a version mismatch (put_object_with_options).
    [[nodiscard]] Result<std::optional<MemoryObject>> get_object(std::string_view collection,
                                                                 std::string_view id) const;
    [[nodiscard]] Result<MemoryObject> put_object(MemoryObject object) const;
    [[nodiscard]] Result<std::vector<MemoryObject>> list_objects(
        const std::optional<std::vector<std::string>>& collections, const ListObjectsOptions& options) const;
    [[nodiscard]] Result<std::uint64_t> count_objects() const;
    [[nodiscard]] Result<bool> delete_object(std::string_view collection, std::string_view id) const;
    [[nodiscard]] Result<std::uint64_t> delete_objects_batch(const std::vector<ObjectKey>& keys) const;
    [[nodiscard]] Result<MemoryObject> put_object_with_options(MemoryObject object,
                                                               const PutObjectOptions& options) const;

    // Searcher. Errors: Storage (including FTS5 syntax errors).
    [[nodiscard]] Result<std::vector<SearchHit>> search(std::string_view query, SearchOptions options) const;

    // The path given to open, when it is valid UTF-8.
    [[nodiscard]] const std::optional<std::string>& path() const noexcept { return m_path; }

private:
    SqliteStashStore(std::unique_ptr<detail::Connection> connection, std::optional<std::string> path);

    std::unique_ptr<detail::Connection> m_connection;
    std::optional<std::string> m_path;
};

static_assert(ObjectStore<SqliteStashStore>);
static_assert(Searcher<SqliteStashStore>);

// The text the full-text index holds for a body: the strings, keys, numbers and booleans of a JSON
// document in key order, or the body itself when it is not JSON. Never fails.
[[nodiscard]] std::string extract_text_from_json(std::string_view body);
// Appends the index text of one JSON value to out.
void collect_strings(const nlohmann::json& value, std::string& out);
// Replaces every character that is neither alphanumeric nor white space (Unicode) with a space.
[[nodiscard]] std::string sanitize_fts_query(std::string_view query);

}  // namespace stashd
