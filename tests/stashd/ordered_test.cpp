// Walks in body-member order: the same answers with and without the declared index, keyset paging,
// bounds, full-text conditions and the index kept in step with its declaration.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store_fixture.hpp"

namespace stashd::testing {
namespace {

// Turns a result into a plain list that can be compared in one step. An error becomes a single
// entry with its message, so a failed walk shows up as a readable mismatch and cannot be taken for
// an empty one.
std::vector<std::string> ids(const Result<std::vector<MemoryObject>>& objects) {
    std::vector<std::string> out;
    if (!objects) {
        out.push_back(objects.error().display().find("Invalid filter key") != std::string::npos ? "bad member"
                                                                                               : objects.error().display());
        return out;
    }
    for (const auto& object : *objects) {
        out.push_back(object.id);
    }
    return out;
}

// Declares an index over two members: a flag that may be spelled p or pin, and t. This matches the
// walks below, which fix the flag and then order by t.
OpenOptions with_index() {
    OpenOptions options = test_options();
    options.body_indexes = {BodyIndex{"order", {"p|pin", "t"}}};
    return options;
}

// The file is filled once and closed, then opened first without and then with the declared index.
// The index is thus built over rows that already exist, and both passes must give the same
// answers.
TEST(OrderedTest, WalksAnswerTheSameWithAndWithoutTheIndex) {
    TempDir dir;
    const auto path = dir.path() / "store.db";
    {
        const auto store = open_store(path);
        // t ties between b and c; d spells its flag the other way; e is not JSON; f lacks t.
        put(store, "clips", "a", R"({"p":false,"t":"2026-01-01T00:00:01+00:00","text":"red apple"})");
        put(store, "clips", "b", R"({"p":false,"t":"2026-01-01T00:00:02+00:00","text":"green apple"})");
        put(store, "clips", "c", R"({"p":false,"t":"2026-01-01T00:00:02+00:00","text":"red pear"})");
        put(store, "clips", "d", R"({"pin":true,"t":"2026-01-01T00:00:03+00:00","text":"red apple"})");
        // Contains the word "red" but has no members to read. Walks and counts on members pass
        // over it, where a filter in list_objects would fail with malformed JSON.
        put(store, "clips", "e", "not json red");
        put(store, "clips", "f", R"({"p":false,"text":"red"})");
        // Has the latest t of all, so it would lead the newest-first walks if the collection were
        // ignored.
        put(store, "notes", "g", R"({"p":false,"t":"2026-01-01T00:00:09+00:00","text":"red apple"})");
    }
    struct Case {
        const char* name;
        MemberOrder order;
        std::vector<std::string> expected;
    };
    const auto order = [](bool pinned, bool descending, std::uint64_t limit) {
        MemberOrder o;
        o.collection = "clips";
        o.equal = {{"p|pin", pinned}};
        o.order_by = "t";
        o.descending = descending;
        o.limit = limit;
        return o;
    };
    // The id breaks ties in the same direction as the walk: b and c share a time, so newest first
    // gives c before b and oldest first gives b before c. Object f has no t and appears in none of
    // the walks.
    std::vector<Case> cases = {
        {"newest first, ties by id", order(false, true, 10), {"c", "b", "a"}},
        {"oldest first", order(false, false, 10), {"a", "b", "c"}},
        {"limit", order(false, true, 2), {"c", "b"}},
        {"the other spelling", order(true, true, 10), {"d"}},
    };
    {
        auto o = order(false, true, 10);
        // The position is the time and id of the last object seen, and the walk goes on strictly
        // after it. With the time alone, b would be skipped along with c, since they share it.
        o.after = std::pair<std::string, std::string>{"2026-01-01T00:00:02+00:00", "c"};
        cases.push_back({"after a tie", o, {"b", "a"}});
        o.after = std::pair<std::string, std::string>{"2026-01-01T00:00:02+00:00", "b"};
        cases.push_back({"after the tie", o, {"a"}});
        auto up = order(false, false, 10);
        up.after = std::pair<std::string, std::string>{"2026-01-01T00:00:01+00:00", "a"};
        cases.push_back({"after, oldest first", up, {"b", "c"}});
        auto below = order(false, false, 10);
        // The bound itself is excluded: b and c lie exactly on it and drop out, which leaves a.
        below.below = "2026-01-01T00:00:02+00:00";
        cases.push_back({"below", below, {"a"}});
        auto match = order(false, true, 10);
        // Matching ignores case. Of the objects with the flag false and a t, the word is in c and
        // a.
        match.match = "RED";
        cases.push_back({"full text", match, {"c", "a"}});
        // A blank query is still a condition and finds nothing; it does not mean that there is no
        // query.
        match.match = "  ";
        cases.push_back({"a query that finds nothing", match, {}});
        auto bad = order(false, true, 10);
        bad.order_by = "t'; DROP TABLE objects; --";
        cases.push_back({"a member that is not a name", bad, {"bad member"}});
    }
    // The pass without the index has to come first, because opening with the declaration creates
    // the index in the file.
    for (const bool indexed : {false, true}) {
        const auto store = open_store(path, indexed ? with_index() : test_options());
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, indexed ? "indexed" : "not indexed"));
            EXPECT_EQ(ids(store.list_ordered(c.order)), c.expected);
        }
        EXPECT_EQ(store.count_where("clips", {{"p|pin", false}}).value(), 4u);  // f has no t, still counts
        EXPECT_EQ(store.count_where("clips", {{"p|pin", true}}).value(), 1u);
        // Both words are required: a and d have them, while c and f have just "red" and g is in
        // another collection.
        EXPECT_EQ(store.count_where("clips", {}, std::string("red apple")).value(), 2u);
        EXPECT_EQ(store.count_where("clips", {}, std::string("x")).value(), 0u);
    }
}

