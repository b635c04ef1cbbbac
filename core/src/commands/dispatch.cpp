#include "vessly/core/dispatch.hpp"

#include <fmt/format.h>

#include "vessly/core/commands.hpp"
#include "vessly/core/dirs.hpp"
#include "vessly/core/download.hpp"
#include "vessly/core/log.hpp"

namespace vessly::core {
namespace {

using nlohmann::json;

// Reads a command's arguments by their camel-case keys. Optional ones may be absent or null;
// keys that name no argument are ignored.
class Args {
public:
    Args(const json& args, std::string_view command) : m_args(args), m_command(command) {}

    Result<std::string> required_string(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr) return std::unexpected(missing(key));
        if (!value->is_string()) return std::unexpected(ill_typed(key, *value, "a string"));
        return value->get<std::string>();
    }

    Result<std::optional<std::string>> optional_string(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<std::string>();
        if (!value->is_string()) return std::unexpected(ill_typed(key, *value, "a string"));
        return std::optional<std::string>(value->get<std::string>());
    }

    Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
        if (value->is_number_unsigned()) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
        if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
            return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value->get<std::int64_t>()));
        }
        return std::unexpected(ill_typed(key, *value, "an unsigned 64-bit integer"));
    }

    Result<Settings> required_settings(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr) return std::unexpected(missing(key));
        auto settings = settings_from_json(*value);
        if (!settings) return std::unexpected(invalid(key, settings.error()));
        return settings;
    }

private:
    const json* find(std::string_view key) const {
        if (!m_args.is_object()) return nullptr;
        auto it = m_args.find(key);
        return it == m_args.end() ? nullptr : &*it;
    }
    std::string invalid(std::string_view key, std::string_view reason) const {
        return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason);
    }
    std::string missing(std::string_view key) const {
        return invalid(key, fmt::format("command {} missing required key {}", m_command, key));
    }
    std::string ill_typed(std::string_view key, const json& value, std::string_view expected) const {
        return invalid(key, fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
    }

    const json& m_args;
    std::string_view m_command;
};

template <class T>
Result<JsonAnswer> answer_of(Result<T> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_same_v<T, std::string>) {
        return JsonAnswer(std::move(*result));
    } else if constexpr (std::is_same_v<T, std::vector<ClipEntry>>) {
        JsonAnswer list = JsonAnswer::array();
        for (const auto& clip : *result) list.push_back(to_json(clip));
        return list;
    } else {
        return JsonAnswer(to_json(*result));
    }
}

std::string unavailable(std::string_view command, std::string_view what) {
    return fmt::format("{} is not available here: this program has no {}", command, what);
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

struct Dispatcher::Impl {
    DbState& db;
    Ports ports;

    // Runs one synchronous command. nullopt when the name is unknown.
    std::optional<Result<JsonAnswer>> run(std::string_view command, const Args& args) {
        if (command == "get_clips") {
            auto search = args.optional_string("search");
            if (!search) return std::unexpected(search.error());
            auto limit = args.optional_u64("limit");
            if (!limit) return std::unexpected(limit.error());
            return answer_of(get_clips(db, *search, *limit));
        }
        if (command == "get_clip_content") {
            auto id = args.required_string("clipId");
            if (!id) return std::unexpected(id.error());
            return answer_of(get_clip_content(db, *id));
        }
        if (command == "save_clip") {
            auto content = args.required_string("content");
            if (!content) return std::unexpected(content.error());
            auto type = args.required_string("contentType");
            if (!type) return std::unexpected(type.error());
            auto source = args.optional_string("sourceApp");
            if (!source) return std::unexpected(source.error());
            return answer_of(save_clip(db, *content, *type, std::move(*source)));
        }
        if (command == "copy_clip") {
            auto id = args.required_string("clipId");
            if (!id) return std::unexpected(id.error());
            if (ports.clipboard == nullptr) return std::unexpected(unavailable(command, "clipboard"));
            return answer_of(copy_clip(db, *ports.clipboard, *id));
        }
        if (command == "paste_clip") {
            auto id = args.required_string("clipId");
            if (!id) return std::unexpected(id.error());
            if (ports.clipboard == nullptr || ports.keys == nullptr) {
                return std::unexpected(unavailable(command, "clipboard or keyboard"));
            }
            return answer_of(paste_clip(db, *ports.clipboard, *ports.keys, ports.panel, *id));
        }
        if (command == "delete_clip") {
            auto id = args.required_string("clipId");
            if (!id) return std::unexpected(id.error());
            return answer_of(delete_clip(db, *id));
        }
        if (command == "toggle_pin") {
            auto id = args.required_string("clipId");
            if (!id) return std::unexpected(id.error());
            return answer_of(toggle_pin(db, *id));
        }
        if (command == "clear_history") return answer_of(clear_history(db));
        if (command == "get_settings") return answer_of(get_settings(db));
        if (command == "update_settings") {
            auto settings = args.required_settings("newSettings");
            if (!settings) return std::unexpected(settings.error());
            return answer_of(update_settings(db, *settings));
        }
        if (command == "toggle_window") {
            if (ports.panel == nullptr) return std::unexpected(unavailable(command, "window"));
            auto toggled = ports.panel->toggle();
            if (!toggled) return std::unexpected(toggled.error());
            return JsonAnswer(nullptr);
        }
        return std::nullopt;
    }
};

Dispatcher::Dispatcher(DbState& db, Ports ports) : m_impl(std::make_unique<Impl>(Impl{db, ports})) {}
Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch(std::string_view command, const nlohmann::json& args, Responder respond) noexcept {
    bool responded = false;
    auto answer = [&](Result<JsonAnswer> result) {
        responded = true;
        try {
            respond(std::move(result));
        } catch (...) {
            // Delivery is the responder's business; a failure there is not the command's.
        }
    };
    try {
        Args reader(args, command);
        if (command == "download_update") {
            auto url = reader.required_string("url");
            if (!url) {
                answer(std::unexpected(url.error()));
                return true;
            }
            auto folder = m_impl->ports.downloads_dir ? m_impl->ports.downloads_dir() : default_downloads_dir();
            responded = true;
            download_update(std::move(*url), std::move(folder), m_impl->ports.events, std::move(respond));
            return true;
        }
        if (command == "quit_app") {
            if (m_impl->ports.panel == nullptr) {
                answer(std::unexpected(unavailable(command, "event loop")));
                return true;
            }
            log_info("Quitting...");
            answer(JsonAnswer(nullptr));
            m_impl->ports.panel->quit(0);
            return true;
        }
        auto result = m_impl->run(command, reader);
        if (!result) return false;
        answer(std::move(*result));
        return true;
    } catch (const std::exception& e) {
        if (!responded) answer(std::unexpected(fmt::format("command {} failed: {}", command, e.what())));
    } catch (...) {
        if (!responded) answer(std::unexpected(fmt::format("command {} failed", command)));
    }
    return true;
}

}  // namespace vessly::core
