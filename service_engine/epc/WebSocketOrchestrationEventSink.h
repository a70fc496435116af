#pragma once
// One subscription of one WebSocket connection to one orchestration's events.
#include <memory>
#include <string>

#include "service_engine/core/Orchestration.h"

namespace vantle {

class SimpleWebSocketLibServer;
class WebSocketConnection;

class WebSocketOrchestrationEventSink : public IOrchestrationEventSink {
public:
    WebSocketOrchestrationEventSink(std::shared_ptr<SimpleWebSocketLibServer> server,
                                    const std::shared_ptr<WebSocketConnection>& connection);

    // Queues the text up to its first NUL as one text frame on the
    // connection's strand and returns 0 without waiting for the network; 2
    // once the connection has closed, or when its reader has fallen 16 MiB
    // behind (the connection is then closed).
    int Send(const std::string& message) override;

private:
    // Keeps the server's event loop (and so the connection's executor)
    // alive while the orchestration may call Send.
    std::shared_ptr<SimpleWebSocketLibServer> server_;
    // Not owned: a closed connection is let go with its buffers, however
    // long the orchestration keeps this sink.
    std::weak_ptr<WebSocketConnection> connection_;
};

}  // namespace vantle
