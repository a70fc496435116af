/*
 * Provides transport kind 2: Update reports Aborted because the servers run on their own threads,
 * Shutdown calls StopServers, and register_event_transport installs a factory that makes a fresh
 * instance on each call.
 */
#include "service_engine/epc/SimpleWebSocketLibExtraProcessCommunication.h"

#include "service_engine/core/ProcessObjects.h"

namespace vantle {

Results SimpleWebSocketLibExtraProcessCommunication::Update() { return Results::Aborted; }

Results SimpleWebSocketLibExtraProcessCommunication::Shutdown() {
    StopServers();
    return Results::NotImplemented;
}

void register_event_transport() {
    set_extra_process_communication_factory(
        2, [] { return std::make_shared<SimpleWebSocketLibExtraProcessCommunication>(); });
}

}  // namespace vantle
