/*
 * Connects the platform's clipboard watcher to the relay: a detached thread stays in the watcher's
 * run, whose callback passes each reported change straight on.
 */
#include "app/clipboard_capture.hpp"

#include <thread>

#include "vessly/core/log.hpp"

namespace vessly::shell {

platform::Result<void> start_capture(core::ClipboardRelay& relay) {
    // Started before the watcher thread exists, so no change can reach a relay that has not been
    // started.
    relay.start();
    std::shared_ptr<platform::ClipboardWatcher> watcher = platform::make_clipboard_watcher();
    try {
        // The lambda's own shared_ptr copy keeps the watcher alive after this function returns;
        // relay is held only by reference.
        std::thread([watcher, &relay]() noexcept {
            try {
                auto ended = watcher->run([&](const core::ClipboardOffer& offer, core::ClipboardReader& reader) {
                    core::log_debug("Clipboard change detected");
                    relay.on_change(offer, reader);
                });
                if (!ended) {
                    core::log_warn("Clipboard capture stopped", {{"error", ended.error()}});
                }
            } catch (...) {
                // The watcher ends; the rest of the application keeps working.
                core::log_warn("Clipboard capture stopped", {{"error", "unknown failure"}});
            }
        }).detach();
    } catch (const std::system_error&) {
        core::fatal("failed to spawn thread");
    }
    return {};
}

}  // namespace vessly::shell
