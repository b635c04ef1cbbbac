// Measures the running program from outside, as another application would. Built by app_bench.sh.
//   app_probe copies N DB   - N copies by this client; for each, the time until its clip is in DB
//   app_probe firstcopy DB  - run right after starting the program: offers a new copy every 20 ms
//                             until one is in DB; the time from this probe's start until then
//   app_probe hotkey N      - N presses of Super+Shift+V; the time until the panel is mapped and
//                             until it has the focus (each press is followed by one that hides it)
//   app_probe ping STOPFILE - pings the panel window (_NET_WM_PING, which the toolkit answers from
//                             its main loop) every 5 ms until STOPFILE exists, each after the
//                             answer to the one before; the answer times show how long the main
//                             loop could not react
// Prints one summary line per figure: median, p95, mean and max in milliseconds.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void summary(const char* what, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    std::printf("%-28s n=%zu median=%.1f ms p95=%.1f ms mean=%.1f ms max=%.1f ms\n", what, values.size(), at(0.5),
                at(0.95), mean, values.back());
}

struct Owner {
    Display* dpy;
    Window win;
    Atom clipboard, targets, utf8;
    std::string text;

    void serve(const XSelectionRequestEvent& req) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = req.display;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        reply.property = req.property != None ? req.property : req.target;
        if (req.target == targets) {
            Atom offered[] = {targets, utf8, XA_STRING};
            XChangeProperty(dpy, req.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), 3);
        } else if (req.target == utf8 || req.target == XA_STRING) {
            XChangeProperty(dpy, req.requestor, reply.property, req.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        } else {
            reply.property = None;
        }
        XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(dpy);
    }

    void pump(int timeout_ms) {
        XFlush(dpy);
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == SelectionRequest) {
                serve(ev.xselectionrequest);
            }
        }
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, timeout_ms);
    }
};

int copies(int n, const char* db_path) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        return 1;
    }
    Owner owner{dpy, XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0),
                XInternAtom(dpy, "CLIPBOARD", False), XInternAtom(dpy, "TARGETS", False),
                XInternAtom(dpy, "UTF8_STRING", False), {}};
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", db_path);
        return 1;
    }
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* stmt = nullptr;
    // Among the newest rows only: a new clip is appended, and a scan of a long history's every body
    // would take longer than the save it waits for, on the same cores.
    sqlite3_prepare_v2(db,
                       "select 1 from objects where rowid > (select max(rowid) from objects) - 64 and "
                       "collection='clips' and json_extract(body,'$.content')=?1",
                       -1, &stmt, nullptr);
    std::vector<double> latencies;
    const long tag = static_cast<long>(std::chrono::system_clock::now().time_since_epoch().count() % 1000000007);
    for (int i = 0; i < n; ++i) {
        owner.text = "bench copy " + std::to_string(tag) + " " + std::to_string(i);
        const auto t0 = Clock::now();
        XSetSelectionOwner(dpy, owner.clipboard, owner.win, CurrentTime);
        bool stored = false;
        while (!stored && ms_since(t0) < 5000) {
            owner.pump(1);
            sqlite3_reset(stmt);
            sqlite3_bind_text(stmt, 1, owner.text.c_str(), -1, SQLITE_TRANSIENT);
            stored = sqlite3_step(stmt) == SQLITE_ROW;
        }
        if (!stored) {
            std::fprintf(stderr, "copy %d was not stored within 5 s\n", i);
            continue;
        }
        latencies.push_back(ms_since(t0));
        // Let the program finish with this copy (its page reads the text once more at most).
        const auto settle = Clock::now();
        while (ms_since(settle) < 20) {
            owner.pump(5);
        }
    }
    summary("copy-to-stored", latencies);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return latencies.size() == static_cast<std::size_t>(n) ? 0 : 1;
}

