/*
 * Walks UTF-8 text one code point at a time and classifies what it finds. Each decode moves the
 * caller's position forward, by a whole sequence or by one byte when malformed, so loops over
 * damaged text still end. Letters and digits beyond ASCII are looked up in a sorted range table,
 * white space in a fixed list.
 */
#include "unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace stashd::detail {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range kAlphanumeric[] = {
#include "alnum_table.inc"
};

// The binary search in is_alphanumeric relies on this order; it tests one range, so ranges must
// not overlap either.
static_assert(std::ranges::is_sorted(kAlphanumeric, {}, &Range::first));

}  // namespace

// Needs pos < text.size(), as the lead byte is read unchecked. For E2 82 AC, cp goes 0x2, 0x82,
// 0x20AC and pos moves by 3.
char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return kInvalidCodePoint;
    }
    if (text.size() - pos < length) {
        ++pos;
        return kInvalidCodePoint;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return kInvalidCodePoint;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 gives 0, below 0x800), surrogates, and values past the last
    // code point (F4 90 80 80 gives 0x110000).
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kInvalidCodePoint;
    }
    pos += length;
    return cp;
}

bool is_alphanumeric(char32_t cp) noexcept {
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    }
    // Finds the first range that starts after cp; only the one before it can hold cp.
    const auto* it = std::upper_bound(std::begin(kAlphanumeric), std::end(kAlphanumeric), cp,
                                      [](char32_t value, const Range& range) { return value < range.first; });
    if (it == std::begin(kAlphanumeric)) {
        return false;
    }
    return cp <= std::prev(it)->last;
}

bool is_white_space(char32_t cp) noexcept {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) noexcept {
    // Leading: advance over white space code points.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(decode_utf8(text, next))) {
            break;
        }
        begin = next;
    }
    // Trailing: find the end of the last code point that is not white space.
    std::size_t end = begin;
    // Decoding only runs forward, so end follows each code point that is not white space,
    // malformed bytes included: "a b " gives end 3.
    std::size_t pos = begin;
    while (pos < text.size()) {
        const char32_t cp = decode_utf8(text, pos);
        if (!is_white_space(cp)) {
            end = pos;
        }
    }
    return text.substr(begin, end - begin);
}

}  // namespace stashd::detail
