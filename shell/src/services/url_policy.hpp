#pragma once

// Which addresses the URL opener hands to the desktop. Pure functions; thread-safe.

#include <string>
#include <string_view>

namespace vessly::shell {

// True when the address matches ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ with Unicode word
// characters: mail, telephone and web addresses only, never a local file.
[[nodiscard]] bool url_allowed_by_pattern(std::string_view url) noexcept;

// True when a link click or navigation may leave the page for the default application: an address
// starting with "http://", "https://", "mailto:" or "tel:".
[[nodiscard]] bool is_external_link(std::string_view url) noexcept;

// The origin the page may connect to for release information, "scheme://host[:port]" of the release
// base (the folder that holds versions.json): https, or plain http to this machine (127.0.0.0/8,
// [::1], localhost: a release host for development and tests, as the update download allows).
// Empty when the base is neither, has user information, or holds a character outside a host name
// and port (so nothing of it can add to the policy).
[[nodiscard]] std::string release_origin(std::string_view release_base);

// The Content-Security-Policy of the page's files: its own scripts and styles only, nothing framed
// or embedded, and connections only to itself and the release base's origin.
[[nodiscard]] std::string content_security_policy(std::string_view release_base);

}  // namespace vessly::shell
