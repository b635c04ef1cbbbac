// The clipboard watcher on X11: XFixes tells us whenever CLIPBOARD gets a new owner, so the watcher
// thread sleeps in poll() until something happens and never wakes up on its own. For each change it
// asks the owner's targets (for the secret mark), names the application in front, and reads the text
// itself on its own connection, large transfers (INCR) included, never beyond the byte limit.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <vector>

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>

#include "platform/linux/x11_util.hpp"
#include "platform/platform.hpp"

namespace vessly::shell::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the owner may take to list its targets. Owners answer in a few milliseconds and a busy
// toolkit owner was measured at 200 ms; one that takes longer than this counts as secret (the copy
// is not read), because a password manager's mark must never be missed.
constexpr auto kTargetsTimeout = 1000ms;
// How long the owner may take to send the text, and each piece of a large transfer.
constexpr auto kDataTimeout = 2000ms;
// A target list longer than this is not a real one.
constexpr unsigned long kMaxTargetsBytes = 64 * 1024;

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

struct Atoms {
    Atom clipboard = None;
    Atom targets = None;
    Atom hint = None;
    Atom utf8 = None;
    Atom text_plain_utf8 = None;
    Atom incr = None;
    Atom property = None;

    explicit Atoms(Display* dpy)
        : clipboard(XInternAtom(dpy, "CLIPBOARD", False)),
          targets(XInternAtom(dpy, "TARGETS", False)),
          hint(XInternAtom(dpy, "x-kde-passwordManagerHint", False)),
          utf8(XInternAtom(dpy, "UTF8_STRING", False)),
          text_plain_utf8(XInternAtom(dpy, "text/plain;charset=utf-8", False)),
          incr(XInternAtom(dpy, "INCR", False)),
          property(XInternAtom(dpy, "VESSLY_SELECTION", False)) {}
};

// The X server gives each client a range of resource ids: a window whose id lies in the range of
// the toolkit's connection belongs to this process (the toolkit's clipboard window among them).
struct ClientRange {
    XID base = 0;
    XID mask = 0;
    [[nodiscard]] bool contains(XID id) const noexcept { return mask != 0 && (id & ~mask) == base; }
};

struct Predicate {
    std::function<bool(const XEvent&)> test;
};

Bool matches(Display* /*display*/, XEvent* event, XPointer arg) {
    return static_cast<Bool>(reinterpret_cast<const Predicate*>(arg)->test(*event));
}

// Takes the first queued event that passes test, waiting until the deadline. Other events stay queued.
bool wait_for_event(Display* dpy, const std::function<bool(const XEvent&)>& test, Clock::time_point deadline,
                    XEvent& out) {
    Predicate predicate{test};
    while (XCheckIfEvent(dpy, &out, matches, reinterpret_cast<XPointer>(&predicate)) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    }
    return true;
}

// The bytes of a property, read in one go (and deleted unless keep). None when it is gone.
std::optional<std::string> take_property(Display* dpy, Window window, Atom property, unsigned long bytes, Atom& type,
                                         int& format, bool keep = false) {
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(dpy, window, property, 0, static_cast<long>((bytes + 3) / 4), keep ? False : True,
                                          AnyPropertyType, &type, &format, &count, &remaining, &raw);
    x11::XPtr<unsigned char> data(raw);
    if (status != Success || !data || type == None) {
        return std::nullopt;
    }
    // Xlib hands 32-bit items back as longs.
    const std::size_t item = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    return std::string(reinterpret_cast<const char*>(data.get()), count * item);
}

// The size in bytes of a property and its type, without reading it.
bool property_size(Display* dpy, Window window, Atom property, unsigned long& bytes, Atom& type, int& format) {
    unsigned long count = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(dpy, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                          &bytes, &raw);
    x11::XPtr<unsigned char> data(raw);
    return status == Success && type != None;
}

// One conversion request. It gets an unmapped window of its own, so only the answer to this very
// request can land there (a late answer to an earlier one was addressed to a window that no longer
// exists), and destroying the window cuts off a transfer we stopped reading.
class Request {
public:
    enum class Outcome { Answered, Refused, TimedOut };

