// Search: query handling, limits, collections, recency weighting, the exact JSON filter, and
// objects deleted behind the store's back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace stashd::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Keeps the order of the hits, so a caller can check ranking as well as membership.
std::vector<std::string> ids_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> ids;
    for (const auto& hit : hits) {
        ids.push_back(hit.id);
    }
    return ids;
}

class SearchTest : public StoreTest {
protected:
    void SetUp() override {
        // The base class opens the store here. It must run first, because store() dereferences an
        // optional that is empty until then.
        StoreTest::SetUp();
        (void)put(store(), "clips", "code", R"({"text":"x+y code sample","pinned":false})");
        (void)put(store(), "clips", "abc", R"({"text":"abacus about","pinned":true})");
        (void)put(store(), "clips", "cafe", R"({"text":"Café crème in München"})");
        (void)put(store(), "notes", "run", R"({"text":"running dogs and cats"})");
        (void)put(store(), "notes", "plain", "plain text about cats, not json");
    }

    // A failed search is recorded as a test failure before the empty list is returned, so a case
    // that expects no hits cannot pass because of an error. The failure is not fatal, and the
    // remaining cases of a table still run.
    [[nodiscard]] std::vector<std::string> ids(std::string_view query, SearchOptions options = {}) const {
        auto hits = store().search(query, std::move(options));
        if (!hits) {
            ADD_FAILURE() << hits.error().display();
            return {};
        }
        return ids_of(*hits);
    }
};

TEST_F(SearchTest, QueriesBecomePrefixTermsJoinedByAnd) {
    // Each entry pairs a query with the ids it must find among the fixture's five objects. Terms
    // have to meet in one document: "cats  dogs" finds run but not plain, which has cats and no
    // dogs. For "run dog" the indexed words are running and dogs, which stemming reduces to run
    // and dog.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a", {}},                 // one letter never reaches the database
        {"!?-", {}},               // nothing survives sanitizing
        {"a -", {}},               // still one alphanumeric character
        {"ab", {"abc", "plain"}},  // two letters: the prefix term ab*
        {"x+y code", {"code"}},    // x* y* code*
        {"co-de sam", {}},         // co* de* sam*: no word starts with de
        {"run dog", {"run"}},      // the porter stemmer meets the prefix term
        {"cafe", {"cafe"}},        // diacritics fold both ways
        {"crème münchen", {"cafe"}},
        {"ABOUT", {"abc", "plain"}},
        {"cats  dogs", {"run"}},
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query);
        EXPECT_THAT(ids(query), UnorderedElementsAreArray(expected));
    }
}

TEST_F(SearchTest, QuerySyntaxIsPlainTextAndNeverAnError) {
    (void)put(store(), "notes", "ops", R"({"text":"hello OR world, NOT a drill: near (x) ^caret* \"quoted\""})");
    (void)put(store(), "notes", "greek", R"({"text":"καλημέρα κόσμε"})");
    (void)put(store(), "notes", "cjk", R"({"text":"你好 世界"})");
    (void)put(store(), "notes", "cyrillic", R"({"text":"привет мир"})");
    // Several queries would be errors or mean something else as raw FTS5 syntax. The text of ops
    // has OR between hello and world, so a phrase search for "hello world" would miss it, and the
    // hit shows that the quotes were dropped. The NUL case passes its length, 5 + 2 + 5 = 12,
    // because a string built from the bare literal would end at the first NUL and test only
    // "hello".
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"cats AND dogs", {"run"}},         // AND is a word: "and" is in the text
        {"OR", {"ops"}},
        {"hello OR", {"ops"}},
        {"NOT drill", {"ops"}},
        {"NEAR x", {"ops"}},
        {"\"quoted", {"ops"}},
        {"quoted\"", {"ops"}},
        {"\"hello world\"", {"ops"}},      // quotes are not a phrase of the query's own
        {"(hello) world)", {"ops"}},
        {"caret^ drill:", {"ops"}},
        {"world:hello", {}},                 // a column filter would be syntax; here it is a phrase
        {"hel* wor*", {"ops"}},
        {"- ( ) \" * : ^ + AND", {"run"}},  // only AND is a word
        {"\"\" ** :: ^^", {}},             // only punctuation: nothing, never an error
        {"καλημ", {"greek"}},
        {"世界", {"cjk"}},
        {"ПРИВЕТ мир", {"cyrillic"}},
        {std::string("hello\0\0world", 12), {"ops"}},  // a NUL separates words (found by fuzzing)
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query);
        EXPECT_THAT(ids(query), UnorderedElementsAreArray(expected));
    }
}

