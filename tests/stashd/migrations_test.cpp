// Opening the store: fresh files, every older schema, the backup before migrating, damaged files,
// newer schemas, and migrations that fail half-way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "store_fixture.hpp"

namespace stashd::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tables, indexes and the columns of every table: what a schema is, apart from its SQL spelling.
std::set<std::string> schema_shape(const fs::path& path) {
    RawDb db(path);
    std::set<std::string> shape;
    // The last underscore in 'search_index_%' needs at least one more character, so the tables
    // FTS5 keeps behind search_index are skipped while search_index itself is compared. Triggers
    // and indexes enter the shape by type and name alone.
    for (const auto& row : db.rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                                   "AND name NOT LIKE 'search_index_%'")) {
        shape.insert(row[0] + " " + row[1]);
        if (row[0] == "table") {
            // "notnull" is quoted because NOTNULL is an SQLite keyword. The table name is spliced
            // into the SQL as it is, which works as long as no table in the schema has a quote in
            // its name.
            for (const auto& column : db.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                              row[1] + "')")) {
                // The table name in front keeps equal columns of two tables apart. The set ignores
                // column order, so a column added to an old table later matches one that a new
                // file declares in another position.
                shape.insert(row[1] + "." + column[0] + " " + column[1] + " " + column[2] + " " + column[3] + " " +
                             column[4]);
            }
        }
    }
    return shape;
}

// Returns bare file names, in whatever order the directory yields them, so comparing the whole
// vector is only reliable while at most one backup is expected.
std::vector<fs::path> backups_in(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().find(".pre-v") != std::string::npos) {
            found.push_back(entry.path().filename());
        }
    }
    return found;
}

TEST(OpenTest, NewFileEndsAtTheLatestVersionWithoutBackup) {
    TempDir dir;
    const auto path = dir.path() / "store.db";
    const auto store = open_store(path);

    EXPECT_EQ(store.schema_version().value(), kSchemaVersion);
    RawDb db(path);
    // A new file passes through every migration rather than getting the final schema in one step,
    // so each version leaves its own row here.
    EXPECT_EQ(db.rows("SELECT version, name FROM stashd_schema_migrations ORDER BY version"),
              (std::vector<std::vector<std::string>>{{"1", "initial_objects_events_queues"},
                                                     {"2", "fts5_search_index"},
                                                     {"3", "queue_jobs_last_error"},
                                                     {"4", "graph_links"},
                                                     {"5", "performance_indexes"},
                                                     {"6", "content_only_search_index"}}));
    // FTS5 keeps one docsize row per indexed document, so zero means the migrations put nothing
    // into the index of an empty store.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM object_text_docsize"), "0");
    EXPECT_TRUE(store.check_search_index().has_value());
    EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "wal");
    EXPECT_TRUE(backups_in(dir.path()).empty());
    EXPECT_EQ(store.path(), path.string());
    EXPECT_TRUE(store.optimize_search_index().has_value());
}

class MigrateFromVersion : public ::testing::TestWithParam<int> {};

