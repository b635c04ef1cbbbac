// Paste keystrokes through XTest: Control plus the key that types "v" in the current layout.

#include <vector>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/linux/x11_util.hpp"
#include "platform/platform.hpp"

namespace vessly::shell::platform {
namespace {

// Sends single key events over a connection of its own and records in m_held the codes it has
// pressed. press() adds a code and release() takes it out, so the destructor knows what is still
// down.
class XKeySynthesizer final : public core::KeySynthesizer {
public:
    explicit XKeySynthesizer(x11::DisplayPtr display) : m_display(std::move(display)) {}
    XKeySynthesizer(const XKeySynthesizer&) = delete;
    XKeySynthesizer& operator=(const XKeySynthesizer&) = delete;

    ~XKeySynthesizer() override {
        // Never leave a key pressed behind: a stuck Control would turn every later key into a shortcut.
        for (KeyCode code : m_held) {
            XTestFakeKeyEvent(m_display.get(), code, False, CurrentTime);
        }
        // m_display is destroyed only after this body, so the connection is still open for these
        // requests.
        XSync(m_display.get(), False);
    }

    Result<void> press_paste_modifier() override { return press(XK_Control_L); }
    Result<void> release_paste_modifier() override { return release(XK_Control_L); }
    Result<void> click_v() override {
        if (auto pressed = press(XK_v); !pressed) {
            return pressed;
        }
        // If this release fails, the code stays in m_held and the destructor sends the release
        // again.
        return release(XK_v);
    }

private:
    Result<KeyCode> keycode(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(m_display.get(), sym);
        // Xlib answers 0 for a keysym that no key carries; 0 is not a valid key code and must not
        // reach XTest.
        if (code == 0) {
            return std::unexpected(std::string("No key produces \"") + XKeysymToString(sym) +
                                   "\" in the current keyboard layout");
        }
        return code;
    }

    Result<void> press(KeySym sym) {
        const auto code = keycode(sym);
        if (!code) {
            return std::unexpected(code.error());
        }
        // The last argument is a delay in milliseconds, and CurrentTime is 0, so the event is not
        // held back.
        if (XTestFakeKeyEvent(m_display.get(), *code, True, CurrentTime) == 0) {
            return std::unexpected("The X server refused a synthesised key press");
        }
        // Recorded only once the request was accepted, so a press that failed is never released
        // later.
        m_held.push_back(*code);
        // XSync sends the buffered request and waits until the server has processed it, so the
        // caller's next step comes after the key event.
        XSync(m_display.get(), False);
        return {};
    }

    Result<void> release(KeySym sym) {
        const auto code = keycode(sym);
        if (!code) {
            return std::unexpected(code.error());
        }
        if (XTestFakeKeyEvent(m_display.get(), *code, False, CurrentTime) == 0) {
            return std::unexpected("The X server refused a synthesised key release");
        }
        // Removes every entry with this code, so one release also settles a key that was pressed
        // twice.
        std::erase(m_held, *code);
        XSync(m_display.get(), False);
        return {};
    }

    x11::DisplayPtr m_display;
    std::vector<KeyCode> m_held;
};

class XKeySynthesizerFactory final : public core::KeySynthesizerFactory {
public:
    Result<std::unique_ptr<core::KeySynthesizer>> create() override {
        x11::DisplayPtr display = x11::open_display();
        if (!display) {
            return std::unexpected("Unable to open X display");
        }
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        // The call needs all four outputs, but only its return value matters here. On failure the
        // connection closes as display goes out of scope.
        if (XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor) == 0) {
            return std::unexpected("The X server does not allow synthesised key events (no XTest extension)");
        }
        return std::make_unique<XKeySynthesizer>(std::move(display));
    }
};

}  // namespace

std::unique_ptr<core::KeySynthesizerFactory> make_key_synthesizer_factory() {
    return std::make_unique<XKeySynthesizerFactory>();
}

}  // namespace vessly::shell::platform