TEST_F(SearchTest, HitsCarryTheObjectAsStored) {
    // The first value() unwraps the result of the call, the second the optional object; either one
    // throws if there is nothing inside, which fails the test.
    const auto stored = store().get_object("clips", "abc").value().value();
    const auto hits = store().search("abacus", {}).value();
    // Has to be fatal, since the lines below index hits[0].
    ASSERT_EQ(hits.size(), 1U);
    EXPECT_EQ(hits[0].kind, "object");
    EXPECT_EQ(hits[0].collection, "clips");
    EXPECT_EQ(hits[0].id, "abc");
    // The text is what was indexed, not the body: the fixture's options name only "text" and "app"
    // for clips, so "pinned" does not show up here.
    EXPECT_EQ(hits[0].text, "abacus about");
    EXPECT_EQ(hits[0].body, stored.body);
    EXPECT_EQ(hits[0].version, 1);
    EXPECT_EQ(hits[0].created_at, stored.created_at);
    EXPECT_EQ(hits[0].updated_at, stored.updated_at);
    EXPECT_EQ(hits[0].event_type, std::nullopt);
    EXPECT_GT(hits[0].score, 0.0);
}

TEST_F(SearchTest, CollectionsNarrowTheHits) {
    SearchOptions notes;
    notes.collections = std::vector<std::string>{"notes"};
    EXPECT_THAT(ids("about", notes), ElementsAreArray({"plain"}));
    SearchOptions both;
    both.collections = std::vector<std::string>{"notes", "clips"};
    EXPECT_THAT(ids("about", both), UnorderedElementsAreArray({"abc", "plain"}));
    SearchOptions none;
    // An empty list is not "no collection": it narrows nothing, just like leaving the option
    // unset.
    none.collections = std::vector<std::string>{};
    EXPECT_THAT(ids("about", none), UnorderedElementsAreArray({"abc", "plain"}));
    SearchOptions other;
    // No object lives in this collection. The search must still succeed, because ids() would
    // report an error as a failure.
    other.collections = std::vector<std::string>{"settings"};
    EXPECT_TRUE(ids("about", other).empty());
}

TEST_F(SearchTest, ObjectsDeletedByAnotherConnectionAndEventsAreNeverReturned) {
    // Both statements bypass the store's methods. The word abacus was only in abc, and the new
    // event now holds it too, so one empty result covers the deleted object and the event.
    raw().exec("DELETE FROM objects WHERE id = 'abc';"
               "INSERT INTO events (stream, event_type, body) VALUES ('log', 'copied', '{\"what\":\"abacus\"}')");
    EXPECT_TRUE(ids("abacus").empty());
    EXPECT_TRUE(store().check_search_index().has_value());
}

TEST_F(SearchTest, NewerDocumentsWinAndADayHalvesTheScore) {
    (void)put(store(), "clips", "old", R"({"text":"zebra"})");
    (void)put(store(), "clips", "new", R"({"text":"zebra"})");
    (void)put(store(), "clips", "week", R"({"text":"zebra"})");
    // The ages become 1 day, 7 days and minus 1 day, in an order that differs from the insertion
    // order. The ratios expected below fit a weight of 1 / (1 + age in days): 1/2 after one day
    // and 1/8 after seven. It is not a half-life, which would leave 1/128 after seven days.
    // Without the floor at age 0, the future date would make that divisor zero.
    raw().exec("UPDATE objects SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 day') WHERE id = 'old';"
               "UPDATE objects SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-7 days') WHERE id = 'week';"
               "UPDATE objects SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 day') WHERE id = 'new'");

    const auto hits = store().search("zebra", {}).value();

    // Fatal, because the ratios below rely on both the count and the positions.
    ASSERT_THAT(ids_of(hits), ElementsAreArray({"new", "old", "week"}));
    // The same text has the same relevance: only the age tells the scores apart. A creation time in
    // the future counts as age 0.
    EXPECT_NEAR(hits[1].score / hits[0].score, 0.5, 1e-3);
    // The tolerance leaves room for the time that passes between the UPDATE and the search.
    EXPECT_NEAR(hits[2].score / hits[0].score, 0.125, 1e-3);
}

