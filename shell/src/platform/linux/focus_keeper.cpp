// Gives the keyboard focus back to the window the user was in before the panel appeared, so a
// synthesised paste lands there and not in the panel.

#include <array>
#include <chrono>
#include <thread>

#include <X11/Xatom.h>

#include "platform/linux/x11_util.hpp"
#include "platform/platform.hpp"

namespace vessly::shell::platform {
namespace {

using namespace std::chrono_literals;

// Remembers which X window is active before the panel takes over and later hands the focus back to
// it. remember_active() has to run first, because restore() works from the window it stored and
// returns false when there is none. wait_modifiers_released() is independent of that window and
// polls the physical keyboard state. All three share one lazily opened display connection and do
// nothing when it can't be opened. The two waits block the calling thread in 20 ms steps up to a
// fixed limit.
class XFocusKeeper final : public FocusKeeper {
public:
    void remember_active(std::uint64_t panel_window) noexcept override {
        Display* dpy = display();
        if (dpy == nullptr) {
            return;
        }
        const Window active = active_window(dpy);
        // With the panel itself active, the earlier window is kept; overwriting it would make
        // restore() focus the panel.
        if (active != None && active == panel_window) {
            return;
        }
        XWindowAttributes attributes{};
        if (active == None || XGetWindowAttributes(dpy, active, &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            // Nothing (visible) to return to: the paste then goes wherever the focus is.
            m_previous = None;
            return;
        }
        m_previous = active;
    }

    bool restore() noexcept override {
        Display* dpy = display();
        if (dpy == nullptr || m_previous == None) {
            return false;
        }
        XWindowAttributes attributes{};
        // The window may have been unmapped since it was remembered, so its state is checked again
        // before it is given the focus.
        if (XGetWindowAttributes(dpy, m_previous, &attributes) == 0 || attributes.map_state != IsViewable) {
            return false;
        }
        const Window root = DefaultRootWindow(dpy);
        if (x11::has_ewmh_active_window(dpy)) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = m_previous;
            event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
            event.xclient.format = 32;
            // Source 2 ("pager"): a direct user request that window managers honour without
            // focus-stealing prevention.
            event.xclient.data.l[0] = 2;
            event.xclient.data.l[1] = CurrentTime;
            // The request goes to the root window with the substructure masks because that is
            // where a window manager listens for it.
            XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            XSetInputFocus(dpy, m_previous, RevertToParent, CurrentTime);
        }
        // Pushes the request out and waits until the server has processed it, so the polling below
        // doesn't start ahead of it.
        XSync(dpy, False);
        // The window manager acts asynchronously; wait (bounded) until the focus has moved.
        for (int step = 0; step < 25; ++step) {
            if (has_focus(dpy, m_previous)) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        // The loop ends on a sleep, so a focus change during the last of its 25 steps (about 500
        // ms in all) is still noticed here.
        return has_focus(dpy, m_previous);
    }

    void wait_modifiers_released() noexcept override {
        Display* dpy = display();
        if (dpy == nullptr) {
            return;
        }
        XModifierKeymap* raw_map = XGetModifierMapping(dpy);
        if (raw_map == nullptr) {
            return;
        }
        const std::unique_ptr<XModifierKeymap, decltype(&XFreeModifiermap)> map(raw_map, XFreeModifiermap);
        // Gives up after 50 steps, about one second, so returning doesn't prove that the keys are
        // up.
        for (int step = 0; step < 50; ++step) {
            std::array<char, 32> keys{};
            XQueryKeymap(dpy, keys.data());
            bool held = false;
            // The map has eight modifiers with max_keypermod slots each, stored in one flat array;
            // with 4 slots that makes 32 entries.
            for (int i = 0; i < 8 * map->max_keypermod && !held; ++i) {
                const KeyCode code = map->modifiermap[i];
                // Code 0 marks an empty slot. The key vector holds one bit per key code: code 50
                // is bit 2 of byte 6.
                held = code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
            }
            if (!held) {
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    Display* display() noexcept {
        // A failed opening leaves the pointer null, so the next call tries again.
        if (!m_display) {
            m_display = x11::open_display();
        }
        return m_display.get();
    }

    static Window active_window(Display* dpy) noexcept {
        if (x11::has_ewmh_active_window(dpy)) {
            const auto active = x11::get_cardinal(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
            return active ? static_cast<Window>(*active) : None;
        }
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        // PointerRoot is a focus mode and not a real window, so callers get None for it.
        return focus == PointerRoot ? None : focus;
    }

    static bool has_focus(Display* dpy, Window window) noexcept {
        // A mismatch here isn't final: the input focus is still examined below.
        if (x11::has_ewmh_active_window(dpy) && active_window(dpy) == window) {
            return true;
        }
        // The input focus may sit on the window itself or on one of its descendants.
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        for (int depth = 0; depth < 64 && focus != None && focus != PointerRoot; ++depth) {
            if (focus == window) {
                return true;
            }
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(dpy, focus, &root, &parent, &children, &count) == 0) {
                return false;
            }
            // The child list isn't needed, but Xlib allocates it and it must be freed on every
            // pass.
            x11::XPtr<Window> owned(children);
            // A top-level window has been reached and already compared, so no ancestor can match.
            if (parent == root) {
                return false;
            }
            focus = parent;
        }
        return false;
    }

    x11::DisplayPtr m_display;
    // Not cleared by restore(), so a repeated call aims at the same window.
    Window m_previous = None;
};

}  // namespace

std::unique_ptr<FocusKeeper> make_focus_keeper() {
    return std::make_unique<XFocusKeeper>();
}

}  // namespace vessly::shell::platform
