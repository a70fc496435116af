#pragma once
// The REST API's HTTP server: bound to 127.0.0.1 at the "rest_port" setting,
// CORS headers and status 200 on every parsed request, the routes of the
// route table, and one worker thread that serves the connections in turn.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "service_engine/core/IExtraProcessCommunication.h"
#include "service_engine/epc/RestRoutes.h"

namespace vantle {

// Bodies above this, whatever their framing, are answered 413; a legal
// request of 200 tokens is far smaller.
inline constexpr std::size_t kRestBodyLimit = 1 << 20;
// A request (head and body) must have arrived this long after its first
// byte: a client that trickles must not hold the single worker.
inline constexpr std::chrono::milliseconds kRestArrivalLimit{3000};

class HTTPLibServer : public IEPCServer {
public:
    // Nothing is bound yet.
    explicit HTTPLibServer(const std::string& endpoint, RestRouteTable routes = rest_routes());
    ~HTTPLibServer() override;
    HTTPLibServer(const HTTPLibServer&) = delete;
    HTTPLibServer& operator=(const HTTPLibServer&) = delete;

    // Starts the server thread (binding and listening happen there); always
    // 0, std::system_error when no thread can be made.
    int Start();
    int Update() override;  // NotImplemented
    // Ends the accept loop and every connection in progress, lets the worker
    // run out what it was given and joins the server thread. After it
    // returns nothing listens, also when it came between the bind and the
    // listen.
    void Stop() override;
    void RegisterRoutes();

    const std::string& Endpoint() const { return endpoint_; }

protected:
    // Runs on the server thread between a successful bind and the listen.
    virtual void BeforeListen() {}
    bool StopRequested();

private:
    // The library keeps the bound socket to itself until it listens. Its
    // connections are served here, on streams that bound a request's arrival
    // and that Stop can end.
    class Listener : public httplib::Server {
    public:
        void CloseBoundSocket();
        // Shuts down every connection in progress; later ones close at once.
        void CloseConnections();

    private:
        bool process_and_close_socket(socket_t sock) override;

        std::mutex connections_mutex_;
        std::set<socket_t> connections_;
        bool closing_ = false;
    };

    void server_thread();
    // Every request with a body comes here: the body is read within the
    // limit, then a PUT of a route path runs its handler.
    void serve(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);

    std::string endpoint_;
    Listener http_;
    RestRouteTable routes_;
    std::unordered_map<std::string, RestHandler> handlers_;
    std::mutex state_mutex_;
    bool stop_requested_ = false;
    std::atomic<bool> thread_done_{false};
    std::shared_ptr<std::thread> thread_;
};

// The pre-routing handler: the three CORS headers and status 200.
httplib::Server::HandlerResponse add_cors_headers(const httplib::Request& request, httplib::Response& response);

// Whether every Host header names this machine (127.0.0.1, localhost or
// [::1], any case, any port); a request without one passes. Pages served
// elsewhere that rebind their name to 127.0.0.1 fail this.
bool host_is_loopback(const httplib::Request& request);

}  // namespace vantle