TEST_F(SearchTest, FilterComparesTopLevelMembersExactly) {
    (void)put(store(), "clips", "int", R"({"text":"filtered","n":1,"tags":["a",1],"o":{"k":-2}})");
    (void)put(store(), "clips", "float", R"({"text":"filtered","n":1.0,"tags":["a",1.0],"o":{"k":-2.0}})");
    (void)put(store(), "clips", "str", R"({"text":"filtered","n":"1","nested":{"n":1}})");
    (void)put(store(), "clips", "bad", "filtered but not json");
    using J = nlohmann::json;
    // The == of nlohmann::json holds 1 and 1.0 equal, so it alone could not tell int from float,
    // at the top level or inside arrays and objects. A built 1 is stored as signed and a parsed 1
    // as unsigned, yet both must match. A null in the filter does not match an absent member. The
    // object bad is in none of the lists, since even an empty filter drops a body that is not
    // JSON.
    const std::vector<std::tuple<std::string, J, std::vector<std::string>>> cases = {
        {"1 is not 1.0", J::parse(R"({"n":1})"), {"int"}},
        {"1.0 is not 1", J::parse(R"({"n":1.0})"), {"float"}},
        {"a built integer counts as parsed", J{{"n", 1}}, {"int"}},
        {"string is not number", J::parse(R"({"n":"1"})"), {"str"}},
        {"arrays element by element", J::parse(R"({"tags":["a",1]})"), {"int"}},
        {"objects member by member", J::parse(R"({"o":{"k":-2.0}})"), {"float"}},
        {"only top-level members count", J::parse(R"({"nested":{"n":1}})"), {"str"}},
        {"every member must match", J::parse(R"({"n":1,"text":"filtered"})"), {"int"}},
        {"missing member", J::parse(R"({"absent":null})"), {}},
        {"empty object keeps every JSON body", J::object(), {"int", "float", "str"}},
        {"a non-object only needs JSON", J(true), {"int", "float", "str"}},
    };
    for (const auto& [name, filter, expected] : cases) {
        SCOPED_TRACE(name);
        SearchOptions options;
        options.filter = filter;
        EXPECT_THAT(ids("filtered", options), UnorderedElementsAreArray(expected));
    }
    // Without a filter the body is not required to be JSON, so bad comes back.
    EXPECT_THAT(ids("filtered"), UnorderedElementsAreArray({"int", "float", "str", "bad"}));

    SearchOptions pinned;
    // The query alone finds abc and plain; the filter drops plain, whose body is not JSON.
    pinned.filter = J{{"pinned", true}};
    EXPECT_THAT(ids("ab", pinned), ElementsAreArray({"abc"}));
}

class SearchLimitTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Each call of raw() opens a new connection, so BEGIN, the inserts and COMMIT have to
        // share this one. A single transaction also spares a commit for each row.
        RawDb db = raw();
        db.exec("BEGIN");
        // 1100 rows exceed the largest count expected below, 1000, so the cap and not the data
        // decides the result. The rows never pass through put(), yet search has to find them.
        for (int i = 0; i < 1100; ++i) {
            const std::string id = std::to_string(i);
            db.exec("INSERT INTO objects (collection, id, body, version) VALUES ('clips', '" + id +
                    "', '{\"text\":\"many\"}', 1)");
        }
        db.exec("COMMIT");
    }
};

TEST_F(SearchLimitTest, LimitsCapWhatLeavesTheDatabase) {
    struct Case {
        std::optional<std::uint64_t> limit;
        bool filter;
        std::size_t expected;
    };
    // With no limit set, 100 hits come back, or 300 when a filter is given. A limit of 5000 is cut
    // to 1000 either way, and 0 means no hits rather than no limit.
    const std::vector<Case> cases = {
        {std::nullopt, false, 100}, {std::nullopt, true, 300}, {5000, false, 1000}, {5000, true, 1000},
        {7, false, 7},              {7, true, 7},              {0, false, 0},       {0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << (c.limit ? std::to_string(*c.limit) : "none") << " filter "
                                          << c.filter);
        SearchOptions options;
        options.limit = c.limit;
        if (c.filter) {
            // An empty object keeps every JSON body, so the filter itself removes nothing and the
            // counts show the limit alone.
            options.filter = nlohmann::json::object();
        }
        EXPECT_EQ(store().search("many", options).value().size(), c.expected);
    }
}

}  // namespace
}  // namespace stashd::testing