// The matches of a query are kept between the calls of one search; every change to the database
// must show in the next answer all the same, whoever made it and whether or not it was kept.
TEST(OrderedTest, KeptMatchesFollowEveryChange) {
    TempDir dir;
    const auto path = dir.path() / "store.db";
    const auto store = open_store(path, with_index());
    MemberOrder walk;
    walk.collection = "clips";
    walk.equal = {{"p|pin", false}};
    walk.order_by = "t";
    walk.descending = true;
    walk.limit = 10;
    walk.match = "red";
    // Asks for the same word as the walk by another route, so that one call can reuse the matches
    // the other has kept.
    const auto count = [&] { return store.count_where("clips", {}, std::string("red")).value(); };
    put(store, "clips", "a", R"({"p":false,"t":"1","text":"red apple"})");
    EXPECT_EQ(ids(store.list_ordered(walk)), std::vector<std::string>{"a"});
    EXPECT_EQ(count(), 1u);

    put(store, "clips", "b", R"({"p":false,"t":"2","text":"red pear"})");  // this connection
    EXPECT_EQ(count(), 2u);
    // This time the count ran first and the walk second, so a stale set of matches would show
    // whichever call had fetched it.
    EXPECT_EQ(ids(store.list_ordered(walk)), (std::vector<std::string>{"b", "a"}));

    {
        // The change is made in plain SQL on a second connection, so the store gets no call that
        // could tell it to drop what it kept.
        RawDb other(path);  // another connection, through the index triggers
        other.exec(R"(UPDATE objects SET body = '{"p":false,"t":"1","text":"green apple"}' WHERE id = 'a')");
    }
    EXPECT_EQ(ids(store.list_ordered(walk)), std::vector<std::string>{"b"});
    EXPECT_EQ(count(), 1u);

    // A walk inside a transaction that is rolled back leaves nothing behind for the next one, even
    // when what was kept before it was another query's.
    walk.match = "green";
    EXPECT_EQ(ids(store.list_ordered(walk)), std::vector<std::string>{"a"});
    walk.match = "red";
    auto rolled_back = store.write_transaction([&]() -> Result<void> {
        put(store, "clips", "c", R"({"p":false,"t":"3","text":"red cherry"})");
        // Inside the transaction the walk must already see c. Those matches must not outlive the
        // rollback, which the returned error brings about.
        EXPECT_EQ(ids(store.list_ordered(walk)), (std::vector<std::string>{"c", "b"}));
        return std::unexpected(StashdError::storage("undo"));
    });
    EXPECT_FALSE(rolled_back);
    EXPECT_EQ(ids(store.list_ordered(walk)), std::vector<std::string>{"b"});

    walk.match = "green";  // another query
    EXPECT_EQ(ids(store.list_ordered(walk)), std::vector<std::string>{"a"});
    ASSERT_TRUE(store.delete_object("clips", "a"));
    EXPECT_EQ(ids(store.list_ordered(walk)), std::vector<std::string>{});
}

TEST(OrderedTest, TheIndexIsMadeOnceAndRemadeWhenItsDeclarationChanges) {
    TempDir dir;
    const auto path = dir.path() / "store.db";
    // Opens a connection of its own for each call and reads the definition of the index from the
    // file. With no such index group_concat gives NULL, which coalesce turns into an empty string.
    const auto sql = [&] {
        RawDb db(path);
        return db.scalar("SELECT coalesce(group_concat(sql, ';'), '') FROM sqlite_master WHERE name LIKE "
                       "'idx_objects_body_%'");
    };
    { const auto store = open_store(path, with_index()); }
    const std::string first = sql();
    EXPECT_NE(first.find("json_extract(body, '$.pin')"), std::string::npos) << first;
    { const auto store = open_store(path, with_index()); }
    // Opening again with the same declaration must leave the definition exactly as it was.
    EXPECT_EQ(sql(), first);
    OpenOptions changed = test_options();
    changed.body_indexes = {BodyIndex{"order", {"t"}}};
    { const auto store = open_store(path, changed); }
    // The name "order" is kept but the members differ, so the old index must be replaced; no
    // definition may still mention pin.
    EXPECT_EQ(sql().find("$.pin"), std::string::npos);
    changed.body_indexes = {BodyIndex{"bad name!", {"t"}}};
    // A name with a space and an exclamation mark is refused, and open reports this through its
    // result.
    EXPECT_FALSE(SqliteStashStore::open(path, changed));
}

}  // namespace
}  // namespace stashd::testing
