#pragma once
// The REST server's routes: 32 PUT paths, each with the handler that turns
// the request into its verb call.
#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantle {

class HTTPLibServer;
struct RestRoute;

using RestHandler = std::function<void(HTTPLibServer&, const httplib::Request&, httplib::Response&)>;
// Runs a job (a remote file's transfer) off the request's thread and waits
// for it: the threads that read requests are not held by remote servers.
using RestFetchRunner = std::function<void(std::function<void()>)>;
// Runs before the handler waits for its turn, so slow work there (a remote
// file fetched) holds no other request; what it returns lives until the
// handler has run.
using RestPrepare = std::function<std::shared_ptr<void>(const httplib::Request&, const RestFetchRunner&)>;

struct RestRouteEntry {
    std::string path;  // the whole pattern, leading slash included
    RestHandler handler;
    RestPrepare prepare = nullptr;
};

using RestRouteTable = std::vector<RestRouteEntry>;

// The 32 routes as data, in registration order; each route's keys are its
// parameter rows.
std::vector<RestRoute> rest_route_descriptions();
// Their handlers: the server's own table.
const RestRouteTable& rest_routes();

}  // namespace vantle
