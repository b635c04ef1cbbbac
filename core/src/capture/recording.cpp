/*
 * Holds the pause state of clipboard recording, open-ended or with an end time, and tells the
 * event sink and the listeners when it changes. Each query compares the end with the clock, so a
 * pause that has run out counts as over even before its timer fires; the timer is there to clear
 * the stored state and announce the end. The mutex guards the state alone: timer, sink and
 * listeners are called with it released, because announce() takes it again through state().
 */
#include "vessly/core/recording.hpp"

#include "vessly/core/log.hpp"
#include "vessly/core/records.hpp"

namespace vessly::core {
namespace {

using std::chrono::system_clock;

std::string rfc3339(system_clock::time_point at) {
    return format_rfc3339(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

// The end is exclusive: at exactly `until` the pause is over. Without `until` it lasts until
// resume().
bool in_force(const RecordingState& state, system_clock::time_point now) {
    return state.paused && (!state.until || now < *state.until);
}

}  // namespace

nlohmann::ordered_json to_json(const RecordingState& state) {
    nlohmann::ordered_json json;
    json["paused"] = state.paused;
    json["until"] = state.until ? nlohmann::ordered_json(rfc3339(*state.until)) : nlohmann::ordered_json(nullptr);
    return json;
}

Recording::Recording(const Clock& clock, OneShotTimer& timer, EventSink* events)
    : m_clock(clock), m_timer(timer), m_events(events) {}

Recording::~Recording() { m_timer.cancel(); }

bool Recording::paused() const noexcept {
    std::scoped_lock lock(m_mutex);
    return in_force(m_state, m_clock.now());
}

RecordingState Recording::state() const noexcept {
    std::scoped_lock lock(m_mutex);
    return in_force(m_state, m_clock.now()) ? m_state : RecordingState{};
}

RecordingState Recording::pause(std::optional<std::chrono::minutes> length) {
    RecordingState next{true, std::nullopt};
    if (length) next.until = m_clock.now() + *length;
    {
        std::scoped_lock lock(m_mutex);
        m_state = next;
    }
    // Drops the timer of an earlier pause, so that only the new length, or none, applies.
    m_timer.cancel();
    if (length) {
        m_timer.start(*length, [this] { on_timer(); });
        log_info("Recording paused", {{"until", rfc3339(*next.until)}});
    } else {
        log_info("Recording paused until resumed");
    }
    announce();
    return next;
}

RecordingState Recording::resume() {
    m_timer.cancel();
    bool was_paused = false;
    {
        std::scoped_lock lock(m_mutex);
        was_paused = m_state.paused;
        m_state = {};
    }
    // Resuming when nothing was paused stays silent, so listeners hear of real changes only.
    if (was_paused) {
        log_info("Recording resumed");
        announce();
    }
    return {};
}

// The list is not guarded by the mutex, so listeners must be registered before another thread can
// reach announce().
void Recording::on_change(Listener listener) { m_listeners.push_back(std::move(listener)); }

void Recording::on_timer() {
    std::optional<std::chrono::milliseconds> left;
    {
        std::scoped_lock lock(m_mutex);
        // A resume() or an open-ended pause may have come between the firing and this lock; then
        // there is nothing to end.
        if (!m_state.paused || !m_state.until) return;
        const auto now = m_clock.now();
        // A timer may fire early by the clock (the wall clock was set back): wait for the rest.
        if (now < *m_state.until) {
            // Rounded up: with 0.4 ms left, rounding down would start a timer of 0 ms that could
            // fire before the end again.
            left = std::chrono::ceil<std::chrono::milliseconds>(*m_state.until - now);
        } else {
            m_state = {};
        }
    }
    if (left) {
        m_timer.start(*left, [this] { on_timer(); });
        return;
    }
    log_info("Recording resumed: the pause is over");
    announce();
}

void Recording::announce() {
    const RecordingState now = state();
    if (m_events != nullptr) m_events->emit("recording-state", to_json(now));
    for (const auto& listener : m_listeners) {
        try {
            listener(now);
        } catch (...) {
            // One failing listener (the tray) must not keep the others from hearing the news.
        }
    }
}

}  // namespace vessly::core
