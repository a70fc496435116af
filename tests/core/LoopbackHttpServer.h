#pragma once
// An HTTP server on a free 127.0.0.1 port for the tests of the file cache and
// the telemetry: routes are the test's own, every request line is recorded,
// and a route may hold its reply (bounded) to play a stalled server.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantle::test {

class LoopbackHttpServer {
public:
    // Plain HTTP by default; an httplib::SSLServer makes it HTTPS.
    explicit LoopbackHttpServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                                std::string scheme = "http")
        : server_(std::move(server)), scheme_(std::move(scheme)) {
        server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.method + " " + request.target);
            changed_.notify_all();
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    ~LoopbackHttpServer() { Stop(); }

    httplib::Server& Routes() { return *server_; }

    // Binds and serves on a thread of its own; false when that failed.
    bool Start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() does nothing before the loop runs, so wait for it.
        for (int i = 0; i < 1000 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return server_->is_running();
    }

    void Stop() {
        Release();
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    int Port() const { return port_; }
    std::string Base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

    // "METHOD target" of every request so far, in order of arrival.
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void ClearRequests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    // Called inside a handler: waits until Release, at most `limit`.
    void Hold(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return released_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    bool released_ = false;
};

}  // namespace vantle::test
