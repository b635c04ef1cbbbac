/*
 * Routes a named call from the page to the component that does the work and answers it through the
 * Reply it came with. A successful answer is JSON text, including the literals "null", "true" and
 * "false"; a rejection carries plain message text. Arguments are checked before the component is
 * called, so a missing or wrongly typed one changes nothing. The clipboard read is answered later,
 * from its callback, while the other branches answer before handle() returns.
 */
#include "services/shell_services.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "build_config.hpp"
#include "platform/platform.hpp"

namespace vessly::shell {
namespace {

// The same wording the core uses for its own commands' arguments.
platform::Result<std::string> string_arg(const nlohmann::json& args, const std::string& key, const std::string& name) {
    // Order matters: the object test guards contains(), and contains() guards the lookup, since
    // reading an absent key of a const JSON object is undefined. An explicit null counts as
    // missing.
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
        return std::unexpected(
            fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, name, name, key));
    }
    if (!args[key].is_string()) {
        return std::unexpected(fmt::format("invalid args `{}` for command `{}`: expected a string", key, name));
    }
    return args[key].get<std::string>();
}

std::string json_text(const nlohmann::json& value) {
    // Compact output on one line. The replace handler puts U+FFFD in place of invalid UTF-8, where
    // the default handler would throw, for instance on odd clipboard text.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void answer(Reply& reply, const platform::Result<void>& result) {
    if (result) {
        reply.resolve("null");
    } else {
        reply.reject(result.error());
    }
}

}  // namespace

std::string effective_release_base() {
    const char* release_base = std::getenv("VESSLY_RELEASE_BASE");
    // A variable that is set but empty counts as unset.
    return release_base == nullptr || *release_base == '\0' ? std::string(build::kReleaseBase) : std::string(release_base);
}

void ShellServices::handle(const std::string& name, const nlohmann::json& args, Reply reply) {
    if (name == "app.ready") {
        reply.resolve("null");
        m_bridge.mark_ready();
    } else if (name == "app.version") {
        reply.resolve(json_text(build::kVersion));
    } else if (name == "app.config") {
        reply.resolve(json_text({{"releaseBase", effective_release_base()},
                                 {"website", build::kWebsite},
                                 {"author", build::kAuthor},
                                 {"repository", build::kRepository}}));
    } else if (name == "os.arch") {
        reply.resolve(json_text(platform::os_arch()));
    } else if (name == "window.composited") {
        reply.resolve(m_panel.composited() ? "true" : "false");
    } else if (name == "window.painted") {
        // The page shows what it should now: the panel's own placeholder gives way to it.
        m_panel.content_painted();
        reply.resolve("null");
    } else if (name == "clipboard.read_text") {
        // The callback outlives this call, so the reply moves into shared ownership, which also
        // keeps the lambda copyable. No text gives null, while empty text gives an empty JSON
        // string.
        auto shared = std::make_shared<Reply>(std::move(reply));
        GtkClipboardText::read_text([shared](std::optional<std::string> text) {
            shared->resolve(text ? json_text(*text) : "null");
        });
    } else if (name == "clipboard.write_text") {
        auto text = string_arg(args, "text", name);
        if (!text) {
            reply.reject(text.error());
            return;
        }
        answer(reply, m_clipboard.write_text(*text));
    } else if (name == "hotkey.register" || name == "hotkey.unregister") {
        auto accelerator = string_arg(args, "accelerator", name);
        if (!accelerator) {
            reply.reject(accelerator.error());
            return;
        }
        answer(reply, name == "hotkey.register" ? m_hotkeys.register_accelerator(*accelerator)
                                                : m_hotkeys.unregister_accelerator(*accelerator));
    } else if (name == "hotkey.panel") {
        // The panel's hotkey is the program's own; the page changes it from its settings ("" while
        // the hotkey recorder listens, so the keys reach the recorder) and learns why it failed.
        auto accelerator = string_arg(args, "accelerator", name);
        if (!accelerator) {
            reply.reject(accelerator.error());
            return;
        }
        // An empty string passes string_arg(), which refuses a missing, null or non-string value
        // but not an empty one.
        answer(reply, m_panel_hotkey.set(*accelerator));
    } else if (name == "hotkey.unregister_all") {
        m_hotkeys.unregister_all();
        reply.resolve("null");
    } else if (name == "opener.open_url") {
        auto url = string_arg(args, "url", name);
        if (!url) {
            reply.reject(url.error());
            return;
        }
        answer(reply, m_opener.open(*url));
    } else {
        reply.reject(fmt::format("Command {} not found", name));
    }
}

}  // namespace vessly::shell
