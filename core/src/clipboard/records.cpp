/*
 * Turns clips and settings into JSON text and back, and holds the hashing, timestamp and
 * content-sniffing helpers for them. Reading goes from text through parse_checking_duplicates to a
 * json value, then through a MemberReader that fills the record field by field and keeps the first
 * error; the deserialize functions put a prefix before it. Writing builds an ordered_json, which
 * keeps insertion order, and dumps it strictly. Malformed JSON and invalid UTF-8 come back as
 * std::unexpected text, not as exceptions. The functions share no mutable state, so calls do not
 * depend on each other's order.
 */
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <ctime>
#include <set>
#include <string>

#include <fmt/format.h>

#include "vessly/core/records.hpp"

namespace vessly::core {
namespace {

using nlohmann::json;

// nlohmann's messages begin with "[json.exception.kind.N] "; the page only needs the sentence.
std::string exception_text(const std::exception& e) {
    // The view points into the exception, so the result is copied into a string before returning.
    // A message that lacks the closing "] " is kept whole.
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
        auto end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

// For example, the number 3 under isPinned gives "invalid type: integer `3`, expected a boolean
// for field `isPinned`".
std::string invalid_type(std::string_view field, const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {} for field `{}`", describe_json_value(value), expected, field);
}

// Finds a member given under its camel-case key or its snake-case alternative. A member given
// under both is an error, as is one given twice under the same key (seen by the text reader).
class MemberReader {
public:
    // The object is held by reference and the record name as a view, so both must outlive the
    // reader.
    MemberReader(const json& object, std::string_view record) : m_object(object), m_record(record) {}

    // The member's value, nullptr when absent. Sets the error when it is present twice.
    const json* find(std::string_view key, std::string_view alt = {}) {
        // The pointer returned leads into m_object. A nullptr means either absent or present under
        // both keys; callers tell the two apart with failed().
        const json* found = nullptr;
        if (auto it = m_object.find(key); it != m_object.end()) found = &*it;
        if (!alt.empty()) {
            if (auto it = m_object.find(alt); it != m_object.end()) {
                if (found != nullptr) {
                    fail(fmt::format("duplicate field `{}`", key));
                    return nullptr;
                }
                found = &*it;
            }
        }
        return found;
    }

    // After a first error this answers nullptr without looking, which turns the later reads into
    // no-ops. That is why clip_from_json and settings_from_json can list their reads in a row and
    // check once at the end. A duplicate has already set its error in find, so it is not reported
    // as missing.
    const json* required(std::string_view key, std::string_view alt = {}) {
        if (failed()) return nullptr;
        const json* value = find(key, alt);
        if (value == nullptr && !failed()) fail(fmt::format("missing field `{}`", key));
        return value;
    }

    // A null counts as a wrong type here, not as absent. On failure out keeps its earlier value.
    void read_string(std::string& out, std::string_view key, std::string_view alt = {}) {
        const json* value = required(key, alt);
        if (value == nullptr) return;
        if (!value->is_string()) return fail(invalid_type(key, *value, "a string"));
        out = value->get_ref<const std::string&>();
    }

    // Absent and null both clear out. A member present under both keys also arrives as nullptr,
    // but the error is then set and the final failed() check discards the record.
    void read_optional_string(std::optional<std::string>& out, std::string_view key, std::string_view alt = {}) {
        if (failed()) return;
        const json* value = find(key, alt);
        if (value == nullptr || value->is_null()) {
            out.reset();
            return;
        }
        if (!value->is_string()) return fail(invalid_type(key, *value, "a string or null"));
        out = value->get_ref<const std::string&>();
    }

    // Only true and false are accepted; 0, 1 and "true" are type errors.
    void read_bool(bool& out, std::string_view key, std::string_view alt = {}) {
        const json* value = required(key, alt);
        if (value == nullptr) return;
        if (!value->is_boolean()) return fail(invalid_type(key, *value, "a boolean"));
        out = value->get<bool>();
    }

    void read_u64(std::uint64_t& out, std::string_view key, std::string_view alt = {}) {
        const json* value = required(key, alt);
        if (value != nullptr) assign_u64(out, key, *value);
    }

    // Members added after the first release: absent or null leaves the default in place.
    void read_u64_or_default(std::uint64_t& out, std::string_view key, std::string_view alt) {
        // required would make absence an error, so the or_default readers call find themselves and
        // must repeat its check for an earlier failure.
        if (failed()) return;
        const json* value = find(key, alt);
        if (value == nullptr || value->is_null()) return;
        assign_u64(out, key, *value);
    }

    void read_bool_or_default(bool& out, std::string_view key, std::string_view alt) {
        if (failed()) return;
        const json* value = find(key, alt);
        if (value == nullptr || value->is_null()) return;
        if (!value->is_boolean()) return fail(invalid_type(key, *value, "a boolean"));
        out = value->get<bool>();
    }

    void read_string_or_default(std::string& out, std::string_view key, std::string_view alt) {
        if (failed()) return;
        const json* value = find(key, alt);
        if (value == nullptr || value->is_null()) return;
        if (!value->is_string()) return fail(invalid_type(key, *value, "a string"));
        out = value->get_ref<const std::string&>();
    }

    // The member must be present, but an empty array is fine and gives an empty list. A wrong item
    // in the middle leaves out partly filled; the error set at that point keeps the caller from
    // returning it.
    void read_string_list(std::vector<std::string>& out, std::string_view key, std::string_view alt = {}) {
        const json* value = required(key, alt);
        if (value == nullptr) return;
        if (!value->is_array()) return fail(invalid_type(key, *value, "a list of strings"));
        out.clear();
        for (const json& item : *value) {
            if (!item.is_string()) return fail(invalid_type(key, item, "a string"));
            out.push_back(item.get<std::string>());
        }
    }

    // The names match exactly, letter case included, and mirror to_string. A new content type has
    // to be added in both places and in the message below. Unlike content_type_from_argument, an
    // unknown name is an error here rather than Text.
    void read_content_type(ClipContentType& out, std::string_view key, std::string_view alt) {
        const json* value = required(key, alt);
        if (value == nullptr) return;
        if (!value->is_string()) return fail(invalid_type(key, *value, "a content type"));
        const auto& text = value->get_ref<const std::string&>();
        if (text == "text") out = ClipContentType::Text;
        else if (text == "image") out = ClipContentType::Image;
        else if (text == "file") out = ClipContentType::File;
        else if (text == "rtf") out = ClipContentType::Rtf;
        else fail(fmt::format("unknown variant `{}`, expected one of `text`, `image`, `file`, `rtf` for field `{}`",
                              text, key));
    }

    // Call this before any read. Looking up a key in a non-object finds nothing, so an array would
    // otherwise be reported as a missing field instead of a wrong type.
    bool check_object() {
        if (!m_object.is_object()) {
            fail(fmt::format("invalid type: {}, expected struct {}", describe_json_value(m_object), m_record));
        }
        return !failed();
    }

    // The parser stores non-negative integers as unsigned, so the signed branch serves json values
    // built in code from signed numbers. Negative numbers and fractions are refused, and so is
    // 1.0, which is a float. An integer above 18446744073709551615 is parsed as a float and fails
    // the same way.
    void assign_u64(std::uint64_t& out, std::string_view key, const json& value) {
        if (value.is_number_unsigned()) {
            out = value.get<std::uint64_t>();
        } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
            out = static_cast<std::uint64_t>(value.get<std::int64_t>());
        } else {
            fail(invalid_type(key, value, "an unsigned 64-bit integer"));
        }
    }

    // The first error wins, so the message names the earliest problem in reading order.
    void fail(std::string message) {
        if (!m_error) m_error = std::move(message);
    }
    [[nodiscard]] bool failed() const { return m_error.has_value(); }
    // Dereferences the optional, so it may be called only once failed() is true or check_object()
    // has returned false.
    [[nodiscard]] const std::string& error() const { return *m_error; }

private:
    const json& m_object;
    std::string_view m_record;
    std::optional<std::string> m_error;
};

// Parses a body and notes a key that appears twice in the top-level object, which the parser
// would otherwise resolve silently by keeping the last value.
Result<json> parse_checking_duplicates(std::string_view body) {
    std::set<std::string> seen;
    std::optional<std::string> duplicate;
    // Depth 1 is the inside of the outermost object, so repeated keys in nested objects are not
    // noted. With {"a":1,"a":2} the second insert of "a" fails and "a" becomes the duplicate.
    json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && !duplicate) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!seen.insert(key).second) duplicate = key;
        }
        // Returning false would make the parser drop the value; the callback only observes.
        return true;
    };
    json value;
    try {
        value = json::parse(body.begin(), body.end(), callback);
    } catch (const json::exception& e) {
        return std::unexpected(exception_text(e));
    }
    // A syntax error has already returned above, so a body with both problems reports the syntax
    // error.
    if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
    return value;
}

