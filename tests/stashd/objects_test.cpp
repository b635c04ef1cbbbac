// The object operations: versions and timestamps, the version check, listing with filters, order
// and paging, counting and deleting, and that a failed write leaves the database as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace stashd::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// gtest's own regular expressions: <regex> trips a false uninitialized-use warning of the
// compiler under the sanitizers.
constexpr const char* kStamp = R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z)";

// Gives each object as collection/id, since the same id may occur in two collections, and keeps
// the order it was handed, so callers can check sorting as well as membership.
std::vector<std::string> ids_of(const std::vector<MemoryObject>& objects) {
    std::vector<std::string> ids;
    for (const auto& object : objects) {
        ids.push_back(object.collection + "/" + object.id);
    }
    return ids;
}

class ObjectsTest : public StoreTest {
protected:
    // The ids of the objects a search finds, in the store's order.
    [[nodiscard]] std::vector<std::string> found(std::string_view query) const {
        std::vector<std::string> ids;
        // value() returns a reference into the temporary Result, so the hits are moved into a
        // local that lives as long as the loop. A failed search throws here instead of passing for
        // an empty answer.
        const auto hits = store().search(query, {}).value();
        for (const auto& hit : hits) {
            ids.push_back(hit.collection + "/" + hit.id);
        }
        return ids;
    }
};

TEST_F(ObjectsTest, VersionsCountWritesAndTimestampsFollowThem) {
    const auto built = MemoryObject::create("clips", "a", R"({"text":"one"})");
    // A freshly built object has version 0 and empty timestamps. The store fills these in on
    // writing, and put_object returns the stored form, which is why the checks below look at its
    // return value and not at the object passed in.
    EXPECT_EQ(built.version, 0U);
    EXPECT_TRUE(built.created_at.empty());
    EXPECT_TRUE(built.updated_at.empty());

    const auto first = store().put_object(built).value();
    EXPECT_EQ(first.version, 1U);
    EXPECT_THAT(first.created_at, ::testing::MatchesRegex(kStamp));
    EXPECT_EQ(first.created_at, first.updated_at);

    // What the caller passes for version and timestamps is ignored.
    auto again = MemoryObject::create("clips", "a", R"({"text":"two"})");
    // If the caller's number were used, the result would be 41 or 42. The stored version was 1, so
    // the write must give 2.
    again.version = 41;
    again.created_at = "yesterday";
    const auto second = store().put_object(again).value();
    EXPECT_EQ(second.version, 2U);
    EXPECT_EQ(second.created_at, first.created_at);
    // Equality is allowed because stamps carry milliseconds and both writes may fall within the
    // same one. Comparing them as text works because every field has a fixed width and the largest
    // unit comes first.
    EXPECT_GE(second.updated_at, first.updated_at);
    EXPECT_EQ(store().get_object("clips", "a").value(), second);
    // The overwrite has to replace the index entry as well: the new word is found and the old one
    // is not.
    EXPECT_THAT(found("two"), ElementsAreArray({"clips/a"}));
    EXPECT_TRUE(found("one").empty());

    // Deleting forgets the key: the next write starts again at 1.
    EXPECT_TRUE(store().delete_object("clips", "a").value());
    EXPECT_EQ(store().put_object(MemoryObject::create("clips", "a", "x")).value().version, 1U);
}

// A missing key is a normal answer. The outer Result holds a value and the optional inside it is
// empty, so callers have two levels to check before they reach an object.
TEST_F(ObjectsTest, MissingObjectIsNoneNotAnError) {
    const auto found = store().get_object("clips", "nothing");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, std::nullopt);
}

TEST_F(ObjectsTest, BodiesAreStoredVerbatimWhetherJsonOrNot) {
    // All four bodies go to the same key, so after the first each one is an overwrite. The doubled
    // spaces and the member b placed before a would show if a body had been parsed and written out
    // again; the empty and the broken one must be accepted without an error.
    for (const std::string body : {"  plain words  ", R"({"b": 1,  "a": 2})", "", "{broken"}) {
        SCOPED_TRACE(body);
        (void)put(store(), "c", "k", body);
        EXPECT_EQ(store().get_object("c", "k").value()->body, body);
    }
}

