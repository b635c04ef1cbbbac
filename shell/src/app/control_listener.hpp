#pragma once

// The running program's end of the control channel (see vessly/core/instance.hpp): accepts the
// requests of the command line on the main loop and answers each once its handler has run.
// Main thread only, except Answer, which may be called from any thread.

#include <functional>
#include <memory>

#include <glib.h>

#include "vessly/core/instance.hpp"

namespace vessly::shell {

class ControlListener {
public:
    // Sends the answer to the requesting process; call once, from any thread.
    using Answer = std::function<void(core::Result<void>)>;
    using Handler = std::function<void(const core::ControlRequest&, Answer)>;

    explicit ControlListener(core::InstanceClaim claim) noexcept;
    ~ControlListener();
    ControlListener(const ControlListener&) = delete;
    ControlListener& operator=(const ControlListener&) = delete;

    // Starts accepting requests; until then they wait in the socket's queue.
    void start(Handler handler);

private:
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
    void serve(core::UniqueFd connection);

    core::InstanceClaim m_claim;
    Handler m_handler;
    guint m_source = 0;
};

// Makes this process the user's one running program: answers its listener (not yet started).
// When another program already runs, asks it to show its panel and ends this process (status 0, or
// 1 with a message when it does not answer). When the runtime directory is unusable, logs nothing,
// prints a warning and answers null: the program then runs without the control channel.
[[nodiscard]] std::unique_ptr<ControlListener> become_single_instance();

}  // namespace vessly::shell
