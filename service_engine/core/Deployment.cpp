#include "service_engine/core/Deployment.h"

#include <cstdlib>

#ifndef VANTLE_TELEMETRY_ENDPOINT
#define VANTLE_TELEMETRY_ENDPOINT ""
#endif
#ifndef VANTLE_CRASH_REPORT_DSN
#define VANTLE_CRASH_REPORT_DSN ""
#endif

namespace vantle {
namespace {

// A variable that is set, even to an empty text, wins over the built value.
std::string deployment_value(const char* name, const char* built) {
    if (const char* value = std::getenv(name)) return value;
    return built;
}

}  // namespace

std::string telemetry_endpoint() { return deployment_value("VANTLE_TELEMETRY_ENDPOINT", VANTLE_TELEMETRY_ENDPOINT); }

std::string crash_report_dsn() { return deployment_value("VANTLE_CRASH_REPORT_DSN", VANTLE_CRASH_REPORT_DSN); }

}  // namespace vantle
