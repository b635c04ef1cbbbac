#include "vessly/core/secret_detector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vessly::core {
namespace {

using Text = std::string_view;
constexpr std::size_t kNone = Text::npos;

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(char c) noexcept { return is_upper(c) || is_lower(c); }
constexpr bool is_alnum(char c) noexcept { return is_alpha(c) || is_digit(c); }
// The characters of a token (and of base64url): a token rule needs one of the others, or the
// start or end of the text, on both sides.
constexpr bool is_word(char c) noexcept { return is_alnum(c) || c == '_' || c == '-'; }
constexpr bool is_upper_or_digit(char c) noexcept { return is_upper(c) || is_digit(c); }
constexpr bool is_alnum_or_dash(char c) noexcept { return is_alnum(c) || c == '-'; }
constexpr bool is_alnum_or_underscore(char c) noexcept { return is_alnum(c) || c == '_'; }
constexpr bool is_base64(char c) noexcept { return is_alnum(c) || c == '+' || c == '/' || c == '='; }
constexpr bool is_hex(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// How many characters from `from` on satisfy `pred`.
template <class Pred>
std::size_t run(Text text, std::size_t from, Pred pred) noexcept {
    std::size_t at = from;
    while (at < text.size() && pred(text[at])) ++at;
    return at - from;
}

bool at_boundary(Text text, std::size_t at) noexcept { return at >= text.size() || !is_word(text[at]); }

bool char_at(Text text, std::size_t at, char c) noexcept { return at < text.size() && text[at] == c; }

// Standard or URL-safe base64, padding optional; nothing when a character is outside both alphabets
// or the length cannot be base64.
std::optional<std::string> decode_base64(Text text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value;
        if (is_upper(c))
            value = c - 'A';
        else if (is_lower(c))
            value = c - 'a' + 26;
        else if (is_digit(c))
            value = c - '0' + 52;
        else if (c == '+' || c == '-')
            value = 62;
        else if (c == '/' || c == '_')
            value = 63;
        else
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// ---- private-key blocks ------------------------------------------------------------------------

bool at_line_break(Text text, std::size_t at) noexcept {
    return text[at] == '\n' || text[at] == '\r' ||
           (text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == 'n' || text[at + 1] == 'r'));
}

// Where the next line starts, `at` being at a line break or at the end.
std::size_t after_line_break(Text text, std::size_t at) noexcept {
    if (at >= text.size()) return at;
    return at + (text[at] == '\\' ? 2 : 1);
}

// Counts the base64 body after a key's BEGIN marker, up to 32 characters; a body without a digit
// (a placeholder word, not an encoded key) counts as none. The marker must end its
// line. Lines end at a line break or at an escaped "\n" (keys pasted from JSON strings); a body line
// is one run of base64 characters, indented or not; header lines such as "Proc-Type: …" before the
// body are skipped; the count stops at the first line that is neither. Returns the count and where
// the scan stopped.
std::pair<std::size_t, std::size_t> key_body(Text text, std::size_t at) noexcept {
    const auto blanks = [](char c) { return c == ' ' || c == '\t'; };
    at += run(text, at, blanks);
    if (at < text.size() && !at_line_break(text, at)) return {0, at};
    std::size_t count = 0;
    bool in_body = false;
    bool digit = false;
    while (at < text.size()) {
        at = after_line_break(text, at);
        const std::size_t line_start = at;
        at += run(text, at, blanks);
        const Text base64 = text.substr(at, run(text, at, is_base64));
        at += base64.size();
        at += run(text, at, blanks);
        if (at >= text.size() || at_line_break(text, at)) {
            count += base64.size();
            in_body = in_body || !base64.empty();
            digit = digit || std::ranges::any_of(base64, is_digit);
            if (count >= 32 && digit) return {count, at};
            continue;
        }
        // Not a body line: skip it if it is a header line before the body.
        while (at < text.size() && !at_line_break(text, at) && text[at] != ':') ++at;
        if (in_body || at >= text.size() || text[at] != ':') return {digit ? count : 0, line_start};
        while (at < text.size() && !at_line_break(text, at)) ++at;
    }
    return {digit ? count : 0, at};
}

bool has_private_key(Text text) noexcept {
    constexpr Text kBegin = "-----BEGIN ";
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(kBegin, from)) != kNone;) {
        const std::size_t label_start = at + kBegin.size();
        const std::size_t label_length = std::min<std::size_t>(
            run(text, label_start, [](char c) { return is_upper(c) || is_digit(c) || c == ' '; }), 48);
        const Text label = text.substr(label_start, label_length);
        const std::size_t after_label = label_start + label_length;
        from = after_label;
        if (!text.substr(after_label).starts_with("-----")) continue;
        if (!label.ends_with("PRIVATE KEY") && !label.ends_with("PRIVATE KEY BLOCK")) continue;
        auto [body, stop] = key_body(text, after_label + 5);
        if (body >= 32) return true;
        from = std::max(stop, from);
    }
    return false;
}

