#include "service_engine/epc/HTTPLibServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "service_engine/epc/LoopbackHost.h"
#include "service_engine/epc/RestRequest.h"
#include "service_engine/epc/ThreadPool.h"

namespace vantle {

namespace {

using Clock = std::chrono::steady_clock;

// Raw bytes a request may take: the limit's body in the smallest chunks the
// framing allows, and the head. Only methods the routes never see (their
// bodies are not read through `serve`) reach it.
constexpr std::size_t kRequestByteLimit = kRestBodyLimit * 8 + (std::size_t{64} << 10);

// Set on the worker when the reply must be the connection's last.
thread_local bool t_close_after_reply = false;

bool closes_connection(int status) { return status == 400 || status == 413 || status == 414; }

// Milliseconds until the time point, at least 0, at most `cap`.
int poll_ms(Clock::time_point until, std::chrono::milliseconds cap) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), cap).count());
}

bool wait_for(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    const int rv = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (rv != 0 || address.ss_family != AF_INET) return;
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
    ip = text;
    port = ntohs(in.sin_port);
}

// A connection's socket as the library reads and writes it. Reads end at the
// request's arrival deadline and after its byte allowance; the library reads
// a head byte by byte, so they are buffered.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(socket_t sock, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout)
        : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    // Waits up to `idle` for a request's first byte; then its time runs.
    bool NextRequest(std::chrono::milliseconds idle) {
        if (offset_ == filled_ && !wait_for(sock_, POLLIN, static_cast<int>(idle.count()))) return false;
        deadline_ = Clock::now() + kRestArrivalLimit;
        allowance_ = kRequestByteLimit;
        return true;
    }

    bool is_readable() const override {
        return offset_ < filled_ || wait_for(sock_, POLLIN, poll_ms(deadline_, read_timeout_));
    }
    bool is_writable() const override {
        return wait_for(sock_, POLLOUT, static_cast<int>(write_timeout_.count()));
    }
    ssize_t read(char* ptr, std::size_t size) override {
        if (offset_ == filled_) {
            if (allowance_ == 0 || Clock::now() >= deadline_) return -1;
            // Most reads find their bytes there already: wait only when not.
            ssize_t n = ::recv(sock_, buffer_.data(), std::min(buffer_.size(), allowance_), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!is_readable()) return -1;
                n = ::recv(sock_, buffer_.data(), std::min(buffer_.size(), allowance_), MSG_DONTWAIT);
            }
            if (n <= 0) return n;
            allowance_ -= static_cast<std::size_t>(n);
            offset_ = 0;
            filled_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, filled_ - offset_);
        std::memcpy(ptr, buffer_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
        if (!is_writable()) return -1;
        return ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    socket_t sock_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds write_timeout_;
    Clock::time_point deadline_ = Clock::now() + kRestArrivalLimit;
    std::size_t allowance_ = kRequestByteLimit;
    std::array<char, 4096> buffer_{};
    std::size_t offset_ = 0;
    std::size_t filled_ = 0;
};

// After an error reply the client may still be sending what was refused:
// closing with it unread would reset the connection and could lose the
// reply. Bounded, as the client is not to be trusted.
void drain_before_close(int fd) {
    ::shutdown(fd, SHUT_WR);
    constexpr std::chrono::milliseconds kDrainTime{250};
    const auto until = Clock::now() + kDrainTime;
    std::array<char, 16384> sink;
    for (std::size_t drained = 0; drained < kRequestByteLimit && wait_for(fd, POLLIN, poll_ms(until, kDrainTime));) {
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
}

std::chrono::milliseconds milliseconds_of(time_t sec, time_t usec) {
    return std::chrono::milliseconds(static_cast<long long>(sec) * 1000 + static_cast<long long>(usec) / 1000);
}

}  // namespace

httplib::Server::HandlerResponse add_cors_headers(const httplib::Request&, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    response.set_header("Access-Control-Allow-Headers",
                        "Origin, X-Requested-With, baggage, sentry-trace, Content-Type, Accept");
    response.set_header("Access-Control-Allow-Methods", "PUT, POST, GET, DELETE, OPTIONS");
    response.status = 200;
    return httplib::Server::HandlerResponse::Unhandled;
}

bool host_is_loopback(const httplib::Request& request) {
    const std::size_t count = request.get_header_value_count("Host");
    for (std::size_t i = 0; i < count; ++i)
        if (!is_loopback_host(request.get_header_value("Host", i))) return false;
    return true;
}

void HTTPLibServer::Listener::CloseBoundSocket() {
    auto sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock == INVALID_SOCKET) return;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

void HTTPLibServer::Listener::CloseConnections() {
    std::lock_guard lock(connections_mutex_);
    closing_ = true;
    // The worker closes the sockets; a shut-down one wakes its wait at once.
    for (const socket_t sock : connections_) ::shutdown(sock, SHUT_RDWR);
}

