#pragma once

// Character classes of the store's text handling, independent of the process's locale.

#include <cstddef>
#include <string_view>

namespace stashd::detail {

// Marks a byte that does not begin a well-formed UTF-8 sequence.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// Decodes the code point that starts at text[pos] and advances pos past it. A malformed sequence
// yields kInvalidCodePoint and advances by one byte, so every byte is consumed exactly once.
[[nodiscard]] char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept;

// Unicode Alphabetic or Numeric (letters and digits of every script).
[[nodiscard]] bool is_alphanumeric(char32_t cp) noexcept;
// The Unicode White_Space property: tab, line feed, the no-break space, the ideographic space...
[[nodiscard]] bool is_white_space(char32_t cp) noexcept;

// The text without Unicode white space at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace stashd::detail
