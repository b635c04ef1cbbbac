#pragma once

// Whether the clipboard capture records, and the pause that stops it for a while. A pause lasts a
// number of minutes or until resumed, and lives in memory only: a restart always records. While
// paused the relay reads nothing. The end of a timed pause is noticed in two ways: paused() compares
// the clock itself (so a late timer never lets a copy slip through or blocks one), and a one-shot
// timer on the owning thread announces the end; nothing wakes up while recording is not paused.
//
// Events: "recording-state" {"paused", "until"} on every change, also when a pause ends by itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "vessly/core/ports.hpp"

namespace vessly::core {

// The wall clock, behind a port so tests can move time.
class Clock {
public:
    virtual ~Clock() = default;
    // Callable from any thread.
    [[nodiscard]] virtual std::chrono::system_clock::time_point now() const noexcept = 0;
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] std::chrono::system_clock::time_point now() const noexcept override {
        return std::chrono::system_clock::now();
    }
};

// A one-shot timer that fires on the thread owning the recording state (the main loop in the program).
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    // Runs fire once, delay from now; replaces a timer already set.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // Idempotent.
    virtual void cancel() noexcept = 0;
};

struct RecordingState {
    bool paused = false;
    // When a timed pause ends; none: not paused, or paused until resumed.
    std::optional<std::chrono::system_clock::time_point> until;

    friend bool operator==(const RecordingState&, const RecordingState&) = default;
};

// {"paused": boolean, "until": RFC 3339 text (UTC) or null}.
[[nodiscard]] nlohmann::ordered_json to_json(const RecordingState& state);

// The longest timed pause pause_recording accepts: a day.
inline constexpr std::uint64_t kMaxPauseMinutes = 24 * 60;

// Thread-safety: paused() and state() from any thread; everything else on the owning thread, where
// the timer fires and listeners are called.
class Recording {
public:
    using Listener = std::function<void(const RecordingState&)>;

    // clock, timer and events (may be null) must outlive this object.
    Recording(const Clock& clock, OneShotTimer& timer, EventSink* events);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // True while a pause is in force (a timed pause whose end has passed is over).
    [[nodiscard]] bool paused() const noexcept;
    [[nodiscard]] RecordingState state() const noexcept;

    // Pauses for length (none: until resumed), replacing a pause in force. Answers the new state.
    RecordingState pause(std::optional<std::chrono::minutes> length);
    // Ends a pause; nothing happens (no event) when recording already.
    RecordingState resume();

    // Called after each change of state, in the order installed.
    void on_change(Listener listener);

private:
    void announce();
    void on_timer();

    const Clock& m_clock;
    OneShotTimer& m_timer;
    EventSink* m_events;
    std::vector<Listener> m_listeners;
    mutable std::mutex m_mutex;
    RecordingState m_state;  // as set; a timed pause past its end still reads paused here
};

}  // namespace vessly::core
