#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for the download tests. Each connection gets one scripted
// response, then the server closes it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vessly::test {

struct ScriptedResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length header: the body's size unless overridden; none when false.
    bool send_length = true;
    std::optional<std::uint64_t> declared_length;
    // Stalls before the head, or after this many body bytes, until the server stops.
    bool stall_before_head = false;
    std::size_t stall_after = std::numeric_limits<std::size_t>::max();
    // Closes the connection after this many body bytes.
    std::size_t cut_after = std::numeric_limits<std::size_t>::max();
    // Body bytes per write, with a short pause between writes when pause is set.
    std::size_t chunk = 16384;
    std::chrono::milliseconds pause{0};
};

class HttpServer {
public:
    using Handler = std::function<ScriptedResponse(const std::string& path)>;

    explicit HttpServer(Handler handler);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] std::string url(const std::string& path) const;
    [[nodiscard]] std::vector<std::string> requested_paths();
    // Releases every stalled response at once (they then close their connections).
    void release_stalls();

private:
    void accept_loop();
    void serve(int fd);
    bool stall();

    Handler m_handler;
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_released_cv;
    bool m_released = false;
    std::vector<std::string> m_paths;
    std::vector<int> m_open_fds;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

}  // namespace vessly::test