// The reference is a file created by the same code, not a written-out schema, so a new migration
// needs no change to the comparison. It does need its predecessor added to the versions listed
// below.
TEST_P(MigrateFromVersion, ReachesTheSameSchemaAsANewFileAndKeepsTheData) {
    const int old_version = GetParam();
    TempDir dir;
    const auto fresh = dir.path() / "fresh.db";
    (void)open_store(fresh);

    const auto path = dir.path() / "store.db";
    build_old_schema(path, old_version);
    // At version 0 there are no object, event or queue tables to fill yet, so only the resulting
    // schema and the absence of a backup are checked.
    if (old_version >= 1) {
        RawDb db(path);
        // Rowids that an index filled in order would not give them.
        db.exec("INSERT INTO objects (rowid, collection, id, body, version) VALUES (7, 'clips', 'a', "
                "'{\"text\":\"alpha words\",\"n\":2}', 3), (3, 'notes', 'b', 'plain beta', 1);"
                "INSERT INTO events (stream, event_type, body) VALUES ('log', 'saved', '{\"what\":\"gamma\"}');");
        // last_error is left out because the column only arrives with migration 3. The same
        // statement therefore works for every old version, and the check further down sees what
        // the migrated row holds for it.
        db.exec("INSERT INTO queue_jobs (queue, id, body, attempts, max_attempts, status, available_at_ms) "
                "VALUES ('q', 'j', '{}', 0, 3, 'ready', 0)");
    }

    // search_index exists from version 2 on. The marker word appears in this index row and in no
    // object body, so finding it after the migration can only mean that the old copy survived.
    if (old_version >= 2) {
        // The index of the old schema: every object's whole JSON text, keys and metadata too, in
        // its own copy.
        RawDb(path).exec("INSERT INTO search_index (collection, id, kind, text) VALUES "
                         "('clips', 'a', 'object', 'n 2 text alpha words oldcopymarker')");
    }

    auto store = open_store(path);
    EXPECT_EQ(store.schema_version().value(), kSchemaVersion);
    EXPECT_EQ(schema_shape(path), schema_shape(fresh));

    RawDb db(path);
    // Together with the highest version checked above, the count shows that no version was skipped
    // or recorded twice: a file that starts at 4 keeps its four rows and gains two.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM stashd_schema_migrations"), std::to_string(kSchemaVersion));
    if (old_version >= 1) {
        const auto object = store.get_object("clips", "a").value();
        ASSERT_TRUE(object.has_value());
        EXPECT_EQ(object->version, 3U);
        EXPECT_EQ(db.scalar("SELECT last_error FROM queue_jobs"), "");
        // Re-indexed from the content alone: the member's words and the body that is not JSON are
        // found; member names, other members' values and events are not.
        const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
            {"alpha words", {"clips/a"}}, {"plain beta", {"notes/b"}}, {"text", {}},
            {"gamma", {}},                {"oldcopymarker", {}},
        };
        for (const auto& [query, expected] : cases) {
            SCOPED_TRACE(query);
            std::vector<std::string> ids;
            const auto hits = store.search(query, {}).value();
            for (const auto& hit : hits) {
                ids.push_back(hit.collection + "/" + hit.id);
            }
            // Order matters in this comparison, which is fine because no query here expects more
            // than one hit.
            EXPECT_EQ(ids, expected);
        }
        EXPECT_TRUE(store.check_search_index().has_value());
    }
    // The table earlier versions write to is still there, empty.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM search_index"), "0");
    // The old copy of the texts is gone from the files, not only from the tables.
    ASSERT_TRUE(store.checkpoint().value());
    // The raw bytes are searched because deleted rows can linger in free pages, where no query
    // would show them. A missing -wal file reads as an empty string and passes.
    for (const char* suffix : {"", "-wal"}) {
        std::ifstream file(path.string() + suffix, std::ios::binary);
        // The parentheses around the first iterator keep this line from being parsed as a function
        // declaration.
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("oldcopymarker"), std::string::npos) << suffix;
    }

    // A backup of the old file is taken before migrating from an older version, never for an empty
    // file.
    const auto backups = backups_in(dir.path());
    if (old_version == 0) {
        EXPECT_TRUE(backups.empty());
    } else {
        // The suffix is the version found before migrating: a file at version 3 yields
        // store.db.pre-v3. The highest version inside the copy then shows that it was taken before
        // the first migration ran, not after.
        ASSERT_EQ(backups, std::vector<fs::path>{"store.db.pre-v" + std::to_string(old_version)});
        RawDb copy(dir.path() / backups[0]);
        EXPECT_EQ(copy.scalar("SELECT max(version) FROM stashd_schema_migrations"), std::to_string(old_version));
    }

    // Opening again migrates nothing and copies nothing.
    (void)open_store(path);
    EXPECT_EQ(backups_in(dir.path()).size(), backups.size());
}

INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, MigrateFromVersion, ::testing::Values(0, 1, 2, 3, 4, 5));

