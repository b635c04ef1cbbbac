/*
 * Checks which subtype detect_content_subtype gives a text: "json", "html", "code", "markdown" or
 * no value. A table pairs each text with its expected answer, and a second test covers brackets
 * that stand inside a JSON string.
 */
#include <gtest/gtest.h>

#include "vessly/core/records.hpp"

namespace vessly::core {
namespace {

// Gives balanced arrays, so nested(2) is "[[]]". The table uses 128 and 129 to stand on both sides
// of the depth limit: the first is expected to be json, the second nothing.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ContentSubtype, FollowsTheOrderOfTests) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {" \t\n\u00a0\u3000", std::nullopt},
        {" {}", "json"},
        {"<!DOCTYPE html><p>x", "html"},
        {"<!doctype html>\n<p>x</p>", "html"},
        {"<html lang=en", "html"},
        {"<div>\n{\"a\":1}\n# title", "html"},
        {"<br>\r\nmore", "html"},
        {"<a\n>", std::nullopt},
        {"[1, 2, 3]", "json"},
        {"{\"a\": [true, null, 1.5e3]}", "json"},
        {"{not json; const x = 1", "code"},
        {"[link](https://example.com)", "markdown"},
        {"intro\n# Heading", "markdown"},
        {"intro\n # not a heading", std::nullopt},
        {"see ![img](x.png)", "markdown"},
        {"a [b](http://x)", "markdown"},
        {"a ](http://x) b", std::nullopt},
        {"fn ", "code"},
        {"x => y", "code"},
        {"let it be", "code"},
        {"letter", std::nullopt},
        {"plain words only", std::nullopt},
        {"\u00a0{\"a\":1}\u2028", "json"},
        {nested(128), "json"},
        {nested(129), std::nullopt},
        {nested(129) + " const ", "code"},
        {"{\"a\":1} trailing", std::nullopt},
        {"[\"\\ud800\"]", std::nullopt},
    };
    for (const auto& c : cases) {
        // Cuts the label to 60 bytes, since nested(129) alone is 258 bytes long.
        SCOPED_TRACE(c.text.size() > 60 ? c.text.substr(0, 60) : c.text);
        EXPECT_EQ(detect_content_subtype(c.text), c.expected);
    }
}

TEST(ContentSubtype, BracketsInsideStringsDoNotCountTowardsTheDepth) {
    // The 500 brackets are one string value, so the real depth is 1 although the raw count is far
    // above 128.
    std::string text = "[\"" + std::string(500, '[') + "\"]";
    EXPECT_EQ(detect_content_subtype(text), "json");
}

}  // namespace
}  // namespace vessly::core
