// The page's engine: WebKitGTK views that serve the page from the program's embedded files under
// vessly://localhost/, carry page calls with a reply and events into the page, and keep the page
// from leaving the app. Built as a module of its own and loaded on the first view (see
// bridge/web_engine.hpp).

#include <webkit2/webkit2.h>

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "bridge/acl.hpp"
#include "bridge/web_engine.hpp"
#include "gtk/gobject_ptr.hpp"
#include "services/url_policy.hpp"

namespace vessly::shell {
namespace {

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

// Must stay within the origin that is_app_origin() accepts, or the page's own load and calls would
// be refused.
constexpr const char* kPageUri = "vessly://localhost/index.html";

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

// Picks the type by the end of the path, matching case exactly. Each entry starts with its dot, so
// no entry is the ending of another (".mjs" does not end in ".js") and their order does not
// matter. An unknown ending is served as plain bytes.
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

// Answers a page call through WebKit's reply object; the JS context keeps the returned string alive.
class ScriptReply final : public ReplyChannel {
public:
    // Takes a reference of its own on both objects, because the answer may come long after the
    // signal handler that received them has returned. The destructor gives both back.
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context) noexcept
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
    ~ScriptReply() override {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }
    // A copy would release the same two references a second time.
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;

    void finish(bool ok, const std::string& text) noexcept override {
        if (ok) {
            // The text reaches the page as a JavaScript string; JSON in it is not parsed here. The
            // new value is owned by this method, so it is released once WebKit has been given it.
            JSCValue* value = jsc_value_new_string(m_context, text.c_str());
            webkit_script_message_reply_return_value(m_reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(m_reply, text.c_str());
        }
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

// Runs one view at a time over a content manager that lasts as long as the engine. create_view()
// and release_view() may alternate any number of times; each round makes a new context and view
// but reuses the script and message channels set up in the constructor. WebKit's callbacks get the
// engine as a raw pointer, so they are disconnected before the engine goes. What the page does is
// passed on to the EngineHost.
class WebKitEngine final : public WebEngine {
public:
    WebKitEngine(EngineHost& host, EngineConfig config) : m_host(host), m_config(std::move(config)) {
        m_content = adopt(webkit_user_content_manager_new());
        // Injected at document start, so the console wrappers and error listeners are in place
        // before the page's own scripts run. Only the top frame gets it.
        WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content.get(), script);
        webkit_user_script_unref(script);
        // The two names must match the ones the page script posts to. "vessly" gives the page a
        // promise that the reply settles; "log" is one way and returns nothing.
        webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(), "vessly", nullptr);
        webkit_user_content_manager_register_script_message_handler(m_content.get(), "log");
        g_signal_connect(m_content.get(), "script-message-with-reply-received::vessly",
                         G_CALLBACK(&WebKitEngine::on_message_with_reply), this);
        g_signal_connect(m_content.get(), "script-message-received::log", G_CALLBACK(&WebKitEngine::on_log_message),
                         this);
    }

    ~WebKitEngine() override {
        // The view goes first, since it uses the content manager. The manager's handlers are then
        // cut by their data pointer, so that none can fire with a dead engine if something else
        // still holds the manager.
        release_view();
        g_signal_handlers_disconnect_by_data(m_content.get(), this);
    }

    WebKitEngine(const WebKitEngine&) = delete;
    WebKitEngine& operator=(const WebKitEngine&) = delete;

    // Returns the existing widget when there is one, so a repeated call neither builds a second
    // view nor reloads the page. The caller gets a borrowed pointer: the engine's reference is the
    // one in m_view_ref, and release_view() drops it.
    GtkWidget* create_view() override {
        if (m_view != nullptr) {
            return GTK_WIDGET(m_view);
        }
        // Each view has a context of its own, which goes with it: its network process ends too.
        m_context = adopt(webkit_web_context_new_ephemeral());
        WebKitWebContext* context = m_context.get();
        // Has to happen before load_page() below, which asks for an address of this scheme.
        webkit_web_context_register_uri_scheme(context, "vessly", &WebKitEngine::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "vessly");
        apply_context_settings(context);

        // Context and content manager can be set only while the view is being constructed, hence
        // g_object_new() with properties and no setters afterwards.
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              m_content.get(), nullptr));
        // A new widget starts with a floating reference. Sinking it here makes the engine an
        // owner, so the view stays alive even when it is taken out of its container.
        m_view_ref = ref_sink(m_view);
        const GdkRGBA transparent{0, 0, 0, 0};
        webkit_web_view_set_background_color(m_view, &transparent);
        WebKitSettings* settings = webkit_web_view_get_settings(m_view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        apply_rendering_settings(settings);

        // Connected before the load below, so that the first navigation already passes the policy
        // check and its start is reported to the host.
        g_signal_connect(m_view, "decide-policy", G_CALLBACK(&WebKitEngine::on_decide_policy), this);
        g_signal_connect(m_view, "create", G_CALLBACK(&WebKitEngine::on_create), this);
        g_signal_connect(m_view, "load-changed", G_CALLBACK(&WebKitEngine::on_load_changed), this);
        g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&WebKitEngine::on_process_terminated), this);
        // The page has its own menus; the engine's context menu (reload, inspect, ...) stays off.
        g_signal_connect(m_view, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                        gpointer) -> gboolean { return TRUE; }),
                         nullptr);
        load_page();
        return GTK_WIDGET(m_view);
    }

    // Takes down the view and its context; does nothing when there is no view, so it can be called
    // twice and from the destructor. The next create_view() starts from nothing, with the page's
    // state gone.
    void release_view() noexcept override {
        if (m_view == nullptr) {
            return;
        }
        // Must come before the termination below. Otherwise on_process_terminated() could report
        // this deliberate end to the host as if the page's process had ended by itself.
        g_signal_handlers_disconnect_by_data(m_view, this);
        // Ends the web process now rather than whenever the engine gets to it; its memory is what
        // the release is for.
        webkit_web_view_terminate_web_process(m_view);
        // Cleared before the references are dropped, so a callback that runs during the teardown
        // finds no view. The context goes last because the view was built on it.
        m_view = nullptr;
        m_view_ref.reset();
        m_context.reset();
    }

    // Loads the start page from the beginning, also in a view that already shows it. Without a
    // view the call does nothing.
    void load_page() noexcept override {
        if (m_view != nullptr) {
            webkit_web_view_load_uri(m_view, kPageUri);
        }
    }

    // Runs without waiting: no callback is given, so the script's result and its errors are
    // dropped. A script sent while there is no view is lost, not queued.
    void run_script(const std::string& script) noexcept override {
        if (m_view != nullptr) {
            webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }

    void execute_editing_command(const char* command) noexcept override {
        if (m_view != nullptr) {
            webkit_web_view_execute_editing_command(m_view, command);
        }
    }

private:
    // Sends one complete answer for a scheme request. The body is only borrowed: the stream takes
    // its own reference to the bytes, so the caller may release its own as soon as this returns,
    // even if WebKit reads the stream later.
    void respond(WebKitURISchemeRequest* request, GBytes* body, int status, std::string_view mime) const {
        GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(body));
        GObjectPtr<WebKitURISchemeResponse> response =
            adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                              status == 200 ? "OK" : "Not Found");
        // Text and JSON are declared as UTF-8, so WebKit need not guess their encoding: ".css"
        // becomes "text/css; charset=utf-8", while ".png" stays "image/png".
        const std::string content_type = mime.starts_with("text/") || mime == "application/json"
                                             ? fmt::format("{}; charset=utf-8", mime)
                                             : std::string(mime);
        webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Added to each response, the 404 included, so no document from this scheme is shown
        // without the policy.
        soup_message_headers_append(headers, "Content-Security-Policy", m_config.content_security_policy.c_str());
        soup_message_headers_append(headers, "Content-Type", content_type.c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    void respond_not_found(WebKitURISchemeRequest* request) const {
        static constexpr std::string_view kBody = "Not found";
        // The bytes are not copied, which is allowed because kBody has static storage and outlives
        // any read of the stream.
        GBytesPtr body(g_bytes_new_static(kBody.data(), kBody.size()));
        respond(request, body.get(), 404, "text/plain");
    }

    // Serves one page file from the embedded resources. WebKit calls this from C code, so an
    // exception must not leave it; a failure along the way is answered as not found, because a
    // request without an answer would leave the page waiting.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* engine = static_cast<WebKitEngine*>(self);
        try {
            const char* uri = webkit_uri_scheme_request_get_uri(request);
            const char* raw_path = webkit_uri_scheme_request_get_path(request);
            // Only the app's origin and the current view are served. A late request from a view
            // already released gets a 404.
            if (uri == nullptr || !is_app_origin(uri) || engine->m_view == nullptr ||
                webkit_uri_scheme_request_get_web_view(request) != engine->m_view) {
                engine->respond_not_found(request);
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
                data.reset(g_resource_lookup_data(engine->m_config.page, resource_path.c_str(),
                                                  G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
            }
            // Empty both when the path was refused above and when the bundle has no such resource;
            // the page sees the same answer for either.
            if (!data) {
                engine->respond_not_found(request);
                return;
            }
            engine->respond(request, data.get(), 200, mime_type_for(path));
        } catch (...) {
            engine->respond_not_found(request);
        }
    }

    // Turns one message from the page into a host call. The message must be an object with a
    // string "cmd"; "args" is optional. The reply is wrapped before any check, so each refusal can
    // tell the page its reason.
    static gboolean on_message_with_reply(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                          WebKitScriptMessageReply* raw_reply, gpointer self) {
        auto* engine = static_cast<WebKitEngine*>(self);
        try {
            Reply reply(std::make_unique<ScriptReply>(raw_reply, jsc_value_get_context(value)));
            // Judged by the address the view shows now, not by anything in the message, so the
            // page's script cannot claim another origin.
            const char* page_uri = engine->m_view != nullptr ? webkit_web_view_get_uri(engine->m_view) : nullptr;
            if (page_uri == nullptr || !is_app_origin(page_uri)) {
                reply.reject("Calls are accepted from the app's own page only");
                return TRUE;
            }
            GCharPtr json_text(jsc_value_to_json(value, 0));
            if (!json_text) {
                reply.reject("A call must be an object { cmd, args }");
                return TRUE;
            }
            // Exceptions are switched off here: invalid JSON gives a discarded value, which fails
            // the is_object() test below and is rejected like any other malformed call.
            nlohmann::json message = nlohmann::json::parse(json_text.get(), nullptr, false);
            // Frees the text before the call runs, so large arguments are not held twice.
            json_text.reset();
            if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
                reply.reject("A call must be an object { cmd, args }");
                return TRUE;
            }
            const std::string name = message["cmd"].get<std::string>();
            // Missing or null arguments become an empty object, so the host receives null for
            // neither.
            nlohmann::json args = message.contains("args") && !message["args"].is_null()
                                      ? std::move(message["args"])
                                      : nlohmann::json::object();
            try {
                engine->m_host.page_call(name, std::move(args), std::move(reply));
            } catch (const std::exception& error) {
                reply.reject(error.what());
            }
        } catch (...) {
            // Out of memory: the reply, if made, rejected the call as it went.
        }
        // TRUE marks the message as handled, also when the reply itself will be sent later.
        return TRUE;
    }

    static void on_log_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result, gpointer self) {
        auto* engine = static_cast<WebKitEngine*>(self);
        try {
            GCharPtr json_text(jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0));
            if (!json_text) {
                return;
            }
            const nlohmann::json entry = nlohmann::json::parse(json_text.get(), nullptr, false);
            if (!entry.is_object()) {
                return;
            }
            // A missing key takes the default given here. A key of the wrong type makes value()
            // throw, and the handler below then drops the entry.
            const std::string level = entry.value("level", std::string("log"));
            const std::string message = entry.value("message", std::string());
            if (level == "error") {
                engine->m_host.page_console(ConsoleLevel::error, message);
            } else if (level == "warn") {
                engine->m_host.page_console(ConsoleLevel::warning, message);
            } else if (level != "debug") {
                engine->m_host.page_console(ConsoleLevel::info, message);
            }
        } catch (...) {
            // A malformed log message is not worth a failure.
        }
    }

    // Hands an address to the host only when the user's own action, such as a click, caused the
    // navigation, so a script cannot open outside applications this way by itself. The address
    // must also have one of the external prefixes; otherwise nothing happens.
    void maybe_open_external(WebKitNavigationAction* action) {
        if (action == nullptr || webkit_navigation_action_is_user_gesture(action) == FALSE) {
            return;
        }
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        if (uri != nullptr && is_external_link(uri)) {
            m_host.open_external(uri);
        }
    }

    static gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
        auto* engine = static_cast<WebKitEngine*>(self);
        try {
            // Tested before the cast below, because a response decision is not a navigation
            // decision and has no navigation action to read.
            if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
            // Only navigation within the current view can be accepted. A request for a new window
            // is ignored even when it names the app's own origin.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_app_origin(uri)) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            // The panel never leaves the app: other addresses go to the desktop, if they may.
            webkit_policy_decision_ignore(decision);
            engine->maybe_open_external(action);
        } catch (...) {
            webkit_policy_decision_ignore(decision);
        }
        // TRUE keeps WebKit from applying its default decision as well.
        return TRUE;
    }

    // Returning null refuses the new window that the page asked for; an external link the user
    // clicked is still passed to the host.
    static GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer self) {
        try {
            static_cast<WebKitEngine*>(self)->maybe_open_external(action);
        } catch (...) {
            // No new window either way.
        }
        return nullptr;
    }

    static void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) {
        // The later stages of a load are not reported. This also fires for a reload, so the host
        // hears of each fresh start of the page.
        if (event == WEBKIT_LOAD_STARTED) {
            static_cast<WebKitEngine*>(self)->m_host.page_load_started();
        }
    }

    static void on_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason,
                                      gpointer self) {
        // The flag is true only for a crash. Other reasons, such as exceeding the memory limit,
        // arrive as false. release_view() disconnects this handler first, so its own termination
        // is not reported.
        static_cast<WebKitEngine*>(self)->m_host.page_process_ended(reason == WEBKIT_WEB_PROCESS_CRASHED);
    }

    // Not owned; the host must outlive the engine, because callbacks reach it through this
    // reference.
    EngineHost& m_host;
    const EngineConfig m_config;
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<WebKitWebContext> m_context;  // the current view's, or null
    WebKitWebView* m_view = nullptr;          // the current view, or null
    // The owning reference behind m_view. The two are set and cleared together, and m_view is the
    // one the methods test.
    GObjectPtr<WebKitWebView> m_view_ref;
};

}  // namespace
}  // namespace vessly::shell

// C linkage keeps the name unmangled and default visibility exports it, so the program can look it
// up by name after loading the module. The engine copies the configuration but keeps a reference
// to the host. The caller owns the returned object; a failed construction gives null, since no
// exception may cross this boundary.
extern "C" __attribute__((visibility("default"))) vessly::shell::WebEngine* vessly_web_engine_new(
    vessly::shell::EngineHost& host, const vessly::shell::EngineConfig& config) {
    try {
        return new vessly::shell::WebKitEngine(host, config);
    } catch (...) {
        return nullptr;
    }
}
