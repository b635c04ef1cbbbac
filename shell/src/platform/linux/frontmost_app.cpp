// The name of the application in front: the active window's WM_CLASS class, else the command name
// of its process; without a window manager the focused window's first top-level with a class.

#include <fstream>
#include <string>

#include <X11/Xatom.h>

#include "platform/linux/x11_util.hpp"
#include "platform/platform.hpp"

namespace vessly::shell::platform {
namespace {

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<std::string> process_name(unsigned long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string line;
    if (!comm || !std::getline(comm, line)) {
        return std::nullopt;
    }
    line = trimmed(std::move(line));
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

class XFrontmostApp final : public FrontmostApp {
public:
    std::optional<std::string> name() noexcept override {
        try {
            if (!m_display) {
                m_display = x11::open_display();
                if (!m_display) {
                    return std::nullopt;
                }
            }
            Display* dpy = m_display.get();
            const Window root = DefaultRootWindow(dpy);
            if (x11::has_ewmh_active_window(dpy)) {
                const auto active = x11::get_cardinal(dpy, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
                // Some window managers leave a hidden window here when nothing else can take the focus.
                XWindowAttributes attributes{};
                if (!active || *active == 0 || XGetWindowAttributes(dpy, *active, &attributes) == 0 ||
                    attributes.map_state != IsViewable) {
                    return std::nullopt;
                }
                if (auto klass = x11::wm_class(dpy, *active)) {
                    return klass;
                }
                if (const auto pid = x11::get_cardinal(dpy, *active, "_NET_WM_PID", XA_CARDINAL)) {
                    return process_name(*pid);
                }
                return std::nullopt;
            }
            return focused_top_level_class(dpy, root);
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    static std::optional<std::string> focused_top_level_class(Display* dpy, Window root) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        // Bounded climb: X window trees are shallow, and a broken tree must not loop forever.
        for (int depth = 0; depth < 64 && focus != None && focus != PointerRoot && focus != root; ++depth) {
            if (auto klass = x11::wm_class(dpy, focus)) {
                return klass;
            }
            Window root_return = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(dpy, focus, &root_return, &parent, &children, &count) == 0) {
                return std::nullopt;
            }
            x11::XPtr<Window> owned(children);
            focus = parent;
        }
        return std::nullopt;
    }

    x11::DisplayPtr m_display;
};

}  // namespace

std::unique_ptr<FrontmostApp> make_frontmost_app() {
    return std::make_unique<XFrontmostApp>();
}

}  // namespace vessly::shell::platform
