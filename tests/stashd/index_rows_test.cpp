// How object writes find the index row of their object: by the object's rowid when the row was
// written under it, otherwise by key; rows from older versions, rowids taken by other rows, and
// long runs of writes and deletes never leave a second row, or a stale one, for an object.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "store_fixture.hpp"

namespace stashd::testing {
namespace {

using ::testing::UnorderedElementsAreArray;

class IndexRowsTest : public StoreTest {
protected:
    [[nodiscard]] std::string rows_of(const std::string& collection, const std::string& id) const {
        return raw().scalar("SELECT count(*) FROM search_index WHERE kind = 'object' AND collection = '" +
                            collection + "' AND id = '" + id + "'");
    }
    [[nodiscard]] std::string text_of(const std::string& collection, const std::string& id) const {
        return raw().scalar("SELECT text FROM search_index WHERE kind = 'object' AND collection = '" + collection +
                            "' AND id = '" + id + "'");
    }
    // Whether the object's index row sits under the object's own rowid.
    [[nodiscard]] bool aligned(const std::string& collection, const std::string& id) const {
        return raw().scalar("SELECT count(*) FROM search_index s JOIN objects o ON o.rowid = s.rowid "
                            "AND o.collection = s.collection AND o.id = s.id WHERE s.kind = 'object' AND "
                            "o.collection = '" + collection + "' AND o.id = '" + id + "'") == "1";
    }
    // Moves the object's index row to another rowid, as rows written before alignment are.
    void unalign(const std::string& collection, const std::string& id, std::int64_t rowid) const {
        const std::string where =
            " WHERE kind = 'object' AND collection = '" + collection + "' AND id = '" + id + "'";
        raw().exec("BEGIN; INSERT INTO search_index (rowid, collection, id, kind, text) SELECT " +
                   std::to_string(rowid) + ", collection, id, kind, text FROM search_index" + where +
                   " AND rowid != " + std::to_string(rowid) + "; DELETE FROM search_index" + where +
                   " AND rowid != " + std::to_string(rowid) + "; COMMIT;");
    }
    // FTS5's own check that the index agrees with the rows it holds; throws when it does not.
    void check_integrity() const { raw().exec("INSERT INTO search_index(search_index) VALUES('integrity-check')"); }

    [[nodiscard]] std::vector<std::string> hits(std::string_view query) const {
        SearchOptions options;
        options.limit = 1000;
        auto found = store().search(query, options);
        if (!found) {
            ADD_FAILURE() << found.error().display();
            return {};
        }
        std::vector<std::string> ids;
        for (const auto& hit : *found) {
            ids.push_back(hit.kind + ":" + hit.collection + "/" + hit.id);
        }
        return ids;
    }
};

TEST_F(IndexRowsTest, NewObjectsAreIndexedUnderTheirOwnRowid) {
    (void)put(store(), "clips", "a", R"({"text":"alpha"})");
    (void)put(store(), "clips", "b", R"({"text":"bravo"})");
    (void)put(store(), "clips", "a", R"({"text":"alpha again"})");
    EXPECT_TRUE(aligned("clips", "a"));
    EXPECT_TRUE(aligned("clips", "b"));
}

// Each way of rewriting or deleting an object, applied to an object whose index row is not under
// its rowid (as older versions and migration 2 wrote them).
TEST_F(IndexRowsTest, RowsNotUnderTheObjectsRowidAreStillReplacedAndDeleted) {
    struct Case {
        const char* name;
        std::function<void(const SqliteStashStore&)> write;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"put_object", [](const SqliteStashStore& s) { (void)put(s, "clips", "a", R"({"text":"zebra"})"); }, false},
        {"put_object_with_options",
         [](const SqliteStashStore& s) {
             ASSERT_TRUE(s.put_object_with_options(MemoryObject::create("clips", "a", R"({"text":"zebra"})"), {}));
         },
         false},
        {"delete_object", [](const SqliteStashStore& s) { EXPECT_TRUE(s.delete_object("clips", "a").value()); }, true},
        {"delete_objects_batch",
         [](const SqliteStashStore& s) { EXPECT_EQ(s.delete_objects_batch({{"clips", "a"}}).value(), 1U); }, true},
    };
    std::int64_t spare_rowid = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)put(store(), "clips", "a", R"({"text":"yak"})");
        (void)put(store(), "clips", "b", R"({"text":"yak too"})");
        unalign("clips", "a", spare_rowid++);
        ASSERT_FALSE(aligned("clips", "a"));

        c.write(store());

