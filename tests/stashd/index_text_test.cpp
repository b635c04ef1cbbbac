// What the search index holds: the named members' string values only, kept in step by every
// writer (this store or any other connection), checked against the objects by the integrity check,
// and rebuilt when the store is opened with another list.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "store_fixture.hpp"

namespace stashd::testing {
namespace {

using ::testing::UnorderedElementsAreArray;

class IndexTextTest : public StoreTest {
protected:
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
            ids.push_back(hit.collection + "/" + hit.id);
        }
        return ids;
    }
    // The index's own pages: they change whenever a row is indexed or taken out.
    [[nodiscard]] std::string index_pages() const {
        return raw().scalar("SELECT group_concat(id || ':' || hex(block), ',') FROM object_text_data");
    }
};

TEST_F(IndexTextTest, OnlyTheNamedMembersStringValuesAreFound) {
    (void)put(store(), "clips", "clip_1",
              R"({"id":"clip_1","text":"Meeting notes for Tuesday","app":"Firefox","contentType":"text",)"
              R"("isPinned":true,"createdAt":"2026-03-01T10:00:00.000Z","byteSize":25,"contentHash":"9f2c41",)"
              R"("nested":{"text":"innerword"},"tags":["tagword"]})");
    (void)put(store(), "clips", "clip_2", R"({"text":42,"app":["Terminal"],"isPinned":false})");
    (void)put(store(), "clips", "clip_3", "a clip body that is not json");
    (void)put(store(), "notes", "n", R"({"text":"kept note","app":"NoteApp"})");
    (void)put(store(), "settings", "user", R"({"theme":"midnight"})");
    (void)put(store(), "settings", "raw", "unparsed settings words");

    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        // Content and source application.
        {"meeting", {"clips/clip_1"}},
        {"tuesday notes", {"clips/clip_1"}},
        {"firefox", {"clips/clip_1"}},
        {"fire meet", {"clips/clip_1"}},
        {"kept", {"notes/n"}},
        {"json", {"clips/clip_3"}},
        {"unparsed", {"settings/raw"}},
        // Member names, metadata and values of other members never match.
        {"text", {}},
        {"content", {}},
        {"contenttype", {}},
        {"true", {}},
        {"false", {}},
        {"created", {}},
        {"createdat", {}},
        {"2026", {}},
        {"10 00", {}},
        {"clip_1", {}},
        {"bytesize 25", {}},
        {"9f2c41", {}},
        {"innerword", {}},
        {"tagword", {}},
        {"42", {}},          // a named member whose value is not a string
        {"terminal", {}},    // nor an array of strings
        {"noteapp", {}},     // "app" is named for clips only
        {"midnight", {}},    // a JSON body of a collection not named
        {"isPinned", {}},
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query);
        EXPECT_THAT(hits(query), UnorderedElementsAreArray(expected));
    }
    const auto hit = store().search("meeting", {}).value().at(0);
    EXPECT_EQ(hit.text, "Meeting notes for Tuesday Firefox");
    EXPECT_TRUE(store().check_search_index().has_value());
}

TEST_F(IndexTextTest, WritesOfAnyConnectionKeepTheIndexInStep) {
    (void)put(store(), "clips", "a", R"({"text":"walrus","app":"Zoo"})");
    const RawDb db = raw();
    db.exec(R"(INSERT INTO objects (collection, id, body, version) VALUES ('clips', 'b', '{"text":"narwhal"}', 1))");
    EXPECT_THAT(hits("narwhal"), UnorderedElementsAreArray({"clips/b"}));

    // Another member changes: the index is not touched at all.
    const std::string before = index_pages();
    db.exec(R"(UPDATE objects SET body = '{"text":"walrus","app":"Zoo","createdAt":"2026"}' WHERE id = 'a')");
    EXPECT_EQ(index_pages(), before);
    // The text changes, or the body stops being JSON.
    db.exec(R"(UPDATE objects SET body = '{"text":"ibex"}' WHERE id = 'a')");
    EXPECT_THAT(hits("ibex"), UnorderedElementsAreArray({"clips/a"}));
    EXPECT_TRUE(hits("walrus").empty());
    db.exec("UPDATE objects SET body = 'quokka {' WHERE id = 'b'");
    EXPECT_THAT(hits("quokka"), UnorderedElementsAreArray({"clips/b"}));
    EXPECT_TRUE(hits("narwhal").empty());
    // Moved to a collection that is not indexed, then deleted.
    db.exec("UPDATE objects SET collection = 'settings' WHERE id = 'a'");
    EXPECT_TRUE(hits("ibex").empty());
    db.exec("DELETE FROM objects WHERE id = 'b'");
    EXPECT_TRUE(hits("quokka").empty());
    EXPECT_TRUE(store().check_search_index().has_value());
}

