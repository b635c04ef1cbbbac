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
#include "ordered.hpp"
#include "stashd/sqlite_store.hpp"
#include "unicode.hpp"

namespace stashd {

namespace {

// Stores, reads, lists, counts and deletes the rows of the objects table for SqliteStashStore.
// Full rows pass through read_object, so their SELECTs must name its six columns in its order.
// Listing builds its SQL from checked keys and fixed column names and binds the values. The puts
// and the batch delete each open a transaction and commit last, so a return on error leaves the
// rollback to the guard. Triggers on objects maintain the search index, and only the batch delete
// handles that index directly, when rebuilding it costs less.
constexpr std::size_t kBatchChunk = 500;  // 1000 bound parameters per statement

// Evaluates the expression once and returns its error from the enclosing function. Wrapping the
// error in std::unexpected again lets a Result<void> failure leave a function that returns another
// Result type. The do/while makes the macro a single statement, so it also works in an if without
// braces.
#define STASHD_TRY(expr)                                       \
    do {                                                       \
        if (auto stashd_result_ = (expr); !stashd_result_) {   \
            return std::unexpected(std::move(stashd_result_.error())); \
        }                                                      \
    } while (false)

// Reads collection, id, body, version, created_at, updated_at from the current row.
Result<MemoryObject> read_object(const detail::Statement& stmt) {
    // The column is signed while MemoryObject's version is not; a negative stored value makes the
    // read fail instead of turning into a huge number.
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
        // One unreadable row fails the whole call, and the rows collected so far are dropped.
        if (!object) {
            return std::unexpected(std::move(object.error()));
        }
        objects.push_back(std::move(*object));
    }
}

// Accepts letters and digits of any script that is_alphanumeric knows, plus dot and underscore.
// Quotes, brackets and spaces are refused, which matters because list_impl puts the key inside a
// quoted SQL string. decode_utf8 moves pos forward, and a malformed sequence makes the key
// invalid.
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

// Binds a JSON value in the form json_extract returns for it, so that the "=" in a filter can
// match. JSON true, for example, comes out of json_extract as the integer 1 and is bound as 1.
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
            // SQLite integers end at 9223372036854775807. A larger number is bound as a double,
            // which is also how SQLite reads a JSON integer of that size.
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return stmt.bind_double(index, static_cast<double>(number));
            }
            return stmt.bind_int64(index, static_cast<std::int64_t>(number));
        }
        case Kind::number_float:
            return stmt.bind_double(index, value.get<double>());
        case Kind::string:
            return stmt.bind_text(index, value.get_ref<const std::string&>());
        // json_extract returns arrays and objects as compact JSON text, and dump() without an
        // indent writes compact text too. dump() throws on a string that is not valid UTF-8;
        // list_objects turns that into an error result.
        case Kind::array:
        case Kind::object:
        case Kind::binary:
            return stmt.bind_text(index, value.dump());
    }
    return stmt.bind_null(index);
}

// Limits and offsets are unsigned in the options but signed in SQLite. A plain cast would make
// 18446744073709551615 into -1, which means "no limit" to LIMIT; clamped, it is the largest signed
// value.
std::int64_t clamp_to_signed(std::uint64_t value) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

// Builds the statement in one pass and binds it in a second. The placeholders are unnumbered, so
// SQLite numbers them by position, and both passes must go through collections, filters, limit and
// offset in that order.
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
    // An empty list of collections means the same as no list: every collection is searched, not
    // none. The binding step below repeats this test and has to agree with it.
    if (collections && !collections->empty()) {
        std::string condition = "collection IN (";
        for (std::size_t i = 0; i < collections->size(); ++i) {
            condition += i == 0 ? "?" : ", ?";
        }
        condition += ")";
        conditions.push_back(std::move(condition));
    }
    for (const auto& filter : options.filters) {
        // Dots in a key walk into nested members, so the key "author.name" gives the path
        // '$.author.name'. The value stays a placeholder, and all the filters must hold together.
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
    // Without order_by the order is fixed and the descending flag has no effect.
    if (!options.order_by) {
        sql += "ORDER BY collection, id";
    } else {
        static constexpr std::string_view kColumns[] = {"id", "collection", "created_at", "updated_at", "version"};
        const std::string& column = *options.order_by;
        // A column name cannot be bound as a parameter, so it goes into the SQL only if it is in
        // this list. Any other name is not an error but falls back to collection and id, and the
        // caller's text never reaches the statement.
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
        // SQLite's grammar allows OFFSET only after a LIMIT, and a negative limit stands for no
        // limit.
        sql += " LIMIT -1 OFFSET ?";
    }

    auto stmt = connection.prepare(sql);
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    // Parameters are numbered from 1. With two collections, one filter and a limit, the
    // collections take 1 and 2, the filter 3 and the limit 4.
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
        // Key i, counted from 0, uses parameters 2i+1 and 2i+2, so the third key gets ?5 and ?6.
        // delete_chunk binds collection and then id for each key to match.
        out += fmt::format("(collection = ?{} AND id = ?{})", 2 * i + 1, 2 * i + 2);
    }
    return out;
}