struct VersionCheckCase {
    std::string name;
    bool exists;                            // the key holds version 1 beforehand
    std::optional<std::uint64_t> expected;  // expected_version
    // Decides which half of the test runs: with a value the write must succeed and return that
    // version, without one it must be refused with the text in conflict, which is not looked at
    // otherwise.
    std::optional<std::uint64_t> stored;    // version returned, or none for a conflict
    std::string conflict;                   // the conflict's display form
};

class VersionCheckTest : public StoreTest, public ::testing::WithParamInterface<VersionCheckCase> {};

TEST_P(VersionCheckTest, StoresOrRefusesAndLeavesTheOldObjectOnConflict) {
    const auto& param = GetParam();
    // Stays empty when the key does not exist beforehand. That equals what get_object returns for
    // a missing key, so a single comparison after a conflict covers both cases: the old object is
    // unchanged, or there is still none.
    std::optional<MemoryObject> before;
    if (param.exists) {
        before = put(store(), "clips", "k", R"({"text":"old words"})");
    }

    PutObjectOptions options;
    options.expected_version = param.expected;
    const auto result = store().put_object_with_options(MemoryObject::create("clips", "k", R"({"text":"new"})"), options);

    if (param.stored) {
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->version, *param.stored);
        // The returned object must equal the one read back in every compared field, not just in
        // its version.
        EXPECT_EQ(store().get_object("clips", "k").value(), *result);
        return;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(result.error().display(), param.conflict);
    EXPECT_EQ(store().get_object("clips", "k").value(), before);
    if (before) {
        // The refused write must not reach the index either: the old words still lead to the
        // object and the new word leads nowhere.
        EXPECT_EQ(store().search("old words", {}).value().size(), 1U);
        EXPECT_TRUE(store().search("new", {}).value().empty());
    }
}

// Expecting 0 does not mean "create if absent": for a missing key any expected version given here
// is a conflict, and creating needs no expectation at all. With version 1 stored, expecting 1
// stores version 2, while expecting 2 is refused and the message names both numbers. The name of
// each case becomes part of the test's name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCheckTest,
    ::testing::Values(
        VersionCheckCase{"NewWithoutCheck", false, std::nullopt, 1, ""},
        VersionCheckCase{"NewExpectingZero", false, 0, std::nullopt,
                         "conflict: Version mismatch for clips/k: expected 0, object does not exist"},
        VersionCheckCase{"ExistingWithoutCheck", true, std::nullopt, 2, ""},
        VersionCheckCase{"ExistingMatching", true, 1, 2, ""},
        VersionCheckCase{"ExistingStale", true, 2, std::nullopt,
                         "conflict: Version mismatch for clips/k: expected 2, got 1"}),
    [](const auto& test_info) { return test_info.param.name; });

// The index follows the text by itself: the old flag that skipped the index no longer leaves a
// stale or missing row.
TEST_F(ObjectsTest, EveryWriteKeepsTheIndexInStepWhateverTheFlag) {
    (void)put(store(), "clips", "a", R"({"text":"elephant"})");
    PutObjectOptions options;
    // The flag is switched off for an overwrite and for a first write, as the two reach the index
    // differently: one has an old entry to replace, the other has none.
    options.update_search_index = false;

    const auto updated =
        store().put_object_with_options(MemoryObject::create("clips", "a", R"({"text":"giraffe"})"), options).value();
    const auto added =
        store().put_object_with_options(MemoryObject::create("clips", "b", R"({"text":"giraffe"})"), options).value();

    EXPECT_EQ(updated.version, 2U);
    EXPECT_EQ(added.version, 1U);
    EXPECT_EQ(added.created_at, added.updated_at);
    EXPECT_TRUE(found("elephant").empty());
    // Both objects hold the same text, so neither hit has a better claim to come first and the
    // order is left open.
    EXPECT_THAT(found("giraffe"), ::testing::UnorderedElementsAreArray({"clips/a", "clips/b"}));
    EXPECT_TRUE(store().check_search_index().has_value());
}

