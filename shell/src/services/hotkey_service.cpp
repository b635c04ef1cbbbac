#include "services/hotkey_service.hpp"

#include <fmt/format.h>

namespace vessly::shell {
namespace {

// While a hotkey is held, how often its release is looked for. Nothing polls when no key is held.
constexpr guint kReleasePollMs = 30;

struct PollData {
    HotkeyService* service;
    std::string key;
};

}  // namespace

HotkeyService::~HotkeyService() {
    unregister_all();
}

platform::Result<void> HotkeyService::register_accelerator(const std::string& text) {
    auto parsed = parse_accelerator(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    const std::string key = parsed->to_gtk();
    if (auto found = m_entries.find(key); found != m_entries.end()) {
        found->second.text = text;
        return {};
    }
    auto bound = m_backend.bind(*parsed, [this, key] { on_press(key); });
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
        stop_poll(found->second);
        m_backend.unbind(found->second.accelerator);
        m_entries.erase(found);
    }
    return {};
}

void HotkeyService::unregister_all() noexcept {
    for (auto& [key, entry] : m_entries) {
        stop_poll(entry);
        m_backend.unbind(entry.accelerator);
    }
    m_entries.clear();
}

void HotkeyService::stop_poll(Entry& entry) noexcept {
    if (entry.release_poll != 0) {
        g_source_remove(entry.release_poll);
        entry.release_poll = 0;
    }
}

void HotkeyService::on_press(const std::string& key) {
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        return;
    }
    Entry& entry = found->second;
    // The X server repeats a held key as more presses without releases; only the first counts.
    if (entry.held) {
        return;
    }
    entry.held = true;
    m_events.emit("global-shortcut", {{"shortcut", entry.text}, {"state", "Pressed"}});
    entry.release_poll = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kReleasePollMs, &HotkeyService::poll_release, new PollData{this, key},
        [](gpointer data) { delete static_cast<PollData*>(data); });
}

gboolean HotkeyService::poll_release(gpointer data) {
    auto* poll = static_cast<PollData*>(data);
    auto found = poll->service->m_entries.find(poll->key);
    if (found == poll->service->m_entries.end()) {
        return G_SOURCE_REMOVE;
    }
    Entry& entry = found->second;
    if (poll->service->m_backend.key_held(entry.accelerator)) {
        return G_SOURCE_CONTINUE;
    }
    entry.held = false;
    entry.release_poll = 0;
    poll->service->m_events.emit("global-shortcut", {{"shortcut", entry.text}, {"state", "Released"}});
    return G_SOURCE_REMOVE;
}

}  // namespace vessly::shell
