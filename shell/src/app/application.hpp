#pragma once

// Start-up and set-up of the desktop program.

#include <gio/gio.h>

#include "app/control_listener.hpp"

namespace vessly::shell {

// Runs the program: loads the working directory's ".env" (development builds only), installs the
// log, builds the hidden panel showing the page from page_resource (files under /page/), runs the
// set-up step and then the event loop. Returns the exit status once the loop has ended. Start-up
// failures end the process with a message (never returns). control (may be null): the
// single-instance channel, served once set-up is done. Main thread; call once.
int run(GResource* page_resource, ControlListener* control);

}  // namespace vessly::shell