// ---- token shapes ------------------------------------------------------------------------------

constexpr std::array<Text, 10> kAccessKeyPrefixes = {"AKIA", "ASIA", "AGPA", "AIDA", "AROA",
                                                     "AIPA", "ANPA", "ANVA", "ABIA", "ACCA"};
constexpr std::array<Text, 5> kCodeHostPrefixes = {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"};
constexpr std::array<Text, 7> kChatPrefixes = {"xoxb-", "xoxp-", "xoxa-", "xoxr-", "xoxs-", "xoxe-", "xapp-"};

template <std::size_t N>
std::size_t prefix_in(Text rest, const std::array<Text, N>& prefixes) noexcept {
    for (Text prefix : prefixes)
        if (rest.starts_with(prefix)) return prefix.size();
    return 0;
}

bool cloud_key_at(Text text, std::size_t at) noexcept {
    const Text rest = text.substr(at);
    if (prefix_in(rest, kAccessKeyPrefixes) != 0)
        return run(text, at + 4, is_upper_or_digit) == 16 && at_boundary(text, at + 20);
    if (rest.starts_with("AIza")) return run(text, at + 4, is_word) == 35;
    return false;
}

bool code_host_token_at(Text text, std::size_t at) noexcept {
    const Text rest = text.substr(at);
    if (prefix_in(rest, kCodeHostPrefixes) != 0) {
        const std::size_t length = run(text, at + 4, is_alnum);
        return length >= 36 && at_boundary(text, at + 4 + length);
    }
    if (rest.starts_with("github_pat_")) {
        const std::size_t length = run(text, at + 11, is_alnum_or_underscore);
        return length >= 60 && at_boundary(text, at + 11 + length);
    }
    if (rest.starts_with("glpat-")) return run(text, at + 6, is_word) >= 20;
    return false;
}

// A bot token made of the base64url form of the bot's numeric id, a dot, a short time stamp, a dot
// and a keyed hash. The id part is what makes the shape checkable: it must decode to 17-20 digits.
bool id_dot_token_at(Text text, std::size_t at) {
    const std::size_t id_length = run(text, at, is_word);
    if (id_length < 23 || id_length > 28 || !char_at(text, at + id_length, '.')) return false;
    const std::size_t stamp_at = at + id_length + 1;
    const std::size_t stamp_length = run(text, stamp_at, is_word);
    if (stamp_length < 6 || stamp_length > 7 || !char_at(text, stamp_at + stamp_length, '.')) return false;
    if (run(text, stamp_at + stamp_length + 1, is_word) < 27) return false;
    const auto id = decode_base64(text.substr(at, id_length));
    return id && id->size() >= 17 && id->size() <= 20 && std::ranges::all_of(*id, is_digit);
}

bool chat_token_at(Text text, std::size_t at) {
    const Text rest = text.substr(at);
    if (prefix_in(rest, kChatPrefixes) != 0) {
        const Text body = text.substr(at + 5, run(text, at + 5, is_alnum_or_dash));
        return body.size() >= 20 && at_boundary(text, at + 5 + body.size()) &&
               std::ranges::any_of(body, is_digit);
    }
    // "<bot id>:<35 characters>".
    const std::size_t digits = run(text, at, is_digit);
    if (digits >= 8 && digits <= 10 && char_at(text, at + digits, ':'))
        return run(text, at + digits + 1, is_word) == 35;
    return id_dot_token_at(text, at);
}

bool chat_webhook_at(Text text, std::size_t at) noexcept {
    const Text rest = text.substr(at);
    constexpr Text kHooks = "hooks.slack.com/services/";
    if (rest.starts_with(kHooks)) {
        std::size_t part = at + kHooks.size();
        for (char lead : {'T', 'B'}) {
            if (!char_at(text, part, lead)) return false;
            const std::size_t length = run(text, part, is_upper_or_digit);
            if (length < 7 || !char_at(text, part + length, '/')) return false;
            part += length + 1;
        }
        return run(text, part, is_alnum) >= 20;
    }
    std::size_t part;
    if (rest.starts_with("discord.com/api/"))
        part = at + 16;
    else if (rest.starts_with("discordapp.com/api/"))
        part = at + 19;
    else
        return false;
    if (char_at(text, part, 'v')) {  // an optional API version: "v10/"
        const std::size_t digits = run(text, part + 1, is_digit);
        if (digits == 0 || !char_at(text, part + 1 + digits, '/')) return false;
        part += digits + 2;
    }
    if (!text.substr(part).starts_with("webhooks/")) return false;
    part += 9;
    const std::size_t id = run(text, part, is_digit);
    if (id < 17 || id > 20 || !char_at(text, part + id, '/')) return false;
    return run(text, part + id + 1, is_word) >= 60;
}

bool decodes_to_json_object(Text part, std::string_view member) {
    const auto decoded = decode_base64(part);
    if (!decoded) return false;
    const auto json = nlohmann::json::parse(*decoded, nullptr, /*allow_exceptions=*/false);
    return json.is_object() && (member.empty() || json.contains(member));
}

// header.payload.signature, each base64url; the header a JSON object naming its algorithm, the
// payload a JSON object of claims (checked up to 16 KiB), the signature possibly empty.
bool json_web_token_at(Text text, std::size_t at) {
    if (!text.substr(at).starts_with("eyJ")) return false;
    const std::size_t header_length = run(text, at, is_word);
    if (header_length > 4096 || !char_at(text, at + header_length, '.')) return false;
    const std::size_t payload_at = at + header_length + 1;
    const std::size_t payload_length = run(text, payload_at, is_word);
    if (payload_length < 4 || !char_at(text, payload_at + payload_length, '.')) return false;
    if (!decodes_to_json_object(text.substr(at, header_length), "alg")) return false;
    return payload_length > 16384 || decodes_to_json_object(text.substr(payload_at, payload_length), "");
}

// Tries the token rules at `at`, where a token may start (a letter or digit after a non-token
// character). Each rule reads at most the few dot- or slash-separated words that start at `at`.
std::optional<SecretKind> token_at(Text text, std::size_t at) {
    // Each rule starts with a known character; most words start with none of them.
    switch (text[at]) {
        case 'A':
            if (cloud_key_at(text, at)) return SecretKind::CloudKey;
            break;
        case 'g':
            if (code_host_token_at(text, at)) return SecretKind::CodeHostToken;
            break;
        case 'h':
        case 'd':
            if (chat_webhook_at(text, at)) return SecretKind::ChatWebhook;
            break;
        case 'e':
            if (json_web_token_at(text, at)) return SecretKind::JsonWebToken;
            break;
        default:
            break;
    }
    if (text[at] == 'x' || is_digit(text[at]) || text[at] == 'M' || text[at] == 'N' || text[at] == 'O') {
        if (chat_token_at(text, at)) return SecretKind::ChatToken;
    }
    return std::nullopt;
}

std::optional<SecretKind> find_token(Text text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!is_alnum(text[at]) || (at > 0 && is_word(text[at - 1]))) continue;
        if (auto kind = token_at(text, at)) return kind;
    }
    return std::nullopt;
}

