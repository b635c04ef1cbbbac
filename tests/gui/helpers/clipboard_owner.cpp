// Owns CLIPBOARD with a text, the way a password manager does when run with --secret: its targets
// then include x-kde-passwordManagerHint, whose value is "secret". With --delay MS it answers each
// request for its targets only after MS milliseconds, as a busy owner does. Runs until it loses the
// clipboard or is killed. Prints "owned" once it holds the clipboard.
// Usage: vessly-test-clipboard-owner [--secret] [--delay MS] TEXT

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

int main(int argc, char** argv) {
    bool secret = false;
    int arg = 1;
    int delay_ms = 0;
    // The options are accepted in this order only. With "--delay 50 --secret x" two arguments are
    // left after the delay, and the usage text is printed.
    if (arg < argc && std::strcmp(argv[arg], "--secret") == 0) {
        secret = true;
        ++arg;
    }
    // Needs an argument after the option; a lone "--delay" is therefore taken as TEXT.
    if (arg + 1 < argc && std::strcmp(argv[arg], "--delay") == 0) {
        // A value that is not a number becomes 0, which means no delay.
        delay_ms = std::atoi(argv[arg + 1]);
        arg += 2;
    }
    if (arg + 1 != argc) {
        std::fprintf(stderr, "usage: vessly-test-clipboard-owner [--secret] [--delay MS] TEXT\n");
        return 2;
    }
    const std::string text = argv[arg];
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // The window is never mapped. It exists to own the selection and to receive its events.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom hint = XInternAtom(display, "x-kde-passwordManagerHint", False);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    // Setting the owner brings no answer from the server, so it is asked who the owner is. The
    // round trip also means the claim has been processed before "owned" is printed.
    if (XGetSelectionOwner(display, clipboard) != window) {
        std::fprintf(stderr, "could not own the clipboard\n");
        return 1;
    }
    std::printf("owned\n");
    // Output to a pipe is buffered, so without the flush a waiting parent would not see the line.
    std::fflush(stdout);
    while (true) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == SelectionClear) {
            return 0;
        }
        if (event.type != SelectionRequest) {
            continue;
        }
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Older clients may send no property; by X convention the target's name then serves as the
        // property.
        reply.property = request.property != None ? request.property : request.target;
        if (request.target == targets) {
            // The sleep holds up the whole event loop, so requests that arrive meanwhile wait as
            // well.
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            std::vector<Atom> offered{targets, utf8, XA_STRING};
            if (secret) {
                offered.push_back(hint);
            }
            // Xlib expects format 32 data as an array of long, also where long has 64 bits. Atom
            // is an unsigned long, so the vector can be passed as it is.
            XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
        } else if (request.target == utf8 || request.target == XA_STRING) {
            XChangeProperty(display, request.requestor, reply.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        } else if (secret && request.target == hint) {
            static constexpr char kSecret[] = "secret";
            // The length 6 leaves out the terminating zero.
            XChangeProperty(display, request.requestor, reply.property, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(kSecret), 6);
        } else {
            // None tells the requestor that the conversion was refused. The hint target ends here
            // too when --secret was not given.
            reply.property = None;
        }
        // Sent after the property is written, because the requestor reads the property when this
        // event arrives.
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }
}
