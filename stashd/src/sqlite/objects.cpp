// The object operations. Every write is one transaction that also keeps search_index in step.

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "handle.hpp"
#include "stashd/sqlite_store.hpp"
#include "unicode.hpp"

namespace stashd {

namespace {

constexpr std::size_t kBatchChunk = 500;  // 1000 bound parameters per statement

#define STASHD_TRY(expr)                                       \
    do {                                                       \
        if (auto stashd_result_ = (expr); !stashd_result_) {   \
            return std::unexpected(std::move(stashd_result_.error())); \
        }                                                      \
    } while (false)

// Reads collection, id, body, version, created_at, updated_at from the current row.
Result<MemoryObject> read_object(const detail::Statement& stmt) {
    auto version = detail::to_unsigned(stmt.int64(3));
    if (!version) {
        return std::unexpected(std::move(version.error()));
    }
    MemoryObject object;
    object.collection = stmt.text(0);
    object.id = stmt.text(1);
    object.body = stmt.text(2);
    object.version = *version;
    object.created_at = stmt.text(4);
    object.updated_at = stmt.text(5);
    return object;
}

// The index row of an object is written under the object's own rowid whenever that rowid is free in
// search_index, so the next write or delete of the object finds it with one rowid lookup instead of
// a pass over the whole index (its key columns are not indexed). Rows from before this alignment,
// from migration 2 of older versions, or whose rowid was taken, are found by the key scan instead;
// every lookup by rowid also checks the key, so an unaligned row is never mistaken for another.

// Deletes the index row of a key by a pass over the whole index: the way to reach rows that are
// not aligned with their object.
Result<void> delete_index_row_by_key(detail::Connection& connection, std::string_view collection,
                                     std::string_view id) {
    auto remove = connection.prepare("DELETE FROM search_index WHERE collection = ?1 AND id = ?2 AND kind = 'object'");
    if (!remove) {
        return std::unexpected(std::move(remove.error()));
    }
    STASHD_TRY(remove->bind_text(1, collection));
    STASHD_TRY(remove->bind_text(2, id));
    return remove->run();
}

// Deletes the index row stored under `rowid` when it belongs to the key; true when one went.
Result<bool> delete_aligned_index_row(detail::Connection& connection, std::int64_t rowid,
                                      std::string_view collection, std::string_view id) {
    auto remove = connection.prepare(
        "DELETE FROM search_index WHERE rowid = ?1 AND kind = 'object' AND collection = ?2 AND id = ?3");
    if (!remove) {
        return std::unexpected(std::move(remove.error()));
    }
    STASHD_TRY(remove->bind_int64(1, rowid));
    STASHD_TRY(remove->bind_text(2, collection));
    STASHD_TRY(remove->bind_text(3, id));
    STASHD_TRY(remove->run());
    return sqlite3_changes64(connection.db.get()) > 0;
}

// Removes the index row of an object that existed before this write; `rowid` is its row in objects.
Result<void> delete_index_row(detail::Connection& connection, std::int64_t rowid, std::string_view collection,
                              std::string_view id) {
    auto aligned = delete_aligned_index_row(connection, rowid, collection, id);
    if (!aligned) {
        return std::unexpected(std::move(aligned.error()));
    }
    if (*aligned) {
        return {};
    }
    return delete_index_row_by_key(connection, collection, id);
}

Result<bool> index_rowid_taken(detail::Connection& connection, std::int64_t rowid) {
    auto probe = connection.prepare("SELECT 1 FROM search_index WHERE rowid = ?1");
    if (!probe) {
        return std::unexpected(std::move(probe.error()));
    }
    STASHD_TRY(probe->bind_int64(1, rowid));
    return probe->step();
}

// Writes the object's index row after removing the old one. `existed` tells whether the object was
// stored before this write: a key that had no object has no index row either, since every path
// that deletes an object also deletes its index row, and no write indexes a key without storing
// its object. Rows planted for such a key from outside the store are not looked for; that would
// cost a pass over the whole index on every new object.
Result<void> replace_index_row(detail::Connection& connection, const MemoryObject& object, std::int64_t rowid,
                               bool existed) {
    const std::string text = extract_text_from_json(object.body);
    if (existed) {
        STASHD_TRY(delete_index_row(connection, rowid, object.collection, object.id));
    }
    auto taken = index_rowid_taken(connection, rowid);
    if (!taken) {
        return std::unexpected(std::move(taken.error()));
    }
    if (*taken) {
        auto insert =
            connection.prepare("INSERT INTO search_index (collection, id, kind, text) VALUES (?1, ?2, 'object', ?3)");
        if (!insert) {
            return std::unexpected(std::move(insert.error()));
        }
        STASHD_TRY(insert->bind_text(1, object.collection));
        STASHD_TRY(insert->bind_text(2, object.id));
        STASHD_TRY(insert->bind_text(3, text));
        return insert->run();
    }
    auto insert = connection.prepare(
        "INSERT INTO search_index (rowid, collection, id, kind, text) VALUES (?1, ?2, ?3, 'object', ?4)");
    if (!insert) {
        return std::unexpected(std::move(insert.error()));
    }
    STASHD_TRY(insert->bind_int64(1, rowid));
    STASHD_TRY(insert->bind_text(2, object.collection));
    STASHD_TRY(insert->bind_text(3, object.id));
    STASHD_TRY(insert->bind_text(4, text));
    return insert->run();
}

// The rowid of a stored object, or none.
Result<std::optional<std::int64_t>> object_rowid(detail::Connection& connection, std::string_view collection,
                                                 std::string_view id) {
    auto stmt = connection.prepare("SELECT rowid FROM objects WHERE collection = ?1 AND id = ?2");
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    STASHD_TRY(stmt->bind_text(1, collection));
    STASHD_TRY(stmt->bind_text(2, id));
    auto row = stmt->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::optional<std::int64_t>{};
    }
    return std::optional<std::int64_t>(stmt->int64(0));
}

// Every remaining row of a statement that selects the columns read_object reads.
Result<std::vector<MemoryObject>> read_objects(detail::Statement& stmt) {
    std::vector<MemoryObject> objects;
    for (;;) {
        auto row = stmt.step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return objects;
        }
        auto object = read_object(stmt);
        if (!object) {
            return std::unexpected(std::move(object.error()));
        }
        objects.push_back(std::move(*object));
    }
}