// ---- payment cards -----------------------------------------------------------------------------

struct Issuer {
    int low;                // first prefix of the range
    int high;               // last prefix of the range
    int digits;             // how many leading digits the prefix has
    std::uint32_t lengths;  // bit n set: n digits is a length this issuer uses
};

constexpr std::uint32_t lengths(int from, int to) noexcept {
    std::uint32_t mask = 0;
    for (int n = from; n <= to; ++n) mask |= 1U << n;
    return mask;
}

// Issuer identification ranges and the card lengths issued in them.
constexpr std::array kIssuers = {
    Issuer{4, 4, 1, (1U << 13) | (1U << 16) | (1U << 19)},
    Issuer{51, 55, 2, lengths(16, 16)},
    Issuer{2221, 2720, 4, lengths(16, 16)},
    Issuer{34, 34, 2, lengths(15, 15)},
    Issuer{37, 37, 2, lengths(15, 15)},
    Issuer{6011, 6011, 4, lengths(16, 19)},
    Issuer{644, 649, 3, lengths(16, 19)},
    Issuer{65, 65, 2, lengths(16, 19)},
    Issuer{62, 62, 2, lengths(16, 19)},
    Issuer{3528, 3589, 4, lengths(16, 19)},
    Issuer{300, 305, 3, lengths(14, 19)},
    Issuer{36, 36, 2, lengths(14, 19)},
    Issuer{38, 39, 2, lengths(16, 19)},
    Issuer{2200, 2204, 4, lengths(16, 19)},
    Issuer{5018, 5018, 4, lengths(13, 19)},
    Issuer{5020, 5020, 4, lengths(13, 19)},
    Issuer{5038, 5038, 4, lengths(13, 19)},
    Issuer{5893, 5893, 4, lengths(13, 19)},
    Issuer{6304, 6304, 4, lengths(13, 19)},
    Issuer{6759, 6759, 4, lengths(13, 19)},
    Issuer{6761, 6763, 4, lengths(13, 19)},
};

