/*
 * Wraps the SQLite C calls so that a failure to prepare, bind or step comes back as a Result. A
 * Connection turns SQL text into a Statement, cached or freshly compiled; the caller binds its
 * parameters, steps it and reads columns while a row is current. Transaction begins and commits
 * through the same cached statements, and its destructor undoes what was not committed.
 */
#include "handle.hpp"

#include <limits>

namespace stashd::detail {

StashdError storage_error(sqlite3* db, int code) {
    // The connection's message describes the failure best (it names the table, the column, the
    // FTS5 syntax problem); the generic text of the code serves when there is no connection.
    if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
        // Copied at once, because SQLite may overwrite its message buffer on the next call.
        return StashdError::storage(sqlite3_errmsg(db));
    }
    return StashdError::storage(sqlite3_errstr(code));
}

Result<void> Statement::bind_text(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the viewed text may go away once this
    // returns.
    const int rc = sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        return std::unexpected(storage_error(m_db, rc));
    }
    return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK) {
        return std::unexpected(storage_error(m_db, rc));
    }
    return {};
}

Result<void> Statement::bind_double(int index, double value) {
    const int rc = sqlite3_bind_double(m_stmt, index, value);
    if (rc != SQLITE_OK) {
        return std::unexpected(storage_error(m_db, rc));
    }
    return {};
}

Result<void> Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK) {
        return std::unexpected(storage_error(m_db, rc));
    }
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    return std::unexpected(storage_error(m_db, rc));
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return {};
        }
    }
}

std::string_view Statement::text_view(int column) const noexcept {
    // Fetched before the size below: this call may convert the value to UTF-8, and the byte count
    // must describe the converted form. The view lasts only until the next step or reset.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (data == nullptr) {
        return {};
    }
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))};
}

std::string Statement::text(int column) const { return std::string(text_view(column)); }

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) {
        return std::nullopt;
    }
    return text(column);
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3* handle = db.get();
    if (auto found = cache.find(sql); found != cache.end()) {
        return Statement(handle, found->second.get());
    }
    std::string key(sql);
    sqlite3_stmt* raw = nullptr;
    // The persistent hint is given only while the cache has room, that is, when the statement will
    // be kept.
    const int rc = sqlite3_prepare_v3(handle, key.c_str(), static_cast<int>(key.size() + 1),
                                      cache.size() < kCacheCapacity ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
    StatementHandle owned(raw);
    if (rc != SQLITE_OK) {
        return std::unexpected(storage_error(handle, rc));
    }
    if (!owned) {
        // Only white space or a comment: nothing to run, which the store never asks for.
        return std::unexpected(StashdError::storage(sqlite3_errstr(SQLITE_MISUSE)));
    }
    // Nothing is evicted here: the first 64 distinct texts stay cached, and a 65th is compiled at
    // each use and finalized with its Statement.
    if (cache.size() < kCacheCapacity) {
        auto [slot, inserted] = cache.emplace(std::move(key), std::move(owned));
        return Statement(handle, slot->second.get());
    }
    return Statement(handle, std::move(owned));
}

Result<Statement> Connection::prepare_once(std::string_view sql) {
    sqlite3* handle = db.get();
    sqlite3_stmt* raw = nullptr;
    // The view need not end in a NUL, so its size bounds what SQLite reads.
    const int rc = sqlite3_prepare_v3(handle, sql.data(), static_cast<int>(sql.size()), 0, &raw, nullptr);
    StatementHandle owned(raw);
    if (rc != SQLITE_OK) {
        return std::unexpected(storage_error(handle, rc));
    }
    if (!owned) {
        return std::unexpected(StashdError::storage(sqlite3_errstr(SQLITE_MISUSE)));
    }
    return Statement(handle, std::move(owned));
}

Result<void> Connection::exec(const char* sql) {
    const int rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return std::unexpected(storage_error(db.get(), rc));
    }
    return {};
}

Result<Transaction> Transaction::begin(Connection& connection) {
    // Autocommit is off while a transaction is open, so 0 calls for a savepoint; SQLite refuses a
    // BEGIN inside a transaction.
    const bool nested = sqlite3_get_autocommit(connection.db.get()) == 0;
    auto stmt = connection.prepare(nested ? "SAVEPOINT stashd_nested" : "BEGIN IMMEDIATE");
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    if (auto done = stmt->run(); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return Transaction(connection, nested);
}

Result<void> Transaction::commit() {
    // RELEASE only folds the savepoint's writes into the enclosing transaction, so they are still
    // lost if that one rolls back.
    auto stmt = m_connection->prepare(m_nested ? "RELEASE stashd_nested" : "COMMIT");
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    if (auto done = stmt->run(); !done) {
        // The transaction is still open (a busy commit, for one): the destructor rolls it back.
        return std::unexpected(std::move(done.error()));
    }
    m_active = false;
    return {};
}

Transaction::~Transaction() {
    // SQLite ends a transaction by itself on some errors, such as a full disk; autocommit is then
    // on again and nothing is left to undo.
    if (!m_active || sqlite3_get_autocommit(m_connection->db.get()) != 0) {
        return;
    }
    // A failed rollback leaves nothing better to do: the connection ends the transaction when it
    // closes at the latest.
    if (m_nested) {
        // ROLLBACK TO undoes the writes but keeps the savepoint open, so RELEASE must follow. Both
        // pick the innermost savepoint of that name, so one name serves every depth.
        sqlite3_exec(m_connection->db.get(), "ROLLBACK TO stashd_nested; RELEASE stashd_nested", nullptr, nullptr,
                     nullptr);
    } else {
        sqlite3_exec(m_connection->db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

// Rejects negatives because the cast would wrap: -1 would become 18446744073709551615.
Result<std::uint64_t> to_unsigned(std::int64_t value) {
    if (value < 0) {
        return std::unexpected(StashdError::storage(std::string(kIntegerConversionMessage)));
    }
    return static_cast<std::uint64_t>(value);
}

}  // namespace stashd::detail
