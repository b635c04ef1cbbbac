// Opening the store: connection settings, migrations, the backup before migrating, the integrity
// check, and the operations that concern the whole database.

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "handle.hpp"
#include "migrations.hpp"
#include "object_text.hpp"
#include "ordered.hpp"
#include "stashd/sqlite_store.hpp"
#include "unicode.hpp"

namespace stashd {

namespace {

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (detail::decode_utf8(text, pos) == detail::kInvalidCodePoint) {
            return false;
        }
    }
    return true;
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Reads the first column of the first row of a one-off statement as text.
Result<std::string> query_text(detail::Connection& connection, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(connection.db.get(), sql, -1, &raw, nullptr);
    detail::StatementHandle owned(raw);
    if (rc != SQLITE_OK) {
        return std::unexpected(connection.error(rc));
    }
    detail::Statement stmt(connection.db.get(), std::move(owned));
    auto row = stmt.step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::unexpected(StashdError::storage("query returned no rows"));
    }
    return stmt.text(0);
}

// Copies the database aside before an older schema is migrated. Best effort by design: an existing
// copy from an earlier attempt, a full disk or a read-only directory must not stop the store from
// opening.
void take_backup(detail::Connection& connection, const std::string& path, std::uint32_t version) {
    const std::string target = fmt::format("{}.pre-v{}", path, version);
    std::string quoted;
    quoted.reserve(target.size() + 2);
    quoted.push_back('\'');
    for (char c : target) {
        if (c == '\'') {
            quoted.push_back('\'');
        }
        quoted.push_back(c);
    }
    quoted.push_back('\'');
    const std::string sql = "VACUUM INTO " + quoted;
    sqlite3_exec(connection.db.get(), sql.c_str(), nullptr, nullptr, nullptr);
}

Result<void> initialize(detail::Connection& connection, const std::optional<std::string>& path,
                        const OpenOptions& options) {
    std::string mode = query_text(connection, "PRAGMA journal_mode;").value_or("delete");
    if (lower_ascii(std::move(mode)) != "wal") {
        if (auto set = query_text(connection, "PRAGMA journal_mode = WAL;"); !set) {
            std::fprintf(stderr, "warning: failed to enable WAL journal mode: %s\n", set.error().message().c_str());
        }
    }
    // secure_delete overwrites what a deletion frees, in the database and in the log, instead of
    // leaving the deleted text in free pages; journal_size_limit shrinks the log back after a
    // checkpoint instead of keeping it at its largest size (a 10 MiB clip once left 24 MB).
    if (auto r = connection.exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000; "
                                 "PRAGMA secure_delete = ON; PRAGMA journal_size_limit = 4194304;");
        !r) {
        return r;
    }
    if (auto r = detail::create_migrations_table(connection); !r) {
        return r;
    }

    auto version = detail::read_schema_version(connection);
    if (!version) {
        return std::unexpected(std::move(version.error()));
    }
    if (*version == 0) {
        if (auto r = detail::apply_schema_v1(connection); !r) {
            return r;
        }
    } else if (*version < kSchemaVersion && path) {
        take_backup(connection, *path, *version);
    }

    using Migration = Result<void> (*)(detail::Connection&);
    constexpr Migration kMigrations[] = {detail::apply_schema_v2, detail::apply_schema_v3, detail::apply_schema_v4,
                                         detail::apply_schema_v5};
    std::uint32_t target = 2;
    for (const Migration migrate : kMigrations) {
        version = detail::read_schema_version(connection);
        if (!version) {
            return std::unexpected(std::move(version.error()));
        }
        if (*version < target) {
            if (auto r = migrate(connection); !r) {
                return r;
            }
        }
        ++target;
    }
    version = detail::read_schema_version(connection);
    if (!version) {
        return std::unexpected(std::move(version.error()));
    }
    if (*version < 6) {
        if (auto r = detail::apply_schema_v6(connection, options.index_text); !r) {
            return r;
        }
        version = 6U;
    }
    if (*version > kSchemaVersion) {
        std::fprintf(stderr,
                     "warning: database schema version %u is newer than supported version %u. Proceeding in "
                     "forward-compatibility mode.\n",
                     static_cast<unsigned>(*version), static_cast<unsigned>(kSchemaVersion));
    }

    if (auto r = detail::make_body_indexes(connection, options.body_indexes); !r) {
        return r;
    }

    // Planner statistics of the objects table, refreshed at every start (it reads only the index
    // keys: about 20 ms for 100,000 objects). Without them SQLite takes the collection index for
    // "newest N of a collection" and sorts the whole collection, so the listing reads every row
    // instead of N. A sampled analysis is no cheaper help: it misjudges a column with few distinct
    // values as selective, which is the same wrong plan. Best effort: a database that cannot take
    // the statistics works as before.
    // A newer schema is left exactly as it is.
    if (*version <= kSchemaVersion) {
        sqlite3_exec(connection.db.get(), "ANALYZE objects;", nullptr, nullptr, nullptr);
    }

    auto check = query_text(connection, "PRAGMA quick_check");
    if (!check) {
        return std::unexpected(std::move(check.error()));
    }
    if (*check != "ok") {
        return std::unexpected(StashdError::storage("database integrity check failed: " + *check));
    }
    // The index is brought in line with the caller's list only in a sound file of a schema this
    // version knows.
    if (*version <= kSchemaVersion) {
        return detail::ensure_object_text(connection, options.index_text);
    }
    return {};
}

}  // namespace

