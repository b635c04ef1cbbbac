// Reading a stored clip for a listing without parsing its whole text. A listing shows a few
// thousand characters of each clip; a body of several MiB would otherwise be parsed whole, its text
// validated, unescaped and copied, for every answer the panel asks for. Here the body's top-level
// members are walked with a scanner that only looks for the end of each string, the other members
// are read by the usual reader from the body with an empty text, and only the first part of the
// text is unescaped.

#include <cstring>

#include <nlohmann/json.hpp>

#include "vessly/core/records.hpp"

namespace vessly::core {
namespace {

// The most bytes one character takes in a JSON string: a character beyond the Basic Multilingual
// Plane written as two \u escapes.
constexpr std::size_t kMaxEscapedCharBytes = 12;

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The members of a top-level JSON object as byte ranges of the body, found without reading the
// strings' contents. Nested objects or arrays, or anything the walk does not recognise, end it:
// the caller then reads the body the usual way, which also gives the proper error.
class MemberWalk {
public:
    explicit MemberWalk(std::string_view body) : m_body(body) {}

    // Finds the value of the string member `key`, its quotes included. Empty when the walk gives
    // up, when the key appears more than once, or when any key holds an escape (it could spell
    // `key` in another way).
    std::optional<std::pair<std::size_t, std::size_t>> find_string_member(std::string_view key) {
        std::optional<std::pair<std::size_t, std::size_t>> found;
        skip_blank();
        if (!take('{')) return std::nullopt;
        skip_blank();
        if (take('}')) return std::nullopt;
        for (;;) {
            skip_blank();
            const std::size_t key_start = m_pos;
            if (!skip_string()) return std::nullopt;
            const std::string_view raw_key = m_body.substr(key_start + 1, m_pos - key_start - 2);
            if (raw_key.find('\\') != std::string_view::npos) return std::nullopt;
            skip_blank();
            if (!take(':')) return std::nullopt;
            skip_blank();
            const std::size_t value_start = m_pos;
            if (at('"')) {
                if (!skip_string()) return std::nullopt;
                if (raw_key == key) {
                    if (found) return std::nullopt;
                    found = std::pair{value_start, m_pos};
                }
            } else {
                if (!skip_scalar() || raw_key == key) return std::nullopt;
            }
            skip_blank();
            if (take('}')) break;
            if (!take(',')) return std::nullopt;
        }
        skip_blank();
        if (m_pos != m_body.size()) return std::nullopt;
        return found;
    }

private:
    bool at(char c) const noexcept { return m_pos < m_body.size() && m_body[m_pos] == c; }
    bool take(char c) noexcept {
        if (!at(c)) return false;
        ++m_pos;
        return true;
    }
    void skip_blank() noexcept {
        while (m_pos < m_body.size() && is_blank(m_body[m_pos])) ++m_pos;
    }

    // Moves past a string: its end is the first quote after an even run of backslashes.
    bool skip_string() noexcept {
        if (!take('"')) return false;
        for (;;) {
            const void* quote = std::memchr(m_body.data() + m_pos, '"', m_body.size() - m_pos);
            if (quote == nullptr) return false;
            const std::size_t at_quote = static_cast<std::size_t>(static_cast<const char*>(quote) - m_body.data());
            std::size_t backslashes = 0;
            while (at_quote - backslashes > m_pos && m_body[at_quote - backslashes - 1] == '\\') ++backslashes;
            m_pos = at_quote + 1;
            if (backslashes % 2 == 0) return true;
        }
    }

    // Moves past a number, true, false or null; the usual reader checks its form.
    bool skip_scalar() noexcept {
        const std::size_t start = m_pos;
        while (m_pos < m_body.size()) {
            const char c = m_body[m_pos];
            if (c == ',' || c == '}' || is_blank(c)) break;
            if (c == '{' || c == '[' || c == '"') return false;
            ++m_pos;
        }
        return m_pos > start;
    }

    std::string_view m_body;
    std::size_t m_pos = 0;
};

// The first max_chars characters of a JSON string given with its quotes, unescaping no more than
// they need. A cut inside an escape, a surrogate pair or a UTF-8 sequence does not parse; the cut
// moves back until it does, which at most the length of one escaped character takes.
std::optional<std::string> string_prefix(std::string_view quoted, std::size_t max_chars) {
    const std::string_view raw = quoted.substr(1, quoted.size() - 2);
    const std::size_t budget = (max_chars + 1) * kMaxEscapedCharBytes;
    const std::size_t cut = std::min(raw.size(), budget);
    std::string text;
    for (std::size_t back = 0; back <= kMaxEscapedCharBytes && back <= cut; ++back) {
        text.assign(1, '"');
        text.append(raw.substr(0, cut - back));
        text.push_back('"');
        auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_string()) {
            auto& value = parsed.get_ref<std::string&>();
            value.resize(prefix_chars(value, max_chars).size());
            return std::move(value);
        }
        if (cut == raw.size()) break;  // the whole string does not parse: no shorter cut will help
    }
    return std::nullopt;
}

}  // namespace

Result<ClipEntry> deserialize_clip_preview(std::string_view body, std::size_t max_chars, std::size_t walk_from_bytes) {
    std::optional<std::pair<std::size_t, std::size_t>> content;
    if (body.size() >= walk_from_bytes) content = MemberWalk(body).find_string_member("content");
    if (!content) {
        auto clip = deserialize_clip(body);
        if (clip) clip->content.resize(prefix_chars(clip->content, max_chars).size());
        return clip;
    }
    const auto [begin, end] = *content;
    std::string rest;
    rest.reserve(body.size() - (end - begin) + 2);
    rest.append(body.substr(0, begin)).append("\"\"").append(body.substr(end));
    auto clip = deserialize_clip(rest);
    if (!clip) return clip;
    auto text = string_prefix(body.substr(begin, end - begin), max_chars);
    if (!text) return deserialize_clip(body);  // the text is damaged: the usual reader says how
    clip->content = std::move(*text);
    return clip;
}

}  // namespace vessly::core