    Request(Display* dpy, const Atoms& atoms, Atom target, Time time)
        : m_dpy(dpy), m_atoms(atoms), m_target(target), m_time(time) {
        m_window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(dpy, m_window, PropertyChangeMask);
        XConvertSelection(dpy, atoms.clipboard, target, atoms.property, m_window, time);
        XFlush(dpy);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() {
        XDestroyWindow(m_dpy, m_window);
        XFlush(m_dpy);
    }

    Outcome wait(std::chrono::milliseconds timeout) {
        XEvent event{};
        const bool answered = wait_for_event(
            m_dpy,
            [&](const XEvent& e) {
                if (e.type != SelectionNotify) return false;
                const XSelectionEvent& s = e.xselection;
                // Owners echo the request's time; a few answer CurrentTime.
                return s.requestor == m_window && s.selection == m_atoms.clipboard && s.target == m_target &&
                       (s.property == m_atoms.property || s.property == None) &&
                       (s.time == m_time || s.time == CurrentTime);
            },
            Clock::now() + timeout, event);
        if (!answered) return Outcome::TimedOut;
        return event.xselection.property == None ? Outcome::Refused : Outcome::Answered;
    }

    // The answer's bytes when it fits in max_bytes (a large transfer is read piece by piece).
    core::ClipboardRead read(std::uint64_t max_bytes, Atom& type) {
        using Kind = core::ClipboardRead::Kind;
        core::ClipboardRead result;
        unsigned long bytes = 0;
        int format = 0;
        if (!property_size(m_dpy, m_window, m_atoms.property, bytes, type, format)) {
            result.kind = Kind::Failed;
            result.error = "the clipboard's owner sent nothing";
            return result;
        }
        if (type != m_atoms.incr) {
            if (bytes > max_bytes) {
                XDeleteProperty(m_dpy, m_window, m_atoms.property);
                result.kind = Kind::TooLarge;
                result.byte_size = bytes;
                return result;
            }
            auto data = take_property(m_dpy, m_window, m_atoms.property, bytes, type, format);
            if (!data) {
                result.kind = Kind::Failed;
                result.error = "the clipboard's owner sent nothing";
                return result;
            }
            result.kind = Kind::Text;
            result.text = std::move(*data);
            return result;
        }
        return read_incremental(max_bytes, type);
    }

private:
    core::ClipboardRead read_incremental(std::uint64_t max_bytes, Atom& type) {
        using Kind = core::ClipboardRead::Kind;
        core::ClipboardRead result;
        int format = 0;
        // The INCR property holds a lower bound of the size; deleting it asks for the first piece.
        Atom incr_type = None;
        const auto announced =
            take_property(m_dpy, m_window, m_atoms.property, sizeof(std::uint32_t), incr_type, format, true);
        std::uint64_t lower_bound = 0;
        if (announced && format == 32 && announced->size() >= sizeof(long)) {
            lower_bound = static_cast<std::uint32_t>(*reinterpret_cast<const unsigned long*>(announced->data()));
        }
        if (lower_bound > max_bytes) {
            // Stop before the first piece: the window goes with this request, and the owner's
            // transfer with it.
            result.kind = Kind::TooLarge;
            result.byte_size = lower_bound;
            return result;
        }
        XDeleteProperty(m_dpy, m_window, m_atoms.property);
        XFlush(m_dpy);
        std::string text;
        while (true) {
            XEvent event{};
            const bool piece = wait_for_event(
                m_dpy,
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == m_window &&
                           e.xproperty.atom == m_atoms.property && e.xproperty.state == PropertyNewValue;
                },
                Clock::now() + kDataTimeout, event);
            if (!piece) {
                result.kind = Kind::Failed;
                result.error = "the clipboard's owner stopped sending";
                return result;
            }
            unsigned long bytes = 0;
            if (!property_size(m_dpy, m_window, m_atoms.property, bytes, type, format)) {
                continue;
            }
            if (bytes == 0) {
                XDeleteProperty(m_dpy, m_window, m_atoms.property);
                break;
            }
            if (text.size() + bytes > max_bytes) {
                XDeleteProperty(m_dpy, m_window, m_atoms.property);
                result.kind = Kind::TooLarge;
                if (lower_bound > text.size() + bytes) result.byte_size = lower_bound;
                return result;
            }
            auto data = take_property(m_dpy, m_window, m_atoms.property, bytes, type, format);
            if (data) text += *data;
            XFlush(m_dpy);
        }
        result.kind = Kind::Text;
        result.text = std::move(text);
        return result;
    }

    Display* m_dpy;
    const Atoms& m_atoms;
    Atom m_target;
    Time m_time;
    Window m_window = None;
};

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// Reads the text of one change, in the best text form its owner listed.
class TextReader final : public core::ClipboardReader {
public:
    TextReader(Display* dpy, const Atoms& atoms, Time time, std::vector<Atom> targets)
        : m_dpy(dpy), m_atoms(atoms), m_time(time), m_targets(std::move(targets)) {}

