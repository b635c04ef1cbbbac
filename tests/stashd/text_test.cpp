// The index text of a body and the sanitizing of search queries.

#include <gtest/gtest.h>

#include "stashd/sqlite_store.hpp"

namespace stashd {
namespace {

TEST(ExtractTextTest, WalksJsonInKeyOrderAndKeepsOtherBodiesVerbatim) {
    // Member names are part of the text, in byte order, so "B" comes before "a". A null adds
    // nothing, but an empty string still adds its separator, hence the two spaces after B. For
    // JSON the ends of the result are trimmed, including Unicode spaces, and inner spaces stay. A
    // body that does not parse keeps its outer spaces too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"b":"two","a":[1,true,null]})", "a 1 true b two"},
        {R"("hello")", "hello"},
        {"plain words", "plain words"},
        {"  not json  ", "  not json  "},
        {R"({"a":"  x  "})", "a   x"},
        {"1.50", "1.5"},
        {"null", ""},
        {"  [false, -7, 18446744073709551615, 0.1, 1e300, 2.0]  ", "false -7 18446744073709551615 0.1 1e+300 2"},
        {R"({"k":1,"k":2})", "k 2"},
        {R"({"z":{"y":"\u00e9t\u00e9"},"B":"", "a":"tab\there"})", "B  a tab\there z y été"},
        {"[\"\\u00a0 padded \\u3000\"]", "padded"},
        {"{\"a\":1} trailing", "{\"a\":1} trailing"},
        {"", ""},
    };
    for (const auto& [body, text] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(extract_text_from_json(body), text);
    }
}

TEST(ExtractTextTest, DeepNestingDoesNotExhaustTheStack) {
    // This is valid JSON, so falling back to the verbatim body would fail the test as well.
    const std::string body = std::string(200000, '[') + "\"deep\"" + std::string(200000, ']');
    EXPECT_EQ(extract_text_from_json(body), "deep");
}

TEST(ExtractTextTest, CollectStringsAppendsWithOneSeparator) {
    std::string out = "start";
    // The null adds no separator either, so "start" is followed by just " x" and " y".
    collect_strings(nlohmann::json::parse(R"({"x":[null,"y"]})"), out);
    EXPECT_EQ(out, "start x y");
    std::string empty;
    collect_strings(nlohmann::json(nullptr), empty);
    EXPECT_EQ(empty, "");
}

TEST(SanitizeQueryTest, KeepsLettersDigitsAndWhiteSpaceOfEveryScript) {
    // Each rejected character becomes one space and runs are not collapsed: the quote, space and
    // parenthesis between quoted and group give three. The emoji is four bytes but one space,
    // while the two stray bytes give two.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"foo-bar baz!", "foo bar baz "},
        {"x+y code", "x y code"},
        {"café Straße 中文 ٣٤ Ωμέγα", "café Straße 中文 ٣٤ Ωμέγα"},
        {"a\tb\nc\u00a0d\u3000e", "a\tb\nc\u00a0d\u3000e"},  // tab, line feed, no-break and ideographic space
        {"\"quoted\" (group) NEAR/2 col:val ^start", " quoted   group  NEAR 2 col val  start"},
        {"smile 😀 ok", "smile   ok"},  // one character, one space
        {"x\u00b2 \u2167", "x\u00b2 \u2167"},  // superscript two and a Roman numeral are numeric
        {"em\u2014dash", "em dash"},
        {"bad\xff\xfe byte", "bad   byte"},  // each stray byte stands for one character
        {"", ""},
    };
    for (const auto& [query, sanitized] : cases) {
        SCOPED_TRACE(query);
        EXPECT_EQ(sanitize_fts_query(query), sanitized);
    }
}

}  // namespace
}  // namespace stashd
