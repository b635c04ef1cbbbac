// Kept apart: the internal Xlib header defines names (min, max) that clash with the standard
// library, so it comes last and nothing else follows it.

#include "platform/linux/x11_util.hpp"

#include <X11/Xlibint.h>

namespace vessly::shell::x11 {

std::pair<XID, XID> resource_range(Display* display) noexcept {
    if (display == nullptr) {
        return {0, 0};
    }
    return {display->resource_base, display->resource_mask};
}

}  // namespace vessly::shell::x11
