#pragma once
// Plain loopback sockets for the server tests: free ports, connections, and
// HTTP written by hand for requests a client library would not send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

namespace vantle {

inline int loopback_socket(int port, bool do_connect) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int r = do_connect ? ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address))
                       : ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A port nothing listens on right now.
inline int free_port() {
    int fd = loopback_socket(0, false);
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool accepts_connections(int port) {
    int fd = loopback_socket(port, true);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Waits (bounded) until the port takes connections.
inline bool wait_listening(int port) {
    for (int i = 0; i < 1000; ++i) {
        if (accepts_connections(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Binds the port on loopback as a restarted server would (address reuse) and
// listens: true when nothing else listens there.
inline bool port_is_free(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

// Waits (bounded) until the peer closes the connection; what it sends
// meanwhile is read and dropped. True when it closed.
inline bool closed_by_peer(int fd, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

struct RawReply {
    int status = 0;
    std::multimap<std::string, std::string> headers;
    std::string body;
    bool Has(const std::string& name) const { return headers.count(name) > 0; }
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Sends the bytes and reads one reply: up to its Content-Length, else until
// the server closes (bounded by a receive timeout); only the head when asked.
inline RawReply raw_request(int port, const std::string& bytes, bool head_only = false, int receive_seconds = 20) {
    RawReply reply;
    int fd = loopback_socket(port, true);
    if (fd < 0) return reply;
    timeval timeout{receive_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string text;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    std::size_t expected = std::string::npos;
    for (;;) {
        if (head_end != std::string::npos &&
            (head_only || (expected != std::string::npos && text.size() >= head_end + 4 + expected)))
            break;
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (head_end == std::string::npos && (head_end = text.find("\r\n\r\n")) != std::string::npos) {
            auto at = text.find("\r\nContent-Length: ");
            if (at != std::string::npos && at < head_end) expected = std::stoul(text.substr(at + 18));
        }
    }
    ::close(fd);
    if (head_end == std::string::npos) return reply;
    reply.body = text.substr(head_end + 4);
    std::size_t line_start = text.find("\r\n") + 2;
    if (text.compare(0, 9, "HTTP/1.1 ") == 0 || text.compare(0, 9, "HTTP/1.0 ") == 0)
        reply.status = std::stoi(text.substr(9, 3));
    while (line_start < head_end) {
        auto line_end = text.find("\r\n", line_start);
        std::string line = text.substr(line_start, line_end - line_start);
        auto colon = line.find(": ");
        if (colon != std::string::npos) reply.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
        line_start = line_end + 2;
    }
    return reply;
}

}  // namespace vantle