bool HTTPLibServer::Listener::process_and_close_socket(socket_t sock) {
    bool ok = false;
    bool open = false;
    {
        std::lock_guard lock(connections_mutex_);
        open = !closing_;
        if (open) connections_.insert(sock);
    }
    if (open) {
        ConnectionStream stream(sock, milliseconds_of(read_timeout_sec_, read_timeout_usec_),
                                milliseconds_of(write_timeout_sec_, write_timeout_usec_));
        ok = true;
        const auto idle = std::chrono::seconds(keep_alive_timeout_sec_);
        for (std::size_t left = keep_alive_max_count_; left > 0 && stream.NextRequest(idle); --left) {
            t_close_after_reply = false;
            bool connection_closed = false;
            ok = process_request(stream, left == 1, connection_closed, nullptr);
            if (!ok || connection_closed || t_close_after_reply) break;
        }
        if (ok && t_close_after_reply) drain_before_close(sock);
        std::lock_guard lock(connections_mutex_);
        connections_.erase(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

HTTPLibServer::HTTPLibServer(const std::string& endpoint, RestRouteTable routes)
    : endpoint_(endpoint), routes_(std::move(routes)) {}

HTTPLibServer::~HTTPLibServer() { Stop(); }

int HTTPLibServer::Start() {
    std::lock_guard lock(state_mutex_);
    if (thread_ || stop_requested_) return 0;
    thread_ = std::make_shared<std::thread>([this] { server_thread(); });
    return 0;
}

int HTTPLibServer::Update() { return static_cast<int>(Results::NotImplemented); }

bool HTTPLibServer::StopRequested() {
    std::lock_guard lock(state_mutex_);
    return stop_requested_;
}

void HTTPLibServer::Stop() {
    std::shared_ptr<std::thread> thread;
    {
        std::lock_guard lock(state_mutex_);
        stop_requested_ = true;
        thread.swap(thread_);
    }
    if (!thread) return;
    bool stopped = false;
    // Once it has passed the stop check the thread is bound for listen: the
    // library's stop works only once it reports itself running.
    while (!thread_done_.load()) {
        if (!stopped && http_.is_running()) {
            http_.stop();
            stopped = true;
        }
        // Also the connections the accept loop handed over meanwhile.
        http_.CloseConnections();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (thread->joinable()) thread->join();
}

void HTTPLibServer::RegisterRoutes() {
    // One lookup instead of a pattern match per route; the first entry of a
    // path wins. Paths outside the table get the pre-routing reply.
    for (const auto& route : routes_) handlers_.emplace(route.path, route.handler);
    const auto serve_body = [this](const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& reader) { serve(request, response, reader); };
    http_.Put(".*", serve_body);
    http_.Post(".*", serve_body);
    http_.Patch(".*", serve_body);
    http_.Delete(".*", serve_body);
}

void HTTPLibServer::serve(const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
    std::string body;
    bool too_large = false;
    const auto take = [&](const char* data, std::size_t size) {
        if (size > kRestBodyLimit - body.size()) {
            too_large = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    const bool chunked = request.has_header("Transfer-Encoding");
    const bool sized = request.has_header("Content-Length");
    bool read = false;
    if (!chunked && sized && request.get_header_value<std::uint64_t>("Content-Length") > kRestBodyLimit) {
        // Refused before a byte of it is read.
        too_large = true;
    } else if (!chunked && !sized) {
        // A request with neither header has no body (a bare "curl -X PUT"),
        // rather than one that lasts until the client closes.
        read = true;
    } else if (request.is_multipart_form_data()) {
        // No route reads form parts: they are counted, not kept.
        std::size_t parts = 0;
        read = reader([](const httplib::MultipartFormData&) { return true; },
                      [&](const char*, std::size_t size) {
                          parts += size;
                          too_large = parts > kRestBodyLimit;
                          return !too_large;
                      });
    } else {
        read = reader(take);
    }
    if (too_large || !read) {
        response.status = too_large ? 413 : 400;
        t_close_after_reply = true;
        return;
    }
    if (request.method != "PUT") return;
    const auto handler = handlers_.find(request.path);
    if (handler == handlers_.end() || !handler->second) return;
    // The handlers read the body from the request, as the library would
    // have left it there.
    const_cast<httplib::Request&>(request).body = std::move(body);
    handler->second(*this, request, response);
}

void HTTPLibServer::server_thread() {
    try {
        http_.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
            if (!host_is_loopback(request)) {
                response.status = 403;
                return httplib::Server::HandlerResponse::Handled;
            }
            return add_cors_headers(request, response);
        });
        http_.set_payload_max_length(kRestBodyLimit);
        // Error replies end their connection: what follows them on it cannot
        // be trusted to be a request.
        http_.set_logger([](const httplib::Request&, const httplib::Response& response) {
            if (closes_connection(response.status)) t_close_after_reply = true;
        });
        // A reply goes out as two writes (head, then body); with Nagle the
        // body waits for the client's delayed ACK, some 40 ms per request.
        http_.set_tcp_nodelay(true);
        // The library's default also sets SO_REUSEPORT, which would let a
        // second process share the port; rebinding after a restart is all
        // that is wanted here.
        http_.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        http_.new_task_queue = [] { return new ThreadPool; };
        RegisterRoutes();

        const int port = get_settings()->GetRestPort();
        bool bound = false;
        if (port <= 0 || port > 65535) {
            log_utf8(Error, "HTTPLibServer: unable to bind 127.0.0.1:" + std::to_string(port) + ": not a port number");
        } else {
            errno = 0;
            bound = http_.bind_to_port("127.0.0.1", port);
            if (!bound) {
                const int error = errno;
                log_utf8(Error, "HTTPLibServer: unable to bind 127.0.0.1:" + std::to_string(port) + ": " +
                                    (error ? std::strerror(error) : "unknown reason"));
            }
        }
        if (bound) {
            BeforeListen();
            if (!StopRequested()) http_.listen_after_bind();
            http_.CloseBoundSocket();
        }
    } catch (const std::exception& e) {
        log_utf8(Error, std::string("HTTPLibServer: ") + e.what());
    } catch (...) {
        log_utf8(Error, "HTTPLibServer: server thread failed");
    }
    thread_done_.store(true);
}

}  // namespace vantle