// An indent of -1 keeps the output on one line, and the false leaves non-ASCII characters
// unescaped. The strict handler throws on invalid UTF-8 instead of altering the text, and the
// catch turns that into an error result.
template <class T>
Result<std::string> dump_compact(const T& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return std::unexpected(exception_text(e));
    }
}

// Unicode White_Space, the characters the trimming of detect_content_subtype removes.
bool is_unicode_space(char32_t c) {
    // These are code points, not bytes: U+00A0 arrives as C2 A0, so the text has to be decoded
    // before the test.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence at text[pos]; answers the code point and its length, or length 0
// when the bytes are not a valid sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t pos) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
    // comparisons and shifts below would go wrong.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1};
    // The lead byte's high bits give the length. A continuation byte or a byte from 0xF8 up gives
    // 0, and so does a sequence that would run past the end of the text.
    std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || pos + len > text.size()) return {0, 0};
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For E3 80 80 the start is 3, and two shifts by six give 0x3000, the ideographic
    // space.
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    return {c, len};
}

// Removes whole white-space characters from both ends and answers a view into the same text. Bytes
// that do not decode count as content and stop the trimming.
std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [c, len] = decode_at(text, begin);
        if (len == 0 || !is_unicode_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back from the last byte over at most three continuation bytes to reach the start
        // of the last character.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto [c, len] = decode_at(text, start);
        // The decoded length must reach exactly to end. In the bytes 20 80 the step back lands on
        // the space, whose length 1 leaves the stray 80 uncovered, so nothing is removed.
        if (len == 0 || start + len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::string_view to_string(ClipContentType type) noexcept {
    switch (type) {
        case ClipContentType::Text: return "text";
        case ClipContentType::Image: return "image";
        case ClipContentType::File: return "file";
        case ClipContentType::Rtf: return "rtf";
    }
    // Reached only with a value outside the enumerators; the switch has no default so that
    // compilers can warn when a new one is not handled.
    return "text";
}

// Never fails: an empty, unknown or differently cased name becomes Text.
ClipContentType content_type_from_argument(std::string_view text) noexcept {
    if (text == "rtf") return ClipContentType::Rtf;
    if (text == "file") return ClipContentType::File;
    if (text == "image") return ClipContentType::Image;
    return ClipContentType::Text;
}

// Members not assigned here keep the values their declarations give them.
Settings Settings::defaults() {
    Settings s;
    s.id = "user";
#ifdef __APPLE__
    s.hotkey = "CmdOrCtrl+Shift+C";
    s.ignored_apps = {"1Password", "Bitwarden", "Apple Passwords"};
#else
    // Control+Shift+C is the copy key of every Linux terminal and Super+V belongs to the desktops' own
    // notification list or clipboard popup; no common desktop or terminal binds Super+Shift+V.
    s.hotkey = "Super+Shift+V";
    // Password managers of this desktop, named by the class of their windows, which is the name the
    // capture compares (ignoring letter case).
    s.ignored_apps = {"KeePassXC", "Bitwarden", "1Password"};
#endif
    s.history_size = 5000;
    s.theme = "system";
    s.paste_without_formatting = false;
    return s;
}

// An empty optional is written as null rather than left out, so the key is always present;
// read_optional_string turns the null back into an empty optional.
static nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The keys are the camel-case names clip_from_json looks up, so a new member has to be added to
// both, and to preview_json if listings need it.
nlohmann::ordered_json to_json(const ClipEntry& clip) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = clip.id;
    j["content"] = clip.content;
    j["contentType"] = to_string(clip.content_type);
    j["contentHash"] = clip.content_hash;
    j["sourceApp"] = optional_json(clip.source_app);
    j["isPinned"] = clip.is_pinned;
    j["byteSize"] = clip.byte_size;
    j["createdAt"] = clip.created_at;
    j["contentSubtype"] = optional_json(clip.content_subtype);
    return j;
}

// Counts characters by stepping over one byte and the continuation bytes behind it, so a cut never
// splits a valid sequence. For "aéb" and a limit of 2 the result is 3 bytes, since é takes two. A
// limit of 0 gives an empty view, and the result points into text.
std::string_view prefix_chars(std::string_view text, std::size_t max_chars) noexcept {
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < text.size() && count < max_chars; ++count) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return text.substr(0, pos);
}