bool known_issuer(Text digits) noexcept {
    for (const Issuer& issuer : kIssuers) {
        if ((issuer.lengths & (1U << digits.size())) == 0) continue;
        int prefix = 0;
        for (int i = 0; i < issuer.digits; ++i) prefix = prefix * 10 + (digits[i] - '0');
        if (prefix >= issuer.low && prefix <= issuer.high) return true;
    }
    return false;
}

bool passes_luhn(Text digits) noexcept {
    int sum = 0;
    bool twice = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it - '0';
        if (twice && (d *= 2) > 9) d -= 9;
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

bool is_card_number(Text digits) noexcept {
    return digits.size() >= 13 && digits.size() <= 19 && known_issuer(digits) && passes_luhn(digits);
}

// A character that joins a number to the digits next to it: a decimal point, thousands separator,
// date or time separator, or the '+' of an international phone number.
constexpr bool joins_numbers(char c) noexcept {
    return c == '.' || c == ',' || c == '-' || c == '/' || c == ':' || c == '+';
}

bool has_card_number(Text text) noexcept {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_digit(text[at])) {
            ++at;
            continue;
        }
        // The longest run of digit groups joined by single spaces or dashes.
        const std::size_t start = at;
        std::array<char, 20> digits{};
        std::array<std::uint8_t, 20> groups{};
        std::size_t digit_count = 0;
        std::size_t group_count = 0;
        char separator = 0;
        bool mixed = false;
        while (true) {
            const std::size_t length = run(text, at, is_digit);
            for (std::size_t i = 0; i < length && digit_count + i < digits.size(); ++i)
                digits[digit_count + i] = text[at + i];
            digit_count += length;
            if (group_count < groups.size())
                groups[group_count] = static_cast<std::uint8_t>(std::min<std::size_t>(length, 255));
            ++group_count;
            at += length;
            if (at + 1 < text.size() && (text[at] == ' ' || text[at] == '-') && is_digit(text[at + 1])) {
                mixed = mixed || (separator != 0 && separator != text[at]);
                separator = text[at];
                ++at;
                continue;
            }
            break;
        }
        const std::size_t end = at;
        const bool joined_before =
            start > 0 && (is_alpha(text[start - 1]) || text[start - 1] == '_' || text[start - 1] == '+' ||
                          (start > 1 && joins_numbers(text[start - 1]) && is_digit(text[start - 2])));
        const bool joined_after =
            end < text.size() &&
            (is_alpha(text[end]) || text[end] == '_' ||
             (end + 1 < text.size() && joins_numbers(text[end]) && is_digit(text[end + 1])));
        if (joined_before || joined_after || mixed) continue;
        if (group_count == 1) {
            if (is_card_number(Text(digits.data(), std::min(digit_count, digits.size())))) return true;
            continue;
        }
        // Grouped: the card may be followed by more groups (an expiry or a security code), so every
        // leading run of groups of 3-6 digits with a card's length is tried.
        std::size_t total = 0;
        for (std::size_t g = 0; g < std::min(group_count, groups.size()); ++g) {
            if (groups[g] < 3 || groups[g] > 6) break;
            total += groups[g];
            if (total > 19) break;
            if (g > 0 && is_card_number(Text(digits.data(), total))) return true;
        }
    }
    return false;
}

