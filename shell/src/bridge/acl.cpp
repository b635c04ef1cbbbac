/*
 * Stateless text checks that route page calls, vet event names and recognise the app's own
 * addresses.
 */
#include "bridge/acl.hpp"

#include <algorithm>
#include <array>

namespace vessly::shell {
namespace {

constexpr std::array<std::string_view, 13> kServices{
    "app.ready",
    "app.version",
    "app.config",
    "os.arch",
    "window.composited",
    "window.painted",
    "clipboard.read_text",
    "clipboard.write_text",
    "hotkey.register",
    "hotkey.unregister",
    "hotkey.unregister_all",
    "hotkey.panel",
    "opener.open_url",
};

}  // namespace

CallRoute route_call(std::string_view name) noexcept {
    // The dot alone picks the branch: "app.ready" is a Service, "app.other" is NotAllowed, and
    // "ready" or an empty name goes to Core.
    if (name.find('.') == std::string_view::npos) {
        return CallRoute::Core;
    }
    return std::ranges::find(kServices, name) != kServices.end() ? CallRoute::Service : CallRoute::NotAllowed;
}

bool valid_event_name(std::string_view name) noexcept {
    if (name.empty()) {
        return false;
    }
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

bool is_app_origin(std::string_view uri) noexcept {
    return uri.starts_with("vessly://localhost/");
}

}  // namespace vessly::shell