// Deletes the objects of one chunk of keys; adds the number deleted to `removed`.
Result<void> delete_chunk(detail::Connection& connection, std::span<const ObjectKey> chunk, std::uint64_t& removed) {
    // Only the full chunk recurs often enough to keep; the last, shorter chunk of a batch has a
    // length of its own almost every time.
    const std::string sql =
        "DELETE FROM objects WHERE " + chunk_conditions(chunk.size());
    // The SQL text depends only on the number of keys, so all full chunks share one statement.
    auto stmt = chunk.size() == kBatchChunk ? connection.prepare(sql) : connection.prepare_once(sql);
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    int index = 1;
    for (const auto& key : chunk) {
        STASHD_TRY(stmt->bind_text(index++, key.collection));
        STASHD_TRY(stmt->bind_text(index++, key.id));
    }
    STASHD_TRY(stmt->run());
    // SQLite counts the rows this DELETE removed itself and leaves out changes made by triggers,
    // so index maintenance does not inflate the number. Keys that match nothing add nothing, and a
    // key given twice counts once. The count must be read before another statement changes rows on
    // this connection.
    removed += static_cast<std::uint64_t>(sqlite3_changes64(connection.db.get()));
    return {};
}

// Deleting a row from the index tokenizes its text again to take its terms out, which costs as
// much as indexing it. When a batch removes most of the objects (trimming a long history to a short
// one), it is far cheaper to delete them with the index's delete trigger set aside and then rebuild
// the index from the objects that stay, which tokenizes only those.
constexpr std::size_t kRebuildMinimum = 1000;

Result<bool> rebuild_is_cheaper(detail::Connection& connection, std::size_t removing) {
    // Small batches skip the count below altogether and leave the index to its trigger.
    if (removing < kRebuildMinimum) {
        return false;
    }
    // One small row per object: counting it does not read the texts.
    auto count = connection.prepare("SELECT count(*) FROM object_text_docsize");
    if (!count) {
        return std::unexpected(std::move(count.error()));
    }
    auto row = count->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    const std::int64_t rows = *row ? count->int64(0) : 0;
    // With 5000 objects, removing 3000 leaves 2000 and the rebuild wins; removing 2000 leaves 3000
    // and the trigger stays. The number removed is really the number of keys, so missing or
    // repeated keys can push the result down, even below zero. That affects only which route is
    // taken, not which rows are deleted.
    const auto staying = rows - static_cast<std::int64_t>(removing);
    return staying < static_cast<std::int64_t>(removing);
}

// The statement that created the index's delete trigger, to put it back after a batch.
Result<std::string> delete_trigger_sql(detail::Connection& connection) {
    // The trigger's body depends on the list of indexed collections, which is not at hand here, so
    // its text is read back from the schema. Restoring exactly this text also matters later:
    // ensure_object_text compares it with the wanted text and would reinstall the whole index over
    // a difference.
    auto stmt = connection.prepare_once("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'object_text_delete'");
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    auto row = stmt->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::unexpected(StashdError::storage("the search index's delete trigger is missing"));
    }
    return stmt->text(0);
}

}  // namespace

// Checks one or more names separated by bars: "title|name" is checked as "title" and then "name".
// An empty part, as in "a||b" or after a trailing bar, makes the whole member invalid.
bool detail::is_valid_member(std::string_view member) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = member.find('|', start);
        const std::string_view name = member.substr(start, bar == std::string_view::npos ? bar : bar - start);
        // The empty test is needed here because is_valid_filter_key finds nothing to refuse in an
        // empty name.
        if (name.empty() || !is_valid_filter_key(name)) {
            return false;
        }
        if (bar == std::string_view::npos) {
            return true;
        }
        start = bar + 1;
    }
}

Result<void> detail::bind_value(Statement& stmt, int index, const nlohmann::json& value) {
    return bind_json(stmt, index, value);
}

Result<std::vector<MemoryObject>> detail::read_rows(Statement& stmt) { return read_objects(stmt); }

std::int64_t detail::to_signed_limit(std::uint64_t value) { return clamp_to_signed(value); }

// A missing object is a successful result holding an empty optional; errors are kept for failed
// queries and unreadable versions.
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

