#pragma once

// Small owners and helpers around Xlib used by the X11 backend.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <X11/Xlib.h>

namespace vessly::shell::x11 {

struct DisplayCloser {
    void operator()(Display* display) const noexcept;
};
// A private connection to the X server. Never shared between threads.
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* data) const noexcept {
        if (data != nullptr) {
            XFree(data);
        }
    }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// Opens a connection whose protocol errors are swallowed instead of ending the process. Errors on
// connections opened elsewhere (the toolkit's) still reach their own handler. Null when no display.
[[nodiscard]] DisplayPtr open_display() noexcept;

// Reads a 32-bit property holding one window id (WINDOW) or cardinal (CARDINAL).
[[nodiscard]] std::optional<unsigned long> get_cardinal(Display* display, Window window, const char* property,
                                                        Atom type) noexcept;

// The class part of WM_CLASS, when set and not empty.
[[nodiscard]] std::optional<std::string> wm_class(Display* display, Window window) noexcept;

// The connection's range of resource ids: an id belongs to its client when (id & ~mask) == base.
[[nodiscard]] std::pair<XID, XID> resource_range(Display* display) noexcept;

// True when a window manager advertises the EWMH active-window protocol.
[[nodiscard]] bool has_ewmh_active_window(Display* display) noexcept;

}  // namespace vessly::shell::x11
