#pragma once
// Transport kind 0: the legacy message socket, one NNGServer per endpoint.
#include <atomic>

#include "service_engine/epc/BaseExtraProcessCommunication.h"
#include "service_engine/epc/NNGServer.h"

namespace vantle {

class NNGExtraProcessCommunication : public BaseExtraProcessCommunication<NNGServer> {
public:
    // Stops the servers: they stop only when the transport goes.
    ~NNGExtraProcessCommunication() override;

    // InTeardown once Shutdown has run, else the bitwise OR of the servers'
    // results.
    Results Update() override;
    // Only marks the teardown (the pump then ends); InTeardown.
    Results Shutdown() override;

private:
    std::atomic<bool> teardown_{false};
};

// Registers kind 0's factory with the transport registry.
void register_legacy_transport();

}  // namespace vantle
