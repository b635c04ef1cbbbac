#pragma once

// The main thread as the core's executor: tasks become sources of the default main context.

#include <glib.h>

#include <memory>

#include "vessly/core/ports.hpp"

namespace vessly::shell {

// Each task runs in its own source of the default context at the default priority, so tasks (and
// the answers the bridge carries to the main loop the same way) run in the order they were posted.
// A task never runs inline, even when posted from the main thread. Thread-safety: any thread.
class GlibMainExecutor final : public core::MainExecutor {
public:
    void post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) noexcept override {
        Task* owned = nullptr;
        try {
            owned = new Task(std::move(task));
        } catch (...) {
            return;
        }
        const auto run = [](gpointer data) -> gboolean {
            try {
                (*static_cast<Task*>(data))();
            } catch (...) {
                // Nothing may unwind into the main loop.
            }
            return G_SOURCE_REMOVE;
        };
        const auto destroy = [](gpointer data) { delete static_cast<Task*>(data); };
        if (delay.count() > 0) {
            g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run, owned, destroy);
        } else {
            g_idle_add_full(G_PRIORITY_DEFAULT, run, owned, destroy);
        }
    }
};

}  // namespace vessly::shell
