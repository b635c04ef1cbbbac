// The numbered schema migrations. Every migration runs in one transaction together with its row in
// stashd_schema_migrations, so an interrupted step leaves the database at the previous version and
// the next open simply runs it again.

#include "migrations.hpp"

#include <limits>
#include <string>

#include "object_text.hpp"
#include "stashd/sqlite_store.hpp"

namespace stashd::detail {

namespace {

// Moves a stashd database from one schema version to the next and records each step applied. The
// migrations table must be created before anything else here runs, because the version is read
// from it and each step writes its row there. Steps with fixed SQL go through apply_batch, while 2
// and 6 do further work and open their own transaction. Later steps build on earlier ones: 2 reads
// the objects and events tables of 1, and 3 alters its queue_jobs table. An early return on error
// skips the commit, which leaves the undoing to the transaction guard.
#define STASHD_NOW "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"

// IF NOT EXISTS lets this run again on a database that already has the table. The version is the
// primary key, so a migration can have one row at most. SQLite accepts an expression as a column
// default only in parentheses, which STASHD_NOW brings with it.
constexpr const char* kCreateMigrationsTable =
    "CREATE TABLE IF NOT EXISTS stashd_schema_migrations ("
    " version INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " applied_at TEXT NOT NULL DEFAULT " STASHD_NOW ");";

// The objects table keeps SQLite's implicit rowid beside its composite primary key, and migration
// 2 and the later index both use that rowid as the key of an object's index row. AUTOINCREMENT
// keeps an event's sequence number from being given out again after its row is deleted.
constexpr const char* kSchemaV1 =
    "CREATE TABLE IF NOT EXISTS objects ("
    " collection TEXT NOT NULL,"
    " id TEXT NOT NULL,"
    " body TEXT NOT NULL,"
    " version INTEGER NOT NULL,"
    " created_at TEXT NOT NULL DEFAULT " STASHD_NOW ","
    " updated_at TEXT NOT NULL DEFAULT " STASHD_NOW ","
    " PRIMARY KEY (collection, id));"
    "CREATE TABLE IF NOT EXISTS events ("
    " sequence INTEGER PRIMARY KEY AUTOINCREMENT,"
    " stream TEXT NOT NULL,"
    " event_type TEXT NOT NULL,"
    " body TEXT NOT NULL,"
    " created_at TEXT NOT NULL DEFAULT " STASHD_NOW ");"
    "CREATE INDEX IF NOT EXISTS idx_events_stream_sequence ON events (stream, sequence);"
    "CREATE TABLE IF NOT EXISTS queue_jobs ("
    " queue TEXT NOT NULL,"
    " id TEXT NOT NULL,"
    " body TEXT NOT NULL,"
    " attempts INTEGER NOT NULL,"
    " max_attempts INTEGER NOT NULL,"
    " status TEXT NOT NULL,"
    " available_at_ms INTEGER NOT NULL,"
    " leased_at_ms INTEGER,"
    " lease_expires_at_ms INTEGER,"
    " completed_at_ms INTEGER,"
    " dead_at_ms INTEGER,"
    " created_at TEXT NOT NULL DEFAULT " STASHD_NOW ","
    " updated_at TEXT NOT NULL DEFAULT " STASHD_NOW ","
    " PRIMARY KEY (queue, id));"
    "CREATE INDEX IF NOT EXISTS idx_queue_jobs_queue_status_created ON queue_jobs (queue, status, created_at);"
    "CREATE INDEX IF NOT EXISTS idx_queue_jobs_status ON queue_jobs (status);";

// UNINDEXED columns are stored with the row but cannot be matched, so a search sees only the text
// column. The porter tokenizer reduces English words to their stems, so "running" also finds
// "run".
constexpr const char* kCreateSearchIndex =
    "CREATE VIRTUAL TABLE IF NOT EXISTS search_index USING fts5("
    "collection UNINDEXED, id UNINDEXED, kind UNINDEXED, text, tokenize='porter unicode61');";

// SQLite has no IF NOT EXISTS for ADD COLUMN, so a second run would fail on the duplicate column;
// the recorded version is what prevents one. A NOT NULL column can be added to a table with rows
// only with a non-null default.
constexpr const char* kSchemaV3 = "ALTER TABLE queue_jobs ADD COLUMN last_error TEXT NOT NULL DEFAULT '';";

// Both ends of a link are plain text without foreign keys, so the database does not check that
// they exist. Each end has its own index, which lets links be followed in either direction.
constexpr const char* kSchemaV4 =
    "CREATE TABLE IF NOT EXISTS links ("
    " id TEXT PRIMARY KEY,"
    " from_ref TEXT NOT NULL,"
    " type TEXT NOT NULL,"
    " to_ref TEXT NOT NULL,"
    " weight REAL,"
    " metadata_json TEXT NOT NULL DEFAULT '{}',"
    " created_at TEXT NOT NULL DEFAULT " STASHD_NOW ");"
    "CREATE INDEX IF NOT EXISTS idx_links_from_ref ON links (from_ref);"
    "CREATE INDEX IF NOT EXISTS idx_links_to_ref ON links (to_ref);"
    "CREATE INDEX IF NOT EXISTS idx_links_type ON links (type);";

constexpr const char* kSchemaV5 =
    "CREATE INDEX IF NOT EXISTS idx_objects_collection ON objects (collection);"
    "CREATE INDEX IF NOT EXISTS idx_objects_created_at ON objects (created_at);"
    "CREATE INDEX IF NOT EXISTS idx_events_stream ON events (stream);";

#undef STASHD_NOW

// OR IGNORE keeps the name and time of a version that is already recorded. Call it inside the
// step's own transaction, or the row and the schema change could part ways.
Result<void> record_migration(Connection& connection, std::int64_t version, std::string_view name) {
    auto stmt = connection.prepare(
        "INSERT OR IGNORE INTO stashd_schema_migrations (version, name, applied_at) "
        "VALUES (?1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    if (auto r = stmt->bind_int64(1, version); !r) {
        return r;
    }
    if (auto r = stmt->bind_text(2, name); !r) {
        return r;
    }
    return stmt->run();
}

// One batch of DDL and its migration row, committed together or not at all.
Result<void> apply_batch(Connection& connection, const char* batch, std::int64_t version, std::string_view name) {
    auto tx = Transaction::begin(connection);
    if (!tx) {
        return std::unexpected(std::move(tx.error()));
    }
    if (auto r = connection.exec(batch); !r) {
        return r;
    }
    if (auto r = record_migration(connection, version, name); !r) {
        return r;
    }
    return tx->commit();
}

// Adds one index row for each row the statement yields: (collection or stream, id or sequence, body),
// and with `with_rowid` a fourth column bound as the index row's rowid.
Result<void> index_rows(Statement& source, Statement& insert, bool sequence_id, bool with_rowid) {
    // The text is extracted in C++, so rows are copied one at a time instead of by a single INSERT
    // ... SELECT.
    for (;;) {
        auto row = source.step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return {};
        }
        // An event has a number where an object has a text id, so sequence 42 is indexed under the
        // id "42".
        const std::string id = sequence_id ? std::to_string(source.int64(1)) : source.text(1);
        const std::string text = extract_text_from_json(source.text_view(2));
        // The view points into the source's current row, so the insert has to run before the
        // source steps again.
        if (auto r = insert.bind_text(1, source.text_view(0)); !r) {
            return r;
        }
        if (auto r = insert.bind_text(2, id); !r) {
            return r;
        }
        if (auto r = insert.bind_text(3, text); !r) {
            return r;
        }
        // Only the object insert has a parameter ?4; binding it on the event insert would fail as
        // out of range.
        if (with_rowid) {
            if (auto r = insert.bind_int64(4, source.int64(3)); !r) {
                return r;
            }
        }
        if (auto r = insert.run(); !r) {
            return r;
        }
        // SQLite takes new bindings only on a statement that has been reset.
        sqlite3_reset(insert.raw());
    }
}

}  // namespace

