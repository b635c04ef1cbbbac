#include "bridge/web_bridge.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "bridge/acl.hpp"
#include "services/shell_services.hpp"
#include "services/url_policy.hpp"
#include "vessly/core/log.hpp"

namespace vessly::shell {
namespace {

// Page files are served to the app's own page only; scripts and styles come from the app itself,
// the page may fetch release information from the release host only, and nothing may be framed or
// embedded. The release base is fixed for the process's life, so the policy is built once.
const std::string& page_content_security_policy() {
    static const std::string policy = content_security_policy(effective_release_base());
    return policy;
}

constexpr std::size_t kMaxBufferedEvents = 10000;

// Forwards the page's console and uncaught errors to the native log, and opens links that target
// a new window in the default application instead of navigating.
constexpr const char* kPageScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) return;
  const text = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return value.stack || String(value);
    try { const json = JSON.stringify(value); return json === undefined ? String(value) : json; }
    catch { return String(value); }
  };
  const post = (level, args) => {
    try { handlers.log.postMessage({ level, message: args.map(text).join(' ') }); } catch {}
  };
  for (const level of ['debug', 'log', 'info', 'warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...args) => { post(level, args); original(...args); };
  }
  window.addEventListener('error', (e) => post('error', [`${e.message} (${e.filename}:${e.lineno}:${e.colno})`]));
  window.addEventListener('unhandledrejection', (e) => post('error', ['Unhandled rejection:', e.reason]));
  document.addEventListener('click', (e) => {
    const link = e.target instanceof Element ? e.target.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    const url = link.href;
    if (!url || !/^(https?:\/\/|mailto:|tel:)/.test(url)) return;
    e.preventDefault();
    handlers.vessly.postMessage({ cmd: 'opener.open_url', args: { url } }).catch(() => {});
  }, true);
})();)JS";

// The page is one small local document: no page cache, no cached web process kept for a next view.
void apply_context_settings(WebKitWebContext* context) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

// Drawn in software into shared memory, without accelerated compositing: the panel is one small
// page with a short list, and compositing layers cost its web process about 70 MiB (181 against
// 108 MiB, shown) for nothing the panel uses. Transparency and rounded corners stay: the view draws
// on a transparent background into the window's RGBA visual.
void apply_rendering_settings(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain"},
    }};
    for (const auto& [ext, type] : kTypes) {
        if (path.ends_with(ext)) {
            return type;
        }
    }
    return "application/octet-stream";
}

void respond(WebKitURISchemeRequest* request, GBytes* body, int status, std::string_view mime) {
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(body));
    GObjectPtr<WebKitURISchemeResponse> response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                          status == 200 ? "OK" : "Not Found");
    const std::string content_type = mime.starts_with("text/") || mime == "application/json"
                                         ? fmt::format("{}; charset=utf-8", mime)
                                         : std::string(mime);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", page_content_security_policy().c_str());
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_not_found(WebKitURISchemeRequest* request) {
    static constexpr std::string_view kBody = "Not found";
    GBytesPtr body(g_bytes_new_static(kBody.data(), kBody.size()));
    respond(request, body.get(), 404, "text/plain");
}

}  // namespace

// ---- Reply ----

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context) noexcept
    : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}

Reply::Reply(Reply&& other) noexcept
    : m_reply(std::exchange(other.m_reply, nullptr)), m_context(std::exchange(other.m_context, nullptr)) {}

Reply::~Reply() {
    if (m_reply != nullptr) {
        finish(false, "The call was dropped without an answer");
    }
}

void Reply::resolve(std::string json_text) noexcept {
    finish(true, std::move(json_text));
}

void Reply::reject(std::string message) noexcept {
    finish(false, std::move(message));
}