bool is_valid_filter_key(std::string_view key) {
    std::size_t pos = 0;
    while (pos < key.size()) {
        const char32_t cp = detail::decode_utf8(key, pos);
        if (cp == '.' || cp == '_') {
            continue;
        }
        if (cp == detail::kInvalidCodePoint || !detail::is_alphanumeric(cp)) {
            return false;
        }
    }
    return true;
}

Result<void> bind_json(detail::Statement& stmt, int index, const nlohmann::json& value) {
    using Kind = nlohmann::json::value_t;
    switch (value.type()) {
        case Kind::null:
        case Kind::discarded:
            return stmt.bind_null(index);
        case Kind::boolean:
            return stmt.bind_int64(index, value.get<bool>() ? 1 : 0);
        case Kind::number_integer:
            return stmt.bind_int64(index, value.get<std::int64_t>());
        case Kind::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return stmt.bind_double(index, static_cast<double>(number));
            }
            return stmt.bind_int64(index, static_cast<std::int64_t>(number));
        }
        case Kind::number_float:
            return stmt.bind_double(index, value.get<double>());
        case Kind::string:
            return stmt.bind_text(index, value.get_ref<const std::string&>());
        case Kind::array:
        case Kind::object:
        case Kind::binary:
            return stmt.bind_text(index, value.dump());
    }
    return stmt.bind_null(index);
}

std::int64_t clamp_to_signed(std::uint64_t value) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

