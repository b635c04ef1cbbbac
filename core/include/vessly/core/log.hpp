#pragma once

// The core's structured log: one line per record on standard error,
//   2026-12-16T09:30:00.123456Z  INFO Database path path=/home/u/.config/com.vessly.desktop/vessly.db
// a UTC timestamp to the microsecond, the level right-aligned in five characters, the message, then
// each field as " name=value". Only info, warn and error records are written; the threshold is fixed.
// Records are discarded until a logger is installed. Control characters inside values are escaped
// (\n, \r, \t, \xNN) so a record always stays on one line.
// Thread-safety: every function may be called from any thread; each record is written with one
// write call under a lock, so lines never interleave.

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vessly::core {

// One name=value pair of a record; the value is its display text.
struct LogField {
    LogField(std::string_view field_name, std::string_view text) : name(field_name), value(text) {}
    LogField(std::string_view field_name, const std::string& text) : name(field_name), value(text) {}
    LogField(std::string_view field_name, const char* text) : name(field_name), value(text) {}
    LogField(std::string_view field_name, bool flag) : name(field_name), value(flag ? "true" : "false") {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    LogField(std::string_view field_name, I number) : name(field_name), value(std::to_string(number)) {}
    LogField(std::string_view field_name, double number);

    std::string_view name;
    std::string value;
};

using LogFields = std::initializer_list<LogField>;

// Receives each finished line, newline included.
using LogWriter = std::function<void(std::string_view line)>;

// Installs the process-wide logger that writes to standard error.
// Errors: "Unable to install global subscriber" when a logger is already installed.
[[nodiscard]] std::expected<void, std::string> install_logger();
// Same, with another destination (tests capture lines this way). Same error.
[[nodiscard]] std::expected<void, std::string> install_logger(LogWriter writer);

void log_info(std::string_view message, LogFields fields = {}) noexcept;
void log_warn(std::string_view message, LogFields fields = {}) noexcept;
void log_error(std::string_view message, LogFields fields = {}) noexcept;
// Below the fixed threshold: accepted and discarded.
inline void log_debug(std::string_view /*message*/, LogFields /*fields*/ = {}) noexcept {}

// Formats one record as the logger writes it (without checking the threshold). For tests.
[[nodiscard]] std::string format_log_line(std::string_view level, std::string_view message, LogFields fields);

// Prints "message: error" (or only the message) to standard error and ends the process with
// status 1, without clean-up. For start-up failures that the application cannot survive.
[[noreturn]] void fatal(std::string_view message, std::string_view error = {}) noexcept;

}  // namespace vessly::core
