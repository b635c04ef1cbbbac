#pragma once

// A measurement aid: with VESSLY_LOOP_PROBE=1 in the environment the main loop is ticked every
// 5 ms; each time between two ticks over 50 ms is logged when it ends ("Main loop gap"), and the
// longest once the loop has ended ("Main loop longest gap"). A gap is how long the panel, tray and
// hotkey could not react. Main thread only.

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vessly/core/log.hpp"

namespace vessly::shell {

class LoopProbe {
public:
    LoopProbe() {
        const char* wanted = std::getenv("VESSLY_LOOP_PROBE");
        if (wanted == nullptr || std::strcmp(wanted, "1") != 0) {
            return;
        }
        m_last = g_get_monotonic_time();
        m_source = g_timeout_add(kTickMs, &LoopProbe::on_tick, this);
    }
    LoopProbe(const LoopProbe&) = delete;
    LoopProbe& operator=(const LoopProbe&) = delete;
    ~LoopProbe() {
        if (m_source != 0) {
            g_source_remove(m_source);
        }
    }

    // Logs the longest gap seen; nothing when the probe is off.
    void report() const {
        if (m_source != 0) {
            core::log_info("Main loop longest gap", {{"ms", static_cast<double>(m_longest) / 1000.0}});
        }
    }

private:
    static constexpr guint kTickMs = 5;

    static gboolean on_tick(gpointer self) {
        auto* probe = static_cast<LoopProbe*>(self);
        const gint64 now = g_get_monotonic_time();
        const gint64 gap = now - probe->m_last;
        probe->m_last = now;
        probe->m_longest = std::max(probe->m_longest, gap);
        if (gap > 50'000) {
            core::log_info("Main loop gap", {{"ms", static_cast<double>(gap) / 1000.0}});
        }
        return G_SOURCE_CONTINUE;
    }

    guint m_source = 0;
    gint64 m_last = 0;
    gint64 m_longest = 0;
};

}  // namespace vessly::shell
