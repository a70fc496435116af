/*
 * Decides whether a Host header value names this machine, allowing a numeric port after the name.
 */
#include "service_engine/epc/LoopbackHost.h"

#include <string>

#include "service_engine/epc/RestRequest.h"

namespace vantle {

bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    std::string_view rest;
    // A bracketed IPv6 name keeps its brackets, so "[::1]:8080" is split into "[::1]" and ":8080".
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        rest = host.substr(close + 1);
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        rest = host.substr(colon);
    }
    if (!rest.empty()) {
        if (rest.front() != ':' || rest.size() == 1) return false;
        for (char c : rest.substr(1))
            if (c < '0' || c > '9') return false;
    }
    return name == "127.0.0.1" || name == "[::1]" || ascii_lower(std::string(name)) == "localhost";
}

}  // namespace vantle
