#pragma once

// Clipboard capture: the watcher thread hands each change of the clipboard to the native relay,
// which reads and saves the text on its own threads, whether or not the page exists.

#include "platform/platform.hpp"
#include "vessly/core/relay.hpp"

namespace vessly::shell {

// Starts the relay's saver thread and the watcher thread. Call on the main thread once the toolkit
// has started (the watcher learns there which windows are this process's own). relay must outlive
// the threads. Ends the process with "failed to spawn thread" when a thread cannot be started.
[[nodiscard]] platform::Result<void> start_capture(core::ClipboardRelay& relay);

}  // namespace vessly::shell
