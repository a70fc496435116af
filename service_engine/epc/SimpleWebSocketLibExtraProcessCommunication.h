#pragma once
// Transport kind 2: the event WebSocket, one SimpleWebSocketLibServer per
// endpoint text.
#include "service_engine/epc/BaseExtraProcessCommunication.h"
#include "service_engine/epc/SimpleWebSocketLibServer.h"

namespace vantle {

class SimpleWebSocketLibExtraProcessCommunication : public BaseExtraProcessCommunication<SimpleWebSocketLibServer> {
public:
    Results Update() override;    // Aborted: the servers run on their own threads
    Results Shutdown() override;  // stops every server; NotImplemented
};

// Registers kind 2's factory with the transport registry.
void register_event_transport();

}  // namespace vantle