        EXPECT_THAT(hits("yak"), UnorderedElementsAreArray({"object:clips/b"}));
        EXPECT_EQ(rows_of("clips", "b"), "1");
        if (c.deleted) {
            EXPECT_EQ(rows_of("clips", "a"), "0");
        } else {
            EXPECT_EQ(rows_of("clips", "a"), "1");
            EXPECT_EQ(text_of("clips", "a"), "text zebra");
            EXPECT_TRUE(aligned("clips", "a"));  // the old row is gone, so its rowid is free again
            EXPECT_THAT(hits("zebra"), UnorderedElementsAreArray({"object:clips/a"}));
        }
        check_integrity();
        ASSERT_TRUE(store().delete_objects_batch({{"clips", "a"}, {"clips", "b"}}).has_value());
    }
}

// The index also holds event rows, whose rowids are handed out without regard to objects; a new
// object whose rowid an event row already holds is indexed under another rowid, and the event row
// is never taken for the object's.
TEST_F(IndexRowsTest, RowidHeldByAnEventRowFallsBackToTheKey) {
    raw().exec("INSERT INTO events (stream, event_type, body) VALUES ('log', 'saved', '{\"what\":\"quokka\"}');"
               "INSERT INTO search_index (rowid, collection, id, kind, text) "
               "VALUES (1, 'log', '1', 'event', 'what quokka');");
    const std::vector<std::string> event_hit = {"event:log/1"};

    (void)put(store(), "clips", "a", R"({"text":"walrus"})");  // objects rowid 1, held by the event
    EXPECT_EQ(raw().scalar("SELECT rowid FROM objects WHERE id = 'a'"), "1");
    EXPECT_FALSE(aligned("clips", "a"));
    EXPECT_THAT(hits("walrus"), UnorderedElementsAreArray({"object:clips/a"}));

    (void)put(store(), "clips", "a", R"({"text":"narwhal"})");
    ASSERT_TRUE(store().put_object_with_options(MemoryObject::create("clips", "a", R"({"text":"ibex"})"), {}));
    EXPECT_EQ(rows_of("clips", "a"), "1");
    EXPECT_EQ(text_of("clips", "a"), "text ibex");
    EXPECT_THAT(hits("walrus"), ::testing::IsEmpty());
    EXPECT_THAT(hits("quokka"), UnorderedElementsAreArray(event_hit));

    EXPECT_TRUE(store().delete_object("clips", "a").value());
    EXPECT_EQ(rows_of("clips", "a"), "0");
    EXPECT_THAT(hits("quokka"), UnorderedElementsAreArray(event_hit));
    check_integrity();
}

// Writes, index-less writes, deletes one by one and in batches, and re-creations, over a few keys
// whose rowids get reused: after every step each object has at most one index row and a search
// finds each indexed object once.
TEST_F(IndexRowsTest, NoObjectIsFoundTwiceThroughWritesDeletesAndRecreations) {
    const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4"};
    std::set<std::string> indexed;  // objects that exist and whose latest indexing write was indexed
    std::set<std::string> existing;
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(step);
        const std::string& key = keys[static_cast<std::size_t>(step * 7 + step / 5) % keys.size()];
        const std::string body = R"({"text":"common word)" + std::to_string(step) + R"("})";
        switch ((step * 3 + step / 4) % 6) {
            case 0:
            case 1:
                (void)put(store(), "clips", key, body);
                existing.insert(key);
                indexed.insert(key);
                break;
            case 2: {
                PutObjectOptions options;
                options.update_search_index = false;
                ASSERT_TRUE(store().put_object_with_options(MemoryObject::create("clips", key, body), options));
                if (!existing.contains(key)) {
                    indexed.erase(key);  // a new object written without index update has no row
                }
                existing.insert(key);
                break;
            }
            case 3:
                EXPECT_EQ(store().delete_object("clips", key).value(), existing.contains(key));
                existing.erase(key);
                indexed.erase(key);
                break;
            case 4: {
                const std::string& other = keys[(static_cast<std::size_t>(step) + 2) % keys.size()];
                const std::uint64_t expected = (existing.contains(key) ? 1U : 0U) +
                                               (other != key && existing.contains(other) ? 1U : 0U);
                EXPECT_EQ(store().delete_objects_batch({{"clips", key}, {"clips", other}}).value(), expected);
                for (const auto& gone : {key, other}) {
                    existing.erase(gone);
                    indexed.erase(gone);
                }
                break;
            }
            case 5:
                ASSERT_TRUE(store().put_object_with_options(MemoryObject::create("clips", key, body), {}));
                existing.insert(key);
                indexed.insert(key);
                break;
        }
        std::vector<std::string> expected;
        for (const auto& id : indexed) {
            expected.push_back("object:clips/" + id);
        }
        EXPECT_THAT(hits("common"), UnorderedElementsAreArray(expected));
        for (const auto& id : keys) {
            EXPECT_EQ(rows_of("clips", id), indexed.contains(id) ? "1" : "0") << id;
        }
    }
    check_integrity();
}