SqliteStashStore::SqliteStashStore(std::unique_ptr<detail::Connection> connection, std::optional<std::string> path,
                                   std::vector<BodyIndex> body_indexes)
    : m_connection(std::move(connection)), m_path(std::move(path)), m_body_indexes(std::move(body_indexes)) {}

SqliteStashStore::SqliteStashStore(SqliteStashStore&&) noexcept = default;
SqliteStashStore& SqliteStashStore::operator=(SqliteStashStore&&) noexcept = default;
SqliteStashStore::~SqliteStashStore() = default;

Result<SqliteStashStore> SqliteStashStore::open(const std::filesystem::path& path, const OpenOptions& options) {
    try {
        if (auto valid = detail::validate_index_text(options.index_text); !valid) {
            return std::unexpected(std::move(valid.error()));
        }
        const std::string& native = path.native();
        if (const auto nul = native.find('\0'); nul != std::string::npos) {
            return std::unexpected(
                StashdError::storage(fmt::format("path contains a NUL byte at position {}", nul)));
        }
        std::optional<std::string> utf8_path;
        if (is_valid_utf8(native)) {
            utf8_path = native;
        }

        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(native.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                           SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        // Adopted before the code is checked: a failed open still returns a handle to close.
        detail::DatabaseHandle handle(raw);
        if (rc != SQLITE_OK) {
            return std::unexpected(detail::storage_error(handle.get(), rc));
        }
        sqlite3_extended_result_codes(handle.get(), 0);
        if (const int busy = sqlite3_busy_timeout(handle.get(), 5000); busy != SQLITE_OK) {
            return std::unexpected(detail::storage_error(handle.get(), busy));
        }
        auto connection = std::make_unique<detail::Connection>(std::move(handle));
        if (auto r = initialize(*connection, utf8_path, options); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return SqliteStashStore(std::move(connection), std::move(utf8_path), options.body_indexes);
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

Result<std::uint32_t> SqliteStashStore::schema_version() const {
    return detail::read_schema_version(*m_connection);
}

Result<bool> SqliteStashStore::begin_write() const {
    const bool nested = sqlite3_get_autocommit(m_connection->db.get()) == 0;
    if (auto r = m_connection->exec(nested ? "SAVEPOINT stashd_caller" : "BEGIN IMMEDIATE"); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return nested;
}

void SqliteStashStore::end_write(bool nested, bool commit, Result<void>& outcome) const noexcept {
    sqlite3* db = m_connection->db.get();
    if (commit) {
        const int rc = sqlite3_exec(db, nested ? "RELEASE stashd_caller" : "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            return;
        }
        outcome = std::unexpected(detail::storage_error(db, rc));
    }
    if (sqlite3_get_autocommit(db) == 0) {
        sqlite3_exec(db, nested ? "ROLLBACK TO stashd_caller; RELEASE stashd_caller" : "ROLLBACK", nullptr, nullptr,
                     nullptr);
    }
}

Result<bool> SqliteStashStore::checkpoint() const {
    auto stmt = m_connection->prepare_once("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    auto row = stmt->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // The first column is 1 when a reader or writer of another connection stopped the checkpoint.
    return *row && stmt->int64(0) == 0;
}

Result<void> SqliteStashStore::check_search_index() const {
    // The rank 1 asks for the comparison with the texts of the content view, not only for the
    // index's own consistency.
    return m_connection->exec("INSERT INTO object_text(object_text, rank) VALUES('integrity-check', 1)");
}

Result<void> SqliteStashStore::optimize_search_index() const {
    auto stmt = m_connection->prepare("INSERT INTO object_text(object_text) VALUES('optimize')");
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    return stmt->run();
}

}  // namespace stashd
