#pragma once

// Owners of the SQLite C handles and the small helpers every module of the store shares.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "stashd/error.hpp"

namespace stashd::detail {

struct DatabaseCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The text of a failed integer conversion (a negative version, a schema version beyond 32 bits).
inline constexpr std::string_view kIntegerConversionMessage = "out of range integral type conversion attempted";

// Storage error carrying the connection's current error text, or the generic text of the code when
// the connection has none.
[[nodiscard]] StashdError storage_error(sqlite3* db, int code);

// One use of a prepared statement. Cached statements are borrowed; one-off statements are owned.
// Either way the statement is reset and its bindings cleared when the use ends, so a cached statement
// never keeps a read transaction open or leaks a value into the next call.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* borrowed) noexcept : m_db(db), m_stmt(borrowed) {}
    Statement(sqlite3* db, StatementHandle owned) noexcept : m_db(db), m_stmt(owned.get()), m_owned(std::move(owned)) {}
    Statement(Statement&& other) noexcept
        : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)), m_owned(std::move(other.m_owned)) {}
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() {
        if (m_stmt != nullptr) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }

    [[nodiscard]] Result<void> bind_text(int index, std::string_view text);
    [[nodiscard]] Result<void> bind_int64(int index, std::int64_t value);
    [[nodiscard]] Result<void> bind_double(int index, double value);
    [[nodiscard]] Result<void> bind_null(int index);

    // True when a row is ready, false when the statement is done.
    [[nodiscard]] Result<bool> step();
    // Steps to the end, for statements that return no rows.
    [[nodiscard]] Result<void> run();

    [[nodiscard]] bool is_null(int column) const noexcept {
        return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
    }
    [[nodiscard]] std::int64_t int64(int column) const noexcept { return sqlite3_column_int64(m_stmt, column); }
    [[nodiscard]] double real(int column) const noexcept { return sqlite3_column_double(m_stmt, column); }
    // The column as text; NULL reads as empty.
    [[nodiscard]] std::string text(int column) const;
    [[nodiscard]] std::string_view text_view(int column) const noexcept;
    // The column as text, or nothing when it is NULL.
    [[nodiscard]] std::optional<std::string> optional_text(int column) const;

    [[nodiscard]] sqlite3_stmt* raw() const noexcept { return m_stmt; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
    StatementHandle m_owned;
};

// Lets the cache be searched with a string_view, so a lookup allocates nothing.
struct SqlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const noexcept { return std::hash<std::string_view>{}(sql); }
};

// The connection and its statement cache. The cache is declared after the handle so that every
// cached statement is finalized before the connection closes.
struct Connection {
    explicit Connection(DatabaseHandle handle) noexcept : db(std::move(handle)) {}

    // A statement from the cache, prepared on first use. Dynamic texts beyond the cache's capacity
    // are prepared for this use only.
    // A cached statement must not be taken twice at once: both uses would share one cursor.
    [[nodiscard]] Result<Statement> prepare(std::string_view sql);
    // A statement for this use only, for texts that rarely repeat.
    [[nodiscard]] Result<Statement> prepare_once(std::string_view sql);
    // Runs one or more statements without results.
    [[nodiscard]] Result<void> exec(const char* sql);
    [[nodiscard]] StashdError error(int code) const { return storage_error(db.get(), code); }

    DatabaseHandle db;
    std::unordered_map<std::string, StatementHandle, SqlHash, std::equal_to<>> cache;

    // Which full-text query's matches the temporary table of the ordered walks holds (ordered.cpp),
    // and the state of the database when it was filled.
    struct Matches {
        std::string query;
        std::int64_t changes = -1;       // sqlite3_total_changes64 after the fill
        std::int64_t data_version = -1;  // PRAGMA data_version at the fill
    } matches;

    static constexpr std::size_t kCacheCapacity = 64;
};

// A write transaction that rolls back unless committed. It takes the write lock at its start
// (BEGIN IMMEDIATE) and so waits for another connection's writer within the busy timeout: a deferred
// transaction that first reads and then writes cannot wait for the lock (the busy handler is not
// called when a read transaction is upgraded) and fails at once with "database is locked".
// Begun inside a transaction that is already open, it is a savepoint of that transaction instead:
// its writes join the caller's transaction and are undone alone when it fails.
class Transaction {
public:
    [[nodiscard]] static Result<Transaction> begin(Connection& connection);
    Transaction(Transaction&& other) noexcept
        : m_connection(other.m_connection),
          m_active(std::exchange(other.m_active, false)),
          m_nested(other.m_nested) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    [[nodiscard]] Result<void> commit();

private:
    Transaction(Connection& connection, bool nested) noexcept
        : m_connection(&connection), m_active(true), m_nested(nested) {}

    Connection* m_connection;
    bool m_active;
    bool m_nested;
};

// Checked reads of integers into the store's unsigned types.
[[nodiscard]] Result<std::uint64_t> to_unsigned(std::int64_t value);

}  // namespace stashd::detail
