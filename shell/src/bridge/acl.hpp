#pragma once

// Access control of page calls and the rules for event names. Pure functions; thread-safe.

#include <string_view>

namespace vessly::shell {

enum class CallRoute {
    Service,     // one of the shell's own services ("app.ready", "clipboard.read_text", ...)
    Core,        // a core command name; the dispatcher decides whether it exists
    NotAllowed,  // a dotted service name the page may not call
};

// Dotted names are shell services and must be on the allowed list; any other name goes to the core.
[[nodiscard]] CallRoute route_call(std::string_view name) noexcept;

// Event names consist of ASCII letters, digits, "-", "/", ":" and "_", and are not empty.
[[nodiscard]] bool valid_event_name(std::string_view name) noexcept;

// True for an address inside the app's own origin, vessly://localhost/.
[[nodiscard]] bool is_app_origin(std::string_view uri) noexcept;

}  // namespace vessly::shell