TEST(OpenTest, BackupNameKeepsASingleQuoteInThePath) {
    TempDir dir;
    // A single quote ends an SQL string literal unless it is doubled, so a path pasted unescaped
    // into a statement would break at either of these names, the folder's or the file's.
    const auto folder = dir.path() / "it's mine";
    fs::create_directory(folder);
    const auto path = folder / "o'clock.db";
    build_old_schema(path, 3);

    (void)open_store(path);

    EXPECT_TRUE(fs::exists(folder / "o'clock.db.pre-v3"));
    EXPECT_EQ(backups_in(folder).size(), 1U);
}

TEST(OpenTest, ExistingBackupTargetDoesNotStopTheOpen) {
    TempDir dir;
    const auto path = dir.path() / "store.db";
    build_old_schema(path, 2);
    // The name is exactly the one the backup from version 2 would use, and the content is no
    // database. The open must go on to migrate without overwriting this file, whose text is read
    // back below.
    std::ofstream(dir.path() / "store.db.pre-v2") << "left from an earlier attempt";

    const auto store = open_store(path);

    EXPECT_EQ(store.schema_version().value(), kSchemaVersion);
    std::ifstream kept(dir.path() / "store.db.pre-v2");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "left from an earlier attempt");
}

TEST(OpenTest, NotADatabaseWarnsAboutWalAndFailsWithStorage) {
    TempDir dir;
    const auto path = dir.path() / "store.db";
    // The file is not empty, so SQLite does not take it for a new database, and it lacks the
    // SQLite header.
    std::ofstream(path) << std::string(4096, 'x');

    ::testing::internal::CaptureStderr();
    const auto store = SqliteStashStore::open(path);
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind(), ErrorKind::Storage);
    EXPECT_EQ(store.error().display(), "storage error: file is not a database");
    // The same SQLite message shows up twice: failing to switch to WAL only warns and lets the
    // open continue, and a later step then returns it as the error. Comparing the whole text also
    // rules out further warnings.
    EXPECT_EQ(err, "warning: failed to enable WAL journal mode: file is not a database\n");
}

TEST(OpenTest, DamagedDatabaseFailsTheIntegrityCheckWithSqlitesFirstLine) {
    TempDir dir;
    const auto path = dir.path() / "store.db";
    {
        const auto store = open_store(path);
        // 400 bodies of 200 bytes are 80,000 bytes, more than nineteen pages of 4096, so the
        // table's tree has many leaves and the damaged one is not its root.
        for (int i = 0; i < 400; ++i) {
            (void)put(store, "clips", "clip_" + std::to_string(i), std::string(200, static_cast<char>('a' + i % 26)));
        }
    }
    // The connection is closed and the WAL checkpointed: every page is in the main file. Overwrite
    // the page-type byte of a page in the middle of the objects table's tree.
    std::string leaf;
    {
        RawDb db(path);
        // Leaving WAL mode keeps the whole database in the main file, so no -wal file can supply
        // an intact version of the page that is overwritten next.
        db.exec("PRAGMA journal_mode = DELETE");
        leaf = db.scalar("SELECT max(pageno) FROM dbstat WHERE name = 'objects' AND pagetype = 'leaf'");
    }
    const long page_size = 4096;
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // SQLite numbers pages from 1, so page 20 starts at 19 * 4096 = 77824. A b-tree page
        // begins with its type byte, and 7 is not one of the valid types. If the file used another
        // page size, the byte would land elsewhere.
        file.seekp((std::stol(leaf) - 1) * page_size);
        file.put('\x07');
    }
    // The expected line comes from running the check on the same damaged file, so the test does
    // not depend on SQLite's wording. The assertion after it makes sure that the damage was really
    // noticed.
    const std::string expected_line = RawDb(path).scalar("PRAGMA quick_check");
    ASSERT_NE(expected_line, "ok");

    const auto store = SqliteStashStore::open(path);

    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().display(), "storage error: database integrity check failed: " + expected_line);
}

