/*
 * Opens and closes private X connections and reads window properties over a connection the caller
 * passes in. open_display() lists each new connection and DisplayCloser takes it off again; the
 * process-wide error handler consults that list to tell its own connections from others. The
 * property readers turn a missing or unexpected property into an empty optional.
 */
#include "platform/linux/x11_util.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace vessly::shell::x11 {
namespace {

// Guards the three variables below, which every thread that opens or closes a connection shares.
std::mutex g_mutex;
std::vector<Display*> g_own_displays;
XErrorHandler g_previous_handler = nullptr;
bool g_installed = false;

// Protocol errors on our own connections are expected (a window can disappear between two
// requests) and must never end the process; Xlib's default handler would exit.
int on_x_error(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
        std::scoped_lock lock(g_mutex);
        if (std::ranges::find(g_own_displays, display) != g_own_displays.end()) {
            return 0;
        }
        // Copied under the lock but called after it is released: the mutex is not recursive, so a
        // previous handler that opened or closed a connection here would deadlock.
        previous = g_previous_handler;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const noexcept {
    if (display == nullptr) {
        return;
    }
    // Closing still exchanges data with the server and can raise errors, so the display stays
    // listed until this returns. The lock is taken afterwards because on_x_error takes it too.
    XCloseDisplay(display);
    std::scoped_lock lock(g_mutex);
    std::erase(g_own_displays, display);
}

DisplayPtr open_display() noexcept {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    std::scoped_lock lock(g_mutex);
    g_own_displays.push_back(display);
    // Installed once only: a second call would get on_x_error back as the previous handler, which
    // would then call itself without end.
    if (!g_installed) {
        g_previous_handler = XSetErrorHandler(on_x_error);
        g_installed = true;
    }
    return DisplayPtr(display);
}

std::optional<unsigned long> get_cardinal(Display* display, Window window, const char* property, Atom type) noexcept {
    // True means look up only: an atom that does not exist yet cannot name a property on any
    // window.
    const Atom atom = XInternAtom(display, property, True);
    if (atom == None) {
        return std::nullopt;
    }
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display, window, atom, 0, 1, False, type, &actual_type, &actual_format,
                                          &count, &remaining, &raw);
    // Takes ownership before the checks, so the buffer is freed on every return path.
    XPtr<unsigned char> data(raw);
    if (status != Success || actual_type != type || actual_format != 32 || count < 1 || !data) {
        return std::nullopt;
    }
    // Xlib hands 32-bit items back as longs.
    return *reinterpret_cast<unsigned long*>(data.get());
}

std::optional<std::string> wm_class(Display* display, Window window) noexcept {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) {
        return std::nullopt;
    }
    // Xlib allocates both strings, so the name is owned here too, although only the class is
    // returned.
    XPtr<char> name(hint.res_name);
    XPtr<char> klass(hint.res_class);
    if (!klass || *klass == '\0') {
        return std::nullopt;
    }
    return std::string(klass.get());
}

bool has_ewmh_active_window(Display* display) noexcept {
    const Window root = DefaultRootWindow(display);
    const auto check = get_cardinal(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!check || *check == 0) {
        return false;
    }
    // Only the property's presence counts; a value of 0, no active window, still gives true.
    return get_cardinal(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW).has_value();
}

}  // namespace vessly::shell::x11
