#pragma once

// The few interfaces through which the core reaches the desktop. The Linux backend lives in
// shell/src/platform/linux/; unit tests use fakes. Every text error is the platform's own wording.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace vessly::core {

class ClipboardRelay;
class Recording;

template <class T>
using Result = std::expected<T, std::string>;

// Sends a named event with a JSON payload to every page context. Callable from any thread;
// delivery failures are swallowed, because every emitter of the core ignores them.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, const nlohmann::json& payload) noexcept = 0;
};

// Puts plain text on the system clipboard and keeps it available to other applications.
// Called on the main thread.
class ClipboardWriter {
public:
    virtual ~ClipboardWriter() = default;
    [[nodiscard]] virtual Result<void> write_text(const std::string& text) = 0;
};

// One paste keystroke in progress. Destroying it releases any key it still holds.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;
    [[nodiscard]] virtual Result<void> press_paste_modifier() = 0;    // Command on macOS, Control on X11
    [[nodiscard]] virtual Result<void> click_v() = 0;                 // the key that types "v" in the layout
    [[nodiscard]] virtual Result<void> release_paste_modifier() = 0;
};

class KeySynthesizerFactory {
public:
    virtual ~KeySynthesizerFactory() = default;
    [[nodiscard]] virtual Result<std::unique_ptr<KeySynthesizer>> create() = 0;
};

// The panel window, as the commands see it. Called on the main thread.
class PanelControl {
public:
    virtual ~PanelControl() = default;
    // Hides the panel when it is shown (then "hide-panel"), else shows and focuses it (then
    // "toggle-panel"). Errors: the failing window operation's text.
    [[nodiscard]] virtual Result<void> toggle() = 0;
    // Before a synthesised paste: hide the panel if shown (emitting "hide-panel") and give the
    // keyboard focus back to the window that was active before the panel was shown.
    virtual void yield_focus_for_paste() noexcept = 0;
    // Ends the event loop; the process exits with the given status.
    virtual void quit(int status) noexcept = 0;
};

// Runs work on the thread that owns the desktop (the GTK main thread in the program). The store
// worker hands the desktop part of a command (clipboard write, focus, keystroke) over through it.
class MainExecutor {
public:
    using Task = std::function<void()>;
    virtual ~MainExecutor() = default;
    // Runs task on the main thread once delay has passed, after the tasks posted before it with an
    // equal or earlier due time. Callable from any thread; never waits for the task. A task that
    // can no longer run (the event loop has ended) is destroyed without running.
    virtual void post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) noexcept = 0;
};

// Runs each task at once on the calling thread, sleeping its delay first: for tools and tests that
// have no event loop. A task's exception is swallowed.
class InlineExecutor final : public MainExecutor {
public:
    void post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) noexcept override {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        try {
            task();
        } catch (...) {
        }
    }
};

// Everything the core needs from the platform. Pointers may be null where a tool has no desktop
// (vessly-cmd); commands that need a missing piece answer a clear error.
struct Ports {
    EventSink* events = nullptr;
    ClipboardWriter* clipboard = nullptr;
    KeySynthesizerFactory* keys = nullptr;
    PanelControl* panel = nullptr;
    // Where the desktop parts of copy_clip and paste_clip run; without it they run on the store
    // worker itself (tools without a desktop).
    MainExecutor* main = nullptr;
    // The user's Downloads folder, or none.
    std::optional<std::filesystem::path> (*downloads_dir)() = nullptr;
    // The native clipboard capture: save_kept_clip goes to it, and deletes reset its same-text check.
    ClipboardRelay* relay = nullptr;
    // Pausing the capture: get_recording_state, pause_recording and resume_recording go to it.
    Recording* recording = nullptr;
};

}  // namespace vessly::core
