#pragma once

// The seam between the shell and the desktop system. Everything here has one implementation per
// platform (platform/linux/ for X11); the rest of the shell never includes a platform header.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/accelerator.hpp"
#include "vessly/core/ports.hpp"
#include "vessly/core/relay.hpp"

namespace vessly::shell::platform {

template <class T>
using Result = std::expected<T, std::string>;

// Called once before any other function of the platform layer and before the toolkit starts, on
// the main thread: makes the windowing library safe for several threads with their own connections.
void init_threads() noexcept;

// Watches the system clipboard. run() blocks the calling thread and calls on_change once per change
// of the clipboard's owner after the start (content present at start produces no call), with what
// it learned before reading: whether the new owner is one of this process's own windows, the
// owner's secret mark (an owner that does not list its targets in time counts as marked), and the
// application in front. The reader it passes reads that change's text on the watcher's own
// connection, within the byte limit it is given, and is valid during the call only. Returns at
// once with "Unable to open X display" when there is no display; otherwise returns only after
// stop() or when the connection breaks. stop() may be called from any thread.
class ClipboardWatcher {
public:
    using Handler = std::function<void(const core::ClipboardOffer&, core::ClipboardReader&)>;
    virtual ~ClipboardWatcher() = default;
    [[nodiscard]] virtual Result<void> run(const Handler& on_change) = 0;
    virtual void stop() noexcept = 0;
};
// Call on the main thread once the toolkit has started: the watcher learns there which windows are
// this process's own.
[[nodiscard]] std::unique_ptr<ClipboardWatcher> make_clipboard_watcher();

// Names the application in front, or none on any failure. Each call is independent; call it from
// one thread at a time (the clipboard watcher's). Never throws.
class FrontmostApp {
public:
    virtual ~FrontmostApp() = default;
    [[nodiscard]] virtual std::optional<std::string> name() noexcept = 0;
};
[[nodiscard]] std::unique_ptr<FrontmostApp> make_frontmost_app();

// Synthesised paste keystrokes (Control+V on X11). Main thread.
[[nodiscard]] std::unique_ptr<core::KeySynthesizerFactory> make_key_synthesizer_factory();

// Remembers which window had the focus before the panel was shown and gives it back. Main thread.
class FocusKeeper {
public:
    virtual ~FocusKeeper() = default;
    // Records the active window unless it is the panel itself (panel_window is the panel's native id).
    virtual void remember_active(std::uint64_t panel_window) noexcept = 0;
    // Gives the focus to the remembered window and waits (bounded) until it has it. False when
    // nothing was remembered or the window is gone.
    virtual bool restore() noexcept = 0;
    // Waits until no modifier key is physically held, in 20 ms steps for at most one second, so a
    // synthesised keystroke is not combined with the keys of the hotkey still being released.
    virtual void wait_modifiers_released() noexcept = 0;
};
[[nodiscard]] std::unique_ptr<FocusKeeper> make_focus_keeper();

// Global key grabs. Main thread; the callbacks run on the main thread.
class HotkeyBackend {
public:
    virtual ~HotkeyBackend() = default;
    // on_press runs for each press of the combination, auto-repeats of a held key included;
    // on_release when its key is let go. Errors: a text when the key cannot be grabbed (another
    // program holds it, or no such key).
    [[nodiscard]] virtual Result<void> bind(const Accelerator& accelerator, std::function<void()> on_press,
                                            std::function<void()> on_release) = 0;
    virtual void unbind(const Accelerator& accelerator) noexcept = 0;
};
[[nodiscard]] std::unique_ptr<HotkeyBackend> make_hotkey_backend();
// The time stamp of the key event that is being handled by a hotkey callback, 0 outside one.
[[nodiscard]] std::uint32_t hotkey_event_time() noexcept;

// The processor architecture in the names release manifests use ("x86_64", "aarch64").
[[nodiscard]] std::string os_arch();

}  // namespace vessly::shell::platform