Window find_panel(Display* dpy) {
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> stack{DefaultRootWindow(dpy)};
    while (!stack.empty()) {
        const Window w = stack.back();
        stack.pop_back();
        XClassHint hint{};
        if (XGetClassHint(dpy, w, &hint) != 0) {
            const bool ours = hint.res_name != nullptr && std::strcmp(hint.res_name, "vessly") == 0;
            XFree(hint.res_name);
            XFree(hint.res_class);
            XWindowAttributes attr{};
            if (ours && XGetWindowAttributes(dpy, w, &attr) != 0 && attr.width == 520 && attr.height == 480) {
                return w;
            }
        }
        if (XQueryTree(dpy, w, &root_return, &parent, &children, &count) != 0) {
            stack.insert(stack.end(), children, children + count);
            XFree(children);
        }
    }
    return None;
}

bool viewable(Display* dpy, Window w) {
    XWindowAttributes attr{};
    return XGetWindowAttributes(dpy, w, &attr) != 0 && attr.map_state == IsViewable;
}

// The toolkit puts the focus on a child of its top-level window, so climb from the focus window.
bool focused(Display* dpy, Window w) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    for (int depth = 0; depth < 32 && focus != None && focus != PointerRoot; ++depth) {
        if (focus == w) {
            return true;
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy, focus, &root, &parent, &children, &count) == 0) {
            return false;
        }
        XFree(children);
        if (parent == root) {
            return false;
        }
        focus = parent;
    }
    return false;
}

void press_hotkey(Display* dpy) {
    const KeyCode super = XKeysymToKeycode(dpy, XK_Super_L);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    const KeyCode v = XKeysymToKeycode(dpy, XK_v);
    XTestFakeKeyEvent(dpy, super, True, CurrentTime);
    XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, v, True, CurrentTime);
    XTestFakeKeyEvent(dpy, v, False, CurrentTime);
    XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    XTestFakeKeyEvent(dpy, super, False, CurrentTime);
    XFlush(dpy);
}

template <class F>
bool wait_until(F condition, double limit_ms) {
    const auto t0 = Clock::now();
    while (!condition()) {
        if (ms_since(t0) > limit_ms) {
            return false;
        }
        poll(nullptr, 0, 1);
    }
    return true;
}

int hotkey(int n) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        return 1;
    }
    const Window panel = find_panel(dpy);
    if (panel == None) {
        std::fprintf(stderr, "no panel window\n");
        return 1;
    }
    std::vector<double> mapped;
    std::vector<double> focus;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        press_hotkey(dpy);
        if (!wait_until([&] { return viewable(dpy, panel); }, 5000)) {
            std::fprintf(stderr, "press %d: the panel was not shown\n", i);
            return 1;
        }
        mapped.push_back(ms_since(t0));
        if (wait_until([&] { return focused(dpy, panel); }, 5000)) {
            focus.push_back(ms_since(t0));
        }
        poll(nullptr, 0, 150);
        press_hotkey(dpy);
        if (!wait_until([&] { return !viewable(dpy, panel); }, 5000)) {
            std::fprintf(stderr, "press %d: the panel was not hidden\n", i);
            return 1;
        }
        poll(nullptr, 0, 150);
    }
    // The very first show also lays out and paints the page for the first time; report it apart.
    if (!mapped.empty()) {
        std::printf("%-28s %.1f ms\n", "hotkey-to-mapped, first show", mapped.front());
        mapped.erase(mapped.begin());
    }
    if (!focus.empty()) {
        std::printf("%-28s %.1f ms\n", "hotkey-to-focused, first", focus.front());
        focus.erase(focus.begin());
    }
    summary("hotkey-to-mapped, later", mapped);
    summary("hotkey-to-focused, later", focus);
    return 0;
}

