// Global hotkeys through keybinder, which grabs the key on the root window of the toolkit's display.

#include <array>
#include <map>

#include <X11/Xlib.h>
#include <keybinder.h>

#include "platform/linux/x11_util.hpp"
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
    }
    KeybinderHotkeys(const KeybinderHotkeys&) = delete;
    KeybinderHotkeys& operator=(const KeybinderHotkeys&) = delete;

    ~KeybinderHotkeys() override {
        for (auto& [keystring, binding] : m_bindings) {
            keybinder_unbind(keystring.c_str(), &KeybinderHotkeys::on_key);
        }
    }

    Result<void> bind(const Accelerator& accelerator, std::function<void()> on_press) override {
        const std::string keystring = accelerator.to_gtk();
        if (auto found = m_bindings.find(keystring); found != m_bindings.end()) {
            found->second.on_press = std::move(on_press);
            return {};
        }
        auto [it, inserted] = m_bindings.emplace(keystring, Binding{std::move(on_press)});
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

    bool key_held(const Accelerator& accelerator) noexcept override {
        if (!m_display) {
            m_display = x11::open_display();
            if (!m_display) {
                return false;
            }
        }
        const KeySym sym = XStringToKeysym(accelerator.key.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(m_display.get(), sym);
        if (code == 0) {
            return false;
        }
        std::array<char, 32> keys{};
        XQueryKeymap(m_display.get(), keys.data());
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    }

private:
    struct Binding {
        std::function<void()> on_press;
    };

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
    x11::DisplayPtr m_display;
};

}  // namespace

std::unique_ptr<HotkeyBackend> make_hotkey_backend() {
    return std::make_unique<KeybinderHotkeys>();
}

}  // namespace vessly::shell::platform
