#pragma once
#include <string_view>

namespace vantle {

// A Host header value naming this machine's loopback: "localhost",
// "127.0.0.1" or "[::1]", with or without a port. A page of another origin
// that resolves its own name to 127.0.0.1 still sends that name.
bool is_loopback_host(std::string_view host);

}  // namespace vantle
