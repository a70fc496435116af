#pragma once
// The REST API's HTTP server: bound to 127.0.0.1 at the "rest_port" setting,
// CORS headers and status 200 on every parsed request, the routes of the
// route table. Connections are read on threads of their own; route handlers
// run one at a time, in the order their requests arrived.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "service_engine/core/IExtraProcessCommunication.h"
#include "service_engine/epc/FetchPool.h"
#include "service_engine/epc/RestConnections.h"
#include "service_engine/epc/RestRoutes.h"

namespace vantle {

// Bodies above this, whatever their framing, are answered 413; a legal
// request of 200 tokens is far smaller.
inline constexpr std::size_t kRestBodyLimit = 1 << 20;
// A request (head and body) must have arrived whole this long after its
// connection was accepted (a kept-alive one's next request: after its first
// byte); until then it holds no thread that answers requests.
inline constexpr std::chrono::milliseconds kRestArrivalLimit{3000};
// Connections held at once; past it the one that has waited longest for its
// request is dropped. A kept-alive one is dropped after the keep-alive wait.
inline constexpr std::size_t kRestConnectionLimit = 128;
// Remote files fetched at once for requests; more wait in arrival order.
inline constexpr std::size_t kRestFetchThreads = 8;

// Turns taken in order: each waits for all taken before it to end.
class ArrivalTurns {
public:
    class Turn {
    public:
        explicit Turn(ArrivalTurns& turns) : turns_(turns) {}
        ~Turn() { turns_.End(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        ArrivalTurns& turns_;
    };
    // Returns once every earlier turn has ended.
    [[nodiscard]] std::unique_ptr<Turn> Take();

private:
    void End();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;
    std::uint64_t current_ = 0;
};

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
    // Waits until the server listens, or will not: false then, with why.
    bool AwaitListening(std::string& why);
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
        Listener();
        void CloseBoundSocket();
        // The library listens with a backlog of 5: a burst of connections
        // past it (a page's preconnects) would wait a second for their SYN
        // to be sent again.
        void WidenBacklog();
        RestConnections& Connections() { return connections_; }

    private:
        bool process_and_close_socket(socket_t sock) override;
        RestConnections::After serve_request(httplib::Stream& stream, bool last);

        RestConnections connections_;
    };

    enum class Outcome { Pending, Listening, Failed };

    void server_thread();
    void set_outcome(Outcome outcome, const std::string& why = {});
    // Every request with a body comes here: the body is read within the
    // limit, then a PUT of a route path runs its handler.
    void serve(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);

    std::string endpoint_;
    Listener http_;
    RestRouteTable routes_;
    std::unordered_map<std::string, RestRouteEntry> handlers_;
    ArrivalTurns turns_;
    FetchPool fetches_{kRestFetchThreads};
    std::mutex state_mutex_;
    bool stop_requested_ = false;
    Outcome outcome_ = Outcome::Pending;
    std::string failure_;
    std::condition_variable outcome_changed_;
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
