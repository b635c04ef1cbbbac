// Global hotkeys through keybinder, which grabs the key on the root window of the toolkit's display.

#include <map>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <keybinder.h>

#include "platform/platform.hpp"

namespace vessly::shell::platform {
namespace {

class KeybinderHotkeys final : public HotkeyBackend {
public:
    KeybinderHotkeys() {
        keybinder_init();
        // Cooked accelerators translate Shift+letter into the upper-case keysym, which the grab
        // then never matches; raw accelerators keep "<Shift>c" as typed.
        keybinder_set_use_cooked_accelerators(FALSE);
        // The grab sends the key's release to us as well; keybinder only reports presses.
        gdk_window_add_filter(gdk_get_default_root_window(), &KeybinderHotkeys::on_x_event, this);
    }
    KeybinderHotkeys(const KeybinderHotkeys&) = delete;
    KeybinderHotkeys& operator=(const KeybinderHotkeys&) = delete;

    ~KeybinderHotkeys() override {
        gdk_window_remove_filter(gdk_get_default_root_window(), &KeybinderHotkeys::on_x_event, this);
        for (auto& [keystring, binding] : m_bindings) {
            keybinder_unbind(keystring.c_str(), &KeybinderHotkeys::on_key);
        }
    }

    Result<void> bind(const Accelerator& accelerator, std::function<void()> on_press,
                      std::function<void()> on_release) override {
        const std::string keystring = accelerator.to_gtk();
        const KeySym sym = XStringToKeysym(accelerator.key.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(gdk_x11_get_default_xdisplay(), sym);
        if (auto found = m_bindings.find(keystring); found != m_bindings.end()) {
            found->second = Binding{std::move(on_press), std::move(on_release), code};
            return {};
        }
        auto [it, inserted] = m_bindings.emplace(keystring, Binding{std::move(on_press), std::move(on_release), code});
        if (keybinder_bind(keystring.c_str(), &KeybinderHotkeys::on_key, &it->second) == FALSE) {
            m_bindings.erase(it);
            return std::unexpected("The key combination is already grabbed by another program or does not exist");
        }
        return {};
    }

    void unbind(const Accelerator& accelerator) noexcept override {
        const std::string keystring = accelerator.to_gtk();
        if (auto found = m_bindings.find(keystring); found != m_bindings.end()) {
            keybinder_unbind(keystring.c_str(), &KeybinderHotkeys::on_key);
            m_bindings.erase(found);
        }
    }

private:
    struct Binding {
        std::function<void()> on_press;
        std::function<void()> on_release;
        KeyCode keycode = 0;
    };

    static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent* /*event*/, gpointer self) {
        const auto* xevent = static_cast<const XEvent*>(native);
        if (xevent->type != KeyRelease) {
            return GDK_FILTER_CONTINUE;
        }
        // The modifiers may already be up; the key alone identifies the binding's release.
        for (auto& [keystring, binding] : static_cast<KeybinderHotkeys*>(self)->m_bindings) {
            if (binding.keycode != 0 && binding.keycode == xevent->xkey.keycode && binding.on_release) {
                try {
                    binding.on_release();
                } catch (...) {
                    // A handler failure must not unwind into the toolkit's C code.
                }
            }
        }
        return GDK_FILTER_CONTINUE;
    }

    static void on_key(const char* /*keystring*/, void* data) {
        auto* binding = static_cast<Binding*>(data);
        try {
            if (binding->on_press) {
                binding->on_press();
            }
        } catch (...) {
            // A handler failure must not unwind into the toolkit's C code.
        }
    }

    // std::map keeps element addresses stable, which keybinder holds as user data.
    std::map<std::string, Binding> m_bindings;
};

}  // namespace

std::unique_ptr<HotkeyBackend> make_hotkey_backend() {
    return std::make_unique<KeybinderHotkeys>();
}

std::uint32_t hotkey_event_time() noexcept {
    return keybinder_get_current_event_time();
}

}  // namespace vessly::shell::platform
