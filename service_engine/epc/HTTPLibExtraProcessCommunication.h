#pragma once
// Transport kind 1: the REST API, one HTTPLibServer per endpoint text.
#include <memory>
#include <string>

#include "service_engine/epc/BaseExtraProcessCommunication.h"
#include "service_engine/epc/HTTPLibServer.h"

namespace vantle {

class HTTPLibExtraProcessCommunication : public BaseExtraProcessCommunication<HTTPLibServer> {
public:
    // The servers it makes use these routes.
    explicit HTTPLibExtraProcessCommunication(RestRouteTable routes = rest_routes());

    Results Update() override;    // NotImplemented: the servers run on their own threads
    Results Shutdown() override;  // stops every server; Completion

protected:
    std::shared_ptr<HTTPLibServer> MakeServer(const std::string& endpoint) override;
    // Fails when the server does not come to listen (its port is taken).
    int StartStep(HTTPLibServer& server) override;

private:
    RestRouteTable routes_;
};

// Registers kind 1's factory with the transport registry.
void register_rest_transport();

}  // namespace vantle
