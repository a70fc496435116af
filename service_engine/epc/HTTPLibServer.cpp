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

namespace vantle {

namespace {

// Raw bytes a request may take: the limit's body in the smallest chunks the
// framing allows, and the head. Only methods the routes never see (their
// bodies are not read through `serve`) reach it.
constexpr std::size_t kRequestByteLimit = kRestBodyLimit * 8 + (std::size_t{64} << 10);

// Set on the reader thread when the reply must be the connection's last.
thread_local bool t_close_after_reply = false;

bool closes_connection(int status) { return status == 400 || status == 413 || status == 414; }

// Accepted sockets go straight to the connection set, on the accept thread.
class HandOver : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {}
};

RestConnections::Limits connection_limits(std::size_t requests, time_t keep_alive_sec, time_t write_sec,
                                          time_t write_usec) {
    RestConnections::Limits limits;
    limits.connections = kRestConnectionLimit;
    limits.silence = std::chrono::seconds(keep_alive_sec);
    limits.requests_per_connection = requests;
    limits.arrival = kRestArrivalLimit;
    limits.request_bytes = kRequestByteLimit;
    limits.body_bytes = kRestBodyLimit;
    limits.write_timeout =
        std::chrono::milliseconds(static_cast<long long>(write_sec) * 1000 + static_cast<long long>(write_usec) / 1000);
    return limits;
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

void HTTPLibServer::Listener::WidenBacklog() {
    const auto sock = svr_sock_.load();
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

HTTPLibServer::Listener::Listener()
    : connections_([this](httplib::Stream& stream, bool last) { return serve_request(stream, last); },
                   connection_limits(keep_alive_max_count_, keep_alive_timeout_sec_, write_timeout_sec_,
                                     write_timeout_usec_)) {}

bool HTTPLibServer::Listener::process_and_close_socket(socket_t sock) {
    connections_.Adopt(sock);
    return true;
}

RestConnections::After HTTPLibServer::Listener::serve_request(httplib::Stream& stream, bool last) {
    t_close_after_reply = false;
    bool connection_closed = false;
    const bool served = process_request(stream, last, connection_closed, nullptr);
    // Whatever "Connection" says: a client still writing its body must read
    // the error reply, not a reset.
    if (t_close_after_reply) return RestConnections::After::DrainAndClose;
    if (!served || connection_closed) return RestConnections::After::Close;
    return RestConnections::After::KeepAlive;
}

std::unique_ptr<ArrivalTurns::Turn> ArrivalTurns::Take() {
    std::unique_lock lock(mutex_);
    const std::uint64_t mine = next_++;
    changed_.wait(lock, [&] { return current_ == mine; });
    return std::make_unique<Turn>(*this);
}

void ArrivalTurns::End() {
    {
        std::lock_guard lock(mutex_);
        ++current_;
    }
    changed_.notify_all();
}

HTTPLibServer::HTTPLibServer(const std::string& endpoint, RestRouteTable routes)
    : endpoint_(endpoint), routes_(std::move(routes)) {}

HTTPLibServer::~HTTPLibServer() { Stop(); }

int HTTPLibServer::Start() {
    std::lock_guard lock(state_mutex_);
    if (thread_) return 0;
    if (stop_requested_) {
        if (outcome_ == Outcome::Pending) outcome_ = Outcome::Failed;
        return 0;
    }
    thread_ = std::make_shared<std::thread>([this] { server_thread(); });
    return 0;
}

bool HTTPLibServer::AwaitListening(std::string& why) {
    std::unique_lock lock(state_mutex_);
    outcome_changed_.wait(lock, [&] { return outcome_ != Outcome::Pending; });
    why = failure_;
    return outcome_ == Outcome::Listening;
}

void HTTPLibServer::set_outcome(Outcome outcome, const std::string& why) {
    {
        std::lock_guard lock(state_mutex_);
        if (outcome_ != Outcome::Pending) return;
        outcome_ = outcome;
        failure_ = why;
    }
    outcome_changed_.notify_all();
}

int HTTPLibServer::Update() { return static_cast<int>(Results::NotImplemented); }

bool HTTPLibServer::StopRequested() {
    std::lock_guard lock(state_mutex_);
    return stop_requested_;
}

void HTTPLibServer::Stop() {
    std::shared_ptr<std::thread> thread;
    // Queued fetches are not begun; their requests go on without them.
    fetches_.Close();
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
        http_.Connections().BeginClose();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (thread->joinable()) thread->join();
}

void HTTPLibServer::RegisterRoutes() {
    // One lookup instead of a pattern match per route; the first entry of a
    // path wins. Paths outside the table get the pre-routing reply.
    for (const auto& route : routes_) handlers_.emplace(route.path, route);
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
    const auto route = handlers_.find(request.path);
    if (route == handlers_.end() || !route->second.handler) return;
    // The handlers read the body from the request, as the library would
    // have left it there.
    const_cast<httplib::Request&>(request).body = std::move(body);
    // What the route does before its turn (a remote file fetched) holds
    // no other request; it lasts until the handler is done.
    const auto fetch = [this](std::function<void()> job) {
        // Another reader serves the others meanwhile.
        struct Lent {
            explicit Lent(RestConnections& c) : connections(c) { connections.Lend(); }
            ~Lent() { connections.Return(); }
            RestConnections& connections;
        } lent(http_.Connections());
        fetches_.Run(std::move(job));
    };
    const std::shared_ptr<void> prepared = route->second.prepare ? route->second.prepare(request, fetch) : nullptr;
    const auto turn = turns_.Take();
    route->second.handler(*this, request, response);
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
        http_.new_task_queue = [] { return new HandOver; };
        RegisterRoutes();

        const int port = get_settings()->GetRestPort();
        bool bound = false;
        if (port <= 0 || port > 65535) {
            log_utf8(Error, "HTTPLibServer: unable to bind 127.0.0.1:" + std::to_string(port) + ": not a port number");
            set_outcome(Outcome::Failed, "not a port number");
        } else {
            errno = 0;
            bound = http_.bind_to_port("127.0.0.1", port);
            if (!bound) {
                const int error = errno;
                const std::string why = error ? std::strerror(error) : "unknown reason";
                log_utf8(Error, "HTTPLibServer: unable to bind 127.0.0.1:" + std::to_string(port) + ": " + why);
                set_outcome(Outcome::Failed, why);
            }
        }
        if (bound) {
            set_outcome(Outcome::Listening);
            http_.WidenBacklog();
            BeforeListen();
            if (!StopRequested()) {
                http_.Connections().Open();
                http_.listen_after_bind();
            }
            http_.CloseBoundSocket();
            http_.Connections().Close();
        }
    } catch (const std::exception& e) {
        log_utf8(Error, std::string("HTTPLibServer: ") + e.what());
        set_outcome(Outcome::Failed, e.what());
    } catch (...) {
        log_utf8(Error, "HTTPLibServer: server thread failed");
    }
    set_outcome(Outcome::Failed, "the server thread ended");
    thread_done_.store(true);
}

}  // namespace vantle
