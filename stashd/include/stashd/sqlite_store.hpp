#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "stashd/error.hpp"
#include "stashd/model.hpp"
#include "stashd/store.hpp"

namespace stashd {

// Current schema version; migrations 1..kSchemaVersion exist.
inline constexpr std::uint32_t kSchemaVersion = 6;

// The members of one collection's bodies whose string values form an object's index text.
// Members are top-level names; a value that is not a string adds nothing.
struct IndexedCollection {
    std::string collection;
    std::vector<std::string> members;
};

// What the caller decides when it opens the store.
struct OpenOptions {
    // The collections whose objects the search index holds, each with its members. The index
    // never holds member names or the values of other members. An object of a collection not
    // named here is indexed only when its body is not JSON (its whole body is its text); a JSON
    // body there has no index text. Every connection to one database should pass the same list:
    // opening with a different one rebuilds the index.
    std::vector<IndexedCollection> index_text;
    // Indexes over body members that the caller's listings walk (list_ordered, count_where).
    std::vector<BodyIndex> body_indexes;
};

namespace detail {
struct Connection;  // the sqlite3 handle and its prepared-statement cache
}

// The store handle: one SQLite connection, opened without SQLite's own mutex.
// Thread-safety: may move between threads, but one thread at a time; callers serialise (DbState).
// Every operation returns a value or a StashdError and never throws.
class SqliteStashStore {
public:
    // Opens or creates the database, applies the connection settings and the migrations, brings
    // the search index in line with options.index_text (rebuilding it when the database was
    // indexed by another list), makes the declared body indexes that are missing (an index changes
    // no data: a database without it reads the same, only slower), then runs the integrity check.
    // Errors: InvalidInput (an empty or duplicate collection, a member name that is empty or holds
    // a NUL or a double quote, a bad body index declaration); Storage (cannot open, NUL in path,
    // migration, index or check failure).
    [[nodiscard]] static Result<SqliteStashStore> open(const std::filesystem::path& path,
                                                       const OpenOptions& options = {});

    SqliteStashStore(SqliteStashStore&&) noexcept;
    SqliteStashStore& operator=(SqliteStashStore&&) noexcept;
    SqliteStashStore(const SqliteStashStore&) = delete;
    SqliteStashStore& operator=(const SqliteStashStore&) = delete;
    ~SqliteStashStore();

    // Runs f() as one write transaction: the store operations that f calls join it instead of
    // committing on their own, so the reads that decide a write see the state the write changes,
    // and another connection's write can come only before or after the whole. The write lock is
    // taken at the start and waited for within the busy timeout (5 s). f returns a
    // std::expected<T, E>; an error from f rolls every write of f back and is the answer. E is
    // StashdError or a type constructible from the error's display text (the failure to begin or
    // commit). Called inside another write transaction, f runs as a savepoint of it.
    // Thread-safety: as every operation of the handle.
    template <class F>
    auto write_transaction(F&& f) const -> std::invoke_result_t<F&>;

    // Copies the write-ahead log into the database and truncates it to nothing, so that neither
    // the log nor its high-water mark keeps what was deleted. Answers false when another
    // connection's reader or writer kept it from completing (it is then left for the next one).
    // Errors: Storage.
    [[nodiscard]] Result<bool> checkpoint() const;

    // Checks that the full-text index agrees with the objects it indexes: every object's index
    // text is tokenized again and compared with the index. Errors: Storage, with the check's own
    // report when they disagree.
    [[nodiscard]] Result<void> check_search_index() const;

    // Largest applied migration, 0 for an empty database. Errors: Storage.
    [[nodiscard]] Result<std::uint32_t> schema_version() const;
    // Merges the full-text index into one b-tree, which also drops the words of deleted objects
    // from it. Errors: Storage.
    [[nodiscard]] Result<void> optimize_search_index() const;

