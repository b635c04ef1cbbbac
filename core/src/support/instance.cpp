/*
 * Keeps one running program per runtime directory and lets other processes send it one-line
 * commands. The running side takes an exclusive lock with claim_instance and then listens on a
 * Unix socket beside the lock file; send_control_request connects to that socket, writes a line
 * and waits for a line back. The lock, not the socket file, decides who is running, because a
 * socket file outlives its process. Parsing and formatting of requests are two directions of the
 * same text and have to change together.
 */
#include "vessly/core/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vessly::core {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "control.sock";

std::string system_error(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // An equal size is refused as well, since the terminating zero needs a byte: with the 108
    // bytes Linux gives sun_path, the longest path is 107.
    if (text.size() >= sizeof(address.sun_path)) {
        return std::unexpected("control socket path too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool valid_clip_id(std::string_view id) noexcept {
    constexpr std::string_view prefix = "clip_";
    // The prefix and twelve lowercase hexadecimal digits make 17 characters, as in
    // clip_0123456789ab; uppercase digits are refused.
    if (id.size() != prefix.size() + 12 || !id.starts_with(prefix)) return false;
    for (char c : id.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        // The source is left at -1, so its destructor closes nothing and each descriptor has one
        // owner.
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
}

Result<std::filesystem::path> runtime_dir() {
    std::filesystem::path dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && *xdg == '/') {
        dir = std::filesystem::path(xdg) / "vessly";
    } else {
        // Without a session's runtime directory, a private one in /tmp; others may have created
        // that name first, so it is used only when it is ours and closed to everyone else.
        dir = std::filesystem::path("/tmp") / ("vessly-" + std::to_string(::getuid()));
    }
    // Creates one level only; the parent has to exist. An existing directory passes here and is
    // judged by the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(system_error("unable to create " + dir.string(), errno));
    }
    struct stat info{};
    // lstat does not follow a symbolic link, so a link under this name fails the directory test
    // even if it points to a directory.
    if (::lstat(dir.c_str(), &info) != 0) {
        return std::unexpected(system_error("unable to inspect " + dir.string(), errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected("unsafe runtime directory " + dir.string() + ": not a directory");
    }
    if (info.st_uid != ::getuid()) {
        return std::unexpected("unsafe runtime directory " + dir.string() + ": owned by another user");
    }
    // Masks the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is refused.
    // The mode is not repaired here.
    if ((info.st_mode & 077) != 0) {
        return std::unexpected("unsafe runtime directory " + dir.string() + ": open to other users");
    }
    return dir;
}

// Has three outcomes: an error, an empty optional when another process holds the lock, or a filled
// claim. The caller has to keep the claim for as long as it runs, because closing the lock
// descriptor gives up the lock.
Result<std::optional<InstanceClaim>> claim_instance(const std::filesystem::path& dir) {
    InstanceClaim claim;
    const auto lock_path = dir / kLockName;
    // O_CLOEXEC matters for the lock itself: flock belongs to the open file, so a child program
    // that inherited the descriptor could hold the lock after this process ended.
    claim.lock = UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!claim.lock) return std::unexpected(system_error("unable to open " + lock_path.string(), errno));
    if (::flock(claim.lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<InstanceClaim>();
        return std::unexpected(system_error("unable to lock " + lock_path.string(), errno));
    }

    // The lock is ours, so any socket file left here belongs to a program that has ended.
    claim.socket_path = dir / kSocketName;
    auto address = socket_address(claim.socket_path);
    if (!address) return std::unexpected(address.error());
    // bind fails if the name exists, so an old socket file has to go first. A missing one is the
    // normal case. Doing this before taking the lock would cut off a running instance.
    if (::unlink(claim.socket_path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(system_error("unable to remove " + claim.socket_path.string(), errno));
    }
    claim.listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!claim.listener) return std::unexpected(system_error("unable to create the control socket", errno));
    // Created owner-only from the start: no moment exists in which another user could connect.
    const mode_t old_mask = ::umask(0177);
    // The mask 0177 leaves at most 0600 on the socket file. It applies to the whole process, so
    // files that other threads create before it is restored are affected too.
    const int bound = ::bind(claim.listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    const int bind_error = errno;
    ::umask(old_mask);
    if (bound != 0) return std::unexpected(system_error("unable to bind " + claim.socket_path.string(), bind_error));
    if (::listen(claim.listener.get(), 8) != 0) {
        return std::unexpected(system_error("unable to listen on " + claim.socket_path.string(), errno));
    }
    return std::optional<InstanceClaim>(std::move(claim));
}

// Words have to match exactly, so the caller strips the line end first. Anything else, including
// copy with a malformed id, gives an empty optional.
std::optional<ControlRequest> parse_control_request(std::string_view line) noexcept {
    if (line == "toggle") return ControlRequest{ControlRequest::Verb::Toggle, {}};
    if (line == "show") return ControlRequest{ControlRequest::Verb::Show, {}};
    if (line == "hide") return ControlRequest{ControlRequest::Verb::Hide, {}};
    if (line == "quit") return ControlRequest{ControlRequest::Verb::Quit, {}};
    constexpr std::string_view copy = "copy ";
    if (line.starts_with(copy) && valid_clip_id(line.substr(copy.size()))) {
        try {
            return ControlRequest{ControlRequest::Verb::Copy, std::string(line.substr(copy.size()))};
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The text carries no line end; send_control_request adds it.
std::string format_control_request(const ControlRequest& request) {
    switch (request.verb) {
    case ControlRequest::Verb::Toggle: return "toggle";
    case ControlRequest::Verb::Show: return "show";
    case ControlRequest::Verb::Hide: return "hide";
    case ControlRequest::Verb::Quit: return "quit";
    case ControlRequest::Verb::Copy: return "copy " + request.clip_id;
    }
    return {};
}

bool peer_is_same_user(int socket_fd) noexcept {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The kernel supplies these credentials, recorded when the connection was made; the peer does
    // not send them itself. A failed query counts as a different user.
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return length == sizeof(credentials) && credentials.uid == ::getuid();
}

// The timeout covers only the wait for the answer: its clock starts once the whole request is
// sent.
Result<void> send_control_request(const std::filesystem::path& dir, const ControlRequest& request,
                                  std::chrono::milliseconds timeout) {
    auto address = socket_address(dir / kSocketName);
    if (!address) return std::unexpected(address.error());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(system_error("unable to create a socket", errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        // Either no socket file exists or one is left with nobody listening; both mean that no
        // instance is running.
        if (errno == ENOENT || errno == ECONNREFUSED) return std::unexpected(std::string(kNotRunningText));
        return std::unexpected(system_error("unable to reach Vessly", errno));
    }
    const std::string line = format_control_request(request) + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // One call may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error("unable to reach Vessly", errno));
        }
        sent += static_cast<std::size_t>(n);
    }

    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (answer.find('\n') == std::string::npos && answer.size() < 4096) {
        // Worked out anew each round, so interruptions and answers arriving in pieces do not
        // extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string("Vessly did not answer"));
        pollfd waiting{fd.get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error("unable to read Vessly's answer", errno));
        }
        // Goes back to the deadline check, which reports the timeout.
        if (ready == 0) continue;
        char buffer[512];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error("unable to read Vessly's answer", errno));
        }
        if (n == 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = answer.find('\n');
    if (end == std::string::npos) {
        // A program that quits closes the connection as it ends; the request did its work.
        if (request.verb == ControlRequest::Verb::Quit && answer.empty()) return {};
        return std::unexpected(std::string("Vessly ended the connection without an answer"));
    }
    // Drops the line end and whatever came after it.
    answer.resize(end);
    if (answer == "ok") return {};
    constexpr std::string_view error_prefix = "error: ";
    // Only the text after the prefix is passed on: "error: no such clip" becomes "no such clip".
    if (answer.starts_with(error_prefix)) return std::unexpected(answer.substr(error_prefix.size()));
    return std::unexpected("unexpected answer from Vessly: " + answer);
}

}  // namespace vessly::core