nlohmann::ordered_json preview_json(const ClipEntry& clip) {
    const std::string_view shown = prefix_chars(clip.content, kPreviewChars);
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = clip.id;
    j["content"] = shown;
    j["contentType"] = to_string(clip.content_type);
    j["contentHash"] = clip.content_hash;
    j["sourceApp"] = optional_json(clip.source_app);
    j["isPinned"] = clip.is_pinned;
    // This is the size stored in the record, not that of the shortened content above.
    j["byteSize"] = clip.byte_size;
    j["createdAt"] = clip.created_at;
    j["contentSubtype"] = optional_json(clip.content_subtype);
    // The prefix is shorter in bytes exactly when characters were left out, so no second count is
    // needed.
    j["truncated"] = shown.size() < clip.content.size();
    return j;
}

nlohmann::ordered_json to_json(const Settings& settings) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = settings.id;
    j["hotkey"] = settings.hotkey;
    j["historySize"] = settings.history_size;
    j["ignoredApps"] = settings.ignored_apps;
    j["theme"] = settings.theme;
    j["pasteWithoutFormatting"] = settings.paste_without_formatting;
    j["apiUrl"] = optional_json(settings.api_url);
    j["apiToken"] = optional_json(settings.api_token);
    j["email"] = optional_json(settings.email);
    // The reader treats this member and the four after it as optional, while those above, apart
    // from the three nullable ones, must be present.
    j["maxClipBytes"] = settings.max_clip_bytes;
    j["forgetAfterSeconds"] = settings.forget_after_seconds;
    j["keepSecretsOut"] = settings.keep_secrets_out;
    j["ignoreNextCopyHotkey"] = settings.ignore_next_copy_hotkey;
    j["startAtLogin"] = settings.start_at_login;
    return j;
}

