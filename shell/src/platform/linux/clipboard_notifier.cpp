// The clipboard change notifier on X11: XFixes tells us whenever CLIPBOARD gets a new owner, so the
// watcher thread sleeps in poll() until something happens and never wakes up on its own.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <span>

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include "platform/linux/x11_util.hpp"
#include "platform/platform.hpp"

namespace vessly::shell::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long the clipboard's owner may take to list its targets before the change is forwarded
// without the secret check. Owners answer in a few milliseconds.
constexpr auto kOwnerAnswerTimeout = std::chrono::milliseconds(150);

class FdCloser {
public:
    explicit FdCloser(int fd) noexcept : m_fd(fd) {}
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    ~FdCloser() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    [[nodiscard]] int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

struct SelectionWait {
    Window window;
};

Bool is_selection_notify(Display* /*display*/, XEvent* event, XPointer arg) {
    const auto* wait = reinterpret_cast<const SelectionWait*>(arg);
    return static_cast<Bool>(event->type == SelectionNotify && event->xselection.requestor == wait->window);
}

class XClipboardNotifier final : public ClipboardNotifier {
public:
    XClipboardNotifier() : m_stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    Result<void> run(const std::function<void()>& on_change) override {
        x11::DisplayPtr display = x11::open_display();
        if (!display) {
            return std::unexpected("Unable to open X display");
        }
        Display* dpy = display.get();
        int event_base = 0;
        int error_base = 0;
        if (XFixesQueryExtension(dpy, &event_base, &error_base) == 0) {
            return std::unexpected("The X server has no XFixes extension");
        }
        const Window root = DefaultRootWindow(dpy);
        m_clipboard = XInternAtom(dpy, "CLIPBOARD", False);
        m_targets = XInternAtom(dpy, "TARGETS", False);
        m_hint = XInternAtom(dpy, "x-kde-passwordManagerHint", False);
        m_property = XInternAtom(dpy, "VESSLY_SELECTION", False);
        // An unmapped window that receives the owner's answers to our conversion requests.
        m_window = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
        XFixesSelectSelectionInput(dpy, root, m_clipboard, XFixesSetSelectionOwnerNotifyMask);
        XFlush(dpy);

        const int x_fd = ConnectionNumber(dpy);
        while (true) {
            while (XPending(dpy) > 0) {
                XEvent event{};
                XNextEvent(dpy, &event);
                if (event.type != event_base + XFixesSelectionNotify) {
                    continue;
                }
                const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                if (notify.selection != m_clipboard) {
                    continue;
                }
                if (notify.owner != None && is_marked_secret(dpy, notify.selection_timestamp)) {
                    continue;
                }
                on_change();
            }
            std::array<pollfd, 2> fds{{{x_fd, POLLIN, 0}, {m_stop_fd.get(), POLLIN, 0}}};
            const int ready = ::poll(fds.data(), fds.size(), -1);
            if (ready < 0 && errno != EINTR) {
                return std::unexpected(std::string("poll failed: ") + std::strerror(errno));
            }
            if ((fds[1].revents & POLLIN) != 0 || m_stopped.load()) {
                return {};
            }
            if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
                return std::unexpected("The X connection was closed");
            }
        }
    }

    void stop() noexcept override {
        m_stopped.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_stop_fd.get(), &one, sizeof one);
    }

private:
    // Asks the owner for one conversion and waits (bounded) for its answer; the property's bytes
    // when it delivered some.
    std::optional<std::string> convert(Display* dpy, Atom target, Atom type_wanted, Time time) {
        XDeleteProperty(dpy, m_window, m_property);
        XConvertSelection(dpy, m_clipboard, target, m_property, m_window, time);
        XFlush(dpy);
        const auto deadline = Clock::now() + kOwnerAnswerTimeout;
        SelectionWait wait{m_window};
        XEvent event{};
        while (XCheckIfEvent(dpy, &event, is_selection_notify, reinterpret_cast<XPointer>(&wait)) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 10)));
        }
        if (event.xselection.property == None) {
            return std::nullopt;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* raw = nullptr;
        const int status = XGetWindowProperty(dpy, m_window, m_property, 0, 4096, True, AnyPropertyType, &type,
                                              &format, &count, &remaining, &raw);
        x11::XPtr<unsigned char> data(raw);
        if (status != Success || !data || (type_wanted != AnyPropertyType && type != type_wanted)) {
            return std::nullopt;
        }
        if (format == 32) {
            // Xlib hands 32-bit items back as longs.
            return std::string(reinterpret_cast<const char*>(data.get()), count * sizeof(long));
        }
        return std::string(reinterpret_cast<const char*>(data.get()), count * static_cast<unsigned long>(format / 8));
    }

    // Password managers mark what they copy with the target x-kde-passwordManagerHint = "secret";
    // such content must never reach the history.
    bool is_marked_secret(Display* dpy, Time time) {
        const auto targets = convert(dpy, m_targets, XA_ATOM, time);
        if (!targets) {
            return false;
        }
        const std::span<const long> atoms(reinterpret_cast<const long*>(targets->data()), targets->size() / sizeof(long));
        const bool has_hint = std::ranges::any_of(atoms, [&](long atom) { return static_cast<Atom>(atom) == m_hint; });
        if (!has_hint) {
            return false;
        }
        const auto value = convert(dpy, m_hint, AnyPropertyType, time);
        if (!value) {
            // The owner advertises the hint but does not answer it: keep on the safe side.
            return true;
        }
        std::string_view text(*value);
        while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) {
            text.remove_suffix(1);
        }
        return text == "secret";
    }

    FdCloser m_stop_fd;
    std::atomic<bool> m_stopped{false};
    Atom m_clipboard = None;
    Atom m_targets = None;
    Atom m_hint = None;
    Atom m_property = None;
    Window m_window = None;
};

}  // namespace

std::unique_ptr<ClipboardNotifier> make_clipboard_notifier() {
    return std::make_unique<XClipboardNotifier>();
}

}  // namespace vessly::shell::platform
