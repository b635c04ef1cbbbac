/*
 * Plays scripted HTTP responses over loopback, with one thread for each connection. The
 * constructor listens and starts the accept thread, which hands each socket to serve; that reads
 * the request head, asks the handler for a response and writes it with its stalls, pauses and
 * cuts. m_mutex guards the paths, the open sockets and the release flag.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace vessly::test {
namespace {

// send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return, where SIGPIPE would end the test process.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

HttpServer::HttpServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen_fd, 16) != 0) {
        ::close(m_listen_fd);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
    // Set before the stalls are released, so that a woken stall() returns false and serve sends
    // nothing more.
    m_stopping = true;
    release_stalls();
    ::shutdown(m_listen_fd, SHUT_RDWR);
    // The shutdown above ends a blocked accept4. After this join nothing adds workers, so the list
    // can be walked without the lock.
    m_acceptor.join();
    {
        std::lock_guard lock(m_mutex);
        // Only wakes blocked workers; each one closes its own socket. The lock must be dropped
        // before the joins, because workers need it to finish.
        for (int fd : m_open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : m_workers) worker.join();
    ::close(m_listen_fd);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> HttpServer::requested_paths() {
    std::lock_guard lock(m_mutex);
    return m_paths;
}

void HttpServer::release_stalls() {
    {
        std::lock_guard lock(m_mutex);
        // Never reset, so later stalls pass at once.
        m_released = true;
    }
    m_released_cv.notify_all();
}

bool HttpServer::stall() {
    std::unique_lock lock(m_mutex);
    // Bounded, so a test that forgets to release still ends.
    m_released_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_released; });
    return !m_stopping;
}

void HttpServer::accept_loop() {
    while (!m_stopping) {
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::lock_guard lock(m_mutex);
        m_open_fds.push_back(fd);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpServer::serve(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string path;
    if (auto first_space = request.find(' '); first_space != std::string::npos) {
        auto second_space = request.find(' ', first_space + 1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving substr(4, 2), "/a".
        path = request.substr(first_space + 1, second_space - first_space - 1);
    }
    {
        std::lock_guard lock(m_mutex);
        m_paths.push_back(path);
    }
    ScriptedResponse response = m_handler(path);

    bool ok = true;
    if (response.stall_before_head) ok = stall();
    if (ok) {
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        if (response.send_length) {
            head += "Content-Length: " + std::to_string(response.declared_length.value_or(response.body.size())) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        ok = send_all(fd, head.data(), head.size());
    }
    std::size_t sent = 0;
    while (ok && sent < response.body.size()) {
        if (sent >= response.cut_after) break;
        if (sent >= response.stall_after) {
            ok = stall();
            // Clears the mark so that the stall happens once.
            response.stall_after = std::numeric_limits<std::size_t>::max();
            continue;
        }
        // Ends a piece exactly at the nearest mark: with a body of 100000, chunk 16384 and
        // cut_after 20000, the pieces are 16384 and 3616.
        std::size_t piece = std::min({response.chunk, response.body.size() - sent, response.cut_after - sent,
                                      response.stall_after - sent});
        ok = send_all(fd, response.body.data() + sent, piece);
        sent += piece;
        if (response.pause.count() > 0) std::this_thread::sleep_for(response.pause);
    }
    ::shutdown(fd, SHUT_RDWR);
    // Held across erase and close, so the destructor cannot shut down a descriptor number that has
    // been reused.
    std::lock_guard lock(m_mutex);
    m_open_fds.erase(std::remove(m_open_fds.begin(), m_open_fds.end(), fd), m_open_fds.end());
    ::close(fd);
}

}  // namespace vessly::test
