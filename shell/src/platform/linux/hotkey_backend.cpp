// Global hotkeys as passive key grabs on the root window of the toolkit's display.
//
// X announces a new keyboard map whenever the device that types changes (a second keyboard, or
// synthetic input), although the keys mostly stay where they were. Releasing and taking every grab
// again on each such notice leaves a moment in which the hotkey pressed right then reaches the
// focused window instead, so a grab is only moved when its key's code or modifiers really changed,
// and the new grab is taken before the old one is let go.

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "platform/platform.hpp"

namespace vessly::shell::platform {
namespace {

// The time stamp of the key event whose callback runs now.
std::uint32_t g_event_time = 0;

// Where a binding's grab is: a key code with the real X modifiers that must be held.
struct Grab {
    KeyCode code = 0;
    unsigned modifiers = 0;
    friend bool operator==(const Grab&, const Grab&) = default;
};

// Masks of X's real modifiers (Shift, Lock, Control, Mod1 to Mod5).
constexpr unsigned kRealModifiers = 0xFFU;

class XGrabHotkeys final : public HotkeyBackend {
public:
    XGrabHotkeys()
        : m_display(gdk_x11_get_default_xdisplay()),
          m_root(gdk_x11_get_default_root_xwindow()),
          m_keymap(gdk_keymap_get_for_display(gdk_display_get_default())) {
        gdk_window_add_filter(gdk_get_default_root_window(), &XGrabHotkeys::on_x_event, this);
        m_keys_changed = g_signal_connect_swapped(m_keymap, "keys-changed", G_CALLBACK(&XGrabHotkeys::on_keys_changed), this);
    }
    XGrabHotkeys(const XGrabHotkeys&) = delete;
    XGrabHotkeys& operator=(const XGrabHotkeys&) = delete;

    ~XGrabHotkeys() override {
        g_signal_handler_disconnect(m_keymap, m_keys_changed);
        gdk_window_remove_filter(gdk_get_default_root_window(), &XGrabHotkeys::on_x_event, this);
        for (const auto& [keystring, binding] : m_bindings) {
            ungrab(binding.grab);
        }
        XFlush(m_display);
    }

    Result<void> bind(const Accelerator& accelerator, std::function<void()> on_press,
                      std::function<void()> on_release) override {
        const std::string keystring = accelerator.to_gtk();
        if (auto found = m_bindings.find(keystring); found != m_bindings.end()) {
            found->second.on_press = std::move(on_press);
            found->second.on_release = std::move(on_release);
            return {};
        }
        const std::optional<Grab> grab = resolve(accelerator);
        if (!grab) {
            return std::unexpected("The key combination is already grabbed by another program or does not exist");
        }
        if (!held_by_us(*grab) && !take(*grab)) {
            return std::unexpected("The key combination is already grabbed by another program or does not exist");
        }
        m_bindings.emplace(keystring, Binding{accelerator, *grab, std::move(on_press), std::move(on_release)});
        return {};
    }

    void unbind(const Accelerator& accelerator) noexcept override {
        auto found = m_bindings.find(accelerator.to_gtk());
        if (found == m_bindings.end()) {
            return;
        }
        const Grab grab = found->second.grab;
        m_bindings.erase(found);
        if (!held_by_us(grab)) {
            ungrab(grab);
            XFlush(m_display);
        }
    }

private:
    struct Binding {
        Accelerator accelerator;
        Grab grab;
        std::function<void()> on_press;
        std::function<void()> on_release;
    };

    // The key code and real modifiers of an accelerator in the current keyboard map.
    [[nodiscard]] std::optional<Grab> resolve(const Accelerator& accelerator) const {
        const KeySym sym = XStringToKeysym(accelerator.key.c_str());
        if (sym == NoSymbol) {
            return std::nullopt;
        }
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        if (code == 0) {
            return std::nullopt;
        }
        unsigned virtual_mods = 0;
        if ((accelerator.modifiers & kModShift) != 0) {
            virtual_mods |= GDK_SHIFT_MASK;
        }
        if ((accelerator.modifiers & kModControl) != 0) {
            virtual_mods |= GDK_CONTROL_MASK;
        }
        if ((accelerator.modifiers & kModAlt) != 0) {
            virtual_mods |= GDK_MOD1_MASK;
        }
        if ((accelerator.modifiers & kModSuper) != 0) {
            virtual_mods |= GDK_SUPER_MASK;
        }
        // Super has no fixed X modifier: the keyboard map says which of Mod1..Mod5 carries it. A map
        // that carries it nowhere (one being replaced) gives no place rather than a grab without it.
        auto state = static_cast<GdkModifierType>(virtual_mods);
        gdk_keymap_map_virtual_modifiers(m_keymap, &state);
        const unsigned real = static_cast<unsigned>(state) & kRealModifiers;
        if ((accelerator.modifiers & kModSuper) != 0 && (real & ~(virtual_mods & kRealModifiers)) == 0) {
            return std::nullopt;
        }
        return Grab{code, real};
    }

