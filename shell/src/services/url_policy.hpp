#pragma once

// Which addresses the URL opener hands to the desktop. Pure functions; thread-safe.

#include <string_view>

namespace vessly::shell {

// True when the address matches ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ with Unicode word
// characters: mail, telephone and web addresses only, never a local file.
[[nodiscard]] bool url_allowed_by_pattern(std::string_view url) noexcept;

// True when a link click or navigation may leave the page for the default application: an address
// starting with "http://", "https://", "mailto:" or "tel:".
[[nodiscard]] bool is_external_link(std::string_view url) noexcept;

}  // namespace vessly::shell