TEST_F(IndexTextTest, IntegrityCheckComparesTheIndexWithTheObjects) {
    (void)put(store(), "clips", "a", R"({"text":"walrus"})");
    ASSERT_TRUE(store().check_search_index().has_value());
    // A write the index does not see.
    raw().exec("DROP TRIGGER object_text_update;"
               R"(UPDATE objects SET body = '{"text":"changed"}' WHERE id = 'a')");
    const auto check = store().check_search_index();
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error().kind(), ErrorKind::Storage);
}

// Writes, deletes one by one and in batches, and re-creations over a few keys whose rowids get
// reused: after every step a search finds each existing object once, and the index checks out.
TEST_F(IndexTextTest, NoObjectIsFoundTwiceThroughWritesDeletesAndRecreations) {
    const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4"};
    std::set<std::string> existing;
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(step);
        const std::string& key = keys[static_cast<std::size_t>(step * 7 + step / 5) % keys.size()];
        const std::string body = R"({"text":"common word)" + std::to_string(step) + R"("})";
        switch ((step * 3 + step / 4) % 5) {
            case 0:
            case 1:
                (void)put(store(), "clips", key, body);
                existing.insert(key);
                break;
            case 2:
                ASSERT_TRUE(store().put_object_with_options(MemoryObject::create("clips", key, body), {}));
                existing.insert(key);
                break;
            case 3:
                EXPECT_EQ(store().delete_object("clips", key).value(), existing.contains(key));
                existing.erase(key);
                break;
            case 4: {
                const std::string& other = keys[(static_cast<std::size_t>(step) + 2) % keys.size()];
                const std::uint64_t expected = (existing.contains(key) ? 1U : 0U) +
                                               (other != key && existing.contains(other) ? 1U : 0U);
                EXPECT_EQ(store().delete_objects_batch({{"clips", key}, {"clips", other}}).value(), expected);
                existing.erase(key);
                existing.erase(other);
                break;
            }
        }
        std::vector<std::string> expected;
        for (const auto& id : existing) {
            expected.push_back("clips/" + id);
        }
        EXPECT_THAT(hits("common"), UnorderedElementsAreArray(expected));
    }
    EXPECT_TRUE(store().check_search_index().has_value());
}

// Removing less than half of the objects deletes index rows one by one; removing most of them
// rebuilds the index from what stays. Either way the rest stays searchable and later writes work.
class BatchIndexTest : public IndexTextTest, public ::testing::WithParamInterface<int> {};

TEST_P(BatchIndexTest, RemovesEveryKeyAndKeepsTheRestSearchable) {
    constexpr int kObjects = 1200;
    const int removed = GetParam();
    const RawDb db = raw();
    db.exec("BEGIN");
    for (int i = 0; i < kObjects; ++i) {
        db.exec("INSERT INTO objects (collection, id, body, version) VALUES ('clips', 'c" + std::to_string(i) +
                "', '{\"text\":\"shared u" + std::to_string(i) + "x\"}', 1)");
    }
    db.exec("COMMIT");
    std::vector<ObjectKey> keys;
    for (int i = 0; i < removed; ++i) {
        keys.push_back({"clips", "c" + std::to_string(i)});
    }
    keys.push_back({"clips", "ghost"});
    keys.push_back({"clips", "c0"});  // given twice

    EXPECT_EQ(store().delete_objects_batch(keys).value(), static_cast<std::uint64_t>(removed));

    EXPECT_EQ(hits("shared").size(), static_cast<std::size_t>(std::min(kObjects - removed, 1000)));
    EXPECT_TRUE(hits("u0x").empty());
    for (const int i : {removed, removed + 1, kObjects - 1}) {
        EXPECT_THAT(hits("u" + std::to_string(i) + "x"),
                    UnorderedElementsAreArray(std::vector<std::string>{"clips/c" + std::to_string(i)}));
    }
    EXPECT_TRUE(store().check_search_index().has_value());

    (void)put(store(), "clips", "c" + std::to_string(kObjects - 1), R"({"text":"renamed"})");
    EXPECT_TRUE(store().delete_object("clips", "c" + std::to_string(removed)).value());
    EXPECT_THAT(hits("renamed"), UnorderedElementsAreArray({"clips/c" + std::to_string(kObjects - 1)}));
    EXPECT_TRUE(hits("u" + std::to_string(removed) + "x").empty());
    EXPECT_TRUE(store().check_search_index().has_value());
}

