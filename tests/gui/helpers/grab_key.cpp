// Super+Shift+V (the panel's default hotkey) as another program sees it.
//   vessly-test-grab-key          holds a global grab of the combination, as a program using that
//                                 shortcut would; prints "grabbed" and runs until killed
//   vessly-test-grab-key --check  exits 0 when some other client already holds the grab (the
//                                 combination is registered), 1 when it is free

#include <cstdio>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

bool g_refused = false;

int on_error(Display* /*display*/, XErrorEvent* error) {
    if (error->error_code == BadAccess) {
        g_refused = true;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    XSetErrorHandler(on_error);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    const Window root = DefaultRootWindow(display);
    XGrabKey(display, v, Mod4Mask | ShiftMask, root, True, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (check) {
        return g_refused ? 0 : 1;
    }
    if (g_refused) {
        std::fprintf(stderr, "the combination is already grabbed\n");
        return 1;
    }
    std::printf("grabbed\n");
    std::fflush(stdout);
    while (true) {
        XEvent event{};
        XNextEvent(display, &event);
    }
}
