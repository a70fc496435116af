#pragma once
// Transport kind 0: the legacy message socket, one NNGServer per endpoint.
#include <atomic>

#include "service_engine/epc/BaseExtraProcessCommunication.h"
#include "service_engine/epc/NNGServer.h"

namespace vantle {

class NNGExtraProcessCommunication : public BaseExtraProcessCommunication<NNGServer> {
public:
    // Stops the servers Shutdown left.
    ~NNGExtraProcessCommunication() override;

    // InTeardown once Shutdown has run, else the bitwise OR of the servers'
    // results.
    Results Update() override;
    // Marks the teardown (the pump then ends) and stops every server, all of
    // them at once; InTeardown. Their ports and socket files are free when it
    // returns.
    Results Shutdown() override;

protected:
    // Fails when the server does not come to listen (its port is taken).
    int StartStep(NNGServer& server) override;

private:
    void StopAll();

    std::atomic<bool> teardown_{false};
};

// Registers kind 0's factory with the transport registry.
void register_legacy_transport();

}  // namespace vantle
