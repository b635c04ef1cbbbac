#pragma once

// The clip and settings records and their JSON forms. Writing puts every key, camel-case, in the
// order of declaration (absent optionals as null). Reading accepts the snake-case alternatives,
// ignores unknown keys, and rejects a missing required member, a member given twice (under one key
// or under both), and a value of the wrong JSON type (for example a negative or fractional size).
// Thread-safety: pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vessly/core/ports.hpp"

namespace vessly::core {

enum class ClipContentType { Text, Image, File, Rtf };

// "text", "image", "file", "rtf".
[[nodiscard]] std::string_view to_string(ClipContentType type) noexcept;
// The lenient mapping of save_clip's argument: "rtf", "file", "image" as such, everything else Text.
[[nodiscard]] ClipContentType content_type_from_argument(std::string_view text) noexcept;

struct ClipEntry {
    std::string id;
    std::string content;
    ClipContentType content_type = ClipContentType::Text;
    std::string content_hash;
    std::optional<std::string> source_app;
    bool is_pinned = false;
    std::uint64_t byte_size = 0;
    std::string created_at;
    std::optional<std::string> content_subtype;

    friend bool operator==(const ClipEntry&, const ClipEntry&) = default;
};

// 10 MiB: far beyond any text people paste by hand (a long log or a source file), small enough that
// one copy never costs the process tree more memory than it can give back.
inline constexpr std::uint64_t kDefaultMaxClipBytes = 10ULL * 1024 * 1024;

struct Settings {
    std::string id;
    std::string hotkey;
    std::uint64_t history_size = 0;
    std::vector<std::string> ignored_apps;
    std::string theme;
    bool paste_without_formatting = false;
    std::optional<std::string> api_url;
    std::optional<std::string> api_token;
    std::optional<std::string> email;
    // Added after the first release; a stored record without them reads as the defaults below.
    std::uint64_t max_clip_bytes = kDefaultMaxClipBytes;  // larger copies are not stored
    std::uint64_t forget_after_seconds = 0;               // unpinned clips unused this long expire; 0: never
    bool keep_secrets_out = true;                         // copies that look like secrets are not stored
    std::string ignore_next_copy_hotkey;                  // accelerator that skips the next copy; empty: none
    bool start_at_login = false;

    // The settings in force until the user saves others.
    [[nodiscard]] static Settings defaults();

    friend bool operator==(const Settings&, const Settings&) = default;
};

// JSON forms with keys in declaration order.
[[nodiscard]] nlohmann::ordered_json to_json(const ClipEntry& clip);
[[nodiscard]] nlohmann::ordered_json to_json(const Settings& settings);

// How much of a clip's text list and search answers carry: the panel shows a row and a hover
// preview from it, and a huge clip must not cost the bridge or the page its whole size.
inline constexpr std::size_t kPreviewChars = 2000;

// The first max_chars Unicode characters of text, never cutting a UTF-8 sequence; all of it when
// shorter. Counts a byte that starts no sequence (text that is not UTF-8) as a character.
[[nodiscard]] std::string_view prefix_chars(std::string_view text, std::size_t max_chars) noexcept;

// How much of a clip's text the listings read and answer: one character past the preview, so that
// preview_json can still tell a text that was cut.
inline constexpr std::size_t kListedChars = kPreviewChars + 1;

// The clip as list and search answers carry it: to_json with `content` cut to kPreviewChars
// characters, `byteSize` still the whole text's, and `truncated` telling whether it was cut.
[[nodiscard]] nlohmann::ordered_json preview_json(const ClipEntry& clip);

// Compact JSON text. Errors: the JSON writer's text (only for text that is not valid UTF-8).
[[nodiscard]] Result<std::string> serialize_clip(const ClipEntry& clip);
[[nodiscard]] Result<std::string> serialize_settings(const Settings& settings);

// Reading from JSON text. Errors: "Failed to deserialize clip: " / "Failed to deserialize
// settings: " followed by the reader's description of the first problem.
[[nodiscard]] Result<ClipEntry> deserialize_clip(std::string_view body);
[[nodiscard]] Result<Settings> deserialize_settings(std::string_view body);
// A clip with only the first max_chars characters of its text, read without parsing the rest of a
// body of walk_from_bytes or more (its other members are read as deserialize_clip reads them; a
// smaller body is read whole, which is cheaper). Errors: as deserialize_clip, except that damage in
// the unread part of the text goes unseen.
inline constexpr std::size_t kPreviewWalkBytes = 64 * 1024;
[[nodiscard]] Result<ClipEntry> deserialize_clip_preview(std::string_view body, std::size_t max_chars,
                                                         std::size_t walk_from_bytes = kPreviewWalkBytes);

// Reading from an already parsed value (command arguments). Errors: the reader's description alone,
// without a prefix. A duplicate key cannot be seen here (the parser kept one); both the camel-case
// and the snake-case key of one member still count as a member given twice.
[[nodiscard]] Result<ClipEntry> clip_from_json(const nlohmann::json& value);
[[nodiscard]] Result<Settings> settings_from_json(const nlohmann::json& value);

// Describes a JSON value for reader messages, e.g. "integer `-1`", "string \"x\"", "null".
[[nodiscard]] std::string describe_json_value(const nlohmann::json& value);

// The current UTC time as RFC 3339 with the offset +00:00; the fraction of a second is left out
// when zero, otherwise written with the fewest of 3, 6 or 9 digits that hold it exactly.
[[nodiscard]] std::string now_rfc3339();
// The same format for a given count of nanoseconds since the Unix epoch.
[[nodiscard]] std::string format_rfc3339(std::int64_t unix_nanos);

// The 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);
// "clip_" and the first 12 digits of the content's hash.
[[nodiscard]] std::string clip_id_for_hash(std::string_view content_hash);

// "html", "json", "markdown", "code", or none: a rendering hint for a new clip's text.
[[nodiscard]] std::optional<std::string> detect_content_subtype(std::string_view content);

// True when text is one complete JSON document (any value) nested at most max_depth levels.
[[nodiscard]] bool is_json_document(std::string_view text, std::size_t max_depth = 128) noexcept;

}  // namespace vessly::core
