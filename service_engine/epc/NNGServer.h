#pragma once
// The legacy message-socket protocol: one rep0 socket per endpoint, a
// listener thread that receives and decodes each request (display actions
// included), the transport pump that registers the connection and builds the
// reply in Update, and the listener again that sends it. One request at a
// time per server. A WebSocket server also ends connections that do not
// upgrade in time (HandshakeDeadline).
#include <nng/nng.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "service_engine/core/IExtraProcessCommunication.h"
#include "service_engine/epc/NNGClient.h"
#include "service_engine/epc/SimpleWebSocketLibServer.h"

namespace vantle {

class Message;
class Response;

namespace nng {

// A failed nng call: its error code and its name; the text is nng's own.
class exception : public std::runtime_error {
public:
    exception(int code, std::string call);
    int code() const noexcept { return code_; }
    const std::string& call() const noexcept { return call_; }

private:
    int code_;
    std::string call_;
};

// Raises exception(rv, call) unless rv is 0.
void check(int rv, const char* call);

}  // namespace nng

// A message above this is refused (nng drops the connection); an image of
// the largest display is far smaller.
inline constexpr std::size_t kLegacyMessageLimit = std::size_t{512} << 20;
inline constexpr int kLegacyReceiveTimeoutMs = 1000;

class HandshakeDeadline;

class NNGServer : public IEPCServer {
public:
    // handshake_deadline: how long a WebSocket connection may take to
    // upgrade, as on the event server.
    explicit NNGServer(const std::string& url,
                       std::chrono::milliseconds handshake_deadline = kWebSocketHandshakeDeadline);
    ~NNGServer() override;
    NNGServer(const NNGServer&) = delete;
    NNGServer& operator=(const NNGServer&) = delete;

    // Starts the listener thread; always 0 (a listen failure is found and
    // logged on that thread), std::system_error when no thread can be made.
    int Start();
    // Handles the pending request, if any. Failure while the server does not
    // listen (not yet, no longer, or failed for good), else Completion.
    int Update() override;
    // Ends the listener without answering a request it still waits on, closes
    // the socket; the last server to stop finalises nng. Never throws; a
    // second call does nothing.
    void Stop() override;
    // Only asks the listener to leave, so that several servers can wait out
    // their receive time-outs together before each Stop.
    void RequestStop();

    // The legacy error code the reply carries.
    int ExecuteCommand(const std::shared_ptr<Message>& request, const std::shared_ptr<NNGClient>& client);
    // A connection went away (NNG_PIPE_EV_REM_POST); nng's own thread.
    void OnPipeEvent(int event, int pipe, const nng_sockaddr& local);

    const std::string& URL() const { return url_; }
    bool Failed() const { return failed_.load(); }
    bool Listening() const { return listening_.load(); }
    // Waits until the listener listens or has ended: false then, with why.
    bool AwaitListening(std::string& why);
    // Connections nng has handed over and not yet removed.
    std::size_t OpenConnections();

private:
    void listen_loop();
    void set_up();
    // Decodes and answers one message, which it frees; true when the stop
    // flag was seen.
    bool serve(nng_msg* received);
    static void pipe_callback(nng_pipe pipe, nng_pipe_ev event, void* self);
    // A WebSocket connection whose Host is not a loopback name.
    bool refuse_host(nng_pipe pipe);
    // Lets the service thread run its queued tasks while it waits for the
    // listener: a decoding listener may wait for one of them.
    void wait_for_listener();

    const std::string url_;
    const bool websocket_;
    std::string ipc_holder_;  // listener only: who holds the ipc path
    // WebSocket only: closes connections that never upgrade.
    const std::unique_ptr<HandshakeDeadline> handshake_deadline_;
    nng_socket socket_ = NNG_SOCKET_INITIALIZER;
    std::thread listener_;
    std::atomic<bool> listener_done_{false};

    std::atomic<bool> failed_{false};
    std::string failure_;  // written before failed_ is set
    std::atomic<bool> stop_{false};
    std::atomic<bool> listening_{false};
    std::atomic<bool> stopped_{false};

    // The hand-over between listener and pump.
    std::mutex exchange_mutex_;
    std::condition_variable reply_ready_;
    std::shared_ptr<Message> pending_request_;
    std::shared_ptr<Response> pending_reply_;

    // Clients, appid times and the current pipe: listener, pump and nng's
    // notification thread, each briefly.
    std::mutex state_mutex_;
    std::int32_t current_pipe_ = 0;
    // Added before the protocol sees them, so a message never comes from a
    // pipe missing here unless that pipe has gone.
    std::set<int> open_pipes_;
    std::map<int, std::shared_ptr<NNGClient>> clients_;
    std::map<std::string, std::int64_t> appid_times_;
};

// Readies the ipc path for listening: a socket of this user that nothing
// answers on is removed. When another user's socket holds the path, the
// text that names its owner for the log; else empty.
std::string claim_ipc_path(const std::string& path);

// How often the servers have finalised nng (diagnostics and tests).
unsigned nng_finalisations();

// Now in 100-nanosecond ticks of the system clock since 1970.
std::int64_t system_clock_ticks();

}  // namespace vantle
