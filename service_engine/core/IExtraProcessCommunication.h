#pragma once
// Client transports: kind 0 the legacy message socket, 1 REST, 2 the event
// WebSocket. The client API subsystem registers their factories.
#include <memory>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

// One listening server of a transport, held by the transport's map and by
// whoever asked StartServer for it.
class IEPCServer {
public:
    virtual ~IEPCServer() = default;
    // A Results code; what it does is the transport's own.
    virtual int Update() = 0;
    // Ends the server; safe to call again.
    virtual void Stop() = 0;
};

class IExtraProcessCommunication {
public:
    virtual ~IExtraProcessCommunication() = default;
    // Starts a listening server on the endpoint unless one exists for it;
    // 0, or 2 when it fails (nothing is stored then).
    virtual int StartServer(const std::string& endpoint, std::shared_ptr<IEPCServer>& server) = 0;
    // Called by the transport pump every 33 ms; InTeardown ends the pump.
    virtual Results Update() = 0;
    // Stops every server of the transport.
    virtual Results Shutdown() = 0;
};

}  // namespace vantle
