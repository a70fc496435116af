#pragma once
// The event WebSocket server: 127.0.0.1 at the endpoint's port, upgrades on
// the paths its pattern matches, subscriptions to orchestration events. One
// thread per server runs the event loop and every connection handler.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "service_engine/core/IExtraProcessCommunication.h"

namespace vantle {

class WebSocketServerCore;

// Messages above this are refused with close 1009.
inline constexpr std::size_t kWebSocketMessageLimit = 1u << 20;
// A connection that has not finished its upgrade by then is closed: idle
// sockets would otherwise use up the process's descriptors.
inline constexpr std::chrono::milliseconds kWebSocketHandshakeDeadline{3000};
// A subscriber that leaves this much unread is closed.
inline constexpr std::size_t kWebSocketUnreadLimit = 16u << 20;

class SimpleWebSocketLibServer : public IEPCServer, public std::enable_shared_from_this<SimpleWebSocketLibServer> {
public:
    // "pattern:port": the text before the first ':' is the path pattern (a
    // regular expression matched against the whole path, query cut off), the
    // last piece the port (atoi, low 16 bits; 0 lets the system choose).
    // Without ':' the whole text is both. Nothing starts yet.
    explicit SimpleWebSocketLibServer(const std::string& endpoint);
    ~SimpleWebSocketLibServer() override;
    SimpleWebSocketLibServer(const SimpleWebSocketLibServer&) = delete;
    SimpleWebSocketLibServer& operator=(const SimpleWebSocketLibServer&) = delete;

    // Listens and starts the server thread: 0, or 2 with an Error line when
    // the pattern is no regular expression or the port cannot be listened on.
    int Start();
    int Update() override;  // Aborted
    // Closes the listener and every connection (1001, then at the latest
    // after a short grace the socket itself), stops the loop and joins the
    // thread. Safe to call again, and from the server thread itself.
    void Stop() override;

    const std::string& Endpoint() const { return endpoint_; }
    const std::string& PathPattern() const { return path_pattern_; }
    // The port bound by Start; 0 before.
    int Port() const { return port_; }
    // Upgraded connections not yet closed.
    std::size_t OpenConnectionCount() const;

private:
    std::string endpoint_;
    std::string path_pattern_;
    int port_ = 0;
    mutable std::mutex state_mutex_;
    std::shared_ptr<WebSocketServerCore> core_;
    bool stopped_ = false;
};

}  // namespace vantle
