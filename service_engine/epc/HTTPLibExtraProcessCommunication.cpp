/*
 * Fits the REST transport into the base's start pattern: each endpoint's server gets a copy of the
 * route table, and StartServer keeps the server only when StartStep returns 0.
 * register_rest_transport makes the transport registry build this class for kind 1.
 */
#include "service_engine/epc/HTTPLibExtraProcessCommunication.h"

#include "service_engine/core/ProcessObjects.h"

namespace vantle {

HTTPLibExtraProcessCommunication::HTTPLibExtraProcessCommunication(RestRouteTable routes)
    : routes_(std::move(routes)) {}

Results HTTPLibExtraProcessCommunication::Update() { return Results::NotImplemented; }

Results HTTPLibExtraProcessCommunication::Shutdown() {
    StopServers();
    return Results::Completion;
}

std::shared_ptr<HTTPLibServer> HTTPLibExtraProcessCommunication::MakeServer(const std::string& endpoint) {
    return std::make_shared<HTTPLibServer>(endpoint, routes_);
}

// Start only launches the server thread, so AwaitListening blocks until the bind succeeds or
// fails; a failed bind returns Failure and the base stores nothing.
int HTTPLibExtraProcessCommunication::StartStep(HTTPLibServer& server) {
    server.Start();
    std::string why;
    if (server.AwaitListening(why)) return 0;
    note_start_failure(why);
    return static_cast<int>(Results::Failure);
}

void register_rest_transport() {
    set_extra_process_communication_factory(1, [] { return std::make_shared<HTTPLibExtraProcessCommunication>(); });
}

}  // namespace vantle