Result<std::vector<MemoryObject>> list_impl(detail::Connection& connection,
                                            const std::optional<std::vector<std::string>>& collections,
                                            const ListObjectsOptions& options) {
    // Keys are checked before anything is built: only a validated key is ever placed into SQL.
    for (const auto& [key, value] : options.filters) {
        if (!is_valid_filter_key(key)) {
            return std::unexpected(StashdError::invalid_input(fmt::format(
                "Invalid filter key: '{}'. Only alphanumeric, underscore, and dot characters are allowed.", key)));
        }
    }

    std::vector<std::string> conditions;
    if (collections && !collections->empty()) {
        std::string condition = "collection IN (";
        for (std::size_t i = 0; i < collections->size(); ++i) {
            condition += i == 0 ? "?" : ", ?";
        }
        condition += ")";
        conditions.push_back(std::move(condition));
    }
    for (const auto& filter : options.filters) {
        conditions.push_back(fmt::format("json_extract(body, '$.{}') = ?", filter.first));
    }

    std::string sql = "SELECT collection, id, body, version, created_at, updated_at FROM objects ";
    if (!conditions.empty()) {
        sql += "WHERE ";
        for (std::size_t i = 0; i < conditions.size(); ++i) {
            if (i != 0) {
                sql += " AND ";
            }
            sql += conditions[i];
        }
    }
    sql += " ";
    const std::string_view direction = options.descending ? "DESC" : "ASC";
    if (!options.order_by) {
        sql += "ORDER BY collection, id";
    } else {
        static constexpr std::string_view kColumns[] = {"id", "collection", "created_at", "updated_at", "version"};
        const std::string& column = *options.order_by;
        if (std::ranges::find(kColumns, column) != std::end(kColumns)) {
            sql += fmt::format("ORDER BY {} {}", column, direction);
        } else {
            sql += fmt::format("ORDER BY collection, id {}", direction);
        }
    }
    sql += " ";
    if (options.limit && options.offset) {
        sql += " LIMIT ? OFFSET ?";
    } else if (options.limit) {
        sql += " LIMIT ?";
    } else if (options.offset) {
        sql += " LIMIT -1 OFFSET ?";
    }

    auto stmt = connection.prepare(sql);
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    int index = 1;
    if (collections && !collections->empty()) {
        for (const auto& collection : *collections) {
            STASHD_TRY(stmt->bind_text(index++, collection));
        }
    }
    for (const auto& filter : options.filters) {
        STASHD_TRY(bind_json(*stmt, index++, filter.second));
    }
    if (options.limit) {
        STASHD_TRY(stmt->bind_int64(index++, clamp_to_signed(*options.limit)));
    }
    if (options.offset) {
        STASHD_TRY(stmt->bind_int64(index++, clamp_to_signed(*options.offset)));
    }

    return read_objects(*stmt);
}

// The condition of one chunk: "(collection = ?1 AND id = ?2) OR (collection = ?3 AND id = ?4) ...".
std::string chunk_conditions(std::size_t count) {
    std::string out;
    out.reserve(count * 40);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            out += " OR ";
        }
        out += fmt::format("(collection = ?{} AND id = ?{})", 2 * i + 1, 2 * i + 2);
    }
    return out;
}

// An object that a batch removed, with the rowid its index row is aligned with.
struct RemovedObject {
    std::int64_t rowid;
    std::string collection;
    std::string id;
};

Result<void> delete_chunk(detail::Connection& connection, std::span<const ObjectKey> chunk,
                          std::vector<RemovedObject>& removed) {
    // Only the full chunk recurs often enough to keep; the last, shorter chunk of a batch has a
    // length of its own almost every time.
    const std::string sql =
        "DELETE FROM objects WHERE " + chunk_conditions(chunk.size()) + " RETURNING rowid, collection, id";
    auto stmt = chunk.size() == kBatchChunk ? connection.prepare(sql) : connection.prepare_once(sql);
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    int index = 1;
    for (const auto& key : chunk) {
        STASHD_TRY(stmt->bind_text(index++, key.collection));
        STASHD_TRY(stmt->bind_text(index++, key.id));
    }
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return {};
        }
        removed.push_back({stmt->int64(0), stmt->text(1), stmt->text(2)});
    }
}

