#include "service_engine/epc/NNGExtraProcessCommunication.h"

#include "service_engine/core/ProcessObjects.h"

namespace vantle {

NNGExtraProcessCommunication::~NNGExtraProcessCommunication() { StopAll(); }

void NNGExtraProcessCommunication::StopAll() {
    // Asked together, the listeners wait out one receive time-out between them.
    ForEachServer([](NNGServer& server) { server.RequestStop(); });
    StopServers();
}

Results NNGExtraProcessCommunication::Update() {
    if (teardown_.load()) return Results::InTeardown;
    int result = 0;
    ForEachServer([&](NNGServer& server) { result |= server.Update(); });
    return static_cast<Results>(result);
}

int NNGExtraProcessCommunication::StartStep(NNGServer& server) {
    if (server.Start() != 0) return static_cast<int>(Results::Failure);
    std::string why;
    if (server.AwaitListening(why)) return 0;
    note_start_failure(why);
    return static_cast<int>(Results::Failure);
}

Results NNGExtraProcessCommunication::Shutdown() {
    teardown_.store(true);
    // Stopped here, not when the last holder lets the transport go: that may
    // be the pump thread, later, with the ports and the socket file still held.
    StopAll();
    return Results::InTeardown;
}

void register_legacy_transport() {
    set_extra_process_communication_factory(0, [] { return std::make_shared<NNGExtraProcessCommunication>(); });
}

}  // namespace vantle