// A batch over several chunks, with a few rows out of alignment, one whose rowid the next object
// would take, an event row and a row planted for a key that has no object. Removing less than
// half of the index deletes row by row; removing most of it rebuilds the index from what stays.
class BatchIndexRowsTest : public IndexRowsTest, public ::testing::WithParamInterface<int> {};

TEST_P(BatchIndexRowsTest, RemovesTheRowsOfEveryKeyAndKeepsTheRestSearchable) {
    constexpr int kObjects = 1200;
    const int removed = GetParam();
    // Written the way earlier versions did into an empty file: objects and index rows in step, so
    // the rowids match by chance, not by design.
    const RawDb db = raw();
    db.exec("BEGIN");
    for (int i = 0; i < kObjects; ++i) {
        const std::string id = "c" + std::to_string(i);
        const std::string words = "shared u" + std::to_string(i) + "x";
        db.exec("INSERT INTO objects (collection, id, body, version) VALUES ('clips', '" + id +
                   "', '{\"text\":\"" + words + "\"}', 1);"
                   "INSERT INTO search_index (collection, id, kind, text) VALUES ('clips', '" + id +
                   "', 'object', 'text " + words + "');");
    }
    db.exec("COMMIT");
    // Every fifth row out of alignment, one of them under the rowid the next new object takes.
    for (int i = 0; i < kObjects; i += 5) {
        unalign("clips", "c" + std::to_string(i), 50000 + i);
    }
    unalign("clips", "c" + std::to_string(kObjects - 10), kObjects + 1);
    raw().exec("INSERT INTO events (stream, event_type, body) VALUES ('log', 'saved', '{\"what\":\"shared\"}');"
               "INSERT INTO search_index (collection, id, kind, text) VALUES ('log', '1', 'event', 'what shared');"
               "INSERT INTO search_index (collection, id, kind, text) VALUES ('clips', 'ghost', 'object', 'shared');");

    std::vector<ObjectKey> keys;
    for (int i = 0; i < removed; ++i) {
        keys.push_back({"clips", "c" + std::to_string(i)});
    }
    keys.push_back({"clips", "ghost"});
    keys.push_back({"clips", "c0"});  // given twice

    EXPECT_EQ(store().delete_objects_batch(keys).value(), static_cast<std::uint64_t>(removed));

    std::vector<std::string> expected = {"event:log/1"};
    for (int i = removed; i < kObjects; ++i) {
        expected.push_back("object:clips/c" + std::to_string(i));
    }
    EXPECT_THAT(hits("shared"), UnorderedElementsAreArray(expected));
    EXPECT_EQ(raw().scalar("SELECT count(*) FROM search_index"), std::to_string(kObjects - removed + 1));
    EXPECT_EQ(rows_of("clips", "ghost"), "0");
    for (const int i : {removed, removed + 1, kObjects - 1}) {
        EXPECT_THAT(hits("u" + std::to_string(i) + "x"),
                    UnorderedElementsAreArray(std::vector<std::string>{"object:clips/c" + std::to_string(i)}));
    }
    check_integrity();

    // What stays is still found by later writes, aligned or not, and a new object whose rowid an
    // unaligned row holds gets a row of its own.
    const std::string last = "c" + std::to_string(kObjects - 1);
    const std::string moved = "c" + std::to_string(kObjects - 10);
    (void)put(store(), "clips", last, R"({"text":"renamed"})");
    (void)put(store(), "clips", moved, R"({"text":"renamed"})");
    (void)put(store(), "clips", "fresh", R"({"text":"renamed"})");
    EXPECT_EQ(raw().scalar("SELECT rowid FROM objects WHERE id = 'fresh'"), std::to_string(kObjects + 1));
    EXPECT_THAT(hits("renamed"),
                UnorderedElementsAreArray(
                    std::vector<std::string>{"object:clips/" + last, "object:clips/" + moved, "object:clips/fresh"}));
    EXPECT_EQ(raw().scalar("SELECT count(*) FROM search_index"), std::to_string(kObjects - removed + 2));
    check_integrity();
}

INSTANTIATE_TEST_SUITE_P(RowByRowAndRebuilt, BatchIndexRowsTest, ::testing::Values(700, 1150));

}  // namespace
}  // namespace stashd::testing
