#pragma once
// A loopback server that takes every connection and never sends a byte: the
// remote end of a transfer that stalls.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantle {

// A non-blocking listening socket on a free loopback port, and the port.
inline int loopback_listener(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        ADD_FAILURE() << "no loopback listener";
    port = ntohs(address.sin_port);
    return fd;
}

class SilentServer {
public:
    SilentServer() { listener_ = loopback_listener(8, port_); }
    ~SilentServer() {
        for (int fd : taken_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    std::string Uri(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Takes what has connected so far, waiting at most `bound` for `count`.
    std::size_t Accepted(std::size_t count = 0, std::chrono::milliseconds bound = std::chrono::milliseconds(0)) {
        const auto limit = std::chrono::steady_clock::now() + bound;
        for (;;) {
            for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) taken_.push_back(fd);
            if (taken_.size() >= count || std::chrono::steady_clock::now() >= limit) return taken_.size();
            pollfd p{listener_, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> taken_;
};

}  // namespace vantle
