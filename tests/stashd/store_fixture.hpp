#pragma once

// Shared helpers of the store's tests: a fresh directory per test and a raw SQLite connection to
// build old schemas, plant faults and inspect what the store wrote.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stashd/sqlite_store.hpp"

namespace stashd::testing {

namespace fs = std::filesystem;

// A directory of its own for each test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "stashd-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A plain connection beside the store's, for what the store itself never does.
class RawDb {
public:
    explicit RawDb(const fs::path& path) {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        m_db.reset(raw);
        if (rc != SQLITE_OK) {
            throw std::runtime_error(std::string("open failed: ") + sqlite3_errstr(rc));
        }
        sqlite3_busy_timeout(m_db.get(), 5000);
    }

    void exec(const std::string& sql) const {
        char* message = nullptr;
        const int rc = sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, &message);
        std::string text = message != nullptr ? message : "";
        sqlite3_free(message);
        if (rc != SQLITE_OK) {
            throw std::runtime_error("exec failed: " + text + " in " + sql);
        }
    }

    // Every row of a query, each column as text ("NULL" for NULL).
    [[nodiscard]] std::vector<std::vector<std::string>> rows(const std::string& sql) const {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(m_db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(m_db.get()));
        }
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
                const auto* text = sqlite3_column_text(stmt.get(), i);
                row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
            }
            out.push_back(std::move(row));
        }
        return out;
    }

    // The first column of the first row.
    [[nodiscard]] std::string scalar(const std::string& sql) const {
        const auto all = rows(sql);
        return all.empty() || all.front().empty() ? std::string("NULL") : all.front().front();
    }

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> m_db;
};

// The schema as each older version left it, written out on its own: the file format is a contract
// that must not drift with the store's code.
inline const char* const kMigrationsTable =
    "CREATE TABLE IF NOT EXISTS stashd_schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));";

inline const char* const kOldSchemaSteps[] = {
    // version 1
    "CREATE TABLE objects (collection TEXT NOT NULL, id TEXT NOT NULL, body TEXT NOT NULL, version INTEGER NOT NULL,"
    " created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),"
    " updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), PRIMARY KEY (collection, id));"
    "CREATE TABLE events (sequence INTEGER PRIMARY KEY AUTOINCREMENT, stream TEXT NOT NULL, event_type TEXT NOT NULL,"
    " body TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));"
    "CREATE INDEX idx_events_stream_sequence ON events (stream, sequence);"
    "CREATE TABLE queue_jobs (queue TEXT NOT NULL, id TEXT NOT NULL, body TEXT NOT NULL, attempts INTEGER NOT NULL,"
    " max_attempts INTEGER NOT NULL, status TEXT NOT NULL, available_at_ms INTEGER NOT NULL, leased_at_ms INTEGER,"
    " lease_expires_at_ms INTEGER, completed_at_ms INTEGER, dead_at_ms INTEGER,"
    " created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),"
    " updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), PRIMARY KEY (queue, id));"
    "CREATE INDEX idx_queue_jobs_queue_status_created ON queue_jobs (queue, status, created_at);"
    "CREATE INDEX idx_queue_jobs_status ON queue_jobs (status);"
    "INSERT INTO stashd_schema_migrations (version, name) VALUES (1, 'initial_objects_events_queues');",
    // version 2
    "CREATE VIRTUAL TABLE search_index USING fts5(collection UNINDEXED, id UNINDEXED, kind UNINDEXED, text,"
    " tokenize='porter unicode61');"
    "INSERT INTO stashd_schema_migrations (version, name) VALUES (2, 'fts5_search_index');",
    // version 3
    "ALTER TABLE queue_jobs ADD COLUMN last_error TEXT NOT NULL DEFAULT '';"
    "INSERT INTO stashd_schema_migrations (version, name) VALUES (3, 'queue_jobs_last_error');",
    // version 4
    "CREATE TABLE links (id TEXT PRIMARY KEY, from_ref TEXT NOT NULL, type TEXT NOT NULL, to_ref TEXT NOT NULL,"
    " weight REAL, metadata_json TEXT NOT NULL DEFAULT '{}',"
    " created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));"
    "CREATE INDEX idx_links_from_ref ON links (from_ref);"
    "CREATE INDEX idx_links_to_ref ON links (to_ref);"
    "CREATE INDEX idx_links_type ON links (type);"
    "INSERT INTO stashd_schema_migrations (version, name) VALUES (4, 'graph_links');",
    // version 5
    "CREATE INDEX idx_objects_collection ON objects (collection);"
    "CREATE INDEX idx_objects_created_at ON objects (created_at);"
    "CREATE INDEX idx_events_stream ON events (stream);"
    "INSERT INTO stashd_schema_migrations (version, name) VALUES (5, 'performance_indexes');",
};

// Builds a database file at the given schema version (0 to 5) the way older releases left it.
inline void build_old_schema(const fs::path& path, int version) {
    RawDb db(path);
    db.exec(kMigrationsTable);
    for (int step = 0; step < version; ++step) {
        db.exec(kOldSchemaSteps[step]);
    }
}

// The index text of the tests' collections: the member "text" of clips and notes, and of clips
// also "app" (as a clip's source application).
inline OpenOptions test_options() {
    return OpenOptions{.index_text = {IndexedCollection{"clips", {"text", "app"}}, IndexedCollection{"notes", {"text"}}}, .body_indexes = {}};
}

// Opens the store or fails the test with the error's display text.
inline SqliteStashStore open_store(const fs::path& path, const OpenOptions& options = test_options()) {
    auto store = SqliteStashStore::open(path, options);
    if (!store) {
        throw std::runtime_error("open failed: " + store.error().display());
    }
    return std::move(*store);
}

// Writes an object or throws with the error's display text.
inline MemoryObject put(const SqliteStashStore& store, std::string_view collection, std::string_view id,
                        std::string body) {
    auto stored = store.put_object(MemoryObject::create(collection, id, std::move(body)));
    if (!stored) {
        throw std::runtime_error("put failed: " + stored.error().display());
    }
    return *stored;
}

// A test with a fresh directory and a store opened on "store.db" inside it.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { m_store.emplace(open_store(db_path())); }

    [[nodiscard]] fs::path db_path() const { return m_dir.path() / "store.db"; }
    [[nodiscard]] const SqliteStashStore& store() const { return *m_store; }
    [[nodiscard]] RawDb raw() const { return RawDb(db_path()); }

    TempDir m_dir;
    std::optional<SqliteStashStore> m_store;
};

}  // namespace stashd::testing
