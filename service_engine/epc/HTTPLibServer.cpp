#include "service_engine/epc/HTTPLibServer.h"

#include <sys/socket.h>
#include <unistd.h>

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
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (thread->joinable()) thread->join();
}

void HTTPLibServer::RegisterRoutes() {
    for (const auto& route : routes_) {
        http_.Put(route.path, [this, handler = route.handler](const httplib::Request& request,
                                                               httplib::Response& response) {
            if (handler) handler(*this, request, response);
        });
    }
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
