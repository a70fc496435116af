#pragma once
// Client transports: kind 0 the legacy message socket, 1 REST, 2 the event
// WebSocket. The client API subsystem registers their factories.
#include <memory>
#include <string>
#include <utility>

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

// Why the last server start on this thread failed, for whoever asked for it:
// a start step notes it, the caller takes it (empty when none was noted).
inline std::string& start_failure_note() {
    static thread_local std::string why;
    return why;
}
inline void note_start_failure(std::string why) { start_failure_note() = std::move(why); }
inline std::string take_start_failure() { return std::exchange(start_failure_note(), std::string()); }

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