    // ObjectStore. Errors: Storage for every SQLite failure; InvalidInput for a bad filter key
    // (list_objects); Conflict for a version mismatch (put_object_with_options).
    [[nodiscard]] Result<std::optional<MemoryObject>> get_object(std::string_view collection,
                                                                 std::string_view id) const;
    [[nodiscard]] Result<MemoryObject> put_object(MemoryObject object) const;
    [[nodiscard]] Result<std::vector<MemoryObject>> list_objects(
        const std::optional<std::vector<std::string>>& collections, const ListObjectsOptions& options) const;
    [[nodiscard]] Result<std::uint64_t> count_objects() const;
    // The number of objects of one collection, counted in the collection index without reading a
    // body. Errors: Storage.
    [[nodiscard]] Result<std::uint64_t> count_objects_in(std::string_view collection) const;
    // The objects of a walk in member order (see MemberOrder), at most order.limit of them. With a
    // body index declared at open whose members are the equal members and then the order member,
    // the walk reads that index and only the bodies it answers; without one it is correct but
    // reads every body of the collection. Errors: InvalidInput for a member outside letters,
    // digits, "_" and "."; Storage.
    [[nodiscard]] Result<std::vector<MemoryObject>> list_ordered(const MemberOrder& order) const;
    // The number of objects of the collection whose body members equal the values, and that the
    // full-text query finds when one is given (none when it can find nothing). Counted in a body
    // index when one starts with the members. Errors: as list_ordered.
    [[nodiscard]] Result<std::uint64_t> count_where(
        std::string_view collection, const std::vector<std::pair<std::string, nlohmann::json>>& equal,
        const std::optional<std::string>& match = std::nullopt) const;
    [[nodiscard]] Result<bool> delete_object(std::string_view collection, std::string_view id) const;
    [[nodiscard]] Result<std::uint64_t> delete_objects_batch(const std::vector<ObjectKey>& keys) const;
    [[nodiscard]] Result<MemoryObject> put_object_with_options(MemoryObject object,
                                                               const PutObjectOptions& options) const;

    // Searcher. Errors: Storage (including FTS5 syntax errors).
    [[nodiscard]] Result<std::vector<SearchHit>> search(std::string_view query, SearchOptions options) const;

    // The path given to open, when it is valid UTF-8.
    [[nodiscard]] const std::optional<std::string>& path() const noexcept { return m_path; }

private:
    SqliteStashStore(std::unique_ptr<detail::Connection> connection, std::optional<std::string> path,
                     std::vector<BodyIndex> body_indexes);

    // The write transaction of write_transaction: begin, then end it with or without its writes.
    [[nodiscard]] Result<bool> begin_write() const;
    void end_write(bool nested, bool commit, Result<void>& outcome) const noexcept;

    std::unique_ptr<detail::Connection> m_connection;
    std::optional<std::string> m_path;
    std::vector<BodyIndex> m_body_indexes;
};

template <class F>
auto SqliteStashStore::write_transaction(F&& f) const -> std::invoke_result_t<F&> {
    using Answer = std::invoke_result_t<F&>;
    using Error = typename Answer::error_type;
    const auto to_error = [](StashdError error) -> Error {
        if constexpr (std::is_same_v<Error, StashdError>) {
            return error;
        } else {
            return Error(error.display());
        }
    };
    auto nested = begin_write();
    if (!nested) {
        return std::unexpected(to_error(std::move(nested.error())));
    }
    // Rolls back when f throws: the exception passes on with the database as it was.
    struct Scope {
        const SqliteStashStore* store;
        bool nested;
        bool open = true;
        ~Scope() {
            if (open) {
                Result<void> ignored;
                store->end_write(nested, false, ignored);
            }
        }
    } scope{this, *nested};
    Answer answer = f();
    scope.open = false;
    Result<void> ended;
    end_write(*nested, answer.has_value(), ended);
    if (answer && !ended) {
        return std::unexpected(to_error(std::move(ended.error())));
    }
    return answer;
}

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