Result<void> create_migrations_table(Connection& connection) { return connection.exec(kCreateMigrationsTable); }

Result<std::uint32_t> read_schema_version(Connection& connection) {
    // MAX over an empty table is NULL, which COALESCE turns into 0, the version of a database with
    // no migration applied.
    auto stmt = connection.prepare("SELECT COALESCE(MAX(version), 0) FROM stashd_schema_migrations");
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    auto row = stmt->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return 0U;
    }
    const std::int64_t value = stmt->int64(0);
    // The column holds 64-bit values, so a stored 4294967296 is reported as an error here instead
    // of being cut down to 0 by the cast.
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(StashdError::storage(std::string(kIntegerConversionMessage)));
    }
    return static_cast<std::uint32_t>(value);
}

Result<void> apply_schema_v1(Connection& connection) {
    return apply_batch(connection, kSchemaV1, 1, "initial_objects_events_queues");
}

Result<void> apply_schema_v2(Connection& connection) {
    // The index is built in the same transaction as its table, so it is either complete or absent.
    auto tx = Transaction::begin(connection);
    if (!tx) {
        return std::unexpected(std::move(tx.error()));
    }
    if (auto r = connection.exec(kCreateSearchIndex); !r) {
        return r;
    }
    auto objects = connection.prepare("SELECT collection, id, body, rowid FROM objects");
    if (!objects) {
        return std::unexpected(std::move(objects.error()));
    }
    auto events = connection.prepare("SELECT stream, sequence, body FROM events");
    if (!events) {
        return std::unexpected(std::move(events.error()));
    }
    // The table may have existed before this step, since it is created with IF NOT EXISTS. Old
    // rows would be indexed twice or collide with the explicit rowids below.
    if (auto r = connection.exec("DELETE FROM search_index"); !r) {
        return r;
    }
    {
        // Object rows go first and under their object's rowid, all free in the emptied index, so
        // later writes find them by rowid; event rows then take the rowids after the largest.
        auto insert = connection.prepare(
            "INSERT INTO search_index (rowid, collection, id, kind, text) VALUES (?4, ?1, ?2, 'object', ?3)");
        if (!insert) {
            return std::unexpected(std::move(insert.error()));
        }
        if (auto r = index_rows(*objects, *insert, false, true); !r) {
            return r;
        }
    }
    {
        auto insert = connection.prepare(
            "INSERT INTO search_index (collection, id, kind, text) VALUES (?1, ?2, 'event', ?3)");
        if (!insert) {
            return std::unexpected(std::move(insert.error()));
        }
        // No rowid is given here: with objects at rowids 1, 2 and 7, the first event gets 8.
        // Running this before the object loop could take rowids that objects need.
        if (auto r = index_rows(*events, *insert, true, false); !r) {
            return r;
        }
    }
    if (auto r = record_migration(connection, 2, "fts5_search_index"); !r) {
        return r;
    }
    return tx->commit();
}

