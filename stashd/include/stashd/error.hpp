#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace stashd {

// The kinds exist because callers branch on them; each has one display prefix.
enum class ErrorKind { InvalidInput, NotFound, Conflict, Protected, Storage };

// The single error type of every store operation: a kind and one message text.
class StashdError {
public:
    StashdError(ErrorKind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}

    static StashdError invalid_input(std::string message) { return {ErrorKind::InvalidInput, std::move(message)}; }
    static StashdError not_found(std::string message) { return {ErrorKind::NotFound, std::move(message)}; }
    static StashdError conflict(std::string message) { return {ErrorKind::Conflict, std::move(message)}; }
    static StashdError protected_(std::string message) { return {ErrorKind::Protected, std::move(message)}; }
    static StashdError storage(std::string message) { return {ErrorKind::Storage, std::move(message)}; }

    [[nodiscard]] ErrorKind kind() const noexcept { return m_kind; }
    [[nodiscard]] const std::string& message() const noexcept { return m_message; }

    // The prefix of the kind followed by the message, e.g. "storage error: disk I/O error".
    [[nodiscard]] std::string display() const;

    friend bool operator==(const StashdError&, const StashdError&) = default;

private:
    ErrorKind m_kind;
    std::string m_message;
};

[[nodiscard]] std::string_view prefix_of(ErrorKind kind) noexcept;

template <class T>
using Result = std::expected<T, StashdError>;

}  // namespace stashd