int first_copy(const char* db_path) {
    const auto t0 = Clock::now();
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        return 1;
    }
    Owner owner{dpy, XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0),
                XInternAtom(dpy, "CLIPBOARD", False), XInternAtom(dpy, "TARGETS", False),
                XInternAtom(dpy, "UTF8_STRING", False), {}};
    const std::string prefix =
        "first copy " + std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000007) + " ";
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    for (int i = 0; ms_since(t0) < 60'000; ++i) {
        owner.text = prefix + std::to_string(i);
        XSetSelectionOwner(dpy, owner.clipboard, owner.win, CurrentTime);
        const auto offered = Clock::now();
        while (ms_since(offered) < 20) {
            owner.pump(2);
        }
        if (stmt == nullptr) {
            // The program creates the database as it starts.
            if (sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
                sqlite3_prepare_v2(db,
                                   "select 1 from objects where rowid > (select max(rowid) from objects) - 64 "
                                   "and collection='clips' and substr(json_extract(body,'$.content'),1,?2)=?1",
                                   -1, &stmt, nullptr) != SQLITE_OK) {
                sqlite3_close(db);
                db = nullptr;
                stmt = nullptr;
                continue;
            }
            sqlite3_busy_timeout(db, 100);
        }
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, prefix.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 2, static_cast<int>(prefix.size()));
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            std::printf("%-28s %.0f ms (copies offered every 20 ms from the start)\n", "start to first copy stored",
                        ms_since(t0));
            return 0;
        }
    }
    std::printf("start to first copy stored: none within 60 s\n");
    return 1;
}

}  // namespace

int ping(const char* stop_file) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "app_probe: no display\n");
        return 1;
    }
    const Window panel = find_panel(dpy);
    if (panel == None) {
        std::fprintf(stderr, "app_probe: panel window not found\n");
        return 1;
    }
    const Window root = DefaultRootWindow(dpy);
    // The toolkit sends its answer to the root window for whoever listens to its children.
    XSelectInput(dpy, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping_atom = XInternAtom(dpy, "_NET_WM_PING", False);
    std::vector<double> replies;
    long serial = 1;
    while (access(stop_file, F_OK) != 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = panel;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping_atom);
        event.xclient.data.l[1] = serial;  // stands in for the timestamp; echoed back
        event.xclient.data.l[2] = static_cast<long>(panel);
        const auto sent = Clock::now();
        XSendEvent(dpy, panel, False, NoEventMask, &event);
        XFlush(dpy);
        // The last ping is still waited for after STOPFILE appears: a main loop that is blocked
        // at that moment would otherwise go unreported.
        bool answered = false;
        while (!answered && ms_since(sent) < 300'000.0) {
            while (XPending(dpy) > 0) {
                XEvent reply{};
                XNextEvent(dpy, &reply);
                if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                    static_cast<Atom>(reply.xclient.data.l[0]) == ping_atom && reply.xclient.data.l[1] == serial) {
                    answered = true;
                }
            }
            if (!answered) {
                pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
                poll(&fd, 1, 5);
            }
        }
        if (answered) {
            replies.push_back(ms_since(sent));
            if (replies.back() > 50.0) {
                // When the late answer came, in the program log's clock (UTC), to line it up.
                const auto now = std::chrono::system_clock::now();
                const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
                const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
                std::tm utc{};
                gmtime_r(&seconds, &utc);
                std::printf("  %02d:%02d:%02d.%06lld  ping answered after %.1f ms\n", utc.tm_hour, utc.tm_min, utc.tm_sec,
                            static_cast<long long>(micros), replies.back());
            }
        }
        ++serial;
        usleep(5000);
    }
    summary("main loop ping answer", replies);
    XCloseDisplay(dpy);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "ping") == 0) {
        return ping(argv[2]);
    }
    if (argc >= 4 && std::strcmp(argv[1], "copies") == 0) {
        return copies(std::atoi(argv[2]), argv[3]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "firstcopy") == 0) {
        return first_copy(argv[2]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "hotkey") == 0) {
        return hotkey(std::atoi(argv[2]));
    }
    std::fprintf(stderr, "usage: app_probe copies N DB | app_probe firstcopy DB | app_probe hotkey N | app_probe ping STOPFILE\n");
    return 2;
}
