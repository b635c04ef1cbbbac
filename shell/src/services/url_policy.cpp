#include "services/url_policy.hpp"

#include <array>
#include <cctype>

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
    // GLib returns -1 for an invalid sequence and -2 for one cut off at the end of the text; both
    // become length 0, which callers must test before using the value.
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
        // One word character alone is not enough: "tel:1" is refused and "tel:12" passes, as does
        // "tel:1-".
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

namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because tolower() is undefined for negative values,
    // which bytes above 127 can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 written as four decimal parts.
    int parts = 0;
    std::size_t pos = 0;
    // The bound includes host.size() so that a trailing dot gives an empty last part and is
    // refused, as in "127.0.0.". After a normal last part pos is size + 1, which ends the loop.
    while (pos <= host.size()) {
        std::size_t end = host.find('.', pos);
        if (end == std::string_view::npos) end = host.size();
        std::string_view part = host.substr(pos, end - pos);
        // Three digits at most keep the value at 999 or less, so it cannot overflow before the
        // range test.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        pos = end + 1;
    }
    // Short forms such as "127.1" have too few parts and are refused.
    return parts == 4;
}

}  // namespace

std::string release_origin(std::string_view release_base) {
    const auto separator = release_base.find("://");
    if (separator == std::string_view::npos) return {};
    const std::string scheme = lower_ascii(release_base.substr(0, separator));
    std::string_view rest = release_base.substr(separator + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return {};
    for (char c : authority) {
        const bool allowed = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == ':' ||
                             c == '[' || c == ']';
        if (!allowed) return {};  // user information, spaces, quotes, ";" and "," never reach the policy
    }
    const std::string origin = lower_ascii(authority);
    std::string host = origin;
    if (host.starts_with('[')) {
        // A bracketed IPv6 host has colons of its own, so it is cut after the bracket:
        // "[::1]:8080" gives "[::1]". Other hosts are cut at the first colon.
        host = host.substr(0, host.find(']') == std::string::npos ? host.size() : host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    // Catches an authority that is just a port, such as ":8080".
    if (host.empty()) return {};
    if (scheme == "https") return scheme + "://" + origin;
    if (scheme == "http" && is_loopback_host(host)) return scheme + "://" + origin;
    return {};
}

std::string content_security_policy(std::string_view release_base) {
    std::string connect = "'self'";
    if (auto origin = release_origin(release_base); !origin.empty()) connect += " " + origin;
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
           "font-src 'self' data:; connect-src " +
           connect + "; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace vessly::shell