TEST_F(ObjectsTest, NegativeStoredVersionIsAConversionErrorWhereverItIsRead) {
    (void)put(store(), "clips", "a", "{}");
    // Set by direct SQL, because the store's own writes count upwards from 1 and do not give a
    // negative version.
    raw().exec("UPDATE objects SET version = -1");
    const std::string conversion = "storage error: out of range integral type conversion attempted";

    EXPECT_EQ(store().get_object("clips", "a").error().display(), conversion);
    EXPECT_EQ(store().list_objects(std::nullopt, {}).error().display(), conversion);
    PutObjectOptions expecting_zero;
    expecting_zero.expected_version = 0;  // a negative version counts as 0 for the check only
    // The version check lets this write through, and it then fails when the stored -1 has to
    // become an unsigned number. The write must leave the row alone, as the next expectation still
    // meets -1.
    EXPECT_EQ(store().put_object_with_options(MemoryObject::create("clips", "a", "{}"), expecting_zero).error().display(),
              conversion);
    PutObjectOptions expecting_five;
    expecting_five.expected_version = 5;
    // Here the check itself refuses, before any conversion, so the message can show the stored
    // number as it is.
    EXPECT_EQ(store().put_object_with_options(MemoryObject::create("clips", "a", "{}"), expecting_five).error().display(),
              "conflict: Version mismatch for clips/a: expected 5, got -1");
}

TEST_F(ObjectsTest, FailedWriteLeavesTheDatabaseAsItWas) {
    const auto before = put(store(), "clips", "a", R"({"text":"kept"})");
    // Writes and deletes on objects also update object_text, so they fail once that table is gone.
    // Reading by key and counting do not need it, which lets the test look at what is left.
    raw().exec("DROP TABLE object_text");

    // One overwrite and one insert, since undoing them differs: the first must bring back the old
    // row, the second must leave no row behind.
    const auto result = store().put_object(MemoryObject::create("clips", "a", R"({"text":"lost"})"));
    const auto added = store().put_object(MemoryObject::create("clips", "b", "{}"));

    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().display(), HasSubstr("no such table: main.object_text"));
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(store().get_object("clips", "a").value(), before);
    EXPECT_EQ(store().get_object("clips", "b").value(), std::nullopt);
    EXPECT_EQ(store().delete_object("clips", "a").error().kind(), ErrorKind::Storage);
    // Still 1 after three failed operations: the insert of b added nothing and the delete of a
    // removed nothing.
    EXPECT_EQ(store().count_objects().value(), 1U);
}

class ListObjectsTest : public StoreTest {
protected:
    // The base SetUp has to run first, as the puts below already use the store. The rows are
    // chosen to overlap: n is 1 in c1 and 1.0 in c2, and s is "x" in c1, c3 and n1, so that one
    // filter can match across number types and across collections.
    void SetUp() override {
        StoreTest::SetUp();
        for (const auto& [collection, id, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"clips", "c1", R"({"n":1,"flag":true,"s":"x","a":{"b":"deep"},"tags":[1,2]})"},
                 {"clips", "c2", R"({"n":1.0,"flag":false,"s":"y","a":{"b":"other"}})"},
                 {"clips", "c3", R"({"n":2,"s":"x","big":18446744073709551615,"é":"accent"})"},
                 {"notes", "n1", R"({"n":-3,"s":"x","nul":null})"},
             }) {
            (void)put(store(), collection, id, body);
        }
    }

    // Left out, collections is an empty optional, which means no restriction. An error is passed
    // on and not thrown, so that tests can check its kind and its text.
    [[nodiscard]] Result<std::vector<std::string>> list(std::vector<std::pair<std::string, nlohmann::json>> filters,
                                                        std::optional<std::vector<std::string>> collections = {}) const {
        ListObjectsOptions options;
        options.filters = std::move(filters);
        auto objects = store().list_objects(collections, options);
        if (!objects) {
            return std::unexpected(objects.error());
        }
        return ids_of(*objects);
    }
};