void Reply::finish(bool ok, std::string text) noexcept {
    if (m_reply == nullptr) {
        return;
    }
    WebKitScriptMessageReply* reply = std::exchange(m_reply, nullptr);
    JSCContext* context = std::exchange(m_context, nullptr);
    try {
        // WebKit objects live on the main thread; answers from workers travel there.
        run_on_main([reply, context, ok, text = std::move(text)] {
            if (ok) {
                JSCValue* value = jsc_value_new_string(context, text.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(reply, text.c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    } catch (...) {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
}

// ---- WebBridge ----

WebBridge::WebBridge(GResource* resource, CallHandler on_call, ExternalOpener open_external)
    : m_resource(resource), m_on_call(std::move(on_call)), m_open_external(std::move(open_external)) {
    m_content = adopt(webkit_user_content_manager_new());
    WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(), "vessly", nullptr);
    webkit_user_content_manager_register_script_message_handler(m_content.get(), "log");
    g_signal_connect(m_content.get(), "script-message-with-reply-received::vessly",
                     G_CALLBACK(&WebBridge::on_message_with_reply), this);
    g_signal_connect(m_content.get(), "script-message-received::log", G_CALLBACK(&WebBridge::on_log_message), this);

}

GtkWidget* WebBridge::create_view() {
    if (m_view != nullptr) {
        return GTK_WIDGET(m_view);
    }
    // The engine starts with the first view, not with the program: until the panel is first shown
    // it costs nothing.
    // Each view has a context of its own, which goes with it: its network process ends too.
    m_context = adopt(webkit_web_context_new_ephemeral());
    WebKitWebContext* context = m_context.get();
    webkit_web_context_register_uri_scheme(context, "vessly", &WebBridge::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vessly");
    apply_context_settings(context);

    // Events held since the view was expected stay, for the new page.
    if (!m_expecting) {
        m_buffer.clear();
    }
    m_expecting = false;
    m_ready = false;
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", m_content.get(), nullptr));
    m_view_ref = ref_sink(m_view);
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(m_view, &transparent);
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    apply_rendering_settings(settings);

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&WebBridge::on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(&WebBridge::on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(&WebBridge::on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&WebBridge::on_process_terminated), this);
    // The page has its own menus; the engine's context menu (reload, inspect, ...) stays off.
    g_signal_connect(m_view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                              WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    reload_page();
    core::log_info("Page view created");
    return GTK_WIDGET(m_view);
}

void WebBridge::release_view() noexcept {
    if (m_view == nullptr) {
        return;
    }
    g_signal_handlers_disconnect_by_data(m_view, this);
    // Ends the web process now rather than whenever the engine gets to it; its memory is what the
    // release is for.
    webkit_web_view_terminate_web_process(m_view);
    m_view = nullptr;
    m_view_ref.reset();
    m_context.reset();
    m_ready = false;
    m_expecting = false;
    m_buffer.clear();
    core::log_info("Page view released");
}

void WebBridge::on_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason,
                                      gpointer self) {
    auto* bridge = static_cast<WebBridge*>(self);
    core::log_warn("Page process ended", {{"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other"}});
    bridge->m_ready = false;
    // The page is the whole interface: the owner releases the view or loads the page again rather
    // than leave an empty panel behind.
    if (bridge->m_process_ended) {
        bridge->m_process_ended();
    } else {
        bridge->reload_page();
    }
}

WebBridge::~WebBridge() {
    if (m_view != nullptr) {
        g_signal_handlers_disconnect_by_data(m_view, this);
    }
    if (m_content) {
        g_signal_handlers_disconnect_by_data(m_content.get(), this);
    }
}

void WebBridge::reload_page() {
    if (m_view != nullptr) {
        m_ready = false;
        webkit_web_view_load_uri(m_view, "vessly://localhost/index.html");
    }
}

void WebBridge::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* bridge = static_cast<WebBridge*>(self);
    try {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        if (uri == nullptr || !is_app_origin(uri) || bridge->m_view == nullptr ||
            webkit_uri_scheme_request_get_web_view(request) != bridge->m_view) {
            respond_not_found(request);
            return;
        }
        std::string path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
        if (path.ends_with('/')) {
            path += "index.html";
        }
        GBytesPtr data;
        // Resource paths are exact names, so ".." cannot climb out of the page's folder.
        if (path.find("/../") == std::string::npos) {
            const std::string resource_path = "/page" + path;
            data.reset(g_resource_lookup_data(bridge->m_resource, resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                              nullptr));
        }
        if (!data) {
            respond_not_found(request);
            return;
        }
        respond(request, data.get(), 200, mime_type_for(path));
    } catch (...) {
        respond_not_found(request);
    }
}

gboolean WebBridge::on_message_with_reply(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                          WebKitScriptMessageReply* raw_reply, gpointer self) {
    auto* bridge = static_cast<WebBridge*>(self);
    Reply reply(raw_reply, jsc_value_get_context(value));
    try {
        const char* page_uri = bridge->m_view != nullptr ? webkit_web_view_get_uri(bridge->m_view) : nullptr;
        if (page_uri == nullptr || !is_app_origin(page_uri)) {
            reply.reject("Calls are accepted from the app's own page only");
            return TRUE;
        }
        GCharPtr json_text(jsc_value_to_json(value, 0));
        if (!json_text) {
            reply.reject("A call must be an object { cmd, args }");
            return TRUE;
        }
        nlohmann::json message = nlohmann::json::parse(json_text.get(), nullptr, false);
        json_text.reset();
        if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
            reply.reject("A call must be an object { cmd, args }");
            return TRUE;
        }
        const std::string name = message["cmd"].get<std::string>();
        nlohmann::json args = message.contains("args") && !message["args"].is_null() ? std::move(message["args"])
                                                                                      : nlohmann::json::object();
        bridge->m_on_call(name, std::move(args), std::move(reply));
    } catch (const std::exception& error) {
        reply.reject(error.what());
    } catch (...) {
        reply.reject("The call failed");
    }
    return TRUE;
}

void WebBridge::on_log_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result,
                               gpointer /*self*/) {
    try {
        GCharPtr json_text(jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0));
        if (!json_text) {
            return;
        }
        const nlohmann::json entry = nlohmann::json::parse(json_text.get(), nullptr, false);
        if (!entry.is_object()) {
            return;
        }
        const std::string level = entry.value("level", std::string("log"));
        const std::string message = entry.value("message", std::string());
        if (level == "error") {
            core::log_error("Page console", {{"message", message}});
        } else if (level == "warn") {
            core::log_warn("Page console", {{"message", message}});
        } else if (level != "debug") {
            core::log_info("Page console", {{"message", message}});
        }
    } catch (...) {
        // A malformed log message is not worth a failure.
    }
}

void WebBridge::maybe_open_external(WebKitNavigationAction* action) {
    if (action == nullptr || webkit_navigation_action_is_user_gesture(action) == FALSE || !m_open_external) {
        return;
    }
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && is_external_link(uri)) {
        m_open_external(uri);
    }
}

gboolean WebBridge::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
    auto* bridge = static_cast<WebBridge*>(self);
    try {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_app_origin(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // The panel never leaves the app: other addresses go to the desktop, if they may.
        webkit_policy_decision_ignore(decision);
        bridge->maybe_open_external(action);
    } catch (...) {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* WebBridge::on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer self) {
    try {
        static_cast<WebBridge*>(self)->maybe_open_external(action);
    } catch (...) {
        // No new window either way.
    }
    return nullptr;
}

void WebBridge::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_STARTED) {
        // A new document is not listening yet; hold events until it says so.
        static_cast<WebBridge*>(self)->m_ready = false;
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
    if (m_view == nullptr) {
        return;
    }
    // Both arguments are JSON string literals: the page receives data, never code.
    const nlohmann::json name_literal = name;
    const nlohmann::json text_literal = json_text;
    const std::string script =
        fmt::format("window.__vesslyEvent && window.__vesslyEvent({}, {});",
                    name_literal.dump(-1, ' ', true), text_literal.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

core::Result<void> WebBridge::try_emit(std::string_view name, const nlohmann::json& payload) noexcept {
    try {
        if (!valid_event_name(name)) {
            return std::unexpected(fmt::format("Invalid event name: {}", name));
        }
        std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        run_on_main([this, event = std::string(name), text = std::move(text)]() mutable {
            if (m_view == nullptr && !m_expecting) {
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