INSTANTIATE_TEST_SUITE_P(RowByRowAndRebuilt, BatchIndexTest, ::testing::Values(700, 1150));

TEST(IndexOptionsTest, AnotherListRebuildsTheIndexAndTheSameListLeavesItAlone) {
    TempDir dir;
    const auto path = dir.path() / "store.db";
    const OpenOptions by_text{.index_text = {IndexedCollection{"clips", {"text"}}}, .body_indexes = {}};
    const OpenOptions by_app{.index_text = {IndexedCollection{"clips", {"app"}}}, .body_indexes = {}};
    const auto found = [](const SqliteStashStore& store, std::string_view query) {
        return store.search(query, {}).value().size();
    };
    {
        const auto store = open_store(path, by_text);
        (void)put(store, "clips", "a", R"({"text":"meeting","app":"Firefox"})");
        EXPECT_EQ(found(store, "meeting"), 1U);
        EXPECT_EQ(found(store, "firefox"), 0U);
    }
    {
        const auto store = open_store(path, by_app);
        EXPECT_EQ(found(store, "meeting"), 0U);
        EXPECT_EQ(found(store, "firefox"), 1U);
        EXPECT_TRUE(store.check_search_index().has_value());
    }
    const std::string pages = RawDb(path).scalar("SELECT group_concat(hex(block)) FROM object_text_data");
    const std::string schema = RawDb(path).scalar("SELECT group_concat(sql) FROM sqlite_master");
    (void)open_store(path, by_app);
    EXPECT_EQ(RawDb(path).scalar("SELECT group_concat(hex(block)) FROM object_text_data"), pages);
    EXPECT_EQ(RawDb(path).scalar("SELECT group_concat(sql) FROM sqlite_master"), schema);
}

TEST(IndexOptionsTest, ListsTheSqlCannotExpressAreRefused) {
    const std::vector<std::pair<std::string, OpenOptions>> cases = {
        {"empty collection", OpenOptions{.index_text = {IndexedCollection{"", {"text"}}}, .body_indexes = {}}},
        {"collection twice", OpenOptions{.index_text = {IndexedCollection{"clips", {"a"}}, IndexedCollection{"clips", {"b"}}}, .body_indexes = {}}},
        {"empty member", OpenOptions{.index_text = {IndexedCollection{"clips", {""}}}, .body_indexes = {}}},
        {"quote in member", OpenOptions{.index_text = {IndexedCollection{"clips", {"a\"b"}}}, .body_indexes = {}}},
        {"NUL in member", OpenOptions{.index_text = {IndexedCollection{"clips", {std::string("a\0b", 3)}}}, .body_indexes = {}}},
    };
    TempDir dir;
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(name);
        const auto store = SqliteStashStore::open(dir.path() / "store.db", options);
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error().kind(), ErrorKind::InvalidInput);
    }
    // Quotes and dots elsewhere are plain characters of the names.
    const auto store = open_store(dir.path() / "store.db",
                                  OpenOptions{.index_text = {IndexedCollection{"it's", {"a.b", "c'd", "[0]"}}}, .body_indexes = {}});
    (void)put(store, "it's", "x", R"({"a.b":"dotted","c'd":"quoted","[0]":"bracketed","a":{"b":"nested"}})");
    for (const char* query : {"dotted", "quoted", "bracketed"}) {
        EXPECT_EQ(store.search(query, {}).value().size(), 1U) << query;
    }
    EXPECT_TRUE(store.search("nested", {}).value().empty());
}

// Earlier versions still write their own index rows into the old table; the next open empties it.
TEST(IndexOptionsTest, RowsAnEarlierVersionWroteIntoTheOldTableAreDropped) {
    TempDir dir;
    const auto path = dir.path() / "store.db";
    (void)open_store(path);
    RawDb(path).exec("INSERT INTO search_index (collection, id, kind, text) "
                     "VALUES ('clips', 'a', 'object', 'text earlier copy')");
    (void)open_store(path);
    EXPECT_EQ(RawDb(path).scalar("SELECT count(*) FROM search_index"), "0");
}

}  // namespace
}  // namespace stashd::testing
