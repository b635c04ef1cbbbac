#pragma once

// One running program per user, and the channel through which the command line drives it.
//
// The running program holds an exclusive flock on "instance.lock" in the runtime directory and
// listens on the Unix socket "control.sock" beside it. The kernel drops the lock when the process
// ends, however it ends, so a crashed program's leftovers never block the next start: the next
// owner of the lock removes the old socket file and binds a new one. The directory is the user's
// alone (0700), the socket 0600, and the listener also checks each peer's uid.
//
// The protocol is one request line and one answer line. Requests are fixed verbs ("toggle",
// "show", "hide", "quit") or "copy " followed by a clip id; anything else is refused. Answers are
// "ok" or "error: " and a message.
// Thread-safety: every function may be called from any thread; the classes are plain owners.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vessly/core/ports.hpp"

namespace vessly::core {

// The answer when no program holds the lock or answers on the socket.
inline constexpr std::string_view kNotRunningText = "Vessly is not running";

// $XDG_RUNTIME_DIR/vessly when XDG_RUNTIME_DIR is an absolute path, else /tmp/vessly-UID. Created
// 0700 when missing; an existing directory must be a real directory owned by this user with no
// access for others. Errors: "unsafe runtime directory {path}: ...", or the system's text.
[[nodiscard]] Result<std::filesystem::path> runtime_dir();

// An owned file descriptor; closed when destroyed.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] explicit operator bool() const noexcept { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The running program's claim: the held lock and the listening socket (non-blocking).
struct InstanceClaim {
    UniqueFd lock;
    UniqueFd listener;
    std::filesystem::path socket_path;
};

// Takes the lock in dir and, when it was free, binds the control socket. Answers none when another
// process holds the lock. Errors: the system's text with what failed.
[[nodiscard]] Result<std::optional<InstanceClaim>> claim_instance(const std::filesystem::path& dir);

struct ControlRequest {
    enum class Verb { Toggle, Show, Hide, Quit, Copy };
    Verb verb = Verb::Show;
    std::string clip_id;  // Copy only

    friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
};

// Reads one request line (without its newline); none for anything but the known verbs and a
// well-formed clip id ("clip_" and 12 lower-case hexadecimal digits).
[[nodiscard]] std::optional<ControlRequest> parse_control_request(std::string_view line) noexcept;
[[nodiscard]] std::string format_control_request(const ControlRequest& request);

// True when the socket's peer runs as this process's user (SO_PEERCRED).
[[nodiscard]] bool peer_is_same_user(int socket_fd) noexcept;

// Sends one request to the program listening in dir and waits up to timeout for its answer.
// Answers nothing on "ok". Errors: kNotRunningText when nobody listens, the program's own error
// text, "Vessly did not answer" on time-out, or the system's text.
[[nodiscard]] Result<void> send_control_request(const std::filesystem::path& dir, const ControlRequest& request,
                                                std::chrono::milliseconds timeout);

}  // namespace vessly::core
