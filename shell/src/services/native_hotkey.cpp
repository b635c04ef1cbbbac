#include "services/native_hotkey.hpp"

#include <fmt/format.h>

namespace vessly::shell {
namespace {

// Auto-repeat sends presses at most this far apart (the first repeat comes after about 660 ms). A
// press later than this after the last one is a new press, even if its release never reached us.
constexpr gint64 kRepeatGapUs = 1'000'000;

}  // namespace

NativeHotkey::~NativeHotkey() {
    unbind();
}

platform::Result<void> NativeHotkey::set(const std::string& text) {
    if (text.empty()) {
        unbind();
        return {};
    }
    auto parsed = parse_accelerator(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    if (m_bound && *m_bound == *parsed) {
        m_text = text;
        return {};
    }
    unbind();
    auto bound = m_backend.bind(
        *parsed, [this] { on_press(); }, [this] { m_held = false; });
    if (!bound) {
        return std::unexpected(fmt::format("Failed to register hotkey {}: {}", text, bound.error()));
    }
    m_bound = *parsed;
    m_text = text;
    m_held = false;
    return {};
}

void NativeHotkey::unbind() noexcept {
    if (m_bound) {
        m_backend.unbind(*m_bound);
        m_bound.reset();
    }
    m_text.clear();
    m_held = false;
}

void NativeHotkey::on_press() {
    const gint64 now = g_get_monotonic_time();
    const bool repeat = m_held && now - m_last_press_us < kRepeatGapUs;
    m_last_press_us = now;
    if (repeat) {
        return;
    }
    m_held = true;
    if (m_on_press) {
        m_on_press();
    }
}

}  // namespace vessly::shell
