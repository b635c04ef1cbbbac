#pragma once

// One global hotkey handled by the program itself, with no page involved (the panel's hotkey, for
// instance): one accelerator at a time, bound through the platform's hotkey backend, each press
// calling the action once (auto-repeat of a held key is not a new press). Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <glib.h>

#include "platform/platform.hpp"

namespace vessly::shell {

class NativeHotkey {
public:
    NativeHotkey(platform::HotkeyBackend& backend, std::function<void()> on_press)
        : m_backend(backend), m_on_press(std::move(on_press)) {}
    ~NativeHotkey();
    NativeHotkey(const NativeHotkey&) = delete;
    NativeHotkey& operator=(const NativeHotkey&) = delete;

    // Binds text instead of the current accelerator; "" binds none. The same accelerator again
    // changes nothing. On failure nothing is bound. Errors: the parser's text for an invalid
    // accelerator; "Failed to register hotkey {text}: ..." when the key cannot be grabbed.
    [[nodiscard]] platform::Result<void> set(const std::string& text);
    // The accelerator text bound now, "" when none.
    [[nodiscard]] const std::string& current() const noexcept { return m_text; }

private:
    void on_press();
    void unbind() noexcept;

    platform::HotkeyBackend& m_backend;
    std::function<void()> m_on_press;
    std::string m_text;
    std::optional<Accelerator> m_bound;
    bool m_held = false;
    gint64 m_last_press_us = 0;
};

}  // namespace vessly::shell
