// Holds a global grab of Ctrl+Shift+C, as another program using that shortcut would. Prints
// "grabbed" once the grab is in place and runs until killed.

#include <cstdio>

#include <X11/Xlib.h>
#include <X11/keysym.h>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const KeyCode c = XKeysymToKeycode(display, XK_c);
    XGrabKey(display, c, ControlMask | ShiftMask, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    std::printf("grabbed\n");
    std::fflush(stdout);
    while (true) {
        XEvent event{};
        XNextEvent(display, &event);
    }
}