Result<std::string> serialize_clip(const ClipEntry& clip) { return dump_compact(to_json(clip)); }
Result<std::string> serialize_settings(const Settings& settings) { return dump_compact(to_json(settings)); }

// Members are checked in the order listed, so a body lacking id and holding a bad byteSize reports
// only the id. Members with other names are ignored.
Result<ClipEntry> clip_from_json(const json& value) {
    MemberReader reader(value, "ClipEntry");
    ClipEntry clip;
    if (!reader.check_object()) return std::unexpected(reader.error());
    reader.read_string(clip.id, "id");
    reader.read_string(clip.content, "content");
    reader.read_content_type(clip.content_type, "contentType", "content_type");
    reader.read_string(clip.content_hash, "contentHash", "content_hash");
    reader.read_optional_string(clip.source_app, "sourceApp", "source_app");
    reader.read_bool(clip.is_pinned, "isPinned", "is_pinned");
    reader.read_u64(clip.byte_size, "byteSize", "byte_size");
    reader.read_string(clip.created_at, "createdAt", "created_at");
    reader.read_optional_string(clip.content_subtype, "contentSubtype", "content_subtype");
    if (reader.failed()) return std::unexpected(reader.error());
    return clip;
}

Result<Settings> settings_from_json(const json& value) {
    MemberReader reader(value, "Settings");
    // Starts from the declared member values, not from Settings::defaults(). The or_default reads
    // below leave these in place, so a body without the later members still loads.
    Settings settings;
    if (!reader.check_object()) return std::unexpected(reader.error());
    reader.read_string(settings.id, "id");
    reader.read_string(settings.hotkey, "hotkey");
    reader.read_u64(settings.history_size, "historySize", "history_size");
    reader.read_string_list(settings.ignored_apps, "ignoredApps", "ignored_apps");
    reader.read_string(settings.theme, "theme");
    reader.read_bool(settings.paste_without_formatting, "pasteWithoutFormatting", "paste_without_formatting");
    reader.read_optional_string(settings.api_url, "apiUrl", "api_url");
    reader.read_optional_string(settings.api_token, "apiToken", "api_token");
    reader.read_optional_string(settings.email, "email");
    reader.read_u64_or_default(settings.max_clip_bytes, "maxClipBytes", "max_clip_bytes");
    reader.read_u64_or_default(settings.forget_after_seconds, "forgetAfterSeconds", "forget_after_seconds");
    reader.read_bool_or_default(settings.keep_secrets_out, "keepSecretsOut", "keep_secrets_out");
    reader.read_string_or_default(settings.ignore_next_copy_hotkey, "ignoreNextCopyHotkey", "ignore_next_copy_hotkey");
    reader.read_bool_or_default(settings.start_at_login, "startAtLogin", "start_at_login");
    if (reader.failed()) return std::unexpected(reader.error());
    return settings;
}

