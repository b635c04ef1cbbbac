#include "app/clipboard_capture.hpp"

#include <thread>

#include "vessly/core/log.hpp"

namespace vessly::shell {

void ClipboardChannel::send(ClipboardEvent event) {
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed) {
            return;
        }
        m_queue.push_back(event);
    }
    m_ready.notify_one();
}

std::optional<ClipboardEvent> ClipboardChannel::receive() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
    if (m_queue.empty()) {
        return std::nullopt;
    }
    ClipboardEvent event = m_queue.front();
    m_queue.pop_front();
    return event;
}

void ClipboardChannel::close() {
    {
        std::scoped_lock lock(m_mutex);
        m_closed = true;
    }
    m_ready.notify_all();
}

platform::Result<void> start_monitor(std::shared_ptr<ClipboardChannel> channel) {
    try {
        std::thread watcher([channel = std::move(channel)]() noexcept {
            try {
                auto notifier = platform::make_clipboard_notifier();
                // The result only says why watching stopped; nobody is told.
                [[maybe_unused]] auto ended = notifier->run([&] {
                    core::log_debug("Clipboard change detected");
                    channel->send(ClipboardEvent{});
                });
            } catch (...) {
                // The watcher ends quietly; the rest of the application keeps working.
            }
            channel->close();
        });
        watcher.detach();
    } catch (const std::system_error&) {
        core::fatal("failed to spawn thread");
    }
    return {};
}

void start_forwarder(std::shared_ptr<ClipboardChannel> channel, core::EventSink& events) {
    try {
        std::thread forwarder([channel = std::move(channel), &events]() noexcept {
            try {
                auto frontmost = platform::make_frontmost_app();
                while (channel->receive()) {
                    const auto name = frontmost->name();
                    nlohmann::json payload = {{"sourceApp", name ? nlohmann::json(*name) : nlohmann::json(nullptr)}};
                    events.emit("clipboard-changed", payload);
                }
            } catch (...) {
                // Forwarding failures are ignored; there is no one to tell.
            }
        });
        forwarder.detach();
    } catch (const std::system_error&) {
        core::fatal("failed to spawn thread");
    }
}

}  // namespace vessly::shell
