#pragma once

// The page's global-hotkey service: the page registers accelerator texts; each press is reported as
// the event "global-shortcut" with {"shortcut", "state": "Pressed"}, and the release that follows as
// "Released". Auto-repeat of a held key is not a new press. Main thread only.
// The toolkit asks the X server for detectable auto-repeat, so a held key arrives as repeated
// presses followed by one release.

#include <map>
#include <memory>
#include <string>

#include <glib.h>

#include "platform/platform.hpp"
#include "vessly/core/ports.hpp"

namespace vessly::shell {

class HotkeyService {
public:
    HotkeyService(platform::HotkeyBackend& backend, core::EventSink& events) : m_backend(backend), m_events(events) {}
    ~HotkeyService();
    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

    // Errors: the parser's text for an invalid accelerator; "Failed to register hotkey {text}: ..."
    // when the key cannot be grabbed. Registering the same accelerator again is not an error.
    [[nodiscard]] platform::Result<void> register_accelerator(const std::string& text);
    // Errors: the parser's text. Unregistering what is not registered is not an error.
    [[nodiscard]] platform::Result<void> unregister_accelerator(const std::string& text);
    void unregister_all() noexcept;

private:
    struct Entry {
        std::string text;  // as the page registered it; reported back in events
        Accelerator accelerator;
        bool held = false;
        gint64 last_press_us = 0;
    };
    void on_press(const std::string& key);
    void on_release(const std::string& key);

    platform::HotkeyBackend& m_backend;
    core::EventSink& m_events;
    std::map<std::string, Entry> m_entries;  // by the accelerator's GTK form
};

}  // namespace vessly::shell
