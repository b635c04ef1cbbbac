#pragma once

// The seam between the bridge and the web engine that draws the page. The engine lives in a module
// of its own (engine/libvessly-webkit.so in the program's folder), loaded when the panel first needs a view:
// the engine's libraries are the largest part of the program, and a start that only records copies
// should not pay for loading and relocating them. Nothing here names the engine's types.
//
// Both sides are built together by the same compiler, so C++ types cross the boundary; the module
// is never unloaded.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "gtk/gobject_ptr.hpp"

namespace vessly::shell {

// Where the answer to one page call goes; the engine's side of a Reply. Main thread only.
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    virtual void finish(bool ok, const std::string& text) noexcept = 0;
};

// The pending answer to one page call. Answers exactly once; resolve() and reject() may be called
// from any thread (the answer is carried to the main loop). Dropping it unanswered rejects the call.
// Defined here in full, so that the engine module and the program each have it without linking to
// the other.
class Reply {
public:
    explicit Reply(std::unique_ptr<ReplyChannel> channel) noexcept : m_channel(std::move(channel)) {}
    Reply(Reply&& other) noexcept = default;
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { finish(false, "The call was dropped without an answer"); }

    // Resolves the page's promise with the answer's JSON text.
    void resolve(std::string json_text) noexcept { finish(true, std::move(json_text)); }
    void reject(std::string message) noexcept { finish(false, std::move(message)); }

private:
    void finish(bool ok, std::string text) noexcept {
        if (!m_channel) {
            return;
        }
        // The engine's objects live on the main thread; answers from workers travel there.
        std::shared_ptr<ReplyChannel> channel(m_channel.release());
        try {
            run_on_main([channel, ok, text = std::move(text)] { channel->finish(ok, text); });
        } catch (...) {
            // Out of memory: the page's promise stays unanswered rather than answered off the main
            // thread.
        }
    }

    std::unique_ptr<ReplyChannel> m_channel;
};

enum class ConsoleLevel { info, warning, error };

// What the engine tells the bridge. Main thread.
class EngineHost {
public:
    // A call from the app's own page: the command's name, its arguments (handed over: they may hold
    // a large text), and the reply.
    virtual void page_call(const std::string& name, nlohmann::json args, Reply reply) = 0;
    // A line of the page's console or an uncaught error (debug lines are not passed on).
    virtual void page_console(ConsoleLevel level, const std::string& message) = 0;
    // The view began loading a document, which does not listen for events yet.
    virtual void page_load_started() = 0;
    // The view's web process ended by itself (crash, killed).
    virtual void page_process_ended(bool crashed) = 0;
    // A link the user followed out of the page, already checked as one the desktop may open.
    virtual void open_external(const std::string& uri) = 0;

protected:
    ~EngineHost() = default;
};

struct EngineConfig {
    GResource* page = nullptr;  // the page's files under /page/
    std::string content_security_policy;
};

// One page view at a time. Main thread.
class WebEngine {
public:
    virtual ~WebEngine() = default;
    // A new floating widget loading the page in a new web process; only while none exists.
    [[nodiscard]] virtual GtkWidget* create_view() = 0;
    // Drops the view (already out of its container) and ends its web process now.
    virtual void release_view() noexcept = 0;
    // Loads the page again in the current view, if there is one.
    virtual void load_page() noexcept = 0;
    // Runs a script in the current page, if there is one.
    virtual void run_script(const std::string& script) noexcept = 0;
    // An editing command of the application menu (cut, copy, paste, select all) in the page.
    virtual void execute_editing_command(const char* command) noexcept = 0;
};

// The module's one entry point.
// Relative to the program's folder.
inline constexpr const char* kWebEngineModule = "engine/libvessly-webkit.so";
inline constexpr const char* kWebEngineEntry = "vessly_web_engine_new";
using MakeWebEngine = WebEngine* (*)(EngineHost& host, const EngineConfig& config);

}  // namespace vessly::shell
