#include "services/url_policy.hpp"

#include <array>

#include <glib.h>

namespace vessly::shell {
namespace {

// Decodes the code point at the start of text; 0 length for invalid UTF-8.
struct CodePoint {
    gunichar value = 0;
    std::size_t length = 0;
};

CodePoint next_code_point(std::string_view text) noexcept {
    if (text.empty()) {
        return {};
    }
    const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        return {};
    }
    const char* after = g_utf8_next_char(text.data());
    return {c, static_cast<std::size_t>(after - text.data())};
}

// \w of a Unicode regular expression: letters, marks, digits, connector punctuation.
bool is_word(gunichar c) noexcept {
    if (c == '_') {
        return true;
    }
    switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
        return true;
    default:
        return false;
    }
}

constexpr std::array<std::string_view, 4> kPrefixes{"mailto:", "tel:", "http://", "https://"};

}  // namespace

bool url_allowed_by_pattern(std::string_view url) noexcept {
    for (std::string_view prefix : kPrefixes) {
        if (!url.starts_with(prefix)) {
            continue;
        }
        std::string_view rest = url.substr(prefix.size());
        // \w+ then .+ : one word character, then at least one more character that is not a line
        // feed (a longer run of word characters ends in a word character, never a line feed).
        const CodePoint first = next_code_point(rest);
        if (first.length == 0 || !is_word(first.value)) {
            continue;
        }
        const CodePoint second = next_code_point(rest.substr(first.length));
        if (second.length != 0 && second.value != '\n') {
            return true;
        }
    }
    return false;
}

bool is_external_link(std::string_view url) noexcept {
    for (std::string_view prefix : kPrefixes) {
        if (url.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace vessly::shell
