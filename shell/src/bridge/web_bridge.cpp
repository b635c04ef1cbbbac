#include "bridge/web_bridge.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "bridge/acl.hpp"
#include "services/shell_services.hpp"
#include "services/url_policy.hpp"
#include "vessly/core/log.hpp"

namespace vessly::shell {
namespace {

constexpr std::size_t kMaxBufferedEvents = 10000;

// The engine module is installed in the program's folder (the build tree has the same layout); it
// is never looked up on a search path or named by the environment, so nothing outside the
// installation decides what code runs in the program.
core::Result<MakeWebEngine> load_engine_module() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(fmt::format("cannot find the program's own folder: {}", error.message()));
    }
    const std::string path = (self.parent_path() / kWebEngineModule).string();
    // Resident for the rest of the process: the engine registers types that cannot be unloaded.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        const char* reason = dlerror();
        return std::unexpected(reason != nullptr ? std::string(reason) : path);
    }
    void* entry = dlsym(module, kWebEngineEntry);
    if (entry == nullptr) {
        return std::unexpected(fmt::format("{} has no {}", path, kWebEngineEntry));
    }
    return reinterpret_cast<MakeWebEngine>(entry);
}

}  // namespace

WebBridge::WebBridge(GResource* resource, CallHandler on_call, ExternalOpener open_external)
    : m_resource(resource), m_on_call(std::move(on_call)), m_open_external(std::move(open_external)) {}

WebBridge::~WebBridge() = default;

WebEngine* WebBridge::engine() {
    if (m_engine || m_engine_failed) {
        return m_engine.get();
    }
    auto make = load_engine_module();
    if (!make) {
        m_engine_failed = true;
        core::log_error("Unable to load the page engine", {{"error", make.error()}});
        return nullptr;
    }
    // The release base is fixed for the process's life, so the policy is built once.
    EngineConfig config{m_resource, content_security_policy(effective_release_base())};
    m_engine.reset((*make)(*this, config));
    if (!m_engine) {
        m_engine_failed = true;
        core::log_error("Unable to load the page engine", {{"error", "the engine could not be made"}});
    }
    return m_engine.get();
}

GtkWidget* WebBridge::create_view() {
    WebEngine* web = engine();
    if (web == nullptr) {
        m_expecting = false;
        m_buffer.clear();
        return nullptr;
    }
    const bool made = !m_has_view;
    // Events held since the view was expected stay, for the new page.
    if (made && !m_expecting) {
        m_buffer.clear();
    }
    m_expecting = false;
    if (made) {
        m_ready = false;
    }
    GtkWidget* view = web->create_view();
    m_has_view = view != nullptr;
    if (made && m_has_view) {
        core::log_info("Page view created");
    }
    return view;
}

void WebBridge::release_view() noexcept {
    if (!m_has_view) {
        return;
    }
    m_engine->release_view();
    m_has_view = false;
    m_ready = false;
    m_expecting = false;
    m_buffer.clear();
    core::log_info("Page view released");
    if (m_view_released) {
        m_view_released();
    }
}

void WebBridge::page_process_ended(bool crashed) {
    core::log_warn("Page process ended", {{"reason", crashed ? "crashed" : "other"}});
    m_ready = false;
    // The page is the whole interface: the owner releases the view or loads the page again rather
    // than leave an empty panel behind.
    if (m_process_ended) {
        m_process_ended();
    } else {
        reload_page();
    }
}

void WebBridge::reload_page() {
    if (m_has_view) {
        m_ready = false;
        m_engine->load_page();
    }
}

void WebBridge::execute_editing_command(const char* command) noexcept {
    if (m_has_view) {
        m_engine->execute_editing_command(command);
    }
}

void WebBridge::page_call(const std::string& name, nlohmann::json args, Reply reply) {
    m_on_call(name, std::move(args), std::move(reply));
}

void WebBridge::page_console(ConsoleLevel level, const std::string& message) {
    switch (level) {
    case ConsoleLevel::error:
        core::log_error("Page console", {{"message", message}});
        break;
    case ConsoleLevel::warning:
        core::log_warn("Page console", {{"message", message}});
        break;
    case ConsoleLevel::info:
        core::log_info("Page console", {{"message", message}});
        break;
    }
}

void WebBridge::open_external(const std::string& uri) {
    if (m_open_external) {
        m_open_external(uri);
    }
}

void WebBridge::mark_ready() {
    m_ready = true;
    while (!m_buffer.empty()) {
        auto [name, text] = std::move(m_buffer.front());
        m_buffer.pop_front();
        deliver(name, text);
    }
}

void WebBridge::deliver(const std::string& name, const std::string& json_text) {
    if (!m_has_view) {
        return;
    }
    // Both arguments are JSON string literals: the page receives data, never code.
    const nlohmann::json name_literal = name;
    const nlohmann::json text_literal = json_text;
    const std::string script =
        fmt::format("window.__vesslyEvent && window.__vesslyEvent({}, {});", name_literal.dump(-1, ' ', true),
                    text_literal.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    m_engine->run_script(script);
}

core::Result<void> WebBridge::try_emit(std::string_view name, const nlohmann::json& payload) noexcept {
    try {
        if (!valid_event_name(name)) {
            return std::unexpected(fmt::format("Invalid event name: {}", name));
        }
        std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        run_on_main([this, event = std::string(name), text = std::move(text)]() mutable {
            if (!m_has_view && !m_expecting) {
                return;  // no page: the next one loads what it shows
            }
            if (m_ready) {
                deliver(event, text);
                return;
            }
            if (m_buffer.size() >= kMaxBufferedEvents) {
                m_buffer.pop_front();
            }
            m_buffer.emplace_back(std::move(event), std::move(text));
        });
        return {};
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

void WebBridge::emit(std::string_view name, const nlohmann::json& payload) noexcept {
    [[maybe_unused]] const auto emitted = try_emit(name, payload);
}

}  // namespace vessly::shell