TEST_F(ListObjectsTest, FiltersCompareMembersBySqlitesRules) {
    using J = nlohmann::json;
    // The expected ids stand in the default order, collection and then id. The null filter finds
    // nothing although n1 has a null there, because in SQL a comparison with NULL is not true. The
    // number in "big" is beyond SQLite's signed 64-bit integers and is read as a floating-point
    // value, so the filter value has to be compared as one too.
    const std::vector<std::tuple<std::string, std::string, J, std::vector<std::string>>> cases = {
        {"integer matches 1 and 1.0", "n", J(1), {"clips/c1", "clips/c2"}},
        {"float matches 1 and 1.0", "n", J(1.0), {"clips/c1", "clips/c2"}},
        {"negative integer", "n", J(-3), {"notes/n1"}},
        {"true", "flag", J(true), {"clips/c1"}},
        {"false", "flag", J(false), {"clips/c2"}},
        {"string", "s", J("x"), {"clips/c1", "clips/c3", "notes/n1"}},
        {"null matches nothing", "nul", J(nullptr), {}},
        {"dotted key reaches a nested member", "a.b", J("deep"), {"clips/c1"}},
        {"array as its JSON text", "tags", J::parse("[1,2]"), {"clips/c1"}},
        {"unsigned above the signed range as a double", "big", J(18446744073709551615ULL), {"clips/c3"}},
        {"letters of any script in the key", "é", J("accent"), {"clips/c3"}},
        {"missing member", "absent", J(1), {}},
    };
    for (const auto& [name, key, value, expected] : cases) {
        SCOPED_TRACE(name);
        const auto ids = list({{key, value}});
        ASSERT_TRUE(ids.has_value()) << ids.error().display();
        EXPECT_THAT(*ids, ElementsAreArray(expected));
    }
    // Several filters and collections combine with AND.
    EXPECT_THAT(list({{"s", "x"}, {"n", 1}}).value(), ElementsAreArray({"clips/c1"}));
    // By the filter alone c1 and c3 would match as well; the collection leaves only n1.
    EXPECT_THAT(list({{"s", "x"}}, std::vector<std::string>{"notes"}).value(), ElementsAreArray({"notes/n1"}));
}

TEST_F(ListObjectsTest, FilterKeysOutsideLettersDigitsDotAndUnderscoreAreRefused) {
    // Several of these characters have a meaning in SQL or in a JSON path, such as the quote, the
    // dollar sign and the brackets. Letters are not limited to ASCII, though: the filter test
    // above uses é as a key.
    for (const std::string key : {"a-b", "a'b", "a b", "$.x", "a[0]", "x)--"}) {
        SCOPED_TRACE(key);
        const auto ids = list({{key, 1}});
        ASSERT_FALSE(ids.has_value());
        EXPECT_EQ(ids.error().kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(ids.error().display(), "invalid input: Invalid filter key: '" + key +
                                             "'. Only alphanumeric, underscore, and dot characters are allowed.");
    }
    // An empty key passes the check, and SQLite refuses the path.
    const auto empty = list({{"", 1}});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind(), ErrorKind::Storage);
}

TEST_F(ListObjectsTest, FilterOverABodyThatIsNotJsonFailsWithSqlitesError) {
    (void)put(store(), "clips", "broken", "not json");
    // One unreadable body makes the whole listing fail, even though three other objects match the
    // filter. The bad row is not skipped.
    const auto ids = list({{"s", "x"}});
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error().display(), "storage error: malformed JSON");
    // Without filters the body is never parsed.
    EXPECT_EQ(list({}).value().size(), 5U);
}