Result<ClipEntry> deserialize_clip(std::string_view body) {
    auto parsed = parse_checking_duplicates(body);
    // Both arms of the conditional must have the same type, hence the parse error wrapped in a
    // Result of the record.
    auto clip = parsed ? clip_from_json(*parsed) : Result<ClipEntry>(std::unexpected(parsed.error()));
    if (!clip) return std::unexpected("Failed to deserialize clip: " + clip.error());
    return clip;
}

Result<Settings> deserialize_settings(std::string_view body) {
    auto parsed = parse_checking_duplicates(body);
    auto settings = parsed ? settings_from_json(*parsed) : Result<Settings>(std::unexpected(parsed.error()));
    if (!settings) return std::unexpected("Failed to deserialize settings: " + settings.error());
    return settings;
}

std::string describe_json_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        // The JSON writer keeps a float recognisable, with 1.0 shown as 1.0 rather than as an
        // integer.
        case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        case json::value_t::string: {
            // Replaces invalid UTF-8 instead of throwing, because this text is built while another
            // error is being reported. The dump also supplies the quotes and escapes.
            std::string shown = value.dump(-1, ' ', false, json::error_handler_t::replace);
            return fmt::format("string {}", shown);
        }
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::string format_rfc3339(std::int64_t unix_nanos) {
    std::int64_t seconds = unix_nanos / 1'000'000'000;
    std::int64_t nanos = unix_nanos % 1'000'000'000;
    // Integer division rounds toward zero, so a time before 1970 can leave a negative remainder;
    // borrowing one second makes it positive. For -1 the parts become second -1 and 999999999
    // nanoseconds, which prints as 1969-12-31T23:59:59.999999999+00:00.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --seconds;
    }
    auto t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // Fills the caller's own struct, whereas gmtime shares a static buffer between threads.
    gmtime_r(&t, &parts);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                                   parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (nanos != 0) {
        // Uses the shortest of three, six or nine digits that loses nothing: 500000000 gives
        // ".500", 1500000 gives ".001500", and a whole second gets no fraction.
        if (nanos % 1'000'000 == 0) text += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) text += fmt::format(".{:06}", nanos / 1'000);
        else text += fmt::format(".{:09}", nanos);
    }
    text += "+00:00";
    return text;
}