    // Caps Lock, Num Lock and Scroll Lock leave a hotkey working, so each grab is taken with every
    // combination of them.
    [[nodiscard]] std::array<unsigned, 8> lock_combinations() const {
        const unsigned locks[3] = {LockMask, XkbKeysymToModifiers(m_display, XK_Num_Lock),
                                   XkbKeysymToModifiers(m_display, XK_Scroll_Lock)};
        std::array<unsigned, 8> combinations{};
        for (unsigned i = 0; i < combinations.size(); ++i) {
            unsigned mask = 0;
            for (unsigned bit = 0; bit < 3; ++bit) {
                if ((i & (1U << bit)) != 0) {
                    mask |= locks[bit];
                }
            }
            combinations[i] = mask;
        }
        return combinations;
    }

    [[nodiscard]] unsigned ignored_locks() const {
        unsigned mask = 0;
        for (const unsigned combination : lock_combinations()) {
            mask |= combination;
        }
        return mask;
    }

    // Takes the grab in every lock combination; false (and nothing held) when another client holds
    // any of them.
    bool take(const Grab& grab) {
        GdkDisplay* display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(display);
        for (const unsigned locks : lock_combinations()) {
            XGrabKey(m_display, grab.code, grab.modifiers | locks, m_root, False, GrabModeAsync, GrabModeAsync);
        }
        if (gdk_x11_display_error_trap_pop(display) != 0) {
            ungrab(grab);
            return false;
        }
        return true;
    }

    void ungrab(const Grab& grab) noexcept {
        GdkDisplay* display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(display);
        for (const unsigned locks : lock_combinations()) {
            XUngrabKey(m_display, grab.code, grab.modifiers | locks, m_root);
        }
        gdk_x11_display_error_trap_pop_ignored(display);
    }

    // Two accelerators can land on one grab (the same key under two names); it stays while either is bound.
    [[nodiscard]] bool held_by_us(const Grab& grab) const {
        for (const auto& [keystring, binding] : m_bindings) {
            if (binding.grab == grab) {
                return true;
            }
        }
        return false;
    }

    static void on_keys_changed(XGrabHotkeys* self) {
        for (auto& [keystring, binding] : self->m_bindings) {
            const std::optional<Grab> moved = self->resolve(binding.accelerator);
            if (!moved || *moved == binding.grab) {
                continue;
            }
            // A key now grabbed by another program keeps its old grab: better a hotkey at its old
            // place than none.
            if (!self->held_by_us(*moved) && !self->take(*moved)) {
                continue;
            }
            const Grab old = binding.grab;
            binding.grab = *moved;
            if (!self->held_by_us(old)) {
                self->ungrab(old);
            }
        }
        XFlush(self->m_display);
    }

    static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent* /*event*/, gpointer data) {
        const auto* xevent = static_cast<const XEvent*>(native);
        if (xevent->type != KeyPress && xevent->type != KeyRelease) {
            return GDK_FILTER_CONTINUE;
        }
        auto* self = static_cast<XGrabHotkeys*>(data);
        const XKeyEvent& key = xevent->xkey;
        const unsigned held = key.state & kRealModifiers & ~self->ignored_locks();
        // Copies: a callback may bind or unbind and so change the map.
        std::vector<std::function<void()>> callbacks;
        for (const auto& [keystring, binding] : self->m_bindings) {
            if (binding.grab.code != key.keycode) {
                continue;
            }
            if (xevent->type == KeyPress && binding.grab.modifiers == held && binding.on_press) {
                callbacks.push_back(binding.on_press);
            }
            // The modifiers may already be up; the key alone identifies the binding's release.
            if (xevent->type == KeyRelease && binding.on_release) {
                callbacks.push_back(binding.on_release);
            }
        }
        g_event_time = static_cast<std::uint32_t>(key.time);
        for (const auto& callback : callbacks) {
            try {
                callback();
            } catch (...) {
                // A handler failure must not unwind into the toolkit's C code.
            }
        }
        g_event_time = 0;
        return GDK_FILTER_CONTINUE;
    }

    Display* m_display;
    Window m_root;
    GdkKeymap* m_keymap;
    gulong m_keys_changed = 0;
    std::map<std::string, Binding> m_bindings;
};

}  // namespace

std::unique_ptr<HotkeyBackend> make_hotkey_backend() {
    return std::make_unique<XGrabHotkeys>();
}

std::uint32_t hotkey_event_time() noexcept {
    return g_event_time;
}

}  // namespace vessly::shell::platform