TEST(OpenTest, NewerSchemaWarnsAndIsLeftUnchanged) {
    TempDir dir;
    const auto path = dir.path() / "store.db";
    (void)open_store(path);
    // Each statement sets up one way to notice an unwanted change: a recreated index would alter
    // the schema shape, and refreshed statistics would count the three new objects.
    RawDb(path).exec("INSERT INTO stashd_schema_migrations (version, name) VALUES (99, 'from_the_future');"
                     "DROP INDEX idx_objects_collection;"
                     "INSERT INTO objects (collection, id, body, version) VALUES ('a', '1', '{}', 1), ('a', '2', '{}', 1),"
                     " ('a', '3', '{}', 1)");
    const auto before = schema_shape(path);

    ::testing::internal::CaptureStderr();
    const auto store = SqliteStashStore::open(path);
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(store.has_value()) << store.error().display();
    EXPECT_EQ(store->schema_version().value(), 99U);
    EXPECT_EQ(err, "warning: database schema version 99 is newer than supported version " +
                       std::to_string(kSchemaVersion) + ". Proceeding in forward-compatibility mode.\n");
    EXPECT_EQ(schema_shape(path), before);
    // The first number in a stat entry is the row count, so an entry starting with 3 could only
    // come from statistics gathered after the insert above.
    EXPECT_EQ(RawDb(path).scalar("SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'objects' AND stat LIKE '3 %'"), "0")
        << "the planner statistics were refreshed";
    EXPECT_TRUE(backups_in(dir.path()).empty());
}

TEST(OpenTest, RefreshedStatisticsLetTheNewestOfACollectionComeFromTheTimeIndex) {
    TempDir dir;
    const auto path = dir.path() / "store.db";
    (void)open_store(path);
    // The rows are added between two opens, so only the second one can gather statistics about
    // them. With 2000 of 2001 objects in clips, filtering by collection saves almost nothing,
    // while walking the time index backwards can stop after 200 rows.
    RawDb(path).exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO objects (collection, id, body, version) SELECT 'clips', 'clip_' || i, '{}', 1 FROM n;"
        "INSERT INTO objects (collection, id, body, version) VALUES ('settings', 'user', '{}', 1)");

    (void)open_store(path);

    // Without statistics SQLite reads the whole collection through its index and sorts it.
    const auto plan = RawDb(path).rows(
        "EXPLAIN QUERY PLAN SELECT collection, id, body, version, created_at, updated_at FROM objects "
        "WHERE collection IN ('clips') ORDER BY created_at DESC LIMIT 200");
    // A separate sort would appear as a second plan row, so a single row means the index already
    // delivers the order. The last column of a plan row is its description.
    ASSERT_EQ(plan.size(), 1U);
    EXPECT_EQ(plan[0].back(), "SCAN objects USING INDEX idx_objects_created_at");
}

TEST(OpenTest, SchemaVersionOutsideThirtyTwoBitsFailsAsAConversionError) {
    // The two values lie just outside the unsigned 32-bit range of 0 to 4294967295, one at each
    // end.
    for (const char* version : {"-1", "4294967296"}) {
        SCOPED_TRACE(version);
        TempDir dir;
        const auto path = dir.path() / "store.db";
        RawDb(path).exec(std::string(kMigrationsTable) +
                         "INSERT INTO stashd_schema_migrations (version, name) VALUES (" + version + ", 'odd');");

        const auto store = SqliteStashStore::open(path);

        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error().display(), "storage error: out of range integral type conversion attempted");
    }
}

TEST(OpenTest, UnopenablePathsFailWithStorage) {
    TempDir dir;
    // The NUL is appended as a one-character string so that it stays inside the path. Code that
    // treats the path as a C string would stop there and open a file named "nul" instead.
    const std::vector<fs::path> paths = {
        dir.path() / "missing-folder" / "store.db",
        fs::path(std::string((dir.path() / "nul").string() + std::string(1, '\0') + "store.db")),
        dir.path(),  // a directory
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        const auto store = SqliteStashStore::open(path);
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error().kind(), ErrorKind::Storage);
        // Only the prefix is compared, because the three paths fail for different reasons and with
        // different messages.
        EXPECT_THAT(store.error().display(), StartsWith("storage error: "));
    }
}