// Writes without a version check, so the last writer wins. The version passed in is ignored: a new
// object gets 1, an existing one its stored version plus 1. The object returned carries the
// version and times now in the row, and created_at keeps its first value because the update does
// not set it.
Result<MemoryObject> SqliteStashStore::put_object(MemoryObject object) const {
    try {
        auto tx = detail::Transaction::begin(*m_connection);
        if (!tx) {
            return std::unexpected(std::move(tx.error()));
        }
        {
            // An upsert, never a replace: the update keeps the row's rowid, which is the key of its
            // index row, and fires the index's update trigger.
            auto stmt = m_connection->prepare(
                "INSERT INTO objects (collection, id, body, version, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, 1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
                "ON CONFLICT(collection, id) DO UPDATE SET body = excluded.body, version = objects.version + 1, "
                "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                "RETURNING version, created_at, updated_at");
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
            // RETURNING yields the written row for an insert and for an update alike, so having no
            // row here is treated as a storage error.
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
            STASHD_TRY(stmt->run());
        }
        STASHD_TRY(tx->commit());
        return object;
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

// Writes only if the stored version is the expected one, when one is given. With version 3 stored,
// expecting 3 writes version 4, while expecting 2 gives a conflict and changes nothing. Reading
// the version and writing the row share one transaction, which holds the write lock, so no other
// connection can write in between.
Result<MemoryObject> SqliteStashStore::put_object_with_options(MemoryObject object,
                                                               const PutObjectOptions& options) const {
    try {
        auto tx = detail::Transaction::begin(*m_connection);
        if (!tx) {
            return std::unexpected(std::move(tx.error()));
        }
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
                const std::int64_t stored = stmt->int64(0);
                // A negative stored version is compared as 0, while the conflict message shows the
                // raw value. The conversion further down then refuses it, so it is never used as
                // the base of a new version.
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
                // An expected version can only match an object that exists, so even an expected 0
                // is a conflict here. Leaving it unset is the way to create an object.
                if (options.expected_version) {
                    return std::unexpected(StashdError::conflict(
                        fmt::format("Version mismatch for {}/{}: expected {}, object does not exist", object.collection,
                                    object.id, *options.expected_version)));
                }
                object.version = 1;
            }
        }
        {
            // Unlike in put_object, the new version is computed above and bound as ?4, and the
            // update takes it from the excluded row.
            auto stmt = m_connection->prepare(
                "INSERT INTO objects (collection, id, body, version, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
                "ON CONFLICT(collection, id) DO UPDATE SET body = excluded.body, version = excluded.version, "
                "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                "RETURNING created_at, updated_at");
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
            STASHD_TRY(stmt->run());
        }
        STASHD_TRY(tx->commit());
        return object;
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

// Failures from list_impl, such as an invalid filter key, pass through with their own kind; only
// thrown exceptions become storage errors.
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
        // COUNT yields 0 for a collection without objects, so an unknown collection is not an
        // error.
        return detail::to_unsigned(*row ? stmt->int64(0) : 0);
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

// Returns false when there was no such object. The DELETE and the trigger it fires are one
// statement to SQLite, applied whole or not at all, so no explicit transaction is needed.
Result<bool> SqliteStashStore::delete_object(std::string_view collection, std::string_view id) const {
    try {
        // The index's delete trigger takes the object's words out of the index.
        auto stmt = m_connection->prepare("DELETE FROM objects WHERE collection = ?1 AND id = ?2");
        if (!stmt) {
            return std::unexpected(std::move(stmt.error()));
        }
        STASHD_TRY(stmt->bind_text(1, collection));
        STASHD_TRY(stmt->bind_text(2, id));
        STASHD_TRY(stmt->run());
        return sqlite3_changes64(m_connection->db.get()) > 0;
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

// Deletes all the keys or none and returns how many objects were really removed, which can be
// fewer than the keys given. The index follows either row by row through its trigger or by one
// rebuild at the end.
Result<std::uint64_t> SqliteStashStore::delete_objects_batch(const std::vector<ObjectKey>& keys) const {
    try {
        auto tx = detail::Transaction::begin(*m_connection);
        if (!tx) {
            return std::unexpected(std::move(tx.error()));
        }
        if (keys.empty()) {
            return std::uint64_t{0};  // the guard rolls the empty transaction back
        }
        auto rebuild = rebuild_is_cheaper(*m_connection, keys.size());
        if (!rebuild) {
            return std::unexpected(std::move(rebuild.error()));
        }
        std::string trigger;
        if (*rebuild) {
            // The trigger's text has to be read before the drop, which removes it from the schema
            // table. If a later step fails, the rollback brings the trigger back.
            auto sql = delete_trigger_sql(*m_connection);
            if (!sql) {
                return std::unexpected(std::move(sql.error()));
            }
            trigger = std::move(*sql);
            // Set aside inside this transaction only: no other connection ever sees it missing.
            STASHD_TRY(m_connection->exec("DROP TRIGGER object_text_delete"));
        }
        std::uint64_t removed = 0;
        const std::span<const ObjectKey> all(keys);
        // Splits the keys to keep the bound parameters of a statement within kBatchChunk pairs:
        // 1200 keys become chunks of 500, 500 and 200. A short batch is a single chunk.
        for (std::size_t start = 0; start < all.size(); start += kBatchChunk) {
            STASHD_TRY(
                delete_chunk(*m_connection, all.subspan(start, std::min(kBatchChunk, all.size() - start)), removed));
        }
        if (*rebuild) {
            // The trigger must be back before the commit, or later deletes would leave their words
            // in the index.
            STASHD_TRY(m_connection->exec(trigger.c_str()));
            // With the trigger gone, the index still holds the words of the deleted objects. The
            // rebuild command discards its contents and reads the remaining texts again through
            // the object_text_source view, so it has to come after the last chunk.
            STASHD_TRY(m_connection->exec("INSERT INTO object_text(object_text) VALUES('rebuild')"));
        }
        STASHD_TRY(tx->commit());
        return removed;
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

}  // namespace stashd
