// Whether a key combination is taken as a global hotkey by some client of the X server.
//   vessly-test-key-grabbed ctrl+alt+j   exits 0 when another client holds a passive grab of exactly
//                                        this combination on the root window, 1 when it is free,
//                                        2 on bad usage or without a display
//   vessly-test-key-grabbed ctrl+alt+j 3 keeps asking for 3 seconds: exits 0 when the combination was
//                                        held by another client at every try, 1 when it was ever free
// The probe grabs the combination itself for a moment: the server refuses that grab (BadAccess) when
// the combination is already taken. A free combination is released again at once when the probe exits.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <X11/Xlib.h>

namespace {

bool g_refused = false;

int on_error(Display* /*display*/, XErrorEvent* error) {
    if (error->error_code == BadAccess) {
        g_refused = true;
    }
    return 0;
}

// Modifier words as xdotool writes them (super is Mod4; mod3 for a map that moved it); the last part is the key's keysym name.
bool parse(std::string_view text, unsigned& modifiers, std::string& key) {
    modifiers = 0;
    while (true) {
        const std::size_t plus = text.find('+');
        const std::string_view part = text.substr(0, plus);
        if (plus == std::string_view::npos) {
            key = std::string(part);
            return !key.empty();
        }
        if (part == "ctrl" || part == "control") {
            modifiers |= ControlMask;
        } else if (part == "shift") {
            modifiers |= ShiftMask;
        } else if (part == "alt") {
            modifiers |= Mod1Mask;
        } else if (part == "super") {
            modifiers |= Mod4Mask;
        } else if (part == "mod3") {
            modifiers |= Mod3Mask;
        } else {
            return false;
        }
        text.remove_prefix(plus + 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned modifiers = 0;
    std::string key;
    if ((argc != 2 && argc != 3) || !parse(argv[1], modifiers, key)) {
        std::fprintf(stderr, "usage: vessly-test-key-grabbed MODIFIER+...+KEY [SECONDS] (e.g. ctrl+alt+j)\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    const KeySym sym = XStringToKeysym(key.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) {
        std::fprintf(stderr, "unknown key %s\n", key.c_str());
        XCloseDisplay(display);
        return 2;
    }
    XSetErrorHandler(on_error);
    const Window root = DefaultRootWindow(display);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(argc == 3 ? std::atof(argv[2]) : 0.0);
    bool held = true;
    do {
        g_refused = false;
        XGrabKey(display, code, modifiers, root, True, GrabModeAsync, GrabModeAsync);
        XSync(display, False);
        if (!g_refused) {
            // Taken by us for a moment: give it back at once so the holder can take it again.
            XUngrabKey(display, code, modifiers, root);
            XSync(display, False);
            held = false;
        }
    } while (held && std::chrono::steady_clock::now() < until);
    XCloseDisplay(display);
    return held ? 0 : 1;
}