// ---- one random-looking token ------------------------------------------------------------------

enum class CharClass { Lower, Upper, Digit, Symbol };

CharClass class_of(char c) noexcept {
    if (is_lower(c)) return CharClass::Lower;
    if (is_upper(c)) return CharClass::Upper;
    if (is_digit(c)) return CharClass::Digit;
    return CharClass::Symbol;
}

bool looks_like_email(Text token) noexcept {
    const std::size_t at = token.find('@');
    if (at == 0 || at == kNone || token.find('@', at + 1) != kNone) return false;
    const Text domain = token.substr(at + 1);
    const std::size_t dot = domain.rfind('.');
    if (dot == kNone || dot == 0 || domain.size() - dot - 1 < 2) return false;
    return std::ranges::all_of(token.substr(0, at),
                               [](char c) { return is_alnum(c) || Text("._%+-").contains(c); }) &&
           std::ranges::all_of(domain, [](char c) { return is_alnum(c) || c == '.' || c == '-'; }) &&
           std::ranges::all_of(domain.substr(dot + 1), is_alpha);
}

bool is_readable_text(Text bytes) noexcept {
    return std::ranges::all_of(bytes, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 || c == '\n' || c == '\r' || c == '\t';
    });
}

// The share of a token's letters and digits that are in runs reading like parts of words or
// numbers: three or more lower-case letters (with the capital before them, as in "WebKit"), three or
// more capitals, two or more digits. Random letters and digits score about 0.4; identifiers, file
// names, dates and versions close to 1.
double word_coverage(Text token) noexcept {
    std::size_t letters_and_digits = 0;
    std::size_t covered = 0;
    const auto count = [&](std::size_t length, std::size_t word_length) {
        letters_and_digits += length;
        if (length >= word_length) covered += length;
    };
    for (std::size_t at = 0; at < token.size();) {
        const char c = token[at];
        if (is_digit(c)) {
            // Single digits count as a number when a dot joins them to another ("2.4.1").
            const std::size_t length = run(token, at, is_digit);
            const bool dotted = (at > 0 && token[at - 1] == '.') || char_at(token, at + length, '.');
            count(length, dotted ? 1 : 2);
            at += length;
        } else if (is_upper(c)) {
            std::size_t capitals = run(token, at, is_upper);
            if (at + capitals < token.size() && is_lower(token[at + capitals])) {
                // The last capital starts the word that follows ("HTTPServer": "HTTP", "Server").
                if (capitals > 1) count(capitals - 1, 3);
                const std::size_t word = 1 + run(token, at + capitals, is_lower);
                count(word, 3);
                at += capitals - 1 + word;
            } else {
                count(capitals, 3);
                at += capitals;
            }
        } else if (is_lower(c)) {
            const std::size_t length = run(token, at, is_lower);
            count(length, 3);
            at += length;
        } else {
            ++at;
        }
    }
    return letters_and_digits == 0 ? 1.0
                                   : static_cast<double>(covered) / static_cast<double>(letters_and_digits);
}

