/*
 * Turns log records into single lines of text and hands them to one writer shared by the whole
 * process. Records are dropped until a logger is installed, and a second installation fails and
 * leaves the first in place. The logging calls meet in emit, which formats before taking the lock
 * and writes while holding it, so lines from different threads reach the writer one at a time. The
 * fatal path goes around the logger, so it works without one.
 */
#include "vessly/core/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace vessly::core {
namespace {

struct Logger {
    std::mutex mutex;
    LogWriter writer;
};

// Installed once and never torn down: threads may still log while the process exits.
std::atomic<Logger*> g_logger{nullptr};

void write_all_stderr(std::string_view line) noexcept {
    const char* data = line.data();
    std::size_t left = line.size();
    // write may accept only part of the data, so the rest is sent again. Errors other than an
    // interruption drop what is left.
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void append_escaped(std::string& out, std::string_view value) {
    for (char c : value) {
        // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative
        // and be escaped as control characters.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += fmt::format("\\x{:02x}", byte);
                } else {
                    out += c;
                }
        }
    }
}

std::string timestamp_now() {
    auto now = std::chrono::system_clock::now();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    auto fraction = micros % 1'000'000;
    // Times before 1970 divide towards zero. At -1 microsecond, seconds is 0 and the fraction -1;
    // the correction gives second -1 and fraction 999999.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction);
}

void emit(std::string_view level, std::string_view message, LogFields fields) noexcept {
    // Acquire pairs with the exchange in install_logger, so a thread that sees the pointer also
    // sees the finished writer.
    Logger* logger = g_logger.load(std::memory_order_acquire);
    if (logger == nullptr) {
        return;
    }
    try {
        std::string line = format_log_line(level, message, fields);
        std::lock_guard lock(logger->mutex);
        // Runs under a mutex that is not recursive, so a writer must not log.
        logger->writer(line);
    } catch (...) {
        // A record that cannot be formatted or written is dropped; logging never fails a caller.
    }
}

}  // namespace

LogField::LogField(std::string_view field_name, double number) : name(field_name), value(fmt::format("{}", number)) {}

std::string format_log_line(std::string_view level, std::string_view message, LogFields fields) {
    std::string line = timestamp_now();
    // Pads the level to five characters, so INFO and ERROR records line up.
    line += fmt::format(" {:>5} ", level);
    append_escaped(line, message);
    for (const LogField& field : fields) {
        line += ' ';
        // Names are added unescaped, so they must not contain line ends; message and values are
        // escaped.
        line += field.name;
        line += '=';
        append_escaped(line, field.value);
    }
    line += '\n';
    return line;
}

std::expected<void, std::string> install_logger() {
    return install_logger([](std::string_view line) { write_all_stderr(line); });
}

std::expected<void, std::string> install_logger(LogWriter writer) {
    auto logger = std::make_unique<Logger>();
    logger->writer = std::move(writer);
    Logger* expected = nullptr;
    // Succeeds only while the pointer is still null. When two threads race, one wins and the
    // other's logger is freed by its unique_ptr.
    if (!g_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) {
        return std::unexpected(std::string("Unable to install global subscriber"));
    }
    logger.release();  // lives until the process ends
    return {};
}

void log_info(std::string_view message, LogFields fields) noexcept { emit("INFO", message, fields); }
void log_warn(std::string_view message, LogFields fields) noexcept { emit("WARN", message, fields); }
void log_error(std::string_view message, LogFields fields) noexcept { emit("ERROR", message, fields); }

void fatal(std::string_view message, std::string_view error) noexcept {
    try {
        std::string text(message);
        if (!error.empty()) {
            text += ": ";
            text += error;
        }
        text += '\n';
        write_all_stderr(text);
    } catch (...) {
        // Reached when building the text failed, for example for lack of memory; a literal needs
        // no allocation.
        write_all_stderr("fatal error\n");
    }
    // Ends at once with status 1, without running exit handlers or static destructors, which could
    // wait on other threads.
    std::_Exit(1);
}

}  // namespace vessly::core
