#include <sys/utsname.h>

#include <X11/Xlib.h>

#include "platform/platform.hpp"

namespace vessly::shell::platform {

void init_threads() noexcept {
    // The watcher, the forwarder and the main thread each use their own connection; Xlib still
    // needs its locks for that.
    XInitThreads();
}

std::string os_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    utsname name{};
    if (uname(&name) == 0) {
        return name.machine;
    }
    return "unknown";
#endif
}

}  // namespace vessly::shell::platform