bool looks_random(Text text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (text.size() < 16 || text.size() > 64) return false;

    std::array<int, 4> class_counts{};
    std::array<int, 128> char_counts{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c < 0x21 || c > 0x7e) return false;  // white space inside, control or non-ASCII
        ++class_counts[static_cast<int>(class_of(c))];
        ++char_counts[static_cast<unsigned char>(c)];
    }
    const int classes = static_cast<int>(std::ranges::count_if(class_counts, [](int n) { return n > 0; }));
    if (classes < 3) return false;
    const int letters =
        class_counts[static_cast<int>(CharClass::Lower)] + class_counts[static_cast<int>(CharClass::Upper)];
    if (letters * 4 < static_cast<int>(text.size())) return false;  // numbers, dates, addresses, versions

    if (text.contains("://") || text.starts_with("www.")) return false;  // URLs
    if (text.starts_with('/') || text.starts_with('~') || text.starts_with("./") || text.starts_with("../") ||
        text.contains(":\\") || text.starts_with("\\\\"))
        return false;  // paths
    if (looks_like_email(text)) return false;
    for (Text digest : {"sha1-", "sha256-", "sha384-", "sha512-"})
        if (text.starts_with(digest)) return false;  // content digests of packages and scripts
    if (std::ranges::all_of(text, [](char c) { return is_hex(c) || Text("-:{}").contains(c); }))
        return false;  // hashes, ids, hardware and IPv6 addresses
    if (std::ranges::all_of(text, [](char c) { return is_base64(c) || c == '-' || c == '_'; })) {
        const auto decoded = decode_base64(text);
        if (decoded && is_readable_text(*decoded)) return false;  // encoded text, not a key
    }

    // Random strings have few runs that read like words or numbers (names, flags, file names, dates
    // and versions are made of them) and rarely repeat a character.
    const double n = static_cast<double>(text.size());
    if (word_coverage(text) > 0.6) return false;
    double entropy = 0;
    for (int count : char_counts) {
        if (count == 0) continue;
        const double p = count / n;
        entropy -= p * std::log2(p);
    }
    return entropy >= 0.8 * std::log2(n);
}

}  // namespace

std::string_view to_string(SecretKind kind) noexcept {
    switch (kind) {
        case SecretKind::PrivateKey:
            return "private-key";
        case SecretKind::CloudKey:
            return "cloud-key";
        case SecretKind::CodeHostToken:
            return "code-host-token";
        case SecretKind::ChatToken:
            return "chat-token";
        case SecretKind::ChatWebhook:
            return "chat-webhook";
        case SecretKind::JsonWebToken:
            return "json-web-token";
        case SecretKind::PaymentCard:
            return "payment-card";
        case SecretKind::HighEntropy:
            return "high-entropy";
    }
    return "unknown";
}

std::optional<SecretKind> detect_secret(std::string_view text) noexcept {
    try {
        if (has_private_key(text)) return SecretKind::PrivateKey;
        if (auto kind = find_token(text)) return kind;
        if (has_card_number(text)) return SecretKind::PaymentCard;
        if (looks_random(text)) return SecretKind::HighEntropy;
        return std::nullopt;
    } catch (...) {
        // Only allocation can fail here (a decoded header of at most a few kilobytes). Keeping the
        // copy out is the safe answer: the user can still save it once.
        return SecretKind::HighEntropy;
    }
}

}  // namespace vessly::core
