#include "app/control_listener.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace vessly::shell {
namespace {

// A request line is a verb and at most a clip id.
constexpr std::size_t kMaxRequestLine = 64;

void send_line(int fd, std::string line) noexcept {
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += '\n';
    // The answer is a short line into an empty socket buffer; a peer that went away is no error.
    [[maybe_unused]] const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Reads one line; the peer has a second to send it. Answers none on a longer line or silence.
std::optional<std::string> read_request_line(int fd) {
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string line;
    char c = 0;
    while (line.size() <= kMaxRequestLine) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

}  // namespace

ControlListener::ControlListener(core::InstanceClaim claim) noexcept : m_claim(std::move(claim)) {}

ControlListener::~ControlListener() {
    if (m_source != 0) g_source_remove(m_source);
}

void ControlListener::start(Handler handler) {
    m_handler = std::move(handler);
    if (m_source == 0) {
        m_source = g_unix_fd_add(m_claim.listener.get(), G_IO_IN, &ControlListener::on_readable, this);
    }
}

gboolean ControlListener::on_readable(gint fd, GIOCondition /*condition*/, gpointer self) {
    auto* listener = static_cast<ControlListener*>(self);
    for (;;) {
        core::UniqueFd connection(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) break;
        try {
            listener->serve(std::move(connection));
        } catch (...) {
            // One bad request never ends the listener.
        }
    }
    return G_SOURCE_CONTINUE;
}

void ControlListener::serve(core::UniqueFd connection) {
    // The directory already keeps other users out; the peer's uid is checked all the same.
    if (!core::peer_is_same_user(connection.get())) return;
    const auto line = read_request_line(connection.get());
    const auto request = line ? core::parse_control_request(*line) : std::nullopt;
    if (!request) {
        send_line(connection.get(), "error: unknown request");
        return;
    }
    auto shared = std::make_shared<core::UniqueFd>(std::move(connection));
    m_handler(*request, [shared](core::Result<void> result) {
        send_line(shared->get(), result ? std::string("ok") : "error: " + result.error());
    });
}

std::unique_ptr<ControlListener> become_single_instance() {
    auto dir = core::runtime_dir();
    if (!dir) {
        std::fprintf(stderr, "vessly: warning: %s; running without the single-instance check\n", dir.error().c_str());
        return nullptr;
    }
    // The holder of the lock may be starting (not yet listening) or ending (lock about to go):
    // ask again for a little while before giving up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string last_error;
    while (std::chrono::steady_clock::now() < deadline) {
        auto claim = core::claim_instance(*dir);
        if (!claim) {
            std::fprintf(stderr, "vessly: warning: %s; running without the single-instance check\n",
                         claim.error().c_str());
            return nullptr;
        }
        if (*claim) return std::make_unique<ControlListener>(std::move(**claim));
        auto shown = core::send_control_request(*dir, {core::ControlRequest::Verb::Show, {}},
                                                std::chrono::seconds(10));
        if (shown) {
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(0);
        }
        last_error = shown.error();
        if (last_error != core::kNotRunningText) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "vessly: another instance holds the lock but does not answer: %s\n", last_error.c_str());
    std::fflush(stderr);
    _exit(1);
}

}  // namespace vessly::shell
