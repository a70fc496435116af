#pragma once
// What the start of host mode tells the user who started the host.
#include <string>

namespace vantle {

// Why the single-instance check refused this host; empty while it did not.
std::string host_refusal();

}  // namespace vantle