TEST_F(ListObjectsTest, OrderAndCollections) {
    // Gives each column an order of its own. By created_at it is c2, n1, c1, c3, which mixes the
    // two collections, so a listing that fell back to collection and id would be noticed. In
    // version c1 and n1 tie at 1, but the version case asks for clips alone.
    raw().exec("UPDATE objects SET created_at = CASE id WHEN 'c1' THEN '3' WHEN 'c2' THEN '1' WHEN 'c3' THEN '4' "
               "ELSE '2' END, version = CASE id WHEN 'c3' THEN 9 WHEN 'c2' THEN 5 ELSE 1 END");
    struct Case {
        std::optional<std::string> order_by;
        bool descending;
        std::optional<std::vector<std::string>> collections;
        std::vector<std::string> expected;
    };
    // An empty list of collections works like none at all and returns all four objects. The order
    // in which collections are named has no effect on the result: "notes" before "clips" still
    // lists the clips first.
    const std::vector<Case> cases = {
        {std::nullopt, false, std::nullopt, {"clips/c1", "clips/c2", "clips/c3", "notes/n1"}},
        {std::nullopt, true, std::nullopt, {"clips/c1", "clips/c2", "clips/c3", "notes/n1"}},  // direction ignored
        {"created_at", false, std::nullopt, {"clips/c2", "notes/n1", "clips/c1", "clips/c3"}},
        {"created_at", true, std::nullopt, {"clips/c3", "clips/c1", "notes/n1", "clips/c2"}},
        {"id", true, std::nullopt, {"notes/n1", "clips/c3", "clips/c2", "clips/c1"}},
        {"id", false, std::vector<std::string>{}, {"clips/c1", "clips/c2", "clips/c3", "notes/n1"}},
        {"version", true, std::vector<std::string>{"clips"}, {"clips/c3", "clips/c2", "clips/c1"}},
        {"collection", false, std::vector<std::string>{"notes"}, {"notes/n1"}},
        // Not a column the store orders by: collection ascending, then id in the given direction.
        {"title", true, std::nullopt, {"clips/c3", "clips/c2", "clips/c1", "notes/n1"}},
        {"body; DROP TABLE objects", false, std::vector<std::string>{"notes", "clips"},
         {"clips/c1", "clips/c2", "clips/c3", "notes/n1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order_by.value_or("(none)") + (c.descending ? " desc" : " asc"));
        ListObjectsOptions options;
        options.order_by = c.order_by;
        options.descending = c.descending;
        EXPECT_THAT(ids_of(store().list_objects(c.collections, options).value()), ElementsAreArray(c.expected));
    }
}

TEST_F(ObjectsTest, PagingTakesLimitAndOffsetInIdOrder) {
    for (int i = 0; i < 10; ++i) {
        (void)put(store(), "clips", std::to_string(i), "{}");
    }
    // Larger than SQLite's signed 64-bit LIMIT and OFFSET. Cast carelessly it would become -1,
    // which SQLite takes as no limit or as offset 0; the case with limit 1 and this offset would
    // then return "0" where nothing is expected.
    constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::optional<std::uint64_t> limit;
        std::optional<std::uint64_t> offset;
        std::vector<std::string> expected;
    };
    // A limit of 0 returns nothing, unlike an unset limit, which returns everything from the
    // offset on. The ids are single digits, so their order as text is also their order as numbers.
    const std::vector<Case> cases = {
        {3, std::nullopt, {"0", "1", "2"}},
        {std::nullopt, 5, {"5", "6", "7", "8", "9"}},
        {2, 4, {"4", "5"}},
        {0, std::nullopt, {}},
        {kHuge, 8, {"8", "9"}},
        {1, kHuge, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit.value_or(0) << " offset " << c.offset.value_or(0));
        ListObjectsOptions options;
        options.limit = c.limit;
        options.offset = c.offset;
        std::vector<std::string> ids;
        const auto objects = store().list_objects(std::nullopt, options).value();
        for (const auto& object : objects) {
            ids.push_back(object.id);
        }
        EXPECT_EQ(ids, c.expected);
    }
}

TEST_F(ObjectsTest, CountCoversEveryCollection) {
    EXPECT_EQ(store().count_objects().value(), 0U);
    (void)put(store(), "clips", "a", "{}");
    (void)put(store(), "settings", "user", "{}");
    (void)put(store(), "clips", "a", "{}");
    // Three puts but two keys: the second put of clips/a replaces the first.
    EXPECT_EQ(store().count_objects().value(), 2U);
}

TEST_F(ObjectsTest, DeleteOneReportsWhetherItExistedAndTakesItOutOfTheIndex) {
    (void)put(store(), "clips", "a", R"({"text":"alpha"})");
    (void)put(store(), "clips", "b", R"({"text":"alpha"})");

    EXPECT_TRUE(store().delete_object("clips", "a").value());
    // Deleting a key that is already gone, or never existed, succeeds and answers false; it is not
    // an error.
    EXPECT_FALSE(store().delete_object("clips", "a").value());
    EXPECT_FALSE(store().delete_object("clips", "ghost").value());

    EXPECT_EQ(store().get_object("clips", "a").value(), std::nullopt);
    EXPECT_THAT(found("alpha"), ElementsAreArray({"clips/b"}));
    EXPECT_TRUE(store().check_search_index().has_value());
}

// Over 1,000 keys and more than the objects that stay, the batch sets the index's delete trigger
// aside and rebuilds the index afterwards.
TEST_F(ObjectsTest, BatchDeleteRunsAcrossChunksAndLeavesTheIndexInStep) {
    std::vector<ObjectKey> keys;
    for (int i = 0; i < 1001; ++i) {
        // Even numbers go to clips and odd ones to notes. The batch therefore names clips/k0 but
        // not notes/k0, which must survive although its id is in the list.
        const std::string collection = i % 2 == 0 ? "clips" : "notes";
        const std::string id = "k" + std::to_string(i);
        // Every third key has an object.
        if (i % 3 == 0) {
            (void)put(store(), collection, id, R"({"text":"batch"})");
        }
        keys.push_back({collection, id});
    }
    (void)put(store(), "clips", "survivor", R"({"text":"batch"})");
    (void)put(store(), "notes", "k0", R"({"text":"batch"})");  // same id, other collection: not given

    // Counts the objects removed, not the keys given. Objects exist for 0, 3, 6 and so on up to
    // 999, which makes 334 out of 1001 keys.
    EXPECT_EQ(store().delete_objects_batch(keys).value(), 334U);

    EXPECT_EQ(store().count_objects().value(), 2U);
    EXPECT_THAT(found("batch"), ::testing::UnorderedElementsAreArray({"clips/survivor", "notes/k0"}));
    EXPECT_TRUE(store().check_search_index().has_value());
    // The delete trigger must be back exactly once; without it later deletes would leave their
    // entries in the index.
    EXPECT_EQ(raw().scalar("SELECT count(*) FROM sqlite_master WHERE name = 'object_text_delete'"), "1");
    EXPECT_EQ(store().delete_objects_batch({}).value(), 0U);
}

TEST_F(ObjectsTest, BatchDeleteFailingInALaterChunkRollsBackEveryChunk) {
    std::vector<ObjectKey> keys;
    for (int i = 0; i < 1001; ++i) {
        keys.push_back({"clips", "k" + std::to_string(i)});
        (void)put(store(), "clips", keys.back().id, R"({"text":"batch"})");
    }
    // Refuses the last of the 1001 keys, so the failure comes when earlier chunks have already
    // deleted their rows. The batch is also large enough for the index's delete trigger to be set
    // aside, so the rollback has to undo that too.
    raw().exec("CREATE TRIGGER refuse BEFORE DELETE ON objects WHEN OLD.id = 'k1000' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    const auto removed = store().delete_objects_batch(keys);

    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().display(), "storage error: refused");
    EXPECT_EQ(store().count_objects().value(), 1001U);
    SearchOptions options;
    // There are 1001 matches, one more than the limit, so a full page of 1000 is expected. The
    // index check after it covers the entry that does not fit.
    options.limit = 1000;
    EXPECT_EQ(store().search("batch", options).value().size(), 1000U);
    EXPECT_TRUE(store().check_search_index().has_value());
}

}  // namespace
}  // namespace stashd::testing