struct KeyHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(key.first);
        return a ^ (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
using KeySet = std::unordered_set<std::pair<std::string_view, std::string_view>, KeyHash>;

// The statements that reach the index rows of a batch: through the FTS5 table itself, or through
// its content table when the whole index is rebuilt afterwards (see delete_objects_batch).
struct IndexRowStatements {
    const char* delete_aligned;  // ?1 rowid, ?2 collection, ?3 id
    const char* scan;            // rowid, collection, id of every object row
    const char* delete_rowid;    // ?1 rowid
};

constexpr IndexRowStatements kThroughIndex{
    "DELETE FROM search_index WHERE rowid = ?1 AND kind = 'object' AND collection = ?2 AND id = ?3",
    "SELECT rowid, collection, id FROM search_index WHERE kind = 'object'",
    "DELETE FROM search_index WHERE rowid = ?1"};
// FTS5 keeps each row as given in <table>_content: id is the rowid, c0..c3 the columns in order.
constexpr IndexRowStatements kThroughContent{
    "DELETE FROM search_index_content WHERE id = ?1 AND c2 = 'object' AND c0 = ?2 AND c1 = ?3",
    "SELECT id, c0, c1 FROM search_index_content WHERE c2 = 'object'",
    "DELETE FROM search_index_content WHERE id = ?1"};

// Removes the index rows of the keys by one pass over the whole index: one pass that collects the
// row ids of all keys, then deletes by row id.
Result<void> delete_index_rows_by_scan(detail::Connection& connection, const IndexRowStatements& sql,
                                       const KeySet& wanted) {
    std::vector<std::int64_t> rowids;
    {
        auto scan = connection.prepare(sql.scan);
        if (!scan) {
            return std::unexpected(std::move(scan.error()));
        }
        for (;;) {
            auto row = scan->step();
            if (!row) {
                return std::unexpected(std::move(row.error()));
            }
            if (!*row) {
                break;
            }
            if (!scan->is_null(1) && !scan->is_null(2) &&
                wanted.contains({scan->text_view(1), scan->text_view(2)})) {
                rowids.push_back(scan->int64(0));
            }
        }
    }
    // The scan is finished before the first delete: FTS5 does not promise a stable cursor over a
    // table that changes under it.
    auto remove = connection.prepare(sql.delete_rowid);
    if (!remove) {
        return std::unexpected(std::move(remove.error()));
    }
    for (const std::int64_t rowid : rowids) {
        STASHD_TRY(remove->bind_int64(1, rowid));
        STASHD_TRY(remove->run());
        sqlite3_reset(remove->raw());
    }
    return {};
}

// Removes the index rows of every given key, whether or not its object existed.
//
// The rows of removed objects are found by their aligned rowid. What is left needs a pass over the
// whole index, made once for the batch and only when something is left: keys of removed objects
// whose row was not aligned (written before rows were aligned), and keys that had no object. The
// store itself never leaves an index row for a key without an object, so for those keys the pass
// only finds rows written from outside; it is kept because callers rely on a batch leaving no index
// row for any of its keys, and it costs nothing when every key had an object.
Result<void> delete_index_rows(detail::Connection& connection, const IndexRowStatements& sql,
                               std::span<const ObjectKey> keys, const std::vector<RemovedObject>& removed) {
    KeySet done;
    done.reserve(removed.size());
    {
        auto remove = connection.prepare(sql.delete_aligned);
        if (!remove) {
            return std::unexpected(std::move(remove.error()));
        }
        for (const auto& object : removed) {
            STASHD_TRY(remove->bind_int64(1, object.rowid));
            STASHD_TRY(remove->bind_text(2, object.collection));
            STASHD_TRY(remove->bind_text(3, object.id));
            STASHD_TRY(remove->run());
            sqlite3_reset(remove->raw());
            if (sqlite3_changes64(connection.db.get()) > 0) {
                done.emplace(object.collection, object.id);
            }
        }
    }
    KeySet left;
    for (const auto& key : keys) {
        if (!done.contains({key.collection, key.id})) {
            left.emplace(key.collection, key.id);
        }
    }
    if (left.empty()) {
        return {};
    }
    return delete_index_rows_by_scan(connection, sql, left);
}

// Deleting a row from an FTS5 table tokenizes its text again to take its terms out of the index,
// which costs as much as indexing it. When a batch removes most of the index (trimming a long
// history to a short one), it is far cheaper to delete the rows from the table's content table and
// rebuild the index from the rows that stay, which tokenizes only those.
constexpr std::size_t kRebuildMinimum = 1000;

Result<bool> rebuild_is_cheaper(detail::Connection& connection, std::size_t removed) {
    if (removed < kRebuildMinimum) {
        return false;
    }
    // One small row per index row: counting it does not read the indexed texts.
    auto count = connection.prepare("SELECT count(*) FROM search_index_docsize");
    if (!count) {
        return std::unexpected(std::move(count.error()));
    }
    auto row = count->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    const std::int64_t rows = *row ? count->int64(0) : 0;
    const auto staying = rows - static_cast<std::int64_t>(removed);
    return staying < static_cast<std::int64_t>(removed);
}

}  // namespace

