#include <unistd.h>

#include <cstdio>

#include <gio/gio.h>

#include "app/application.hpp"
#include "app/control_listener.hpp"

// The page's files, compiled into this executable (the product's page, or the development page).
extern "C" GResource* vessly_page_get_resource(void);

int main() {
    // Before anything else: a second start only asks the running program to show its panel.
    auto control = vessly::shell::become_single_instance();
    const int status = vessly::shell::run(vessly_page_get_resource(), control.get());
    // Threads started at set-up are never joined; end the process without running destructors
    // under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}