TEST(OpenTest, PathThatIsNotUtf8OpensWithoutBackup) {
    TempDir dir;
    // A lone E9 byte followed by a dot is not valid UTF-8. The store then reports no path and
    // takes no backup, yet still migrates from version 3 to the latest.
    const auto path = dir.path() / std::string("caf\xE9.db");
    build_old_schema(path, 3);

    const auto store = open_store(path);

    EXPECT_EQ(store.path(), std::nullopt);
    EXPECT_EQ(store.schema_version().value(), kSchemaVersion);
    EXPECT_TRUE(backups_in(dir.path()).empty());
}

// A migration that fails half-way (here: its row cannot be written, after its schema change ran)
// must leave the previous version behind intact, so that a later open just runs it again.
struct InterruptedMigration {
    int version;            // the migration that fails
    // Must yield "0" on a file one version older and "1" once the migration is complete, so it has
    // to count something that this migration itself adds.
    std::string leftover;   // a query that shows whether its schema change is present
};

class InterruptedMigrationTest : public ::testing::TestWithParam<InterruptedMigration> {};

TEST_P(InterruptedMigrationTest, RollsBackAndTheNextOpenCompletesIt) {
    const auto& param = GetParam();
    TempDir dir;
    const auto path = dir.path() / "store.db";
    build_old_schema(path, param.version - 1);
    // The trigger needs the migrations table to exist, even in the file built at version 0. ABORT
    // undoes only the failing insert, so the schema change made before it disappears only if the
    // migration runs both in one transaction that is rolled back.
    RawDb(path).exec("CREATE TRIGGER interrupt BEFORE INSERT ON stashd_schema_migrations WHEN NEW.version = " +
                     std::to_string(param.version) + " BEGIN SELECT RAISE(ABORT, 'interrupted'); END;");

    const auto failed = SqliteStashStore::open(path);

    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), "storage error: interrupted");
    {
        RawDb db(path);
        // When migration 1 fails the table is empty and max() gives NULL, which coalesce turns
        // into the expected 0.
        EXPECT_EQ(db.scalar("SELECT coalesce(max(version), 0) FROM stashd_schema_migrations"),
                  std::to_string(param.version - 1));
        EXPECT_EQ(db.scalar(param.leftover), "0") << "the schema change of the failed migration stayed";
        // With the trigger still in place the next open would fail at the same migration again.
        db.exec("DROP TRIGGER interrupt");
    }

    const auto store = open_store(path);
    EXPECT_EQ(store.schema_version().value(), kSchemaVersion);
    EXPECT_EQ(RawDb(path).scalar(param.leftover), "1");
}

// Each query looks for one table, index or column that its migration introduces, and a new
// migration needs an entry of its own here. The function at the end names the cases by version,
// such as Migration3.
INSTANTIATE_TEST_SUITE_P(
    EveryMigration, InterruptedMigrationTest,
    ::testing::Values(
        InterruptedMigration{1, "SELECT count(*) FROM sqlite_master WHERE name = 'objects'"},
        InterruptedMigration{2, "SELECT count(*) FROM sqlite_master WHERE name = 'search_index'"},
        InterruptedMigration{3, "SELECT count(*) FROM pragma_table_info('queue_jobs') WHERE name = 'last_error'"},
        InterruptedMigration{4, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_links_type'"},
        InterruptedMigration{5, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_events_stream'"},
        InterruptedMigration{6, "SELECT count(*) FROM sqlite_master WHERE name = 'object_text'"}),
    [](const auto& test_info) { return "Migration" + std::to_string(test_info.param.version); });

TEST(ErrorTest, DisplayFormsCarryTheKindsPrefix) {
    // The storage kind is the one whose prefix carries the extra word "error"; the others use just
    // the kind's name, with a space in place of the underscore.
    const std::vector<std::pair<StashdError, std::string>> cases = {
        {StashdError::invalid_input("bad key"), "invalid input: bad key"},
        {StashdError::not_found("x"), "not found: x"},
        {StashdError::conflict("Version mismatch"), "conflict: Version mismatch"},
        {StashdError::protected_("p"), "protected: p"},
        {StashdError::storage("disk I/O error"), "storage error: disk I/O error"},
    };
    for (const auto& [error, display] : cases) {
        EXPECT_EQ(error.display(), display);
    }
}

}  // namespace
}  // namespace stashd::testing
