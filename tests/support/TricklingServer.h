#pragma once
// A loopback HTTP server that answers a GET with its head at once and then
// sends the body two bytes a second: the remote end of a transfer that
// trickles. A HEAD gets the head alone.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/SilentServer.h"

namespace vantle {

class TricklingServer {
public:
    TricklingServer() : listener_(loopback_listener(64, port_)), thread_([this] { run(); }) {}
    ~TricklingServer() { Stop(); }

    std::string Uri(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Bodies begun so far, waiting at most `bound` for `count`.
    std::size_t Trickling(std::size_t count, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [&] { return trickling_ >= count; });
        return trickling_;
    }

    // Closes every connection and the port: transfers still running fail.
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }

private:
    struct Peer {
        int fd;
        std::string head;
        bool body = false;
    };

    void run() {
        std::vector<Peer> peers;
        auto next_bytes = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const auto& p : peers) fds.push_back({p.fd, static_cast<short>(p.body ? 0 : POLLIN), 0});
            ::poll(fds.data(), fds.size(), 20);
            for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
                peers.push_back({fd, {}});
            for (auto& p : peers) {
                char buffer[4096];
                ssize_t n = 0;
                while (!p.body && (n = ::recv(p.fd, buffer, sizeof buffer, 0)) > 0) p.head.append(buffer, n);
                if (!p.body && n == 0) {
                    ::close(p.fd);
                    p.fd = -1;
                    continue;
                }
                if (p.body || p.head.find("\r\n\r\n") == std::string::npos) continue;
                const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n";
                ::send(p.fd, head.data(), head.size(), MSG_NOSIGNAL);
                if (p.head.rfind("HEAD ", 0) == 0) {
                    p.head.clear();  // the next request may follow
                    continue;
                }
                p.body = true;
                std::lock_guard lock(mutex_);
                ++trickling_;
                changed_.notify_all();
            }
            std::erase_if(peers, [](const Peer& p) { return p.fd < 0; });
            if (std::chrono::steady_clock::now() < next_bytes) continue;
            next_bytes += std::chrono::milliseconds(1000);
            for (const auto& p : peers)
                if (p.body) ::send(p.fd, "xx", 2, MSG_NOSIGNAL);
        }
        for (const auto& p : peers) ::close(p.fd);
    }

    int port_ = 0;  // before the listener, which sets it
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t trickling_ = 0;
    std::thread thread_;
};

}  // namespace vantle
