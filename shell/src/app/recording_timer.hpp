#pragma once

// The one-shot timer that ends a timed pause of recording, on the main loop. It exists only while a
// pause is timed, so the process does not wake up for it otherwise. Main thread only.

#include <glib.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "vessly/core/recording.hpp"

namespace vessly::shell {

class GlibOneShotTimer final : public core::OneShotTimer {
public:
    GlibOneShotTimer() = default;
    GlibOneShotTimer(const GlibOneShotTimer&) = delete;
    GlibOneShotTimer& operator=(const GlibOneShotTimer&) = delete;
    ~GlibOneShotTimer() override { cancel(); }

    void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        cancel();
        m_fire = std::move(fire);
        // Whole seconds let the main loop batch this wake-up with others; a pause is never shorter.
        const auto seconds = std::max<std::int64_t>(1, (delay.count() + 999) / 1000);
        m_source = g_timeout_add_seconds(static_cast<guint>(std::min<std::int64_t>(seconds, G_MAXUINT)),
                                         &GlibOneShotTimer::on_fire, this);
    }

    void cancel() noexcept override {
        if (m_source != 0) g_source_remove(m_source);
        m_source = 0;
    }

private:
    static gboolean on_fire(gpointer self) {
        auto* timer = static_cast<GlibOneShotTimer*>(self);
        timer->m_source = 0;
        // The handler may start the timer again; it gets a fresh source.
        auto fire = std::exchange(timer->m_fire, nullptr);
        try {
            if (fire) fire();
        } catch (...) {
            // Nothing may unwind into the main loop.
        }
        return G_SOURCE_REMOVE;
    }

    std::function<void()> m_fire;
    guint m_source = 0;
};

}  // namespace vessly::shell
