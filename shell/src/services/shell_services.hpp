#pragma once

// The shell's own services for the page, called by dotted names ("app.ready", "clipboard.read_text",
// ...). Main thread only.

#include <string>

#include <nlohmann/json.hpp>

#include "bridge/web_bridge.hpp"
#include "gtk/clipboard.hpp"
#include "gtk/panel_window.hpp"
#include "services/hotkey_service.hpp"
#include "services/native_hotkey.hpp"
#include "services/opener.hpp"

namespace vessly::shell {

// Where the release manifest and packages live: VESSLY_RELEASE_BASE from the environment when set (a
// staging or test host without a rebuild), else the build setting. The page's app.config and its
// content policy both use this value.
[[nodiscard]] std::string effective_release_base();

class ShellServices {
public:
    ShellServices(WebBridge& bridge, PanelWindow& panel, GtkClipboardText& clipboard, HotkeyService& hotkeys,
                  NativeHotkey& panel_hotkey, Opener& opener)
        : m_bridge(bridge),
          m_panel(panel),
          m_clipboard(clipboard),
          m_hotkeys(hotkeys),
          m_panel_hotkey(panel_hotkey),
          m_opener(opener) {}

    // Answers one call of a service on the allowed list; "Command {} not found" for other names.
    void handle(const std::string& name, const nlohmann::json& args, Reply reply);

private:
    WebBridge& m_bridge;
    PanelWindow& m_panel;
    GtkClipboardText& m_clipboard;
    HotkeyService& m_hotkeys;
    NativeHotkey& m_panel_hotkey;
    Opener& m_opener;
};

}  // namespace vessly::shell