Result<std::optional<MemoryObject>> SqliteStashStore::get_object(std::string_view collection,
                                                                 std::string_view id) const {
    try {
        auto stmt = m_connection->prepare(
            "SELECT collection, id, body, version, created_at, updated_at FROM objects WHERE collection = ?1 AND id = "
            "?2");
        if (!stmt) {
            return std::unexpected(std::move(stmt.error()));
        }
        STASHD_TRY(stmt->bind_text(1, collection));
        STASHD_TRY(stmt->bind_text(2, id));
        auto row = stmt->step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return std::optional<MemoryObject>{};
        }
        auto object = read_object(*stmt);
        if (!object) {
            return std::unexpected(std::move(object.error()));
        }
        return std::optional<MemoryObject>(std::move(*object));
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

Result<MemoryObject> SqliteStashStore::put_object(MemoryObject object) const {
    try {
        auto tx = detail::Transaction::begin(*m_connection);
        if (!tx) {
            return std::unexpected(std::move(tx.error()));
        }
        auto before = object_rowid(*m_connection, object.collection, object.id);
        if (!before) {
            return std::unexpected(std::move(before.error()));
        }
        std::int64_t rowid = 0;
        {
            // The update keeps the row's rowid, which is what the index row is aligned with.
            auto stmt = m_connection->prepare(
                "INSERT INTO objects (collection, id, body, version, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, 1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
                "ON CONFLICT(collection, id) DO UPDATE SET body = excluded.body, version = objects.version + 1, "
                "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                "RETURNING version, created_at, updated_at, rowid");
            if (!stmt) {
                return std::unexpected(std::move(stmt.error()));
            }
            STASHD_TRY(stmt->bind_text(1, object.collection));
            STASHD_TRY(stmt->bind_text(2, object.id));
            STASHD_TRY(stmt->bind_text(3, object.body));
            auto row = stmt->step();
            if (!row) {
                return std::unexpected(std::move(row.error()));
            }
            if (!*row) {
                return std::unexpected(StashdError::storage("query returned no rows"));
            }
            auto version = detail::to_unsigned(stmt->int64(0));
            if (!version) {
                return std::unexpected(std::move(version.error()));
            }
            object.version = *version;
            object.created_at = stmt->text(1);
            object.updated_at = stmt->text(2);
            rowid = stmt->int64(3);
            STASHD_TRY(stmt->run());
        }
        STASHD_TRY(replace_index_row(*m_connection, object, rowid, before->has_value()));
        STASHD_TRY(tx->commit());
        return object;
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

Result<MemoryObject> SqliteStashStore::put_object_with_options(MemoryObject object,
                                                               const PutObjectOptions& options) const {
    try {
        auto tx = detail::Transaction::begin(*m_connection);
        if (!tx) {
            return std::unexpected(std::move(tx.error()));
        }
        bool existed = false;
        {
            auto stmt = m_connection->prepare("SELECT version FROM objects WHERE collection = ?1 AND id = ?2");
            if (!stmt) {
                return std::unexpected(std::move(stmt.error()));
            }
            STASHD_TRY(stmt->bind_text(1, object.collection));
            STASHD_TRY(stmt->bind_text(2, object.id));
            auto row = stmt->step();
            if (!row) {
                return std::unexpected(std::move(row.error()));
            }
            if (*row) {
                existed = true;
                const std::int64_t stored = stmt->int64(0);
                const std::uint64_t comparable = stored < 0 ? 0 : static_cast<std::uint64_t>(stored);
                if (options.expected_version && *options.expected_version != comparable) {
                    return std::unexpected(StashdError::conflict(
                        fmt::format("Version mismatch for {}/{}: expected {}, got {}", object.collection, object.id,
                                    *options.expected_version, stored)));
                }
                auto version = detail::to_unsigned(stored);
                if (!version) {
                    return std::unexpected(std::move(version.error()));
                }
                object.version = *version + 1;
            } else {
                if (options.expected_version) {
                    return std::unexpected(StashdError::conflict(
                        fmt::format("Version mismatch for {}/{}: expected {}, object does not exist", object.collection,
                                    object.id, *options.expected_version)));
                }
                object.version = 1;
            }
        }
        std::int64_t rowid = 0;
        {
            auto stmt = m_connection->prepare(
                "INSERT INTO objects (collection, id, body, version, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
                "ON CONFLICT(collection, id) DO UPDATE SET body = excluded.body, version = excluded.version, "
                "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                "RETURNING created_at, updated_at, rowid");
            if (!stmt) {
                return std::unexpected(std::move(stmt.error()));
            }
            STASHD_TRY(stmt->bind_text(1, object.collection));
            STASHD_TRY(stmt->bind_text(2, object.id));
            STASHD_TRY(stmt->bind_text(3, object.body));
            // A stored version at the signed maximum cannot grow; writing it wrapped would leave a
            // negative version that every later read rejects.
            if (object.version > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::unexpected(StashdError::storage(std::string(detail::kIntegerConversionMessage)));
            }
            STASHD_TRY(stmt->bind_int64(4, static_cast<std::int64_t>(object.version)));
            auto row = stmt->step();
            if (!row) {
                return std::unexpected(std::move(row.error()));
            }
            if (!*row) {
                return std::unexpected(StashdError::storage("query returned no rows"));
            }
            object.created_at = stmt->text(0);
            object.updated_at = stmt->text(1);
            rowid = stmt->int64(2);
            STASHD_TRY(stmt->run());
        }
        if (options.update_search_index) {
            STASHD_TRY(replace_index_row(*m_connection, object, rowid, existed));
        }
        STASHD_TRY(tx->commit());
        return object;
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

Result<std::vector<MemoryObject>> SqliteStashStore::list_objects(
    const std::optional<std::vector<std::string>>& collections, const ListObjectsOptions& options) const {
    try {
        return list_impl(*m_connection, collections, options);
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

Result<std::uint64_t> SqliteStashStore::count_objects() const {
    auto stmt = m_connection->prepare("SELECT COUNT(*) FROM objects");
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    auto row = stmt->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::unexpected(StashdError::storage("query returned no rows"));
    }
    return detail::to_unsigned(stmt->int64(0));
}

Result<std::uint64_t> SqliteStashStore::count_objects_in(std::string_view collection) const {
    try {
        auto stmt = m_connection->prepare("SELECT COUNT(*) FROM objects WHERE collection = ?1");
        if (!stmt) {
            return std::unexpected(std::move(stmt.error()));
        }
        STASHD_TRY(stmt->bind_text(1, collection));
        auto row = stmt->step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        return detail::to_unsigned(*row ? stmt->int64(0) : 0);
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

Result<std::vector<MemoryObject>> SqliteStashStore::list_oldest(std::string_view collection, std::string_view member,
                                                                const nlohmann::json& value,
                                                                std::uint64_t limit) const {
    try {
        // The member is checked before it is placed into SQL, as a filter key is.
        if (member.empty() || !is_valid_filter_key(member)) {
            return std::unexpected(StashdError::invalid_input(fmt::format(
                "Invalid filter key: '{}'. Only alphanumeric, underscore, and dot characters are allowed.", member)));
        }
        // The index is named: the planner would otherwise take the collection index and sort the
        // whole collection by time, reading every body to test the member.
        const std::string sql = fmt::format(
            "SELECT collection, id, body, version, created_at, updated_at FROM objects INDEXED BY idx_objects_created_at "
            "WHERE collection = ?1 AND (CASE WHEN json_valid(body) THEN json_extract(body, '$.{}') END) = ?2 "
            "ORDER BY created_at LIMIT ?3",
            member);
        auto stmt = m_connection->prepare(sql);
        if (!stmt) {
            return std::unexpected(std::move(stmt.error()));
        }
        STASHD_TRY(stmt->bind_text(1, collection));
        STASHD_TRY(bind_json(*stmt, 2, value));
        STASHD_TRY(stmt->bind_int64(3, clamp_to_signed(limit)));
        return read_objects(*stmt);
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

Result<bool> SqliteStashStore::delete_object(std::string_view collection, std::string_view id) const {
    try {
        auto tx = detail::Transaction::begin(*m_connection);
        if (!tx) {
            return std::unexpected(std::move(tx.error()));
        }
        std::optional<std::int64_t> removed;
        {
            auto stmt = m_connection->prepare("DELETE FROM objects WHERE collection = ?1 AND id = ?2 RETURNING rowid");
            if (!stmt) {
                return std::unexpected(std::move(stmt.error()));
            }
            STASHD_TRY(stmt->bind_text(1, collection));
            STASHD_TRY(stmt->bind_text(2, id));
            auto row = stmt->step();
            if (!row) {
                return std::unexpected(std::move(row.error()));
            }
            if (*row) {
                removed = stmt->int64(0);
            }
            STASHD_TRY(stmt->run());
        }
        if (removed) {
            STASHD_TRY(delete_index_row(*m_connection, *removed, collection, id));
        }
        STASHD_TRY(tx->commit());
        return removed.has_value();
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

Result<std::uint64_t> SqliteStashStore::delete_objects_batch(const std::vector<ObjectKey>& keys) const {
    try {
        auto tx = detail::Transaction::begin(*m_connection);
        if (!tx) {
            return std::unexpected(std::move(tx.error()));
        }
        if (keys.empty()) {
            return std::uint64_t{0};  // the guard rolls the empty transaction back
        }
        std::vector<RemovedObject> removed;
        const std::span<const ObjectKey> all(keys);
        for (std::size_t start = 0; start < all.size(); start += kBatchChunk) {
            STASHD_TRY(
                delete_chunk(*m_connection, all.subspan(start, std::min(kBatchChunk, all.size() - start)), removed));
        }
        auto rebuild = rebuild_is_cheaper(*m_connection, removed.size());
        if (!rebuild) {
            return std::unexpected(std::move(rebuild.error()));
        }
        if (*rebuild) {
            STASHD_TRY(delete_index_rows(*m_connection, kThroughContent, all, removed));
            STASHD_TRY(m_connection->exec("INSERT INTO search_index(search_index) VALUES('rebuild')"));
        } else {
            STASHD_TRY(delete_index_rows(*m_connection, kThroughIndex, all, removed));
        }
        STASHD_TRY(tx->commit());
        return static_cast<std::uint64_t>(removed.size());
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

}  // namespace stashd
