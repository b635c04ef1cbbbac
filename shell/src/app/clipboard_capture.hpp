#pragma once

// Clipboard capture: the watcher thread turns each change of the clipboard into one message on an
// unbounded channel; the forwarder thread names the application in front for each message and
// emits "clipboard-changed" with {"sourceApp": name or null}.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/platform.hpp"
#include "vessly/core/ports.hpp"

namespace vessly::shell {

// The data-less message "the clipboard has changed".
struct ClipboardEvent {};

// Unbounded first-in first-out channel; closed when the sending end is released.
// Thread-safety: one sender thread and one receiver thread.
class ClipboardChannel {
public:
    void send(ClipboardEvent event);
    // Waits for the next message; none once the channel is closed and drained.
    [[nodiscard]] std::optional<ClipboardEvent> receive();
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<ClipboardEvent> m_queue;
    bool m_closed = false;
};

// Starts the watcher thread on a new notifier. Ends the process with "failed to spawn thread" when
// the thread cannot be started. The channel is closed when the watcher ends (no display).
[[nodiscard]] platform::Result<void> start_monitor(std::shared_ptr<ClipboardChannel> channel);

// Starts the forwarder thread; it runs until the channel closes. Ends the process with "failed to
// spawn thread" when the thread cannot be started. events must outlive the process's threads.
void start_forwarder(std::shared_ptr<ClipboardChannel> channel, core::EventSink& events);

}  // namespace vessly::shell
