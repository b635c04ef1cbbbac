#pragma once

// The "ignore the next copy" hotkey (the setting ignoreNextCopyHotkey): a global key of its own,
// registered natively so it works without the page, apart from the page's and the panel's keys.
// A press makes the relay skip the next clipboard change. Main thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "services/accelerator.hpp"
#include "vessly/core/relay.hpp"

namespace vessly::shell {

class IgnoreCopyHotkey {
public:
    IgnoreCopyHotkey(platform::HotkeyBackend& backend, core::ClipboardRelay& relay) : m_backend(backend), m_relay(relay) {}
    ~IgnoreCopyHotkey();
    IgnoreCopyHotkey(const IgnoreCopyHotkey&) = delete;
    IgnoreCopyHotkey& operator=(const IgnoreCopyHotkey&) = delete;

    // Makes text (an accelerator, "" for none) the hotkey, releasing the one before. The same key as
    // panel_hotkey is left to the panel. Problems (an invalid text, a key another program holds) go
    // to the log: the copy is then simply recorded as any other.
    void apply(const std::string& text, const std::string& panel_hotkey);

private:
    void on_press();

    platform::HotkeyBackend& m_backend;
    core::ClipboardRelay& m_relay;
    std::string m_text;  // as last applied
    std::string m_panel_hotkey;
    std::optional<Accelerator> m_bound;  // the key grabbed for it, if any
    std::int64_t m_last_press_us = 0;
};

}  // namespace vessly::shell