Result<void> apply_schema_v3(Connection& connection) {
    return apply_batch(connection, kSchemaV3, 3, "queue_jobs_last_error");
}

Result<void> apply_schema_v4(Connection& connection) { return apply_batch(connection, kSchemaV4, 4, "graph_links"); }

Result<void> apply_schema_v5(Connection& connection) {
    return apply_batch(connection, kSchemaV5, 5, "performance_indexes");
}

Result<void> apply_schema_v6(Connection& connection, const std::vector<IndexedCollection>& collections) {
    // One transaction: the old index is dropped and the new one built, or neither. Dropping the
    // old table frees every page of its copy of the texts, and secure_delete overwrites them.
    auto tx = Transaction::begin(connection);
    if (!tx) {
        return std::unexpected(std::move(tx.error()));
    }
    // Leaves search_index in place but empty; from here on object searches have their own table,
    // object_text.
    if (auto r = create_legacy_index(connection); !r) {
        return r;
    }
    // Creates the view, table and triggers for the list and fills the index from the rows already
    // in objects, all inside the transaction opened above.
    if (auto r = install_object_text(connection, collections); !r) {
        return r;
    }
    if (auto r = record_migration(connection, 6, "content_only_search_index"); !r) {
        return r;
    }
    return tx->commit();
}

}  // namespace stashd::detail
