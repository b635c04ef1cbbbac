/*
 * Keeps the registered global hotkeys and turns the backend's key callbacks into "Pressed" and
 * "Released" events. Entries are stored under the accelerator's GTK form, and the callbacks carry
 * that form to find their entry again. The held flag and the time of the last press separate a new
 * press from auto-repeat.
 */
#include "services/hotkey_service.hpp"

#include <fmt/format.h>

namespace vessly::shell {
namespace {

// Auto-repeat sends presses at most this far apart (the first repeat comes after about 660 ms). A
// press later than this after the last one is a new press, even if its release never reached us.
constexpr gint64 kRepeatGapUs = 1'000'000;

}  // namespace

HotkeyService::~HotkeyService() {
    // The bound callbacks hold this, so they must be unbound before the object goes away.
    unregister_all();
}

platform::Result<void> HotkeyService::register_accelerator(const std::string& text) {
    auto parsed = parse_accelerator(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    const std::string key = parsed->to_gtk();
    // Another spelling of a bound combination, such as "Control+C" after "Ctrl+C", only changes
    // the text reported in events; the key is not bound twice.
    if (auto found = m_entries.find(key); found != m_entries.end()) {
        found->second.text = text;
        return {};
    }
    // The callbacks copy the key and look the entry up on each call, so they hold no reference to
    // an entry that may be erased.
    auto bound = m_backend.bind(*parsed, [this, key] { on_press(key); }, [this, key] { on_release(key); });
    if (!bound) {
        return std::unexpected(fmt::format("Failed to register hotkey {}: {}", text, bound.error()));
    }
    m_entries.emplace(key, Entry{text, *parsed});
    return {};
}

platform::Result<void> HotkeyService::unregister_accelerator(const std::string& text) {
    auto parsed = parse_accelerator(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    if (auto found = m_entries.find(parsed->to_gtk()); found != m_entries.end()) {
        // Unbind first: the accelerator passed here lives in the entry that the next line
        // destroys.
        m_backend.unbind(found->second.accelerator);
        m_entries.erase(found);
    }
    return {};
}

void HotkeyService::unregister_all() noexcept {
    for (auto& [key, entry] : m_entries) {
        m_backend.unbind(entry.accelerator);
    }
    m_entries.clear();
}

void HotkeyService::on_press(const std::string& key) {
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        return;
    }
    Entry& entry = found->second;
    const gint64 now = g_get_monotonic_time();
    const bool repeat = entry.held && now - entry.last_press_us < kRepeatGapUs;
    // Repeats move the time forward too, so a key held for ten seconds stays one press. With held
    // still set, a press 1.1 s after the last one counts as new.
    entry.last_press_us = now;
    if (repeat) {
        return;
    }
    entry.held = true;
    m_events.emit("global-shortcut", {{"shortcut", entry.text}, {"state", "Pressed"}});
}

void HotkeyService::on_release(const std::string& key) {
    auto found = m_entries.find(key);
    // A release without a reported press is dropped, so the page never gets "Released" on its own.
    if (found == m_entries.end() || !found->second.held) {
        return;
    }
    found->second.held = false;
    m_events.emit("global-shortcut", {{"shortcut", found->second.text}, {"state", "Released"}});
}

}  // namespace vessly::shell
