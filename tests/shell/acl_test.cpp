/*
 * Checks three decisions about the page: where a call by name is routed, which event names are
 * valid, and which addresses count as the app itself. Each is a plain function of a string, tested
 * with accepted values beside near misses.
 */
#include <gtest/gtest.h>

#include "bridge/acl.hpp"

namespace vessly::shell {
namespace {

TEST(Acl, RoutesServicesCoreCommandsAndRefusals) {
    // A name with a dot must match a known service exactly, so a capital letter or a trailing dot
    // is enough to refuse it. A name without a dot goes to the core even when no such command
    // exists.
    const std::pair<const char*, CallRoute> cases[] = {
        {"app.ready", CallRoute::Service},
        {"app.version", CallRoute::Service},
        {"app.config", CallRoute::Service},
        {"os.arch", CallRoute::Service},
        {"window.composited", CallRoute::Service},
        {"window.painted", CallRoute::Service},
        {"hotkey.panel", CallRoute::Service},
        {"clipboard.read_text", CallRoute::Service},
        {"clipboard.write_text", CallRoute::Service},
        {"hotkey.register", CallRoute::Service},
        {"hotkey.unregister", CallRoute::Service},
        {"hotkey.unregister_all", CallRoute::Service},
        {"opener.open_url", CallRoute::Service},
        {"save_clip", CallRoute::Core},
        {"download_update", CallRoute::Core},
        {"no_such_command", CallRoute::Core},  // the dispatcher answers "not found"
        {"fs.read_file", CallRoute::NotAllowed},
        {"opener.open_path", CallRoute::NotAllowed},
        {"App.ready", CallRoute::NotAllowed},
        {"app.ready.", CallRoute::NotAllowed},
        {".", CallRoute::NotAllowed},
    };
    for (const auto& [name, route] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(route_call(name), route);
    }
}

TEST(Acl, EventNamesAreLettersDigitsAndFewPunctuation) {
    for (const char* good : {"clipboard-changed", "toggle-panel", "a/b:c_d", "X9", "download-progress"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(valid_event_name(good));
    }
    // The dot is refused here although service names contain one.
    for (const char* bad : {"", "has space", "quote\"", "semi;colon", "paren(", "dot.name", "emoji\xF0\x9F\x98\x80",
                            "new\nline"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(valid_event_name(bad));
    }
}

TEST(Acl, OnlyTheAppsOwnOriginIsTheApp) {
    EXPECT_TRUE(is_app_origin("vessly://localhost/index.html"));
    EXPECT_TRUE(is_app_origin("vessly://localhost/"));
    for (const char* other : {"vessly://localhost", "vessly://localhost.evil/", "vessly://evil/", "https://localhost/",
                              "about:blank", "file:///index.html", "VESSLY://localhost/"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(is_app_origin(other));
    }
}

}  // namespace
}  // namespace vessly::shell
