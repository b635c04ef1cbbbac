/*
 * Builds an error's display text by putting the fixed prefix of its kind in front of its message.
 */
#include "stashd/error.hpp"

namespace stashd {

std::string_view prefix_of(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::InvalidInput:
            return "invalid input: ";
        case ErrorKind::NotFound:
            return "not found: ";
        case ErrorKind::Conflict:
            return "conflict: ";
        case ErrorKind::Protected:
            return "protected: ";
        case ErrorKind::Storage:
            return "storage error: ";
    }
    // Reached only by a value outside the enumerators, which then reads as a storage error.
    return "storage error: ";
}

std::string StashdError::display() const {
    std::string out(prefix_of(m_kind));
    out += m_message;
    return out;
}

}  // namespace stashd
