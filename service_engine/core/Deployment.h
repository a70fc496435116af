#pragma once
// Values a deployment supplies at build time (CMake cache entries). Each can
// be overridden through an environment variable of the same name, so tests
// point the system at their own loopback servers. Empty means none.
#include <string>

namespace vantle {

// Base address of the usage-telemetry endpoint (scheme and host):
// VANTLE_TELEMETRY_ENDPOINT.
std::string telemetry_endpoint();
// Address of the crash-report service's project: VANTLE_CRASH_REPORT_DSN.
std::string crash_report_dsn();

}  // namespace vantle