    core::ClipboardRead read_text(std::uint64_t max_bytes) noexcept override {
        using Kind = core::ClipboardRead::Kind;
        core::ClipboardRead result;
        try {
            const auto offered = [&](Atom a) { return std::ranges::find(m_targets, a) != m_targets.end(); };
            Atom target = None;
            for (const Atom candidate : {m_atoms.utf8, m_atoms.text_plain_utf8, static_cast<Atom>(XA_STRING)}) {
                if (offered(candidate)) {
                    target = candidate;
                    break;
                }
            }
            if (target == None) {
                result.kind = Kind::NoText;
                return result;
            }
            Request request(m_dpy, m_atoms, target, m_time);
            switch (request.wait(kDataTimeout)) {
                case Request::Outcome::TimedOut:
                    result.kind = Kind::Failed;
                    result.error = "the clipboard's owner did not send the text in time";
                    return result;
                case Request::Outcome::Refused:
                    result.kind = Kind::NoText;
                    return result;
                case Request::Outcome::Answered:
                    break;
            }
            Atom type = None;
            result = request.read(max_bytes, type);
            if (result.kind == Kind::Text && type == XA_STRING) {
                result.text = latin1_to_utf8(result.text);
            }
            return result;
        } catch (const std::exception& e) {
            result.kind = Kind::Failed;
            result.error = e.what();
            return result;
        }
    }

private:
    Display* m_dpy;
    const Atoms& m_atoms;
    Time m_time;
    std::vector<Atom> m_targets;
};

class NoReader final : public core::ClipboardReader {
public:
    core::ClipboardRead read_text(std::uint64_t /*max_bytes*/) noexcept override { return {}; }
};

class XClipboardWatcher final : public ClipboardWatcher {
public:
    explicit XClipboardWatcher(ClientRange own) : m_own(own), m_stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    Result<void> run(const Handler& on_change) override {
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
        const Atoms atoms(dpy);
        XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), atoms.clipboard, XFixesSetSelectionOwnerNotifyMask);
        XFlush(dpy);
        auto frontmost = make_frontmost_app();

        const int x_fd = ConnectionNumber(dpy);
        while (true) {
            while (XPending(dpy) > 0) {
                XEvent event{};
                XNextEvent(dpy, &event);
                // Anything else is a late answer to a request we gave up on, or its transfer.
                if (event.type != event_base + XFixesSelectionNotify) {
                    continue;
                }
                const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                // No owner: the owner exited and the clipboard is empty, which is no new content.
                if (notify.selection != atoms.clipboard || notify.owner == None) {
                    continue;
                }
                handle_change(dpy, atoms, notify, *frontmost, on_change);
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
    void handle_change(Display* dpy, const Atoms& atoms, const XFixesSelectionNotifyEvent& notify,
                       FrontmostApp& frontmost, const Handler& on_change) {
        core::ClipboardOffer offer;
        if (m_own.contains(notify.owner)) {
            offer.own_write = true;
            NoReader none;
            on_change(offer, none);
            return;
        }
        const Time time = notify.selection_timestamp;
        std::vector<Atom> targets;
        offer.secret = secret_mark(dpy, atoms, time, targets);
        if (offer.secret == core::SecretMark::Unmarked) {
            offer.source_app = frontmost.name();
        }
        TextReader reader(dpy, atoms, time, std::move(targets));
        on_change(offer, reader);
    }

    // Password managers mark what they copy with the target x-kde-passwordManagerHint = "secret".
    // Fails closed: an owner that does not list its targets in time, or refuses to, may be one.
    static core::SecretMark secret_mark(Display* dpy, const Atoms& atoms, Time time, std::vector<Atom>& targets) {
        Atom type = None;
        {
            Request request(dpy, atoms, atoms.targets, time);
            if (request.wait(kTargetsTimeout) != Request::Outcome::Answered) {
                return core::SecretMark::Unanswered;
            }
            auto list = request.read(kMaxTargetsBytes, type);
            if (list.kind != core::ClipboardRead::Kind::Text || type != XA_ATOM) {
                return core::SecretMark::Unanswered;
            }
            const std::span<const long> atoms_listed(reinterpret_cast<const long*>(list.text.data()),
                                                     list.text.size() / sizeof(long));
            for (const long atom : atoms_listed) targets.push_back(static_cast<Atom>(atom));
        }
        if (std::ranges::find(targets, atoms.hint) == targets.end()) {
            return core::SecretMark::Unmarked;
        }
        Request request(dpy, atoms, atoms.hint, time);
        if (request.wait(kTargetsTimeout) != Request::Outcome::Answered) {
            // The owner advertises the mark but does not say its value: keep on the safe side.
            return core::SecretMark::Marked;
        }
        auto value = request.read(256, type);
        std::string_view text(value.text);
        while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) {
            text.remove_suffix(1);
        }
        return value.kind != core::ClipboardRead::Kind::Text || text == "secret" ? core::SecretMark::Marked
                                                                                 : core::SecretMark::Unmarked;
    }

    ClientRange m_own;
    FdCloser m_stop_fd;
    std::atomic<bool> m_stopped{false};
};

}  // namespace

std::unique_ptr<ClipboardWatcher> make_clipboard_watcher() {
    ClientRange own;
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        const auto range = x11::resource_range(gdk_x11_display_get_xdisplay(display));
        own = {range.first, range.second};
    }
    return std::make_unique<XClipboardWatcher>(own);
}

}  // namespace vessly::shell::platform
