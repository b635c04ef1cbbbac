/*
 * Keeps at most one key bound and turns its presses into skip requests to the relay. apply
 * releases the old key before it tries the new one, so a failed change leaves none bound. m_bound
 * is set only after a successful bind and tells apply and the destructor what to release.
 */
#include "app/ignore_copy_hotkey.hpp"

#include <glib.h>

#include "vessly/core/log.hpp"

namespace vessly::shell {
namespace {

// A held key repeats its press; one skip per press is enough, and one log line.
constexpr std::int64_t kRepeatGapUs = 1'000'000;

}  // namespace

IgnoreCopyHotkey::~IgnoreCopyHotkey() {
    if (m_bound) m_backend.unbind(*m_bound);
}

void IgnoreCopyHotkey::apply(const std::string& text, const std::string& panel_hotkey) {
    // Unchanged settings return early only when the key is held or none is wanted, so a text that
    // failed before is tried again.
    if (text == m_text && panel_hotkey == m_panel_hotkey && (m_bound || text.empty())) return;
    if (m_bound) {
        m_backend.unbind(*m_bound);
        m_bound.reset();
    }
    m_text = text;
    m_panel_hotkey = panel_hotkey;
    if (text.empty()) return;
    auto parsed = parse_accelerator(text);
    if (!parsed) {
        core::log_warn("Ignore-next-copy hotkey not registered", {{"error", parsed.error()}});
        return;
    }
    if (auto panel = parse_accelerator(panel_hotkey); panel && *panel == *parsed) {
        core::log_warn("Ignore-next-copy hotkey not registered: the panel uses the same key", {{"hotkey", text}});
        return;
    }
    if (auto bound = m_backend.bind(*parsed, [this] { on_press(); }, nullptr); !bound) {
        core::log_warn("Ignore-next-copy hotkey not registered", {{"hotkey", text}, {"error", bound.error()}});
        return;
    }
    m_bound = *parsed;
    core::log_info("Ignore-next-copy hotkey registered", {{"hotkey", text}});
}

void IgnoreCopyHotkey::on_press() {
    const std::int64_t now = g_get_monotonic_time();
    // The gap runs from the previous event, repeats included: presses at 5.0, 5.6 and 6.2 s give
    // one skip, and one at 7.3 s gives another.
    const bool repeat = now - m_last_press_us < kRepeatGapUs;
    m_last_press_us = now;
    if (repeat) return;
    m_relay.skip_next_change();
    core::log_info("Ignore-next-copy hotkey pressed: the next clipboard change is skipped");
}

}  // namespace vessly::shell
