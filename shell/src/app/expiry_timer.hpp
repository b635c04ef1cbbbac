#pragma once

// Runs the forgetting of old clips at start and then once a minute: the only periodic wake-up it
// adds to the process. Main thread only; the work itself goes to the store worker. Desktop tests
// shorten the minute with VESSLY_EXPIRY_INTERVAL_SECONDS (1 to 60).

#include <glib.h>

#include <cstdlib>
#include <functional>
#include <utility>

namespace vessly::shell {

class ExpiryTimer {
public:
    ExpiryTimer() = default;
    ExpiryTimer(const ExpiryTimer&) = delete;
    ExpiryTimer& operator=(const ExpiryTimer&) = delete;
    ~ExpiryTimer() {
        if (m_source != 0) g_source_remove(m_source);
    }

    // Calls run now and every 60 seconds until destroyed. Once.
    void start(std::function<void()> run) {
        if (m_source != 0) return;
        m_run = std::move(run);
        m_run();
        m_source = g_timeout_add_seconds(interval_seconds(), &ExpiryTimer::on_tick, this);
    }

private:
    static constexpr guint kIntervalSeconds = 60;

    static guint interval_seconds() {
        const char* text = std::getenv("VESSLY_EXPIRY_INTERVAL_SECONDS");
        if (text == nullptr) return kIntervalSeconds;
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        if (end == text || *end != '\0' || seconds < 1 || seconds > static_cast<long>(kIntervalSeconds)) {
            return kIntervalSeconds;
        }
        return static_cast<guint>(seconds);
    }

    static gboolean on_tick(gpointer self) {
        static_cast<ExpiryTimer*>(self)->m_run();
        return G_SOURCE_CONTINUE;
    }

    std::function<void()> m_run;
    guint m_source = 0;
};

}  // namespace vessly::shell