std::string now_rfc3339() {
    auto now = std::chrono::system_clock::now();
    // The clock's tick differs between platforms, so it is converted to nanoseconds explicitly.
    return format_rfc3339(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        // Only on exhaustion of memory inside the library; an empty digest cannot be mistaken for a hash.
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0x3F becomes "3f".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

// The id depends only on the first 12 characters of the hash, so equal content gets an equal id. A
// shorter hash is used whole, and an empty one gives just "clip_".
std::string clip_id_for_hash(std::string_view content_hash) {
    return "clip_" + std::string(content_hash.substr(0, 12));
}

bool is_json_document(std::string_view text, std::size_t max_depth) noexcept {
    // Bound the nesting before handing the text to the parser.
    std::size_t depth = 0;
    // Brackets inside strings do not nest, so strings are tracked, and a backslash shields the
    // next character so that an escaped quote does not end one.
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[[" is refused at the third bracket and never reaches the
            // parser.
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The guard above keeps a stray closing bracket from wrapping the unsigned depth; the
            // parser then rejects such text.
            --depth;
        }
    }
    try {
        // Checks the grammar without building a value.
        return json::accept(text.begin(), text.end());
    } catch (...) {
        // The function is noexcept, so an exception that escaped here would end the process.
        return false;
    }
}

// The tests run from html through json and markdown to code, and the first match wins, so their
// order matters. Blank content and content that matches nothing give no subtype.
std::optional<std::string> detect_content_subtype(std::string_view content) {
    std::string_view trimmed = trim_unicode(content);
    if (trimmed.empty()) return std::nullopt;

    // With no newline, find answers npos and substr takes the whole text. The carriage return of a
    // CRLF ending is dropped next, as it would hide a closing '>'.
    std::string_view first_line = trimmed.substr(0, trimmed.find('\n'));
    if (first_line.ends_with('\r')) first_line.remove_suffix(1);
    if (trimmed.starts_with("<html") || trimmed.starts_with("<!DOCTYPE") ||
        (!first_line.empty() && first_line.front() == '<' && first_line.back() == '>')) {
        return "html";
    }

    // Comes before markdown so that a document holding "![" in a string stays json. The first
    // character is checked to spare other text the parse; text that fails it goes on to the later
    // tests.
    if ((trimmed.front() == '{' || trimmed.front() == '[') && is_json_document(trimmed)) return "json";

    bool heading = trimmed.front() == '#';
    // Looks at the character right after each newline, so an indented '#' is not a heading. No
    // space is required after the '#'.
    for (std::size_t pos = trimmed.find('\n'); !heading && pos != std::string_view::npos;
         pos = trimmed.find('\n', pos + 1)) {
        heading = pos + 1 < trimmed.size() && trimmed[pos + 1] == '#';
    }
    if (heading || trimmed.find("![") != std::string_view::npos ||
        (trimmed.find("](http") != std::string_view::npos && trimmed.find('[') != std::string_view::npos)) {
        return "markdown";
    }

    // These are plain substrings with no word boundaries. They are sought in the untrimmed
    // content, where a marker's trailing space survives at the very end.
    static constexpr std::array<std::string_view, 11> kCodeMarkers = {
        "fn ", "function ", "=>", "import ", "export ", "class ", "interface ", "def ", "const ", "let ", "var "};
    for (std::string_view marker : kCodeMarkers) {
        if (content.find(marker) != std::string_view::npos) return "code";
    }
    return std::nullopt;
}

}  // namespace vessly::core
