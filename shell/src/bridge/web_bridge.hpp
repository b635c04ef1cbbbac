#pragma once

// The web view and the channels between the page and the native side: page files served from an
// embedded resource under vessly://localhost/, page calls with a reply, events into the page.
// The view exists only while the panel needs it (create_view() to release_view()); the bridge and
// its event sink live as long as the program. Everything but emit() and Reply's answers runs on the
// main thread.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "gtk/gobject_ptr.hpp"
#include "gtk/panel_window.hpp"
#include "vessly/core/ports.hpp"

namespace vessly::shell {

// The pending answer to one page call. Answers exactly once; resolve() and reject() may be called
// from any thread (the answer is carried to the main loop). Dropping it unanswered rejects the call.
class Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context) noexcept;
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    // Resolves the page's promise with the answer's JSON text.
    void resolve(std::string json_text) noexcept;
    void reject(std::string message) noexcept;

private:
    void finish(bool ok, std::string text) noexcept;
    WebKitScriptMessageReply* m_reply = nullptr;
    JSCContext* m_context = nullptr;
};

class WebBridge final : public core::EventSink, public PanelContent {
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

    // The view, or null while none exists.
    [[nodiscard]] WebKitWebView* view() const noexcept { return m_view; }
    // Makes a new view (a floating widget for the caller's container) and starts loading the page
    // in a new web process. Call only while no view exists.
    void expect_view() noexcept override { m_expecting = true; }
    [[nodiscard]] GtkWidget* create_view() override;
    // Drops the view, taken out of its container already by the caller, which ends its web process.
    // Events emitted from now on are dropped until a view is expected or made again: a new page
    // asks for what it shows.
    void release_view() noexcept override;
    // Called instead of reloading the page when the web process ends by itself (crash, killed); the
    // handler decides whether to release or reload (reload_page()).
    void on_process_ended(std::function<void()> handler) { m_process_ended = std::move(handler); }
    void reload_page();

    // The page listens: deliver the buffered events, in order, and everything after them at once.
    void mark_ready();

    // EventSink: any thread. Invalid names are dropped (the shell refuses them).
    void emit(std::string_view name, const nlohmann::json& payload) noexcept override;
    // Same, answering the refusal: "Invalid event name: {name}".
    [[nodiscard]] core::Result<void> try_emit(std::string_view name, const nlohmann::json& payload) noexcept;

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message_with_reply(WebKitUserContentManager* manager, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer self);
    static void on_log_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    void deliver(const std::string& name, const std::string& json_text);
    void maybe_open_external(WebKitNavigationAction* action);

    GResource* m_resource;
    CallHandler m_on_call;
    ExternalOpener m_open_external;
    std::function<void()> m_process_ended;
    GObjectPtr<WebKitWebContext> m_context;  // the current view's, or null
    GObjectPtr<WebKitUserContentManager> m_content;
    WebKitWebView* m_view = nullptr;  // the current view, or null
    GObjectPtr<WebKitWebView> m_view_ref;
    bool m_ready = false;  // main thread only
    bool m_expecting = false;  // a view is about to be made: hold events for it; main thread only
    std::deque<std::pair<std::string, std::string>> m_buffer;  // main thread only
};

}  // namespace vessly::shell
