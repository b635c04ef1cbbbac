#pragma once

// The channels between the page and the native side: page calls with a reply, events into the
// page, and the page's view for the panel. The view exists only while the panel needs it
// (create_view() to release_view()); the engine that draws it is loaded with the first view (see
// web_engine.hpp). The bridge and its event sink live as long as the program. Everything but emit()
// and Reply's answers runs on the main thread.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/web_engine.hpp"
#include "gtk/panel_window.hpp"
#include "vessly/core/ports.hpp"

namespace vessly::shell {

class WebBridge final : public core::EventSink, public PanelContent, private EngineHost {
public:
    // A page call: the command's name, its arguments object (handed over: it may hold a large text),
    // and the reply. Main thread.
    using CallHandler = std::function<void(const std::string& name, nlohmann::json args, Reply reply)>;
    // Asks the desktop to open an address outside the app (links leaving the page).
    using ExternalOpener = std::function<void(const std::string& uri)>;

    // resource: the page's files under the path prefix /page/.
    WebBridge(GResource* resource, CallHandler on_call, ExternalOpener open_external);
    ~WebBridge() override;
    WebBridge(const WebBridge&) = delete;
    WebBridge& operator=(const WebBridge&) = delete;

    // Makes a new view (a floating widget for the caller's container) and starts loading the page
    // in a new web process. Call only while no view exists. Null when the engine cannot be loaded.
    void expect_view() noexcept override { m_expecting = true; }
    [[nodiscard]] GtkWidget* create_view() override;
    // Drops the view, taken out of its container already by the caller, which ends its web process.
    // Events emitted from now on are dropped until a view is expected or made again: a new page
    // asks for what it shows.
    void release_view() noexcept override;
    // Called instead of reloading the page when the web process ends by itself (crash, killed); the
    // handler decides whether to release or reload (reload_page()).
    void on_process_ended(std::function<void()> handler) { m_process_ended = std::move(handler); }
    // Called after each release of the view.
    void on_view_released(std::function<void()> handler) { m_view_released = std::move(handler); }
    void reload_page();
    // An editing command of the application menu, in the page if there is one.
    void execute_editing_command(const char* command) noexcept;

    // The page listens: deliver the buffered events, in order, and everything after them at once.
    void mark_ready();

    // EventSink: any thread. Invalid names are dropped (the shell refuses them).
    void emit(std::string_view name, const nlohmann::json& payload) noexcept override;
    // Same, answering the refusal: "Invalid event name: {name}".
    [[nodiscard]] core::Result<void> try_emit(std::string_view name, const nlohmann::json& payload) noexcept;

private:
    // EngineHost
    void page_call(const std::string& name, nlohmann::json args, Reply reply) override;
    void page_console(ConsoleLevel level, const std::string& message) override;
    void page_load_started() override { m_ready = false; }
    void page_process_ended(bool crashed) override;
    void open_external(const std::string& uri) override;

    // The engine, loaded on first use; null when it cannot be.
    WebEngine* engine();
    void deliver(const std::string& name, const std::string& json_text);

    GResource* m_resource;
    CallHandler m_on_call;
    ExternalOpener m_open_external;
    std::function<void()> m_process_ended;
    std::function<void()> m_view_released;
    std::unique_ptr<WebEngine> m_engine;
    bool m_engine_failed = false;  // loading it failed once: not tried again
    bool m_has_view = false;
    bool m_ready = false;  // main thread only
    bool m_expecting = false;  // a view is about to be made: hold events for it; main thread only
    std::deque<std::pair<std::string, std::string>> m_buffer;  // main thread only
};

}  // namespace vessly::shell
